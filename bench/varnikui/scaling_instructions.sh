#!/usr/bin/env bash
# The scaling bench's families counted in instructions instead of time:
# each family runs alone at three doubling sizes under callgrind, counting
# only inside the bench's run of one page, and the growth per doubling is
# printed. Counts do not move with the machine's load or its caches, so a
# linear family shows 2.0 here even where a loaded machine's times show
# more. Run from the build tree: bench/varnikui/scaling_instructions.sh
# [path to bench_varnikui_scaling]
set -euo pipefail
bench=${1:-$(dirname "$0")/../../build/bench/varnikui/bench_varnikui_scaling}
command -v valgrind >/dev/null || { echo "valgrind is missing" >&2; exit 1; }
count() {
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
    --toggle-collect='*run_once*' "$bench" "$1" "$2" >/dev/null 2>&1
  callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
  rm -f "$out"
}
printf '%-34s %9s %14s %6s\n' family n instructions x
while IFS='|' read -r family sizes; do
  previous=
  for n in $sizes; do
    c=$(count "$family" "$n")
    if [ -n "$previous" ]; then
      ratio=$(awk -v a="$c" -v b="$previous" 'BEGIN { printf "%.2f", a / b }')
    else
      ratio=-
    fi
    printf '%-34s %9s %14s %6s\n' "$family" "$n" "$c" "$ratio"
    previous=$c
  done
done <<'LIST'
zebra|2000 4000 8000
nth chain|2000 4000 8000
grid of spans, row|2000 4000 8000
grid of spans, dense|2000 4000 8000
grid of spans, column|2000 4000 8000
wide table|2000 4000 8000
long text field|65536 131072 262144
custom properties|4000 8000 16000
:has() nests|2000 4000 8000
blurred and shadowed|64 128 256
listeners|25000 50000 100000
LIST
