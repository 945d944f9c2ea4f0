#!/usr/bin/env bash
# ICC profiles as pages embed them: the system's own (display, gray, CMYK,
# Lab and printer classes, versions 2 and 4) and device links, abstract and
# 8-bit tables made by lcms2's linkicc from them and its built-in spaces.
set -euo pipefail
mkdir -p "${1:-icc-corpus}"
o=$(cd "${1:-icc-corpus}" && pwd)
cp /usr/share/color/icc/ghostscript/*.icc "$o/"
cd "$o"
# linkicc prints its banner on every run.
link() { linkicc -n5 "$@" >/dev/null 2>&1 || { echo "linkicc $* failed" >&2; exit 1; }; }
link -o link-srgb-a98.icc srgb.icc a98.icc
link -r4.3 -o link-v4-srgb-romm.icc '*sRGB' rommrgb.icc
link -8 -o link-8bit.icc srgb.icc esrgb.icc
link -x -o abstract-lab.icc '*Lab' '*Lab'
link -o link-gray.icc '*Gray22' '*Gray30'
link -o link-srgb-cmyk.icc '*sRGB' default_cmyk.icc
