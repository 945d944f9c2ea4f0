#!/usr/bin/env bash
# A 16000x12000 JPEG (192 MP, 768 MB of RGBA), made by cjpeg:
#  - decode to pixels: decode_raster at original size against djpeg, wall
#    time and peak RSS of each (one process a run);
#  - exec to the image on screen at original size: quillmere set to start
#    at original size (fresh settings beside a link to the executable)
#    against feh at 100 %, on the software GPU under Xvfb. Where each first
#    shows the image (the top middle, the centre) it has stripes of red
#    and green 4 px wide: a scaled view or a preview blends them, so the
#    screen centre shows pure red or green only at original size.
# The goal: on screen in at most half feh's time, the rows in view shown
# while the page still decodes.
# Each figure is the median of the runs; runs alternate between the tools.
#   bench/decoder-raster/huge_vs_peers.sh [build-dir] [runs]
# Needs cjpeg/djpeg (libjpeg-turbo-progs), GNU time; feh and xvfb-run for
# the on-screen part (skipped without them).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
RUNS=${2:-3}
for tool in cjpeg djpeg /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 0; }
done
cmake --build "$BUILD" --target bench_decoder_raster >/dev/null
BENCH="$PWD/$BUILD/bench/decoder-raster/bench_decoder_raster"
WORK=$(mktemp -d /tmp/quillmere-huge.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# Gradients with detail; stripes of red and green 4 px wide at the top and
# in the middle, halfway across.
python3 - <<'PY' | cjpeg -quality 92 -sample 1x1 > "$WORK/huge.jpg"
import sys
W, H = 16000, 12000
out = sys.stdout.buffer
out.write(b"P6\n%d %d\n255\n" % (W, H))
def stripes(x0, x1):
    s = bytearray()
    for x in range(x0, x1):
        s += b"\xff\x00\x00" if (x // 4) % 2 == 0 else b"\x00\xff\x00"
    return s
middle = stripes(6000, 10000)
for band in range(H // 16):
    y = band * 16
    row = bytearray(W * 3)
    for x in range(0, W, 4):
        v = bytes(((x * 255 // W), (y * 255 // H), ((x ^ y) >> 4) & 255))
        row[x * 3:x * 3 + 12] = v * 4
    if y < 1200 or 4000 <= y < 8000:
        row[6000 * 3:10000 * 3] = middle
    for _ in range(16):
        out.write(row)
PY
echo "image: $(du -m "$WORK/huge.jpg" | cut -f1) MB on disk"

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "n/a"}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "n/a"}'; }
# "seconds KiB" of one run.
timed() { /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -n 1; }
q_s=() q_kb=() d_s=() d_kb=()
for _ in $(seq "$RUNS"); do
  read -r s kb < <(timed "$BENCH" --rss "$WORK/huge.jpg"); q_s+=("$s"); q_kb+=("$kb")
  read -r s kb < <(timed djpeg -outfile /dev/null "$WORK/huge.jpg"); d_s+=("$s"); d_kb+=("$kb")
done
m() { printf '%s\n' "$@" | median; }
echo "cores $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg), $RUNS runs"
echo "decode: decode_raster $(m "${q_s[@]}") s, peak $(( $(m "${q_kb[@]}") / 1024 )) MiB;" \
  "djpeg $(m "${d_s[@]}") s, peak $(( $(m "${d_kb[@]}") / 1024 )) MiB; time ratio $(ratio "$(m "${q_s[@]}")" "$(m "${d_s[@]}")");" \
  "decoded image 732 MiB, our peak / image $(awk -v k="$(m "${q_kb[@]}")" 'BEGIN {printf "%.2f", k / 1024 / 732.4}')"

if ! command -v feh >/dev/null || ! command -v xvfb-run >/dev/null; then
  echo "feh or xvfb-run is not installed: on-screen part skipped"
  exit 0
fi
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
display() { xvfb-run -a -s "-screen 0 1280x800x24" env QUILLMERE_LOG=warn NO_COLOR=1 "$@"; }
# The peak is read when the picture shows and again 8 s later, once every
# tile is up: on the software GPU the texture is the viewer's own memory.
export UI_PROBE_AFTER_MS=8000
q_on=() f_on=() q_mem=() f_mem=() q_end=() f_end=()
for _ in $(seq "$RUNS"); do
  printf 'start_fit = "original"\n' > "$SETTINGS"
  read -r ms kb end < <(display "$PROBE" key-frame 0 none 255 0 0 -- "$VIEWER" "$WORK/huge.jpg" || true)
  q_on+=("$ms"); q_mem+=("${kb:-0}"); q_end+=("${end:-0}")
  read -r ms kb end < <(display "$PROBE" key-frame 0 none 255 0 0 -- feh -F --zoom 100 "$WORK/huge.jpg" || true)
  f_on+=("$ms"); f_mem+=("${kb:-0}"); f_end+=("${end:-0}")
done
pick() { printf '%s\n' "$@" | grep -E '^[0-9.]+$' | median; }
qo=$(pick "${q_on[@]}") fo=$(pick "${f_on[@]}")
mib() { echo $(( $(pick "$@") / 1024 )); }
per_image() { awk -v m="$1" 'BEGIN {printf "%.2f", m / 732.4}'; }
qm=$(mib "${q_mem[@]}") qe=$(mib "${q_end[@]}") fm=$(mib "${f_mem[@]}") fe=$(mib "${f_end[@]}")
echo "exec to original size on screen: quillmere $qo ms, feh $fo ms, ratio $(ratio "$qo" "$fo") (goal <= 0.5)" \
  "(quillmere ${q_on[*]}; feh ${f_on[*]})"
# The rows in view show while the page decodes: the picture comes before
# a decode alone would have ended.
echo "first view in: quillmere $qo ms after exec, its decode alone $(m "${q_s[@]}") s:" \
  "$(awk -v a="$qo" -v d="$(m "${q_s[@]}")" 'BEGIN {print (a < d * 1000 ? "before" : "after") " the decode ends"}')"
echo "VmHWM when shown / 8 s later: quillmere $qm / $qe MiB ($(per_image "$qm") / $(per_image "$qe") x the image)," \
  "feh $fm / $fe MiB ($(per_image "$fm") / $(per_image "$fe") x)"

# The same picture as a 16000x12000 PNG (pnmtopng, netpbm): on screen at
# original size beside feh, as above.
if command -v pnmtopng >/dev/null; then
  djpeg "$WORK/huge.jpg" | pnmtopng -compression=1 > "$WORK/huge.png"
  # "file: ok WxH T ms peak RSS N KiB ..."
  read -r _ _ _ _ _ _ _ png_kb _ < <("$BENCH" --rss "$WORK/huge.png" | tr -d ',' || true)
  q_on=() f_on=()
  for _ in $(seq "$RUNS"); do
    printf 'start_fit = "original"\n' > "$SETTINGS"
    read -r ms _ < <(display "$PROBE" key-frame 0 none 255 0 0 -- "$VIEWER" "$WORK/huge.png" || true); q_on+=("$ms")
    read -r ms _ < <(display "$PROBE" key-frame 0 none 255 0 0 -- feh -F --zoom 100 "$WORK/huge.png" || true); f_on+=("$ms")
  done
  qo=$(pick "${q_on[@]}") fo=$(pick "${f_on[@]}")
  echo "PNG $(du -m "$WORK/huge.png" | cut -f1) MB, decode_raster peak $(( ${png_kb:-0} / 1024 )) MiB;" \
    "exec to original size on screen: quillmere $qo ms, feh $fo ms, ratio $(ratio "$qo" "$fo")" \
    "(quillmere ${q_on[*]}; feh ${f_on[*]})"
else
  echo "pnmtopng is not installed: PNG row skipped"
fi
