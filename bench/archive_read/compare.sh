#!/usr/bin/env bash
# Times the ZIP engine's reading against unzip and bsdtar on the same corpus.
# Usage: bench/archive_read/compare.sh [BUILD_DIR]
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
dir=${TMPDIR:-/tmp}/quillmere-bench/zip
python3 "$here/make_corpus.py" "$dir"
bench="$build/bench/archive_read/bench_zip_read"

ms() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(( (e - s) / 1000000 )); }
best() { local b=999999999 t; for _ in 1 2 3; do t=$(ms "$@"); (( t < b )) && b=$t; done; echo "$b"; }

ours=$("$bench" --benchmark_format=csv 2>/dev/null | awk -F, '/^"BM_/ {gsub(/"/, "", $1); print $1, $3}')
get() { echo "$ours" | awk -v n="$1" '$1 ~ n {printf "%d", $2}'; }
list_ours=$(get List10000); extract_ours=$(get Extract512MiB); pages_ours=$(get ReadEveryPage500)

list_unzip=$(best unzip -Z1 "$dir/many.zip")
list_bsdtar=$(best bsdtar -tf "$dir/many.zip")
out=$(mktemp -d)
extract_unzip=$(best unzip -qq -o "$dir/mixed.zip" -d "$out/u")
extract_bsdtar=$(mkdir -p "$out/b" && best bsdtar -xf "$dir/mixed.zip" -C "$out/b")
rm -rf "$out"
pages() { unzip -Z1 "$dir/book.cbz" | while read -r p; do unzip -p "$dir/book.cbz" "$p" >/dev/null; done; }
pages_unzip=$(best pages)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0) printf "%.2f", b / a; else print "-" }'; }
printf '%-26s %8s %8s %8s  %s\n' "work" "ours ms" "unzip" "bsdtar" "peer time / ours (>1: we are faster)"
printf '%-26s %8s %8s %8s  unzip %s, bsdtar %s\n' "list 10,000 entries" "$list_ours" "$list_unzip" "$list_bsdtar" \
  "$(ratio "$list_ours" "$list_unzip")" "$(ratio "$list_ours" "$list_bsdtar")"
printf '%-26s %8s %8s %8s  unzip %s, bsdtar %s (aim: unzip >= 0.9)\n' "extract 512 MiB" "$extract_ours" \
  "$extract_unzip" "$extract_bsdtar" "$(ratio "$extract_ours" "$extract_unzip")" "$(ratio "$extract_ours" "$extract_bsdtar")"
printf '%-26s %8s %8s %8s  unzip %s\n' "read 500 pages" "$pages_ours" "$pages_unzip" "-" "$(ratio "$pages_ours" "$pages_unzip")"
