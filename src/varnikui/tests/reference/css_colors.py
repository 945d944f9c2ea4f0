"""Colour answers of css-parsing-tests (shipped with tinycss2), as cases.

  css_colors.py   one case per answer: a line "<set> <answer>", then the
                  input framed as a decimal byte count, a line feed and the
                  bytes. <set> is hsl, rgb or keywords; <answer> is
                  "current" or eight hexadecimal digits AARRGGBB.

Inputs the reference rejects and inputs with a backslash (escapes in
identifiers) are left out. Channels outside 0..1 are clamped before they
are scaled to bytes, rounding halves up."""
import json
import math
import sys

DIR = "/usr/share/python-tinycss2-common/css-parsing-tests/"
SETS = [("hsl", "color3_hsl.json", 1.0), ("rgb", "color3.json", 1.0),
        ("keywords", "color3_keywords.json", 255.0)]


def byte(value, scale):
    unit = min(1.0, max(0.0, value / scale))
    return int(math.floor(unit * 255.0 + 0.5 + 1e-9))


def main():
    out = sys.stdout.buffer
    for name, path, scale in SETS:
        with open(DIR + path, encoding="utf-8") as f:
            data = json.load(f)
        for css, answer in zip(data[0::2], data[1::2]):
            if answer is None or "\\" in css:
                continue
            if answer == "currentColor":
                text = "current"
            else:
                r, g, b = (byte(c, scale) for c in answer[:3])
                a = byte(answer[3], 1.0)
                text = "%02X%02X%02X%02X" % (a, r, g, b)
            raw = css.encode("utf-8")
            out.write(("%s %s\n%d\n" % (name, text, len(raw))).encode("ascii"))
            out.write(raw + b"\n")


main()
