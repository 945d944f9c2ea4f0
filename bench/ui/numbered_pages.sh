# Sourced by the benches: numbered_pages W H COUNT DIR SEED writes COUNT
# photo-like W x H JPEGs (001.jpg ...) over one plasma, each with a block of
# its own colour in the middle, so a probe reading the screen centre tells
# which page is drawn (the palette of ui_probe.cpp's page_of; at most 216).
numbered_pages() {
  local w=$1 h=$2 n=$3 dir=$4 seed=$5
  mkdir -p "$dir"
  convert -size "${w}x${h}" plasma:fractal -seed "$seed" "$dir/.base.png"
  local levels=(35 78 121 164 207 250) i
  local rect="rectangle $((w / 3)),$((h / 3)),$((2 * w / 3)),$((2 * h / 3))"
  for i in $(seq 0 $((n - 1))); do
    echo "$(printf %03d $((i + 1))) ${levels[$((i % 6))]} ${levels[$((i / 6 % 6))]} ${levels[$((i / 36 % 6))]}"
  done | xargs -P "$(nproc)" -n 4 sh -c \
    'convert "$0/.base.png" -fill "rgb($3,$4,$5)" -draw "$1" -quality 90 "$0/$2.jpg"' "$dir" "$rect"
  rm -f "$dir/.base.png"
}
