#!/usr/bin/env bash
# Lays out the layout reference pages in headless Chromium and writes each
# page's answer beside it: src/varnikui/tests/layout/NAME.html gives NAME.json
# with the viewport, the border box of every element with an id, the pieces
# of its text (its own text nodes and those of inline children without an
# id; each piece a rectangle of Range.getClientRects with the characters it
# holds, in visual order) and, for inline elements, the box of each line
# with the font it was measured in.
# The answers are committed; CI needs no Chromium.
#   scripts/layout-reference.sh [NAME ...]     (default: every page)
# A page is markup plus one style element; an optional first-line comment
# "<!-- viewport WxH -->" sets the window size (default 800x600); lines
# "<!-- image NAME WxH -->" name PNGs the page shows, made with convert.
# "<!-- hit-grid STEP -->" also records document.elementFromPoint at the
# centres of a STEP px grid over the viewport ("hits": x, y, the element's id
# or tag name), after the page's "<!-- scroll ID X Y -->" lines scrolled
# those elements; boxes are recorded before the scrolling.
set -euo pipefail
cd "$(dirname "$0")/.."
PAGES=src/varnikui/tests/layout
DATA=src/varnikui/tests/data
PY=/usr/bin/python3

missing=()
for p in chromium python3-fonttools; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
[ -f "$DATA/fixed-advance.ttf" ] || "$PY" scripts/make-layout-font.py "$DATA"

WORK=$(mktemp -d /tmp/quillmere-layout-ref.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cp "$DATA/fixed-advance.ttf" "$WORK/"

if [ $# -gt 0 ]; then names=("$@"); else
  names=(); for f in "$PAGES"/*.html; do names+=("$(basename "$f" .html)"); done
fi

for name in "${names[@]}"; do
  page="$PAGES/$name.html"
  size=$("$PY" - "$page" "$DATA/fixed-advance-ranges.txt" "$PAGES/reset.css" "$WORK/$name.html" <<'PYEOF'
import json, re, sys
page, ranges_file, reset_file, out = sys.argv[1:5]
text = open(page, encoding="utf-8").read()
ranges = []
for line in open(ranges_file):
    a, b = line.strip().split("-")
    ranges.append((int(a, 16), int(b, 16)))
for i, ch in enumerate(text):
    cp = ord(ch)
    if ch in "\n\t" or any(a <= cp <= b for a, b in ranges):
        continue
    sys.exit("%s: character U+%04X at offset %d is not in the test font" % (page, cp, i))
m = re.match(r"\s*<!--\s*viewport\s+(\d+)x(\d+)\s*-->", text)
w, h = (m.group(1), m.group(2)) if m else ("800", "600")
g = re.search(r"<!--\s*hit-grid\s+(\d+)\s*-->", text)
scrolls = [[i, float(x), float(y)] for i, x, y in
           re.findall(r"<!--\s*scroll\s+([A-Za-z0-9_-]+)\s+(-?[0-9.]+)\s+(-?[0-9.]+)\s*-->", text)]
hit = "const HIT = " + json.dumps({"grid": int(g.group(1)) if g else 0, "scrolls": scrolls}) + ";"
dump = r"""
window.addEventListener('load', () => document.fonts.load('10px FixedAdvance').then(() => document.fonts.ready).then(() => {
  const out = {viewport: {width: innerWidth, height: innerHeight},
               font_loaded: document.fonts.check('10px FixedAdvance'), elements: []};
  // Each piece of a text node (one rectangle of Range.getClientRects) with
  // the characters whose own rectangles lie in it, pieces in visual order:
  // by line from the top, then from the left. Characters of no width that
  // are spaces were collapsed away and belong to no piece.
  const pieces = t => {
    const range = document.createRange();
    range.selectNodeContents(t);
    const rects = [...range.getClientRects()].filter(q => q.width > 0.01);
    rects.sort((a, b) => a.y !== b.y ? a.y - b.y : a.x - b.x);
    const texts = rects.map(() => '');
    const s = t.data;
    for (let i = 0; i < s.length;) {
      const n = s.codePointAt(i) > 0xFFFF ? 2 : 1;
      const ch = s.substr(i, n);
      range.setStart(t, i);
      range.setEnd(t, i + n);
      i += n;
      const q = range.getClientRects()[0];
      if (!q || (q.width <= 0.01 && /\s/.test(ch))) continue;
      const cx = q.x + q.width / 2, cy = q.y + q.height / 2;
      const k = rects.findIndex(r => cx >= r.x - 0.01 && cx <= r.x + r.width + 0.01 && cy >= r.y && cy <= r.y + r.height);
      if (k >= 0) texts[k] += ch;
    }
    return rects.map((q, k) => [q.x, q.y, q.width, q.height, texts[k]]);
  };
  // The text nodes of an element: its own and those of inline children
  // without an id, in document order.
  const text_nodes = (e, out) => {
    for (const c of e.childNodes) {
      if (c.nodeType === Node.TEXT_NODE) out.push(c);
      else if (c.nodeType === Node.ELEMENT_NODE && !c.id && getComputedStyle(c).display === 'inline') text_nodes(c, out);
    }
    return out;
  };
  for (const e of document.querySelectorAll('body [id]')) {
    const r = e.getBoundingClientRect();
    const item = {id: e.id, x: r.x, y: r.y, width: r.width, height: r.height, texts: []};
    const cs = getComputedStyle(e);
    if (cs.display === 'inline') {
      item.boxes = [...e.getClientRects()].map(q => [q.x, q.y, q.width, q.height]);
      item.font = {family: cs.fontFamily, size: parseFloat(cs.fontSize)};
    }
    for (const t of text_nodes(e, [])) {
      const ps = getComputedStyle(t.parentNode);
      const list = pieces(t);
      if (list.length) item.texts.push({font_size: parseFloat(ps.fontSize), line_height: ps.lineHeight, pieces: list});
    }
    out.elements.push(item);
  }
  if (HIT.grid) {
    for (const [id, x, y] of HIT.scrolls) {
      const e = document.getElementById(id);
      e.scrollLeft = x;
      e.scrollTop = y;
    }
    out.hits = [];
    for (let y = HIT.grid / 2; y < innerHeight; y += HIT.grid)
      for (let x = HIT.grid / 2; x < innerWidth; x += HIT.grid) {
        const e = document.elementFromPoint(x, y);
        out.hits.push([x, y, e ? (e.id || e.tagName.toLowerCase()) : null]);
      }
  }
  const s = document.createElement('script');
  s.type = 'application/json';
  s.id = 'layout-dump';
  s.textContent = JSON.stringify(out);
  document.head.appendChild(s);
}));
"""
wrapped = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
           "<style>@font-face { font-family: FixedAdvance; src: url(fixed-advance.ttf); }</style>"
           "<style>" + open(reset_file).read() + "</style><script>" + hit + dump + "</script></head><body>"
           + text + "</body></html>")
open(out, "w", encoding="utf-8").write(wrapped)
print(w + "," + h)
PYEOF
)
  # Images the page names with "<!-- image NAME WxH -->", made as plain PNGs.
  sed -n 's/^<!-- image \([A-Za-z0-9_.-]*\.png\) \([0-9]*x[0-9]*\) -->$/\1 \2/p' "$page" |
    while read -r image dims; do convert -size "$dims" xc:teal "$WORK/$image"; done
  chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync --hide-scrollbars --window-size="$size" --user-data-dir="$WORK/profile-$name" \
    --allow-file-access-from-files --virtual-time-budget=3000 --dump-dom "file://$WORK/$name.html" \
    >"$WORK/$name.dom" 2>"$WORK/$name.log" || { cat "$WORK/$name.log" >&2; exit 1; }
  "$PY" - "$WORK/$name.dom" "$PAGES/$name.json" <<'PYEOF'
import json, re, sys
dom = open(sys.argv[1], encoding="utf-8").read()
m = re.search(r'<script type="application/json" id="layout-dump">(.*?)</script>', dom, re.S)
if not m:
    sys.exit("no layout dump in Chromium's output")
data = json.loads(m.group(1))
if not data.pop("font_loaded"):
    sys.exit("the test font did not load")
with open(sys.argv[2], "w") as f:
    json.dump(data, f, indent=1, sort_keys=True)
    f.write("\n")
PYEOF
  echo "$name: $(grep -c '"id"' "$PAGES/$name.json") elements"
done
