#!/usr/bin/env bash
# Peak memory of quick page turns through a book of large members: 30 PPM
# pages of 200 MB each (8165x8165, a few MB packed), as a 7z book (read by
# the 7-Zip engine) and as a ZIP book (the own reader). 40 presses of Right,
# 0.25 s apart, then 10 s of watching: the viewer's VmHWM and peak RSS.
# Also the held-key figure of bench/ui/run.sh is the check that ordinary
# books page as fast as before.
#   bench/ui/big_book_memory.sh [build-dir]
# Needs 7z, zip and xvfb-run; builds quillmere and bench_ui_probe.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
for tool in 7z zip xvfb-run python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 0; }
done
VIEWER=${QUILLMERE:-"$PWD/$BUILD/src/app/quillmere"}
PROBE="$PWD/$BUILD/bench/ui/bench_ui_probe"
cmake --build "$BUILD" --target quillmere bench_ui_probe >/dev/null
export VK_ICD_FILENAMES=${VK_ICD_FILENAMES:-$(ls /usr/share/vulkan/icd.d/lvp_icd.*.json | head -n 1)}
WORK=$(mktemp -d /tmp/quillmere-bigbook.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
. bench/ui/fresh_viewer.sh
VIEWER=$(fresh_viewer "$VIEWER" "$WORK/viewer")
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_CACHE_HOME="$WORK/home/.cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$WORK/pages"

# One 200 MB page, linked under 30 names (the disk holds it once).
python3 - "$WORK/pages/p01.ppm" <<'PY'
import sys
side = 8165
with open(sys.argv[1], "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (side, side))
    row = bytes((x * 7) & 255 for x in range(side * 3))
    for _ in range(side):
        f.write(row)
PY
for i in $(seq -w 2 30); do ln "$WORK/pages/p01.ppm" "$WORK/pages/p$i.ppm"; done
(cd "$WORK/pages" && 7z a -bd -mx=1 -ms=off "$WORK/book.cb7" ./*.ppm >/dev/null && zip -q -1 "$WORK/book.cbz" ./*.ppm)
echo "7z book $(du -m "$WORK/book.cb7" | cut -f1) MB, zip book $(du -m "$WORK/book.cbz" | cut -f1) MB on disk, 30 pages of 200 MB"

display() { xvfb-run -a -s "-screen 0 1280x800x24" env QUILLMERE_LOG=warn NO_COLOR=1 "$@"; }
export UI_PROBE_GAP_MS=250 UI_PROBE_AFTER_MS=10000
echo "cores $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "7z book:  $(display "$PROBE" memory 40 Right -- "$VIEWER" "$WORK/book.cb7")"
echo "zip book: $(display "$PROBE" memory 40 Right -- "$VIEWER" "$WORK/book.cbz")"
