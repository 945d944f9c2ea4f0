#!/usr/bin/env bash
# Writes the committed seed corpora of the engine and update-reply harnesses
# (corpus/<harness>/) and their dictionary (engine.dict) from files already in
# the repository: the layout and style test pages, the hostile inputs, the
# toolbar icons and the update-reply test texts. Run it again after those
# change and commit what it wrote. The settings page's seeds are made by the
# build (settings_seeds.sh).
set -euo pipefail
cd "$(dirname "$0")"
src=../src
ui=$src/varnikui
rm -rf corpus/html corpus/html_alloc corpus/css corpus/svg corpus/init_reply
mkdir -p corpus/html corpus/html_alloc corpus/css corpus/svg corpus/init_reply

# HTML: a sheet, one NUL, the page (what the harness splits again).
bin() { { cat "$1"; printf '\0'; cat "$2"; } > "$3"; }
for page in $ui/tests/layout/*.html; do
  bin $ui/tests/layout/reset.css "$page" corpus/html/layout-$(basename "$page" .html).bin
done
empty=$(mktemp)
trap 'rm -f "$empty"' EXIT
for page in $ui/tests/style/*.html $ui/tests/backend/pages/*.html; do
  bin "$empty" "$page" corpus/html/$(basename "$(dirname "$page")")-$(basename "$page" .html).bin
done
for f in $ui/tests/data/hostile/*; do
  case "$(basename "$f")" in
    *.bin|*.html) cp "$f" corpus/html/hostile-$(basename "$f") ;;
    *.css) cp "$f" corpus/css/hostile-$(basename "$f") ;;
    *.alloc) cp "$f" corpus/html_alloc/hostile-$(basename "$f" .alloc).bin ;;
  esac
done
cp $ui/tests/layout/reset.css corpus/css/layout-reset.css
# Hues far outside an int (clang's -fsanitize=undefined checks the casts).
printf '%s' 'p{color:hsl(3e38, 100%, 50%);background:hsl(-3e38deg 10% 10%) linear-gradient(hsl(1e30 1 1), red)}' > corpus/css/hue.css
# The sheet halves of the hostile pages, for the sheet harness.
python3 - "$ui/tests/data/hostile" corpus/css <<'PY'
import pathlib, sys
for f in sorted(pathlib.Path(sys.argv[1]).glob("*.bin")):
    sheet = f.read_bytes().split(b"\0", 1)[0]
    if sheet:
        (pathlib.Path(sys.argv[2]) / f"hostile-{f.stem}-sheet.css").write_bytes(sheet)
PY

# Shapes of the hostile pages the tests build in code, small enough for a
# campaign's input limit: overlong spaces in every shrink-to-fit box, long
# runs of links, floats and positioned boxes, huge spans, deep nesting, and
# SVG groups and paths out of every range.
python3 - corpus/html corpus/svg <<'PY'
import pathlib, sys
html, svg = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
def page(name, sheet, body):
    (html / f"hostile-gen-{name}.bin").write_bytes(sheet.encode() + b"\0" + body)
overlong = [b"\xc0\xa0", b"\xe0\x80\xa0", b"\xf0\x80\x80\xa0", b"\xc0\x89", b"\xed\xa0\x80", b"\xf4\x90\x80\x80"]
boxes = [b"<span style=display:inline-block>a%sb</span>", b"<table><tr><td>a%sb</td></tr></table>",
         b"<div style=display:flex><div>a%sb</div></div>", b"<button>a%sb</button>",
         b"<div style=float:left>a%sb</div>", b"<div style=display:grid><div>a%sb</div></div>"]
page("overlong-boxes", "", b"".join(box % form for box in boxes for form in overlong))
page("links-600", "a{color:blue}", b"<p>" + b", ".join(b"<a href=#>l%d</a>" % i for i in range(600)) + b"</p>")
page("floats-600", ".f{float:left;width:3px;height:3px}", b"<div>" + b"<i class=f></i>" * 600 + b"</div>")
page("positioned-1000", "b{position:relative;display:block;height:1px;z-index:1}b:nth-child(3n){z-index:-1}",
     b"<div style=position:relative>" + b"<b></b>" * 1000 + b"</div>")
page("sticky-250", "div{position:sticky;top:0}", b"<div>x" * 250)
page("grid-span", "#g{display:grid;grid-auto-flow:dense}#g>i{grid-row:span 30000;grid-column:span 128}",
     b"<div id=g>" + b"<i>x</i>" * 300 + b"</div>")
page("nth-zebra", "li:nth-child(odd){color:red}li:nth-last-child(3n+1){color:blue}li:nth-of-type(2n){margin:1px}",
     b"<ul>" + b"<li>x" * 2000 + b"</ul>")
page("animations", "@keyframes k{from{opacity:0}to{opacity:1}}i{animation:k 1s,k 2s,k 3s,k 4s,k 5s,k 6s,k 7s,k 8s,k 9s;transition:all 1s}",
     b"<i>x</i>" * 1000)
page("inline-blocks-40", ".b{display:inline-block}", b"<div class=b>t " * 40)
(svg / "hostile-deep-groups.svg").write_bytes(b'<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">'
    + b'<g transform="scale(1.01)">' * 2000 + b'<rect width="1" height="1"/>' + b"</g>" * 2000 + b"</svg>")
(svg / "hostile-extreme-path.svg").write_bytes(b'<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">'
    b'<path d="M1e38 -1e38L-3e38 3e38Q1e30 1e30 0 0A1e38 1e-38 45 1 1 1e38 1e38z'
    + b"l1e-30 1e30" * 2000 + b'" stroke="#000" stroke-width="1e30"/></svg>')
PY

# The failing-allocation harness: two bytes of n (little-endian), then a page
# of the HTML corpus; a spread of n over a few pages.
alloc() { printf "$(printf '\\x%02x\\x%02x' $(( $1 & 255 )) $(( $1 >> 8 )))" > "$3"; cat "$2" >> "$3"; }
for page in layout-floats layout-flex_wrap layout-grid_tracks layout-table_spans layout-bidi_mixed style-colors; do
  for n in 3 20 90 300 900; do
    alloc $n corpus/html/$page.bin corpus/html_alloc/$page-$n.bin
  done
done
# Every hostile page, failing early, midway and late.
for page in corpus/html/hostile-*; do
  for n in 7 60 500; do
    alloc $n "$page" corpus/html_alloc/$(basename "${page%.*}")-$n.bin
  done
done

# SVG: the toolbar icons and a few shapes of the subset.
cp $src/renderer/resources/lucide/*.svg corpus/svg/
cat > corpus/svg/shapes.svg <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="24" height="16" viewBox="0 0 24 16"><g transform="translate(1 1) scale(0.9) rotate(5)" opacity="0.8"><rect x="1" y="1" width="8" height="6" rx="2" fill="#c33" stroke="#000" stroke-width="0.5"/><circle cx="14" cy="5" r="3" fill="currentColor" fill-opacity="0.5"/><ellipse cx="20" cy="4" rx="3" ry="2" fill="none" stroke="blue" stroke-linecap="round" stroke-linejoin="bevel"/><line x1="1" y1="12" x2="23" y2="12" stroke="green" stroke-linecap="square"/><polyline points="1,15 5,10 9,15" fill="none" stroke="#333"/><polygon points="12,15 15,9 18,15" fill-rule="evenodd" style="fill:#0a0;stroke:none"/><path d="M19 9h3v3H19zM20 10l1 1q1 1 2 0t1 0c1 1 2 2 3 3s1 1 1 2a2 2 0 0 1-2 2A1 1 0 1 0 19 15z" transform="matrix(1 0 0 1 0 0)"/></g><defs><rect id="x" width="1" height="1"/></defs><text>x</text></svg>
SVG

# Update replies: the shapes the reader's tests use.
printf '%s' '{}' > corpus/init_reply/empty.json
printf '%s' '{"status":"ok","update":"https://example.invalid/u","notify":"https://example.invalid/n","info":{"style":" Note ","text":"t","flag":"StayOnTop,Other","url":"https://example.invalid/i","x":1},"extra":[1,{"a":null}]}' > corpus/init_reply/full.json
printf '%s' '{"status":"failed","error":"busy","update":"u"}' > corpus/init_reply/failed.json
printf '%s' '{"status":"OK","info":null,"error":null,"n":1e999}' > corpus/init_reply/overflow.json
printf '%s' '{"info":{"style":"hold","style":"note"}}' > corpus/init_reply/duplicate.json
printf '%s' '{"notify": "\u00e9\ud83d\ude00' > corpus/init_reply/unterminated.json
printf '%s' '{"status": 1.5e3}' > corpus/init_reply/type.json
# A long key with a bad escape: the error text goes on after the quoted token.
printf '{"%s\\q": 1}' "$(head -c 5000 /dev/zero | tr '\0' E)" > corpus/init_reply/long-key.json

# Dictionary: tag, property and keyword names from the engine's tables, and
# the syntax around them.
{
  echo '# Tag, property and keyword names of the engine, and CSS/HTML syntax.'
  grep -ho '{"[a-z0-9-]*", TAG_' $ui/dom/tags.cpp | sed 's/{"\([^"]*\)".*/\1/' | sort -u |
    while read -r t; do printf '"<%s>"\n"</%s>"\n' "$t" "$t"; done
  grep -ho '{"[a-z-]*", PROP_' $ui/css/properties.cpp | sed 's/{"\([^"]*\)".*/"\1:"/' | sort -u
  grep -ho '{"[a-z-]*", KW_' $ui/css/keywords.cpp | sed 's/{"\([^"]*\)".*/"\1"/' | sort -u
  for s in '{' '}' ';' ':' '::' ',' '(' ')' '[' ']' '>' '+' '~' '*' '#' '.' '"' "'" '!important' \
      'var(--' 'calc(' 'min(' 'max(' 'rgb(' 'hsl(' 'color-mix(in srgb,' 'url(' 'attr(' 'counter(' \
      'linear-gradient(' 'radial-gradient(' 'repeat(' 'minmax(' 'translate(' 'rotate(' 'scale(' \
      ':has(' ':is(' ':where(' ':not(' ':nth-child(' ':nth-last-of-type(' ':hover' ':focus-within' \
      ':first-child' ':empty' '::before' '::after' '::marker' '::selection' '::placeholder' \
      '@media' '@supports' '@keyframes' '@font-face' '@import' '(min-width:' '(prefers-color-scheme:' \
      ' and ' ' or ' 'not ' 'px' 'em' 'rem' '%' 'vw' 'vh' 'fr' 'deg' 's' 'ms' \
      '<!--' '-->' '<!DOCTYPE html>' '/>' '&amp;' '&#x' '&nbsp;' ' class=' ' id=' ' style=' \
      ' dir=rtl' ' lang=' ' src=' ' type=' ' href=' ' colspan=' ' rowspan=' ' disabled' ' checked'; do
    printf '"%s"\n' "$(printf '%s' "$s" | sed 's/\\/\\\\/g; s/"/\\"/g')"
  done
} > engine.dict
echo "wrote corpus/ and engine.dict"
