#!/usr/bin/env bash
# Shoots the paint reference pages in headless Chromium at device scales 1
# and 2: src/varnikui/tests/backend/pages/NAME.html gives NAME.1x.png,
# NAME.2x.png and NAME.json (window size, and per scale the viewport
# Chromium laid the page out in and the screenshot's size). The images the
# pages show are made here with convert into pages/images/. Everything is
# committed; CI needs no Chromium.
#   scripts/paint-reference.sh [NAME ...]     (default: every page)
# A page is markup plus one style element, without text; its first line
# "<!-- window WxH -->" sets the window size in CSS px. Chromium's viewport
# can be smaller than the window (it depends on the profile), so pages use
# only fixed sizes and positions, and their pixels do not depend on it.
set -euo pipefail
cd "$(dirname "$0")/.."
PAGES=src/varnikui/tests/backend/pages
PY=/usr/bin/python3

missing=()
for p in chromium imagemagick; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The pages' images: a photo-like gradient, a tile with half-transparent
# and transparent pixels, and a two-colour checker. -strip keeps the files
# free of dates.
mkdir -p "$PAGES/images"
convert -size 48x32 gradient:'#d04020-#2050c0' -strip PNG24:"$PAGES/images/photo.png"
convert -size 8x8 xc:'#f0c030' -fill '#2060d0' -draw 'rectangle 0,0 3,3' -fill '#20a040' \
  -draw 'rectangle 4,4 7,7' -alpha set -fill '#c0204080' -draw 'color 6,1 point' -draw 'color 7,1 point' \
  -draw 'color 6,2 point' -fill none -draw 'color 7,2 point' -strip PNG32:"$PAGES/images/tile.png"
convert -size 2x2 xc:'#ffffff' -fill '#303030' -draw 'point 0,0' -draw 'point 1,1' \
  -strip PNG24:"$PAGES/images/checker.png"

WORK=$(mktemp -d /tmp/quillmere-paint-ref.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cp -r "$PAGES/images" "$WORK/"

if [ $# -gt 0 ]; then names=("$@"); else
  names=(); for f in "$PAGES"/*.html; do names+=("$(basename "$f" .html)"); done
fi

for name in "${names[@]}"; do
  page="$PAGES/$name.html"
  [ -f "$page" ] || { echo "paint-reference: no page $page" >&2; exit 1; }
  window=$(sed -n '1s/^<!-- window \([0-9]*\)x\([0-9]*\) -->$/\1,\2/p' "$page")
  [ -n "$window" ] || { echo "paint-reference: $page has no window line" >&2; exit 1; }
  # The same file is shot and dumped; its script only adds the viewport to
  # the head, which draws nothing.
  { printf '<!DOCTYPE html><html><head><meta charset="utf-8"><script>'
    printf "addEventListener('load', () => { const s = document.createElement('script'); s.type = 'application/json';"
    printf " s.id = 'viewport'; s.textContent = JSON.stringify({width: innerWidth, height: innerHeight,"
    printf " ratio: devicePixelRatio}); document.head.appendChild(s); });</script></head><body>\n"
    cat "$page"
    printf '</body></html>\n'; } >"$WORK/$name.html"
  for scale in 1 2; do
    flags=(--headless --no-sandbox --disable-gpu --hide-scrollbars --window-size="$window"
           --force-device-scale-factor="$scale" --user-data-dir="$WORK/profile" --allow-file-access-from-files)
    chromium "${flags[@]}" --dump-dom "file://$WORK/$name.html" >"$WORK/$name.$scale.dom" 2>"$WORK/$name.log" ||
      { cat "$WORK/$name.log" >&2; exit 1; }
    chromium "${flags[@]}" --screenshot="$WORK/$name.${scale}x.png" "file://$WORK/$name.html" \
      >/dev/null 2>"$WORK/$name.log" || { cat "$WORK/$name.log" >&2; exit 1; }
    convert "$WORK/$name.${scale}x.png" -strip PNG24:"$PAGES/$name.${scale}x.png"
    identify -format '%w %h\n' "$PAGES/$name.${scale}x.png" >"$WORK/$name.$scale.size"
  done
  "$PY" - "$WORK" "$name" "$window" "$PAGES/$name.json" <<'PYEOF'
import json, re, sys
work, name, window, out = sys.argv[1:5]
w, h = (int(v) for v in window.split(","))
answer = {"window": {"width": w, "height": h}, "scales": {}}
for scale in (1, 2):
    dom = open(f"{work}/{name}.{scale}.dom", encoding="utf-8").read()
    m = re.search(r'<script type="application/json" id="viewport">(.*?)</script>', dom, re.S)
    if not m:
        sys.exit(f"{name}: no viewport in Chromium's output")
    viewport = json.loads(m.group(1))
    if viewport.pop("ratio") != scale:
        sys.exit(f"{name}: Chromium did not draw at scale {scale}")
    sw, sh = (int(v) for v in open(f"{work}/{name}.{scale}.size").read().split())
    if (sw, sh) != (w * scale, h * scale):
        sys.exit(f"{name}: the screenshot at scale {scale} is {sw}x{sh}, not the window's {w * scale}x{h * scale}")
    answer["scales"][str(scale)] = {"viewport": viewport, "screenshot": f"{name}.{scale}x.png",
                                    "width": sw, "height": sh}
with open(out, "w") as f:
    json.dump(answer, f, indent=1, sort_keys=True)
    f.write("\n")
PYEOF
  echo "$name: $window at scales 1 and 2"
done
