#!/usr/bin/env bash
# Writes the engine harnesses' settings-page seeds from the app's assets; the
# build runs it whenever they change, so the seeds are the page the app has.
#   settings_seeds.sh <out> <base.css> <settings.css> <settings.html> <n>...
# css/settings.css: the two sheets; html/settings.bin: the sheets, one NUL,
# the page (what the harness splits again); html_alloc/settings-<n>.bin: n
# (two bytes, little-endian), then that input.
set -euo pipefail
out=$1 base=$2 sheet=$3 page=$4
shift 4
mkdir -p "$out/css" "$out/html" "$out/html_alloc"
cat "$base" "$sheet" > "$out/css/settings.css"
{ cat "$out/css/settings.css"; printf '\0'; cat "$page"; } > "$out/html/settings.bin"
for n in "$@"; do
  { printf "$(printf '\\x%02x\\x%02x' $(( n & 255 )) $(( n >> 8 )))"; cat "$out/html/settings.bin"; } \
    > "$out/html_alloc/settings-$n.bin"
done
