#!/usr/bin/env bash
# Our ImageMagick road against convert on the same PSD and JPEG 2000 files.
# Usage: bench/magick_decode/compare.sh [build-dir]
set -euo pipefail
build="${1:-build}"
bin="$build/bench/magick_decode/bench_magick_decode"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
/usr/bin/convert -size 3000x2000 -seed 5 plasma:fractal "$tmp/a.psd"
/usr/bin/convert "$tmp/a.psd[0]" -quality 40 "$tmp/a.jp2"
echo "== ours (decode_magick)"
"$bin" --psd="$tmp/a.psd" --jp2="$tmp/a.jp2" --benchmark_min_time=2
for f in a.psd a.jp2; do
  echo "== convert $f rgba:/dev/null, 5 runs"
  start=$(date +%s%N)
  for _ in 1 2 3 4 5; do /usr/bin/convert "$tmp/$f" rgba:/dev/null; done
  end=$(date +%s%N)
  echo "convert: $(( (end - start) / 5000000 )) ms per run"
done
