#!/usr/bin/env bash
# A 16000x12000 photo-like picture (192 MP, 768 MB of RGBA): gradients under
# per-pixel noise (bench_ppm_source), made by real tools from the same
# pixels as JPEG (cjpeg), PNG (pnmtopng, zlib level 1), lossless and lossy
# WebP (cwebp), TIFF (pnmtotiff, then tiffcp: LZW strips of 64 rows), GIF
# (pnmremap onto a 216-colour cube, ppmtogif) and JPEG XL (cjxl):
#  - decode to pixels: decode_raster at original size against djpeg on the
#    JPEG, wall time and peak RSS of each (one process a run), and the peak
#    of decode_raster on every other raster format once;
#  - exec to the image on screen at original size, each format: quillmere
#    set to start at original size (fresh settings beside a link to the
#    executable) against feh at 100 % on the same file (on the PNG of the
#    same pixels where feh cannot read the format), on the software GPU
#    under Xvfb; quiet and beside `stress-ng --cpu N` (N = cores), each
#    without a window manager and under openbox. Where each first shows the
#    image (the top middle, the centre) it has stripes of red and green 8 px
#    wide: a scaled view or a preview blends them, so the screen centre
#    shows pure red or green only at original size.
# The goal: on screen in at most half feh's time in the worst round, the
# rows in view shown while the page still decodes; 8 s after showing, peak
# RSS at most 1.5x the image (read in the quiet rounds without a manager).
# Each line gives the median and the worst round's ratio; the rounds
# alternate between the tools. Run it under the bench lock:
#   flock /tmp/quillmere-bench.lock bench/decoder-raster/huge_vs_peers.sh [build-dir] [rounds]
# FORMATS (default "jpeg png webp-lossless webp-lossy tiff gif jxl"),
# MODES ("quiet loaded") and MANAGERS ("none openbox") pick a part;
# HUGE_FILES names a folder that keeps the encoded pictures between runs
# (made there once; the encoding takes minutes).
# Needs cjpeg/djpeg (libjpeg-turbo-progs), netpbm, GNU time; feh, xvfb-run,
# openbox, xdotool and stress-ng for the on-screen part; cwebp, cjxl and
# tiffcp for their formats (a missing tool leaves its rows out).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
RUNS=${2:-8}
FORMATS=${FORMATS:-jpeg png webp-lossless webp-lossy tiff gif jxl}
MODES=${MODES:-quiet loaded}
MANAGERS=${MANAGERS:-none openbox}
W=16000 H=12000
for tool in cjpeg djpeg pnmtopng /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 0; }
done
cmake --build "$BUILD" --target bench_decoder_raster bench_ppm_source >/dev/null
BENCH="$PWD/$BUILD/bench/decoder-raster/bench_decoder_raster"
SOURCE="$PWD/$BUILD/bench/decoder-raster/bench_ppm_source"
WORK=$(mktemp -d /tmp/quillmere-huge.XXXXXX)
STRESS_PID=
cleanup() { [ -n "$STRESS_PID" ] && kill "$STRESS_PID" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT

# Stripes of red and green 8 px wide at the top and in the middle, halfway
# across, over the noisy gradients; the image's centre column sits in the
# middle of one, so a lossy coding's half-resolution colour keeps it pure.
stripes() {
  python3 -c '
import sys
inp, out = sys.stdin.buffer, sys.stdout.buffer
head = [inp.readline() for _ in range(3)]
w, h = map(int, head[1].split())
out.write(b"".join(head))
x0, x1 = w * 3 // 8, w * 5 // 8
band = bytearray()
for x in range(x0, x1):
    band += b"\xff\x00\x00" if ((x + 4) // 8) % 2 == 0 else b"\x00\xff\x00"
for y in range(h):
    row = bytearray(inp.read(w * 3))
    if y < h // 10 or h // 3 <= y < h * 2 // 3:
        row[x0 * 3:x1 * 3] = band
    out.write(row)
'
}
# encode FORMAT PPM OUT: the format's file of the picture, by its real tool.
encode() {
  local fmt=$1 in=$2 out=$3
  case $fmt in
    jpeg) cjpeg -quality 92 -sample 1x1 "$in" > "$out" ;;
    png) pnmtopng -compression=1 "$in" > "$out" 2>/dev/null ;;
    webp-lossless) cwebp -quiet -lossless -z 0 "$in" -o "$out" ;;
    webp-lossy) cwebp -quiet -q 90 "$in" -o "$out" ;;
    tiff) pnmtotiff -rowsperstrip=64 "$in" > "$WORK/raw.tif" 2>/dev/null && tiffcp -c lzw:2 -r 64 "$WORK/raw.tif" "$out" && rm -f "$WORK/raw.tif" ;;
    gif) pamseq 3 5 > "$WORK/cube.pam" 2>/dev/null && pnmremap -mapfile="$WORK/cube.pam" "$in" 2>/dev/null | ppmtogif > "$out" 2>/dev/null ;;
    jxl) cjxl "$in" "$out" -d 1 -e 3 >/dev/null 2>&1 ;;
  esac
}
ext() { case $1 in jpeg) echo jpg ;; png) echo png ;; webp-*) echo webp ;; tiff) echo tif ;; gif) echo gif ;; jxl) echo jxl ;; esac; }
tool_of() { case $1 in webp-*) echo cwebp ;; tiff) echo tiffcp ;; gif) echo ppmtogif ;; jxl) echo cjxl ;; *) echo cjpeg ;; esac; }
FILES=${HUGE_FILES:-$WORK}
mkdir -p "$FILES"
# The source pixels, made when some file of them is missing.
ppm() {
  [ -e "$WORK/huge.ppm" ] || "$SOURCE" "$W" "$H" noise | stripes > "$WORK/huge.ppm"
  [ -e "$WORK/small.ppm" ] || "$SOURCE" 64 48 noise > "$WORK/small.ppm"
}
made=()
for fmt in $FORMATS; do
  command -v "$(tool_of "$fmt")" >/dev/null || { echo "$(tool_of "$fmt") is not installed: $fmt left out"; continue; }
  f="$FILES/huge-$fmt.$(ext "$fmt")"
  if [ ! -s "$f" ]; then
    ppm
    encode "$fmt" "$WORK/huge.ppm" "$f.part" && mv "$f.part" "$f" || { echo "$fmt could not be made: left out"; rm -f "$f.part"; continue; }
  fi
  if [ ! -e "$FILES/small-$fmt.$(ext "$fmt")" ]; then ppm; encode "$fmt" "$WORK/small.ppm" "$FILES/small-$fmt.$(ext "$fmt")" || true; fi
  made+=("$fmt")
  echo "$fmt: $(du -m "$f" | cut -f1) MB on disk"
done
# feh's yardstick for the formats it cannot read: the PNG of the same pixels.
[ -s "$FILES/huge-png.png" ] || { ppm; encode png "$WORK/huge.ppm" "$FILES/huge-png.png.part" && mv "$FILES/huge-png.png.part" "$FILES/huge-png.png"; }
rm -f "$WORK/huge.ppm" "$WORK/small.ppm"

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "n/a"}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "n/a"}'; }
m() { printf '%s\n' "$@" | median; }
pick() { printf '%s\n' "$@" | { grep -E '^[0-9.]+$' || true; } | median; }
# The largest of the rounds' ratios; a round where either failed counts as n/a.
worst() {
  local -n qa=$1 fa=$2
  local i out=0 r
  for i in "${!qa[@]}"; do
    r=$(ratio "${qa[$i]}" "${fa[$i]:-}")
    [ "$r" = n/a ] && { echo n/a; return; }
    out=$(awk -v a="$out" -v b="$r" 'BEGIN {print (b > a ? b : a)}')
  done
  echo "$out"
}

if [ -e "$FILES/huge-jpeg.jpg" ]; then
  # "seconds KiB" of one run.
  timed() { /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -n 1; }
  q_s=() q_kb=() d_s=() d_kb=()
  for _ in $(seq "$RUNS"); do
    read -r s kb < <(timed "$BENCH" --rss "$FILES/huge-jpeg.jpg"); q_s+=("$s"); q_kb+=("$kb")
    read -r s kb < <(timed djpeg -outfile /dev/null "$FILES/huge-jpeg.jpg"); d_s+=("$s"); d_kb+=("$kb")
  done
  echo "cores $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg), $RUNS runs"
  echo "JPEG decode: decode_raster $(m "${q_s[@]}") s, peak $(( $(m "${q_kb[@]}") / 1024 )) MiB;" \
    "djpeg $(m "${d_s[@]}") s, peak $(( $(m "${d_kb[@]}") / 1024 )) MiB; time ratio $(ratio "$(m "${q_s[@]}")" "$(m "${d_s[@]}")");" \
    "decoded image 732 MiB, our peak / image $(awk -v k="$(m "${q_kb[@]}")" 'BEGIN {printf "%.2f", k / 1024 / 732.4}')"
  # The still decode of the other raster formats, once each: what the road
  # holds beside the pixels it makes (the file's pages only where the codec is).
  for fmt in "${made[@]}"; do
    case $fmt in jpeg | jxl) continue ;; esac
    read -r s kb < <(timed "$BENCH" --rss "$FILES/huge-$fmt.$(ext "$fmt")")
    echo "$fmt decode: decode_raster $s s, peak $((kb / 1024)) MiB, our peak / image" \
      "$(awk -v k="$kb" 'BEGIN {printf "%.2f", k / 1024 / 732.4}')"
  done
fi

for tool in feh xvfb-run; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: on-screen part skipped"; exit 0; }
done
PROBE="$PWD/$BUILD/bench/ui/bench_ui_probe"
cmake --build "$BUILD" --target quillmere bench_ui_probe >/dev/null
# The build tree's viewer keeps its settings beside itself: a link of its own
# starts from the settings written below, whatever other runs left behind.
. bench/ui/fresh_viewer.sh
VIEWER=$(fresh_viewer "${QUILLMERE:-$PWD/$BUILD/src/app/quillmere}" "$WORK/bin")
export VK_ICD_FILENAMES=${VK_ICD_FILENAMES:-$(ls /usr/share/vulkan/icd.d/lvp_icd.*.json | head -n 1)}
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_CACHE_HOME="$WORK/home/.cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
# Beside the link, or where an installed viewer reads them.
SETTINGS="$(dirname "$VIEWER")/Quillmere.toml"
case "$VIEWER" in "$WORK"/*) ;; *) mkdir -p "$XDG_CONFIG_HOME/quillmere"; SETTINGS="$XDG_CONFIG_HOME/quillmere/Quillmere.toml" ;; esac
export UI_PROBE_DY=60 UI_PROBE_OR="0 255 0"  # below the software-GPU toast
# display MANAGER cmd...: on a display of its own, under openbox when asked
# (asked once to show it answers before the clock starts).
display() {
  local wm=$1
  shift
  if [ "$wm" = openbox ]; then
    xvfb-run -a -s "-screen 0 1280x800x24" env QUILLMERE_LOG=warn NO_COLOR=1 sh -c \
      'openbox --sm-disable >/dev/null 2>&1 & sleep 1; xdotool set_desktop 0; sleep 0.3; exec "$@"' sh "$@"
  else
    xvfb-run -a -s "-screen 0 1280x800x24" env QUILLMERE_LOG=warn NO_COLOR=1 "$@"
  fi
}
busy_on() { stress-ng --cpu "$(nproc)" --quiet >/dev/null 2>&1 & STRESS_PID=$!; sleep 1; }
busy_off() { [ -n "$STRESS_PID" ] && { kill "$STRESS_PID"; wait "$STRESS_PID" 2>/dev/null || true; STRESS_PID=; }; }
mib() { echo $(( $(pick "$@") / 1024 )); }
per_image() { awk -v m="$1" 'BEGIN {printf "%.2f", m / 732.4}'; }

for fmt in "${made[@]}"; do
  file="$FILES/huge-$fmt.$(ext "$fmt")"
  yard=$file
  small="$FILES/small-$fmt.$(ext "$fmt")"
  [ -e "$small" ] && feh -l "$small" >/dev/null 2>&1 || yard="$FILES/huge-png.png"
  yard_name=$([ "$yard" = "$file" ] && echo "the same file" || echo "the PNG of the same pixels")
  for mode in $MODES; do
    if [ "$mode" = loaded ] && ! command -v stress-ng >/dev/null; then echo "stress-ng is not installed: loaded rows left out"; continue; fi
    for wm in $MANAGERS; do
      if [ "$wm" = openbox ] && ! command -v openbox >/dev/null; then echo "openbox is not installed: its rows left out"; continue; fi
      q_on=() f_on=() q_mem=() f_mem=() q_end=() f_end=()
      # The peak is read when the picture shows and again 8 s later, once
      # every tile is up (on the software GPU the texture is the viewer's
      # own memory): in the quiet rounds without a manager only.
      after=0
      [ "$mode" = quiet ] && [ "$wm" = none ] && after=8000
      [ "$mode" = loaded ] && busy_on
      for _ in $(seq "$RUNS"); do
        printf 'start_fit = "original"\n' > "$SETTINGS"
        read -r ms kb end < <(UI_PROBE_AFTER_MS=$after display "$wm" "$PROBE" key-frame 0 none 255 0 0 -- "$VIEWER" "$file" || true)
        q_on+=("${ms:-x}"); q_mem+=("${kb:-0}"); q_end+=("${end:-0}")
        read -r ms kb end < <(UI_PROBE_AFTER_MS=$after display "$wm" "$PROBE" key-frame 0 none 255 0 0 -- feh -F --zoom 100 "$yard" || true)
        f_on+=("${ms:-x}"); f_mem+=("${kb:-0}"); f_end+=("${end:-0}")
      done
      [ "$mode" = loaded ] && busy_off
      qo=$(pick "${q_on[@]}") fo=$(pick "${f_on[@]}")
      echo "$fmt, $mode$([ "$mode" = loaded ] && echo " (stress-ng --cpu $(nproc))"), $([ "$wm" = none ] && echo "no window manager" || echo "$wm"):" \
        "exec to original size on screen: quillmere $qo ms, feh on $yard_name $fo ms; ratio median $(ratio "$qo" "$fo")," \
        "worst round $(worst q_on f_on) (goal <= 0.5) (quillmere ${q_on[*]}; feh ${f_on[*]})"
      if [ "$after" -gt 0 ]; then
        qm=$(mib "${q_mem[@]}") qe=$(mib "${q_end[@]}") fm=$(mib "${f_mem[@]}") fe=$(mib "${f_end[@]}")
        echo "$fmt: VmHWM when shown / 8 s later: quillmere $qm / $qe MiB ($(per_image "$qm") / $(per_image "$qe") x the image)," \
          "feh $fm / $fe MiB ($(per_image "$fm") / $(per_image "$fe") x) (goal <= 1.5)"
      fi
    done
  done
done
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
