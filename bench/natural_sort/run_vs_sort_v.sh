#!/usr/bin/env bash
# Times the natural sort next to GNU `sort -V` on the same 100 000 names.
set -euo pipefail
bin=${1:-build/bench/natural_sort/bench_natural_sort}
list=$(mktemp)
trap 'rm -f "$list"' EXIT
"$bin" --dump "$list"
"$bin" --benchmark_filter=NaturalStableSort
start=$(date +%s%N)
LC_ALL=C sort -V "$list" >/dev/null
echo "sort -V: $(( ($(date +%s%N) - start) / 1000000 )) ms"
