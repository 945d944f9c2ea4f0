#!/usr/bin/env bash
# Times ZIP creation against pigz (tar | pigz for trees), and optionally 7z
# and zip, on the seeded corpora with the process held to N processors by
# taskset (the writer then runs N - 1 workers, pigz N threads). Each timing
# is the median of ROUNDS runs. Prints our time / the peer's and our size /
# the peer's (both <= 1: we are as fast and as small), and the peak resident
# memory of our runs and of pigz's.
# Usage: bench/zip_write/compare.sh [BUILD_DIR] [LEVELS] [CORES] [CORPORA]
#   defaults: build, "6", "8 16", "c4 c1 c2 c3"; PEERS="pigz 7z zip" adds peers,
#   ROUNDS=3. Run it under flock /tmp/quillmere-bench.lock on a shared machine.
set -uo pipefail
build=${1:-build}
levels=${2:-"6"}
cores=${3:-"8 16"}
corpora=${4:-"c4 c1 c2 c3"}
peers=${PEERS:-pigz}
rounds=${ROUNDS:-3}
here=$(cd "$(dirname "$0")" && pwd)
dir=${TMPDIR:-/tmp}/quillmere-bench/zip_write
python3 "$here/make_corpus.py" "$dir"
bench=$(cd "$build" && pwd)/bench/zip_write/bench_zip_create
[[ -x $bench ]] || { echo "no $bench: build target bench_zip_create with -DQUILLMERE_BENCH=ON" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
have() { command -v "$1" >/dev/null 2>&1 || { echo "  ($1 missing: skipped)"; return 1; }; }
wanted() { [[ " $peers " == *" $1 "* ]]; }

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : 0) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.3f", a / b; else print "-" }'; }
cpus() { seq -s, 0 $(( $1 - 1 )); }

# Median milliseconds of the shell command over the rounds, then the peak
# resident KiB of its last run (getrusage of the children: the largest one).
peer_run() {
  local cmd=$1 t=() i
  for (( i = 0; i < rounds; i++ )); do
    t+=("$(python3 - "$cmd" <<'EOF'
import resource, subprocess, sys, time
s = time.monotonic()
subprocess.run(sys.argv[1], shell=True, check=False)
ms = int((time.monotonic() - s) * 1000)
print(ms, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
EOF
)")
  done
  printf '%s\n' "${t[@]}" | awk '{print $1}' | median
  printf '%s\n' "${t[@]}" | awk '{print $2}' | tail -1
}

line() {  # work, peer, ours ms, ours bytes, ours KiB, peer ms, peer bytes, peer KiB
  printf '%-30s %-8s ours %6s ms %11s B %7s KiB | peer %6s ms %11s B %7s KiB | time %s size %s\n' \
    "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$8" "$(ratio "$3" "$6")" "$(ratio "$4" "$7")"
}

for n in $cores; do
  if (( n > $(nproc) )); then echo "$n processors: only $(nproc) here, skipped"; continue; fi
  set_=$(cpus "$n")
  for level in $levels; do
    for corpus in $corpora; do
      src="$dir/$corpus"
      [[ -d $src ]] || { echo "no corpus $src"; continue; }
      runs=()
      for (( i = 0; i < rounds; i++ )); do
        runs+=("$(cd "$src" && taskset -c "$set_" "$bench" "$out/ours.zip" "$level" $(ls))")
      done
      ours_ms=$(printf '%s\n' "${runs[@]}" | awk '{print $1}' | median)
      read -r _ ours_bytes workers written _ <<<"${runs[0]}"
      ours_kib=$(printf '%s\n' "${runs[@]}" | awk '{print $5}' | sort -n | tail -1)
      work="$corpus level $level, $n cpus ($workers workers)"
      echo "$work: peak $ours_kib KiB, wrote $(ratio "$written" "$ours_bytes") x the archive's size"
      files=$(cd "$src" && ls | tr "\n" " ")
      if wanted pigz && have pigz; then
        if [[ $corpus == c2 ]]; then
          cmd="cd '$src' && taskset -c $set_ pigz -p $n -$level -k -c big.bin > '$out/peer'"
        else
          cmd="cd '$src' && taskset -c $set_ sh -c 'tar -cf - $files | pigz -p $n -$level' > '$out/peer'"
        fi
        { read -r t; read -r kib; } < <(peer_run "$cmd")
        line "$work" pigz "$ours_ms" "$ours_bytes" "$ours_kib" "$t" "$(stat -c %s "$out/peer")" "$kib"
      fi
      if wanted 7z && have 7z; then
        { read -r t; read -r kib; } < <(peer_run "rm -f '$out/peer.zip'; cd '$src' && taskset -c $set_ 7z a -tzip -mx=$level -mmt=$n '$out/peer.zip' $files >/dev/null")
        line "$work" 7z "$ours_ms" "$ours_bytes" "$ours_kib" "$t" "$(stat -c %s "$out/peer.zip")" "$kib"
      fi
      if wanted zip && [[ $corpus != c2 ]] && have zip; then
        { read -r t; read -r kib; } < <(peer_run "rm -f '$out/peer.zip'; cd '$src' && taskset -c $set_ zip -q -r -$level '$out/peer.zip' $files")
        line "$work" zip "$ours_ms" "$ours_bytes" "$ours_kib" "$t" "$(stat -c %s "$out/peer.zip")" "$kib"
      fi
    done
  done
done
echo "aims: time <= 1 against pigz at every processor count, size within 1 % of pigz's;"
echo "      peak memory not above the 8-processor figure as processors grow; archives written about once"
