#!/usr/bin/python3
"""Writes the fixed-advance test font for the layout reference pages.

1000 units per em; a narrow box (500), a wide box (1000), a space (500) and an
empty zero-width glyph; ascent 800, descent 200 and line gap 200, so that a
browser's `line-height: normal` is 1.2 like the engine's. The characters the
engine's fallback measurer treats as wide get the wide box, so both measure
the same text alike. Also writes the covered ranges, one "first-last" pair of
hexadecimal code points a line, for the reference script's character check.

    scripts/make-layout-font.py [output-folder]
Needs Debian's python3-fonttools.
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

NARROW = [(0x21, 0x7E), (0xA1, 0xFF), (0x2026, 0x2026), (0x05D0, 0x05EA), (0x0621, 0x064A)]
WIDE = [(0x3041, 0x3096), (0x30A1, 0x30FA), (0x4E00, 0x4FFF), (0xAC00, 0xAD9F), (0xFF01, 0xFF5E)]
SPACE = [(0x20, 0x20), (0xA0, 0xA0)]
ZERO = [(0x200B, 0x200B), (0x2066, 0x2069)]


def box(width):
    pen = TTGlyphPen(None)
    if width:
        pen.moveTo((50, 0))
        pen.lineTo((50, 700))
        pen.lineTo((width - 50, 700))
        pen.lineTo((width - 50, 0))
        pen.closePath()
    return pen.glyph()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "src", "varnikui", "tests", "data")
    names = [".notdef", "space", "narrow", "wide", "zero"]
    glyphs = {".notdef": box(500), "space": box(0), "narrow": box(500), "wide": box(1000), "zero": box(0)}
    metrics = {".notdef": (500, 50), "space": (500, 0), "narrow": (500, 50), "wide": (1000, 50), "zero": (0, 0)}
    cmap = {}
    for glyph, ranges in (("narrow", NARROW), ("wide", WIDE), ("space", SPACE), ("zero", ZERO)):
        for first, last in ranges:
            for cp in range(first, last + 1):
                cmap[cp] = glyph

    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=800, descent=-200, lineGap=200)
    fb.setupNameTable({"familyName": "FixedAdvance", "styleName": "Regular"})
    fb.setupOS2(version=4, sTypoAscender=800, sTypoDescender=-200, sTypoLineGap=200, usWinAscent=800, usWinDescent=200,
                fsSelection=0x40 | 0x80, achVendID="NONE")
    fb.setupPost()
    fb.font["head"].created = fb.font["head"].modified = 0  # reproducible bytes
    fb.save(os.path.join(out, "fixed-advance.ttf"))

    covered = sorted(NARROW + WIDE + SPACE + ZERO)
    with open(os.path.join(out, "fixed-advance-ranges.txt"), "w") as f:
        for first, last in covered:
            f.write("%04X-%04X\n" % (first, last))


if __name__ == "__main__":
    main()
