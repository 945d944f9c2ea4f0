#!/usr/bin/env bash
# Our JPEG XL decode against djxl on the same 12-megapixel image.
# Ours decodes on one thread, so djxl runs with one thread as well.
# Usage: bench/jxl_decode/compare.sh [build-dir]
set -euo pipefail
build="${1:-build}"
bin="$build/bench/jxl_decode/bench_jxl_decode"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
/usr/bin/convert -size 4000x3000 -seed 3 plasma:fractal -blur 0x1 "$tmp/photo.png"
cjxl -q 90 "$tmp/photo.png" "$tmp/photo.jxl" 2>/dev/null
echo "== ours (decode_jxl, 4000x3000)"
"$bin" --jxl="$tmp/photo.jxl" --benchmark_min_time=2
echo "== djxl --num_threads=1, 5 runs"
start=$(date +%s%N)
for _ in 1 2 3 4 5; do djxl --num_threads=1 "$tmp/photo.jxl" "$tmp/out.ppm" >/dev/null 2>&1; done
end=$(date +%s%N)
echo "djxl: $(( (end - start) / 5000000 )) ms per run (includes PPM writing)"
