#!/bin/sh
# The same 4000x3000 JPEG through djpeg, whole and at half scale, for comparison
# with bench_load_page. Usage: peers.sh <build dir>
set -eu
build=${1:-build}
photo=$("$build/bench/load_page/bench_load_page" --make-photo)
trap 'rm -f "$photo"' EXIT
for args in "" "-scale 1/2"; do
  start=$(date +%s%N)
  for i in 1 2 3 4 5; do djpeg $args "$photo" > /dev/null; done
  end=$(date +%s%N)
  echo "djpeg $args: $(( (end - start) / 5000000 )) ms"
done
