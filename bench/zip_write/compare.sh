#!/usr/bin/env bash
# Times ZIP creation against pigz, 7z and zip on the seeded corpora, at
# levels 1, 6 and 9 with the process held to 2, 4 and 8 processors.
# One run each; prints peer time / ours (>1: we are faster) and our size /
# the peer's (<1: we are smaller).
# Usage: bench/zip_write/compare.sh [BUILD_DIR] [LEVELS] [CORES]
set -uo pipefail
build=${1:-build}
levels=${2:-"1 6 9"}
cores=${3:-"2 4 8"}
here=$(cd "$(dirname "$0")" && pwd)
dir=${TMPDIR:-/tmp}/quillmere-bench/zip_write
python3 "$here/make_corpus.py" "$dir"
bench="$build/bench/zip_write/bench_zip_create"
[[ -x $bench ]] || { echo "no $bench: build target bench_zip_create with -DQUILLMERE_BENCH=ON" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
have() { command -v "$1" >/dev/null 2>&1 || { echo "  ($1 missing: skipped)"; return 1; }; }

# Milliseconds of one run of the command, its output to $out/peer.
ms() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(( (e - s) / 1000000 )); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.3f", b / a; else print "-" }'; }
cpus() { seq -s, 0 $(( $1 - 1 )); }
line() {  # work, peer, ours ms, ours bytes, peer ms, peer bytes
  printf '%-34s %-8s ours %6s ms %11s B | peer %6s ms %11s B | time %s size %s\n' "$1" "$2" "$3" "$4" "$5" "$6" \
    "$(ratio "$3" "$5")" "$(ratio "$6" "$4")"
}

for n in $cores; do
  if (( n > $(nproc) )); then echo "$n processors: only $(nproc) here, skipped"; continue; fi
  set_=$(cpus "$n")
  for level in $levels; do
    for corpus in c1 c2 c3; do
      src="$dir/$corpus"
      read -r ours_ms ours_bytes workers written < <(cd "$src" && taskset -c "$set_" "$OLDPWD/$bench" "$out/ours.zip" "$level" $(ls))
      work="$corpus level $level, $n cpus ($workers workers)"
      echo "$work: wrote $(ratio "$ours_bytes" "$written") x the archive's size"
      if [[ $corpus == c2 ]] && have pigz; then
        t=$(cd "$src" && ms taskset -c "$set_" sh -c "pigz -p $n -$level -k -c big.bin > '$out/peer'")
        line "$work" pigz "$ours_ms" "$ours_bytes" "$t" "$(stat -c %s "$out/peer")"
      fi
      if [[ $corpus == c1 ]] && have pigz; then
        t=$(cd "$src" && ms taskset -c "$set_" sh -c "tar -cf - \$(ls) | pigz -p $n -$level > '$out/peer'")
        line "$work" tar+pigz "$ours_ms" "$ours_bytes" "$t" "$(stat -c %s "$out/peer")"
      fi
      if have 7z; then
        rm -f "$out/peer.zip"
        t=$(cd "$src" && ms taskset -c "$set_" 7z a -tzip -mx="$level" -mmt="$n" "$out/peer.zip" $(ls))
        line "$work" "7z" "$ours_ms" "$ours_bytes" "$t" "$(stat -c %s "$out/peer.zip")"
      fi
      if [[ $corpus == c1 ]] && have zip; then
        rm -f "$out/peer.zip"
        t=$(cd "$src" && ms taskset -c "$set_" zip -q -r "-$level" "$out/peer.zip" $(ls))
        line "$work" zip "$ours_ms" "$ours_bytes" "$t" "$(stat -c %s "$out/peer.zip")"
      fi
    done
  done
done
echo "aims: c2 time >= 1 and size within 1 % of pigz; c1 time >= 1 against 7z, size within 1 % of zip;"
echo "      every archive written about once (1.00 x its size)"
