#!/usr/bin/env bash
# Quillmere against feh and MComix, quiet and with four cores kept busy by
# stress-ng, in one interleaved run (lavapipe under Xvfb):
#  - exec to the first frame of a 640x480 PNG, against a bare toolkit window
#    that only paints the colour (the toolkit's floor: a plain window of the
#    viewer's first size, centred as the viewer's is, on the same platform,
#    timed by the same pixel), the same window in a program that links the
#    widgets library as the viewer does (the floor of a program with menus
#    and dialogs, shown for reference) and feh at 1:1, as the viewer shows a
#    picture smaller than its window (feh -Z would scale it up to the screen
#    first). Start-up times of a few tens of milliseconds swing with the
#    machine's other work, so this row takes SMALL_ROUNDS rounds (21 by
#    default) of its own in one display server, each round starting the
#    programs in another order, and shows the middle half of each set beside
#    its median;
#  - exec to the first frame of a 12 MP (4000x3000) JPEG, against feh;
#  - exec to the first frame of a 24 MP JPEG, quiet and loaded, against feh;
#  - first page of a 100-page stored CBZ of 1800x2700 JPEGs, against MComix
#    on the CBZ and feh on the unpacked folder;
#  - distinct pages drawn per second with the next-page key held (PageDown
#    here, Right in feh; the server repeats it 200 times a second, faster
#    than any viewer turns), read off the screen: each page carries its own
#    colour. Through 100 photo-like 1800x2700 JPEGs and 200 12 MP JPEGs,
#    the viewer on a stored CBZ and on the folder, feh on the folder.
# Each figure is the median of the rounds. Needs feh, mcomix and stress-ng
# (install them by hand: flock /tmp/apt.lock apt-get install -y feh mcomix stress-ng);
# a missing peer is named and its column left out.
#   bench/ui/vs_peers_loaded.sh [build-dir] [rounds]
# ROWS picks rows (any of: small 12mp 24mp loaded cbz held; all by default);
# the held-key rows run quiet and beside stress-ng.
# CORES=N stands in for a small machine: the display server, the viewer, the
# peers and stress-ng are all confined to the first N cores (taskset).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
ROUNDS=${2:-5}
for tool in xvfb-run convert zip openbox xdotool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed, skipped"; exit 0; }
done
have() { command -v "$1" >/dev/null 2>&1 || { echo "$1 is not installed: its figures are left out"; return 1; }; }
ROWS=${ROWS:-small 12mp 24mp loaded cbz held}
want() { [[ " $ROWS " == *" $1 "* ]]; }
CORES=${CORES:-}
PIN=()
if [ -n "$CORES" ]; then
  command -v taskset >/dev/null 2>&1 || { echo "taskset is not installed, skipped"; exit 0; }
  PIN=(taskset -c "0-$((CORES - 1))")
fi
FEH=0 MCOMIX=0 STRESS=0
have feh && FEH=1
have mcomix && MCOMIX=1
have stress-ng && STRESS=1
VIEWER=${QUILLMERE:-"$PWD/$BUILD/src/app/quillmere"}
PROBE="$PWD/$BUILD/bench/ui/bench_ui_probe"
BARE="$PWD/$BUILD/bench/ui/bench_bare_qt_window"
BARE_WIDGETS="$PWD/$BUILD/bench/ui/bench_bare_qt_widgets_window"
SMALL_ROUNDS=${SMALL_ROUNDS:-21}
cmake --build "$BUILD" --target quillmere bench_ui_probe bench_bare_qt_window bench_bare_qt_widgets_window >/dev/null
export VK_ICD_FILENAMES=${VK_ICD_FILENAMES:-$(ls /usr/share/vulkan/icd.d/lvp_icd.*.json | head -1)}

WORK=$(mktemp -d /tmp/quillmere-peers.XXXXXX)
STRESS_PID=
cleanup() { [ -n "$STRESS_PID" ] && kill "$STRESS_PID" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
. bench/ui/fresh_viewer.sh
. bench/ui/numbered_pages.sh
VIEWER=$(fresh_viewer "$VIEWER" "$WORK/viewer")
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_CACHE_HOME="$WORK/home/.cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
want small && convert -size 640x480 plasma:fractal -seed 5 -fill red -draw "rectangle 40,40 600,440" -depth 8 "$WORK/small.png"
want 12mp && convert -size 4000x3000 plasma:fractal -seed 4 -fill red -draw "rectangle 1333,1000 2666,2000" -quality 90 "$WORK/12mp.jpg"
{ want 24mp || want loaded; } &&
  convert -size 6000x4000 plasma:fractal -seed 3 -fill red -draw "rectangle 2000,1333 4000,2666" -quality 90 "$WORK/24mp.jpg"
if want cbz; then
  convert -size 1800x2700 plasma:fractal -seed 7 "$WORK/plasma.png"
  convert "$WORK/plasma.png" -fill red -draw "rectangle 500,900 1300,1800" -quality 90 "$WORK/odd.jpg"
  convert "$WORK/plasma.png" -fill blue -draw "rectangle 500,900 1300,1800" -quality 90 "$WORK/even.jpg"
  mkdir -p "$WORK/comic"
  for i in $(seq -w 1 100); do
    if [ $((10#$i % 2)) -eq 1 ]; then cp "$WORK/odd.jpg" "$WORK/comic/$i.jpg"; else cp "$WORK/even.jpg" "$WORK/comic/$i.jpg"; fi
  done
  (cd "$WORK/comic" && zip -q -0 ../comic.cbz ./*.jpg)
fi
if want held; then
  numbered_pages 1800 2700 100 "$WORK/held-tall" 7
  numbered_pages 4000 3000 200 "$WORK/held-12mp" 4
  for set in held-tall held-12mp; do (cd "$WORK/$set" && zip -q -0 "../$set.cbz" ./*.jpg); done
fi

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "n/a"}'; }
# The first and third quartiles of the figures given, "q1-q3".
quartiles() {
  printf '%s\n' "$@" | { grep -E '^[0-9.]+$' || true; } | sort -n |
    awk '{a[NR]=$1} END {if (NR) printf "%s-%s", a[int((NR+3)/4)], a[int((3*NR+1)/4)]; else print "n/a"}'
}
# A peer left out gives no figures: grep finding none is no failure.
pick() { printf '%s\n' "$@" | { grep -E '^[0-9.]+$' || true; } | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "n/a"}'; }
export UI_PROBE_DY=60  # below the software-GPU toast
display() { "${PIN[@]}" xvfb-run -a -s "-screen 0 1280x800x24" env QUILLMERE_LOG=warn NO_COLOR=1 "$@"; }
# MComix goes full screen only under a window manager; the manager is asked
# once to show it answers before the clock starts.
display_wm() {
  "${PIN[@]}" xvfb-run -a -s "-screen 0 1280x800x24" sh -c \
    'openbox --sm-disable >/dev/null 2>&1 & sleep 1; xdotool set_desktop 0; sleep 0.3; exec "$@"' sh "$@"
}
first() { display "$PROBE" first-frame 255 0 0 -- "$@" || true; }
# held PAGES KEY cmd...: pages drawn per second over at most 6 s of the key held.
held() { display "$PROBE" held-pages 6 "$1" "$2" -- "${@:3}" | sed -nE 's/.*held ([0-9.]+) pages.*/\1/p' || true; }
held_feh() { held "$1" Right feh -Z -F -S filename --start-at "$2/001.jpg" "$2"; }
busy_on() { [ $STRESS = 1 ] && { "${PIN[@]}" stress-ng --cpu 4 --quiet >/dev/null 2>&1 & STRESS_PID=$!; sleep 1; }; }
busy_off() { [ -n "$STRESS_PID" ] && { kill "$STRESS_PID"; wait "$STRESS_PID" 2>/dev/null || true; STRESS_PID=; }; }

qs=() fs=() bs=() ws=() q12=() f12=() qq=() fq=() ql=() fl=() qc=() mc=() fc=()
hq_tc=() hq_tf=() hf_t=() hq_mc=() hq_mf=() hf_m=()
hl_tc=() hl_tf=() hlf_t=() hl_mc=() hl_mf=() hlf_m=()
held_rows() {
  local -n tc=$1 tf=$2 ft=$3 mc=$4 mf=$5 fm=$6
  tc+=("$(held 100 Next "$VIEWER" "$WORK/held-tall.cbz")")
  tf+=("$(held 100 Next "$VIEWER" "$WORK/held-tall/001.jpg")")
  [ $FEH = 1 ] && ft+=("$(held_feh 100 "$WORK/held-tall")")
  mc+=("$(held 200 Next "$VIEWER" "$WORK/held-12mp.cbz")")
  mf+=("$(held 200 Next "$VIEWER" "$WORK/held-12mp/001.jpg")")
  [ $FEH = 1 ] && fm+=("$(held_feh 200 "$WORK/held-12mp")")
  return 0
}
# The small row: every round in one display server, each round starting
# the programs in turn from another one (the first of one round is the last
# of the next), so that none always follows the same one. Prints
# "name ms" lines.
small_rounds() {
  local probe=$1 rounds=$2 r i k
  shift 2
  local -a names=() cmds=()
  while [ $# -gt 0 ]; do names+=("$1"); cmds+=("$2"); shift 2; done
  k=${#names[@]}
  for r in $(seq "$rounds"); do
    for j in $(seq 0 $((k - 1))); do
      i=$(((j + r) % k))
      # The command is a list of words kept apart by tabs.
      IFS=$'\t' read -r -a argv <<<"${cmds[$i]}"
      echo "${names[$i]} $("$probe" first-frame 255 0 0 -- "${argv[@]}" || true)"
    done
  done
}
if want small; then
  tab=$'\t'
  small_args=(viewer "$VIEWER$tab$WORK/small.png" bare "$BARE${tab}255${tab}0${tab}0${tab}960${tab}720"
              widgets "$BARE_WIDGETS${tab}255${tab}0${tab}0${tab}960${tab}720")
  [ $FEH = 1 ] && small_args+=(feh "feh$tab-F$tab$WORK/small.png")
  display bash -c "$(declare -f small_rounds); small_rounds \"\$@\"" small "$PROBE" "$SMALL_ROUNDS" "${small_args[@]}" \
    >"$WORK/small.txt"
  mapfile -t qs < <(awk '$1 == "viewer" {print $2}' "$WORK/small.txt")
  mapfile -t bs < <(awk '$1 == "bare" {print $2}' "$WORK/small.txt")
  mapfile -t ws < <(awk '$1 == "widgets" {print $2}' "$WORK/small.txt")
  mapfile -t fs < <(awk '$1 == "feh" {print $2}' "$WORK/small.txt")
  echo "small row: $SMALL_ROUNDS rounds done, load $(cut -d' ' -f1 /proc/loadavg)" >&2
fi
for r in $(seq "$ROUNDS"); do
  if want 12mp; then
    q12+=("$(first "$VIEWER" "$WORK/12mp.jpg")")
    [ $FEH = 1 ] && f12+=("$(first feh -Z -F "$WORK/12mp.jpg")")
  fi
  if want 24mp; then
    qq+=("$(first "$VIEWER" "$WORK/24mp.jpg")")
    [ $FEH = 1 ] && fq+=("$(first feh -Z -F "$WORK/24mp.jpg")")
  fi
  if want loaded && [ $STRESS = 1 ]; then
    busy_on
    ql+=("$(first "$VIEWER" "$WORK/24mp.jpg")")
    [ $FEH = 1 ] && fl+=("$(first feh -Z -F "$WORK/24mp.jpg")")
    busy_off
  fi
  if want cbz; then
    qc+=("$(first "$VIEWER" "$WORK/comic.cbz")")
    [ $MCOMIX = 1 ] && mc+=("$(display_wm "$PROBE" first-frame 255 0 0 -- mcomix -f "$WORK/comic.cbz" || true)")
    [ $FEH = 1 ] && fc+=("$(first feh -Z -F --start-at "$WORK/comic/001.jpg" "$WORK/comic")")
  fi
  if want held; then
    held_rows hq_tc hq_tf hf_t hq_mc hq_mf hf_m
    if [ $STRESS = 1 ]; then
      busy_on
      held_rows hl_tc hl_tf hlf_t hl_mc hl_mf hlf_m
      busy_off
    fi
  fi
  echo "round $r of $ROUNDS done, load $(cut -d' ' -f1 /proc/loadavg)" >&2
done
echo "cores $(nproc)${CORES:+, confined to $CORES}, load $(cut -d' ' -f1-3 /proc/loadavg) at the end, $ROUNDS interleaved rounds"
want small && a=$(pick "${qs[@]}") b=$(pick "${bs[@]}") w=$(pick "${ws[@]:-}") c=$(pick "${fs[@]:-}") &&
  echo "640x480 PNG first frame at 1:1, median (middle half) of $SMALL_ROUNDS rounds in one server:" \
  "quillmere $a ms ($(quartiles "${qs[@]}")), bare toolkit window $b ms ($(quartiles "${bs[@]}")), the same with" \
  "the widgets library $w ms ($(quartiles "${ws[@]:-}")), feh -F $c ms ($(quartiles "${fs[@]:-}"));" \
  "ratio to the bare window $(ratio "$a" "$b") (goal 1.2), to the widgets one $(ratio "$a" "$w"), to feh $(ratio "$a" "$c")" \
  "(quillmere ${qs[*]}; bare ${bs[*]}; widgets ${ws[*]:-}; feh ${fs[*]:-})"
want 12mp && a=$(pick "${q12[@]}") b=$(pick "${f12[@]:-}") &&
  echo "12 MP JPEG first frame: quillmere $a ms, feh $b ms, ratio $(ratio "$a" "$b") (goal 0.5) (quillmere ${q12[*]}; feh ${f12[*]:-})"
want 24mp && a=$(pick "${qq[@]}") b=$(pick "${fq[@]:-}") &&
  echo "24 MP JPEG first frame, quiet: quillmere $a ms, feh $b ms, ratio $(ratio "$a" "$b") (quillmere ${qq[*]}; feh ${fq[*]:-})"
want loaded && a=$(pick "${ql[@]:-}") b=$(pick "${fl[@]:-}") &&
  echo "24 MP JPEG first frame, stress-ng --cpu 4: quillmere $a ms, feh $b ms, ratio $(ratio "$a" "$b") (quillmere ${ql[*]:-}; feh ${fl[*]:-})"
want cbz && a=$(pick "${qc[@]}") b=$(pick "${mc[@]:-}") c=$(pick "${fc[@]:-}") &&
  echo "CBZ first page: quillmere $a ms, mcomix $b ms (ratio $(ratio "$a" "$b")), feh on the folder $c ms (ratio $(ratio "$a" "$c"))" \
  "(quillmere ${qc[*]}; mcomix ${mc[*]:-}; feh ${fc[*]:-})"
held_row() {
  local what=$1 cbz folder peer
  local -n c=$2 f=$3 p=$4
  cbz=$(pick "${c[@]}") folder=$(pick "${f[@]}") peer=$(pick "${p[@]:-}")
  echo "held next-page key, $what: quillmere $cbz pages/s through the CBZ, $folder through the folder;" \
    "feh $peer through the folder; ratio to feh $(ratio "$cbz" "$peer") CBZ, $(ratio "$folder" "$peer") folder (goal 2)" \
    "(quillmere CBZ ${c[*]}; folder ${f[*]}; feh ${p[*]:-})"
}
if want held; then
  held_row "100 pages of 1800x2700" hq_tc hq_tf hf_t
  held_row "200 pages of 12 MP" hq_mc hq_mf hf_m
  if [ $STRESS = 1 ]; then
    held_row "100 pages of 1800x2700, stress-ng --cpu 4" hl_tc hl_tf hlf_t
    held_row "200 pages of 12 MP, stress-ng --cpu 4" hl_mc hl_mf hlf_m
  fi
fi
