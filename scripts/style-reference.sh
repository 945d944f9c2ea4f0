#!/usr/bin/env bash
# Writes the browser's answers for the style fixture pages: each
# src/varnikui/tests/style/NAME.html (NAME may name a subfolder, as in
# animation/timing) is loaded in headless Chromium, whose run of the page's
# script puts its answers (the computed styles of every element with an id)
# into the DOM; they are saved as NAME.json beside the page. The answers are
# committed, so CI needs no Chromium.
#   scripts/style-reference.sh [NAME ...]     (default: every page)
set -euo pipefail
cd "$(dirname "$0")/.."
PAGES=src/varnikui/tests/style
PY=/usr/bin/python3

if ! dpkg-query -W -f='${Status}' chromium 2>/dev/null | grep -q 'install ok installed'; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get install -y --no-install-recommends chromium
fi

WORK=$(mktemp -d /tmp/quillmere-style-ref.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ $# -gt 0 ]; then names=("$@"); else
  names=(); for f in "$PAGES"/*.html "$PAGES"/*/*.html; do f=${f#"$PAGES"/}; names+=("${f%.html}"); done
fi

for name in "${names[@]}"; do
  page="$PWD/$PAGES/$name.html"
  work="$WORK/${name//\//_}"
  [ -f "$page" ] || { echo "style-reference: no page $page" >&2; exit 1; }
  chromium --headless --no-sandbox --disable-gpu --user-data-dir="$WORK/profile" \
    --allow-file-access-from-files --dump-dom "file://$page" \
    >"$work.dom" 2>"$work.log" || { cat "$work.log" >&2; exit 1; }
  "$PY" - "$work.dom" "$PAGES/$name.json" <<'PYEOF'
import json, re, sys
dom = open(sys.argv[1], encoding="utf-8").read()
m = re.search(r'<script type="application/json" class="computed-styles">(.*?)</script>', dom, re.S)
if not m:
    sys.exit("no computed styles in Chromium's output for " + sys.argv[2])
with open(sys.argv[2], "w") as f:
    json.dump(json.loads(m.group(1)), f, indent=1, sort_keys=True)
    f.write("\n")
PYEOF
  echo "$name: $("$PY" -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$PAGES/$name.json") elements"
done
