#!/usr/bin/env bash
# decode_raster against djpeg on one 1800x2700 JPEG page, in CPU time (this
# machine is shared: wall clock would measure the neighbours), at full size
# and at 1/2. Rounds alternate between the two; each figure is the median.
# Needs djpeg (libjpeg-turbo-progs), perf and ImageMagick's convert.
#   bench/decoder-raster/vs_djpeg.sh [build-dir] [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
ROUNDS=${2:-7}
for tool in djpeg perf convert; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (libjpeg-turbo-progs, linux-perf, imagemagick): skipped"; exit 0; }
done
cmake --build "$BUILD" --target bench_decoder_raster >/dev/null
BENCH="$PWD/$BUILD/bench/decoder-raster/bench_decoder_raster"
WORK=$(mktemp -d /tmp/quillmere-djpeg.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
convert -size 1800x2700 plasma:fractal -seed 7 -blur 0x1 -quality 90 "$WORK/page.jpg"

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "n/a"}'; }
# CPU ms of one djpeg run, from perf's task clock over 10 runs.
djpeg_ms() { perf stat -x, -e task-clock -r 10 djpeg "$@" -outfile /dev/null "$WORK/page.jpg" 2>&1 >/dev/null | awk -F, '/task-clock/ {print $1}'; }
ours_ms() { "$BENCH" --cpu "$WORK/page.jpg" 20 "$@" | sed -E 's/.*then ([0-9.]+) ms.*/\1/'; }
ours_first() { "$BENCH" --cpu "$WORK/page.jpg" 0 "$@" | sed -E 's/.*first ([0-9.]+) ms.*/\1/'; }
qf=() df=() qh=() dh=() q1=()
for _ in $(seq "$ROUNDS"); do
  qf+=("$(ours_ms)"); df+=("$(djpeg_ms)")
  qh+=("$(ours_ms 450 675)"); dh+=("$(djpeg_ms -scale 1/2)")
  q1+=("$(ours_first)")
done
m() { printf '%s\n' "$@" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "cores $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg), $ROUNDS rounds"
echo "full size: decode_raster $(m "${qf[@]}") ms, djpeg $(m "${df[@]}") ms, ratio $(ratio "$(m "${qf[@]}")" "$(m "${df[@]}")")" \
  "(first decode in a fresh process $(m "${q1[@]}") ms)"
echo "1/2:       decode_raster $(m "${qh[@]}") ms, djpeg -scale 1/2 $(m "${dh[@]}") ms, ratio $(ratio "$(m "${qh[@]}")" "$(m "${dh[@]}")")"
