#!/usr/bin/env bash
# Quillmere against feh on the software GPU (lavapipe under Xvfb):
#  - key to new pixels of a page turn once the viewer has had time to look
#    ahead (feh decodes on demand), on the same 1800x2700 pages;
#  - exec to the first frame of a 24 MP JPEG.
# Runs alternate between the two viewers; each figure is the median of the
# runs, printed with the ratio Quillmere/feh. Skips when feh is missing.
#   bench/ui/turn_vs_feh.sh [build-dir] [runs]
# QUILLMERE=/path/to/quillmere measures that binary instead of the build's.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
RUNS=${2:-7}
if ! command -v feh >/dev/null 2>&1; then
  echo "feh is not installed: nothing to compare against, skipped"
  exit 0
fi
for tool in xvfb-run convert; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed, skipped"; exit 0; }
done
VIEWER=${QUILLMERE:-"$PWD/$BUILD/src/app/quillmere"}
PROBE="$PWD/$BUILD/bench/ui/bench_ui_probe"
cmake --build "$BUILD" --target quillmere bench_ui_probe >/dev/null
export VK_ICD_FILENAMES=${VK_ICD_FILENAMES:-/usr/share/vulkan/icd.d/lvp_icd.x86_64.json}

WORK=$(mktemp -d /tmp/quillmere-turn-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
# Fresh settings for both viewers.
. bench/ui/fresh_viewer.sh
VIEWER=$(fresh_viewer "$VIEWER" "$WORK/viewer")
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_CACHE_HOME="$WORK/home/.cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
# Pages with real detail; the colour of the middle block alternates, so the
# screen centre tells which page is drawn.
convert -size 1800x2700 plasma:fractal -seed 7 "$WORK/plasma.png"
convert "$WORK/plasma.png" -fill red -draw "rectangle 500,900 1300,1800" -quality 90 "$WORK/odd.jpg"
convert "$WORK/plasma.png" -fill blue -draw "rectangle 500,900 1300,1800" -quality 90 "$WORK/even.jpg"
mkdir -p "$WORK/turn"
for i in $(seq -w 1 41); do
  if [ $((10#$i % 2)) -eq 1 ]; then cp "$WORK/odd.jpg" "$WORK/turn/p$i.jpg"; else cp "$WORK/even.jpg" "$WORK/turn/p$i.jpg"; fi
done
convert -size 6000x4000 plasma:fractal -seed 3 -fill red -draw "rectangle 2000,1333 4000,2666" -quality 90 "$WORK/24mp.jpg"

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "n/a"}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "n/a"}'; }
# Below the middle: the software-GPU toast covers the window's centre line.
export UI_PROBE_DY=60
display() { xvfb-run -a -s "-screen 0 1280x800x24" env QUILLMERE_LOG=warn NO_COLOR=1 "$@"; }

# Twenty turns a run, each after a second of quiet: time to look ahead.
turns() { display "$PROBE" settled-turns 20 Right 1000 255 0 0 0 0 255 -- "$@" || true; }
q_turn=() f_turn=() q_first=() f_first=()
for _ in $(seq "$RUNS"); do
  q_turn+=("$(turns "$VIEWER" "$WORK/turn/p01.jpg")")
  f_turn+=("$(turns feh -Z -F --start-at "$WORK/turn/p01.jpg" "$WORK/turn")")
  q_first+=("$(display "$PROBE" first-frame 255 0 0 -- "$VIEWER" "$WORK/24mp.jpg" || true)")
  f_first+=("$(display "$PROBE" first-frame 255 0 0 -- feh -Z -F "$WORK/24mp.jpg" || true)")
done
pick() { printf '%s\n' "$@" | grep -E '^[0-9.]+$' | median; }
qt=$(pick "${q_turn[@]}") ft=$(pick "${f_turn[@]}")
qf=$(pick "${q_first[@]}") ff=$(pick "${f_first[@]}")
echo "cores $(nproc), load $(cut -d' ' -f1 /proc/loadavg), $RUNS runs each"
echo "prefetched page turn, key to pixels: quillmere $qt ms, feh $ft ms," \
  "ratio $(ratio "$qt" "$ft"), difference $(awk -v a="$qt" -v b="$ft" 'BEGIN {printf "%.1f", a - b}') ms" \
  "(per-run medians: quillmere ${q_turn[*]}; feh ${f_turn[*]})"
echo "24 MP JPEG, exec to first frame: quillmere $qf ms, feh $ff ms, ratio $(ratio "$qf" "$ff")" \
  "(quillmere ${q_first[*]}; feh ${f_first[*]})"
