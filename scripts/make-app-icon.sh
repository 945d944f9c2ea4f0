#!/usr/bin/env bash
# Draws the application icon (an open book under a quill on a rounded
# tile) into src/platform/resources/app-icon.png. Run by hand after a
# change; the PNG is committed so builds need no ImageMagick.
set -euo pipefail
out="$(dirname "$0")/../src/platform/resources/app-icon.png"
/usr/bin/convert -size 256x256 xc:none \
  -fill '#1f4e5f' -draw 'roundrectangle 8,8 247,247 44,44' \
  -fill '#2a6f85' -draw 'roundrectangle 8,8 247,140 44,44' \
  -fill '#1f4e5f' -draw 'rectangle 8,100 247,140' \
  -fill '#f4f1e8' -draw 'polygon 40,92 124,108 124,204 40,188' \
  -fill '#e6e1d3' -draw 'polygon 132,108 216,92 216,188 132,204' \
  -stroke '#9aa5a8' -strokewidth 3 \
  -draw 'line 56,120 110,130' -draw 'line 56,140 110,150' -draw 'line 56,160 110,170' \
  -draw 'line 146,130 200,120' -draw 'line 146,150 200,140' \
  -stroke none -fill '#e8b04a' -draw 'polygon 150,176 214,40 224,46 160,182' \
  -fill '#c98f2c' -draw 'polygon 150,176 160,182 146,196' \
  -strip "PNG32:$out"
