#!/usr/bin/env bash
# Memory of a huge picture once it is on screen: a photo-like 16000x12000
# JPEG (768 MB of RGBA, gradients with noise), shown at original size on the
# software GPU (lavapipe under Xvfb, where textures are the viewer's own
# memory). The viewer's VmHWM when the picture shows and 8 s later (every
# tile up), against the decoded image; the goal is at most 1.5x. (Fitted to
# the window the page is decoded at the window's size: nothing to measure.)
#   bench/ui/huge_memory.sh [build-dir] [runs]
# Needs cjpeg (libjpeg-turbo-progs), python3 and xvfb-run. Run it under
# `flock /tmp/quillmere-bench.lock` on a shared machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
RUNS=${2:-3}
for tool in cjpeg python3 xvfb-run; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 0; }
done
PROBE="$PWD/$BUILD/bench/ui/bench_ui_probe"
cmake --build "$BUILD" --target quillmere bench_ui_probe >/dev/null
WORK=$(mktemp -d /tmp/quillmere-hugemem.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
. bench/ui/fresh_viewer.sh
VIEWER=$(fresh_viewer "${QUILLMERE:-$PWD/$BUILD/src/app/quillmere}" "$WORK/bin")
export VK_ICD_FILENAMES=${VK_ICD_FILENAMES:-$(ls /usr/share/vulkan/icd.d/lvp_icd.*.json | head -n 1)}
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_CACHE_HOME="$WORK/home/.cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
SETTINGS="$(dirname "$VIEWER")/Quillmere.toml"
case "$VIEWER" in "$WORK"/*) ;; *) mkdir -p "$XDG_CONFIG_HOME/quillmere"; SETTINGS="$XDG_CONFIG_HOME/quillmere/Quillmere.toml" ;; esac

# Gradients with noise; red where the view first falls (the top middle at
# original size, the centre fitted), which shows unblended only
# once the picture is up (a preview or a scaled view shows it too, so the
# frame is the one the probe waits for, not proof of the scale).
# HUGE_JPEG names one made before, to spare the minute this takes.
if [ -n "${HUGE_JPEG:-}" ]; then cp "$HUGE_JPEG" "$WORK/huge.jpg"; else
python3 - <<'PY' | cjpeg -quality 92 -sample 1x1 > "$WORK/huge.jpg"
import random, sys
W, H = 16000, 12000
out = sys.stdout.buffer
out.write(b"P6\n%d %d\n255\n" % (W, H))
rnd = random.Random(7)
noise = bytes(rnd.randrange(24) for _ in range(W * 3 + 977))
red = b"\xff\x00\x00" * 3000
for band in range(H // 8):
    y = band * 8
    base = bytearray(W * 3)
    for x in range(0, W, 8):
        base[x * 3:x * 3 + 24] = bytes(((x * 200 // W), (y * 200 // H), ((x ^ y) >> 5) & 127)) * 8
    for r in range(8):
        o = (y + r) * 131 % 977
        row = bytes(a + b for a, b in zip(base, noise[o:o + W * 3]))
        if y < 1500 or 4500 <= y < 7500:
            row = row[:6500 * 3] + red + row[9500 * 3:]
        out.write(row)
PY
fi
echo "image: $(du -m "$WORK/huge.jpg" | cut -f1) MB on disk, 732 MiB decoded"

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "n/a"}'; }
pick() { printf '%s\n' "$@" | grep -E '^[0-9.]+$' | median; }
per_image() { awk -v k="$1" 'BEGIN {if (k > 0) printf "%.2f", k / 1024 / 732.4; else print "n/a"}'; }
mib() { awk -v k="$1" 'BEGIN {if (k > 0) printf "%d", k / 1024; else print "n/a"}'; }
display() { xvfb-run -a -s "-screen 0 1280x800x24" env QUILLMERE_LOG=warn NO_COLOR=1 "$@"; }
export UI_PROBE_DY=60 UI_PROBE_AFTER_MS=8000
echo "cores $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg), $RUNS runs"
for fit in original; do
  on=() mem=() end=()
  for _ in $(seq "$RUNS"); do
    printf 'start_fit = "%s"\n' "$fit" > "$SETTINGS"
    read -r ms kb after < <(display "$PROBE" key-frame 0 none 255 0 0 -- "$VIEWER" "$WORK/huge.jpg" || true) || true
    on+=("${ms:-x}"); mem+=("${kb:-x}"); end+=("${after:-x}")
  done
  echo "$fit: shown in $(pick "${on[@]}") ms; VmHWM when shown $(mib "$(pick "${mem[@]}")") MiB" \
    "($(per_image "$(pick "${mem[@]}")") x), 8 s later $(mib "$(pick "${end[@]}")") MiB" \
    "($(per_image "$(pick "${end[@]}")") x; runs: ${end[*]} KiB)"
done

# The same page reached by a page turn (over another page, uploaded in the
# device's largest tiles): a small green page first, Right after 1.5 s.
mkdir -p "$WORK/book"
python3 -c "import sys; sys.stdout.buffer.write(b'P6\n640 480\n255\n' + b'\x00\xc0\x00' * 640 * 480)" |
  cjpeg -quality 92 > "$WORK/book/a.jpg"
ln "$WORK/huge.jpg" "$WORK/book/b.jpg"
on=() end=()
for _ in $(seq "$RUNS"); do
  printf 'start_fit = "original"\n' > "$SETTINGS"
  read -r ms _ after < <(display "$PROBE" key-frame 1500 Right 255 0 0 -- "$VIEWER" "$WORK/book/a.jpg" || true) || true
  on+=("${ms:-x}"); end+=("${after:-x}")
done
echo "after a page turn: shown in $(pick "${on[@]}") ms; VmHWM 8 s later $(mib "$(pick "${end[@]}")") MiB" \
  "($(per_image "$(pick "${end[@]}")") x; runs: ${end[*]} KiB)"
