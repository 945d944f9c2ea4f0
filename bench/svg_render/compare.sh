#!/usr/bin/env bash
# Our SVG road against rsvg-convert on the same 1 MB map-like document.
# Usage: bench/svg_render/compare.sh [build-dir]
set -euo pipefail
build="${1:-build}"
bin="$build/bench/svg_render/bench_svg_render"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$bin" --make-svg="$tmp/map.svg"
echo "== ours (render_svg, Fit 1920x1080)"
"$bin" --svg="$tmp/map.svg" --benchmark_min_time=2
echo "== rsvg-convert -w 1920, 5 runs"
start=$(date +%s%N)
for _ in 1 2 3 4 5; do rsvg-convert -w 1920 "$tmp/map.svg" -o "$tmp/out.png"; done
end=$(date +%s%N)
echo "rsvg-convert: $(( (end - start) / 5000000 )) ms per run (includes PNG writing)"
