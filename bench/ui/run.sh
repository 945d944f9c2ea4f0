#!/usr/bin/env bash
# Quillmere beside other Linux image viewers, as a user sees them: time to
# the first frame, page-turn latency, memory over a long comic, and time to
# the first page of a CBZ and of a folder of 10 000 images. Not part of CI.
# Installs the peers (qimgv, feh, imv, nsxiv, mcomix) when missing.
#   bench/ui/run.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
VIEWER="$PWD/$BUILD/src/app/quillmere"
PROBE="$PWD/$BUILD/bench/ui/bench_ui_probe"
cmake --build "$BUILD" --target quillmere bench_ui_probe >/dev/null
PEERS=(qimgv feh imv nsxiv mcomix)
missing=()
for p in "${PEERS[@]}" xvfb imagemagick zip; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}" || echo "some peers could not be installed: ${missing[*]}"
fi

WORK=$(mktemp -d /tmp/quillmere-ui-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
echo "fixtures in $WORK"
. bench/ui/fresh_viewer.sh
VIEWER=$(fresh_viewer "$VIEWER" "$WORK/viewer")
# A red block in the middle of each picture, so the screen centre tells
# when the page is drawn.
convert -size 6000x4000 xc:'#808080' -fill red -draw "rectangle 2000,1333 4000,2666" -quality 90 "$WORK/24mp.jpg"
convert -size 2000x3000 xc:'#808080' -fill red -draw "rectangle 500,1000 1500,2000" -quality 90 "$WORK/tall.jpg"
mkdir -p "$WORK/turn"
for i in $(seq -w 1 101); do
  if [ $((10#$i % 2)) -eq 1 ]; then c=red; else c=blue; fi
  convert -size 2000x3000 xc:$c -quality 90 "$WORK/turn/p$i.jpg"
done
mkdir -p "$WORK/comic"
convert -size 1800x2700 plasma:fractal -fill red -draw "rectangle 600,900 1200,1800" -quality 85 "$WORK/comic/seed.jpg"
for i in $(seq -w 1 500); do cp "$WORK/comic/seed.jpg" "$WORK/comic/$i.jpg"; done
rm "$WORK/comic/seed.jpg"
(cd "$WORK/comic" && zip -q -0 ../comic.cbz ./*.jpg)
mkdir -p "$WORK/many"
convert -size 800x600 xc:red "$WORK/many/00000.png"
for i in $(seq -w 1 9999); do ln "$WORK/many/00000.png" "$WORK/many/$i.png"; done

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "n/a"}'; }

viewer_cmd() {  # name file -> command line
  case "$1" in
    quillmere) echo "$VIEWER $2" ;;
    qimgv) echo "qimgv $2" ;;
    feh) echo "feh -Z -F $2" ;;
    imv) echo "imv-x11 $2" ;;
    # Without a window manager nsxiv's fullscreen does not take; the screen's size does.
    nsxiv) echo "nsxiv -s d -g 1280x800+0+0 $2" ;;
    mcomix) echo "mcomix $2" ;;
  esac
}

viewer_book_cmd() {  # name first-file -> command line that pages through its folder
  local dir; dir=$(dirname "$2")
  case "$1" in
    quillmere|qimgv) viewer_cmd "$1" "$2" ;;
    feh) echo "feh -Z -F --start-at $2 $dir" ;;
    imv) echo "imv-x11 $dir" ;;
    nsxiv) echo "nsxiv -s d -g 1280x800+0+0 $dir" ;;
  esac
}

run_display() {
  xvfb-run -a -s "-screen 0 1280x800x24" env QUILLMERE_LOG=warn NO_COLOR=1 "$@"
}

echo "cores: $(nproc); Quillmere renders on lavapipe (software Vulkan) under Xvfb"
binary() { case "$1" in quillmere) echo "$VIEWER" ;; imv) echo imv-x11 ;; *) echo "$1" ;; esac; }
for name in quillmere qimgv feh imv nsxiv; do
  command -v "$(binary $name)" >/dev/null 2>&1 || { echo "$name: not installed"; continue; }
  for f in 24mp.jpg tall.jpg; do
    times=$(for i in $(seq 10); do run_display "$PROBE" first-frame 255 0 0 -- $(viewer_cmd $name "$WORK/$f") || true; done)
    echo "first frame  $name $f: median $(echo "$times" | grep -v timeout | median) ms"
  done
  echo "page turns   $name: $(run_display "$PROBE" turns 100 Right 255 0 0 0 0 255 -- $(viewer_book_cmd $name "$WORK/turn/p001.jpg") || true)"
  if [ "$name" = quillmere ]; then cmd="$VIEWER $WORK/comic.cbz"; else cmd=$(viewer_book_cmd $name "$WORK/comic/001.jpg"); fi
  echo "memory       $name: $(run_display "$PROBE" memory 500 Right -- $cmd || true)"
done
for name in quillmere mcomix; do
  command -v "$(binary $name)" >/dev/null 2>&1 || { echo "$name: not installed"; continue; }
  echo "CBZ first page $name: $(run_display "$PROBE" first-frame 255 0 0 -- $(viewer_cmd $name "$WORK/comic.cbz") || true)"
done
times=$(for i in $(seq 10); do run_display "$PROBE" first-frame 255 0 0 -- $VIEWER "$WORK/many/00000.png" || true; done)
echo "10 000-image folder, first page quillmere: median $(echo "$times" | grep -v timeout | median) ms"
