"""CSS token streams from tinycss2, flattened to one line of tokens each.

  css_tokens.py tinycss2   framed inputs on stdin; one line per input
  css_tokens.py json       the cases of css-parsing-tests'
                           component_value_list.json inside the subset the
                           engine's tokenizer shares with CSS Syntax: each
                           as a framed input followed by its line

Blocks and functions are flattened into their opening token, their content
and a closing token. Tokens are separated by blanks: ws, ident:T,
function:T, at:T, hash:T, string:T, number:V, percentage:V, dimension:V:T,
colon, semicolon, comma, ( ) [ ] { }, delim:C. In T and C every byte outside
'!' to '~' and every '%' and ':' is written %XX. An input outside the subset
gives the line "unsupported"."""
import json
import sys

from reference_common import need, read_records

CASES = "/usr/share/python-tinycss2-common/css-parsing-tests/component_value_list.json"


class Unsupported(Exception):
    pass


def esc(text):
    out = []
    for b in text.encode("utf-8"):
        if b < 0x21 or b > 0x7E or b in b"%:":
            out.append("%%%02X" % b)
        else:
            out.append(chr(b))
    return "".join(out)


def literal(value, out):
    names = {":": "colon", ";": "semicolon", ",": "comma"}
    if value in names:
        out.append(names[value])
    else:
        out.extend("delim:" + esc(c) for c in value)


CLOSERS = {"()": ")", "[]": "]", "{}": "}"}


def flatten_json(items, out):
    for item in items:
        if isinstance(item, str):
            if item == " ":
                out.append("ws")
            else:
                literal(item, out)
            continue
        kind = item[0]
        if kind == "ident":
            out.append("ident:" + esc(item[1]))
        elif kind == "at-keyword":
            out.append("at:" + esc(item[1]))
        elif kind == "hash":
            out.append("hash:" + esc(item[1]))
        elif kind == "string":
            out.append("string:" + esc(item[1]))
        elif kind == "number":
            out.append("number:" + repr(float(item[2])))
        elif kind == "percentage":
            out.append("percentage:" + repr(float(item[2])))
        elif kind == "dimension":
            out.append("dimension:" + repr(float(item[2])) + ":" + esc(item[4]))
        elif kind == "function":
            out.append("function:" + esc(item[1]))
            flatten_json(item[2:], out)
            out.append(")")
        elif kind in CLOSERS:
            out.append(kind[0])
            flatten_json(item[1:], out)
            out.append(CLOSERS[kind])
        elif kind == "error" and item[1] in (")", "]", "}"):
            out.append(item[1])
        elif kind == "error" and item[1] == "eof-in-string":
            pass
        else:
            raise Unsupported(kind)


def flatten_tokens(tokens, out):
    for t in tokens:
        kind = t.type
        if kind == "whitespace":
            out.append("ws")
        elif kind == "ident":
            out.append("ident:" + esc(t.value))
        elif kind == "at-keyword":
            out.append("at:" + esc(t.value))
        elif kind == "hash":
            out.append("hash:" + esc(t.value))
        elif kind == "string":
            out.append("string:" + esc(t.value))
        elif kind == "number":
            out.append("number:" + repr(float(t.value)))
        elif kind == "percentage":
            out.append("percentage:" + repr(float(t.value)))
        elif kind == "dimension":
            out.append("dimension:" + repr(float(t.value)) + ":" + esc(t.unit))
        elif kind == "literal":
            literal(t.value, out)
        elif kind == "function":
            out.append("function:" + esc(t.name))
            flatten_tokens(t.arguments, out)
            out.append(")")
        elif kind in ("() block", "[] block", "{} block"):
            out.append(kind[0])
            flatten_tokens(t.content, out)
            out.append(kind[1])
        elif kind == "error" and t.kind in (")", "]", "}"):
            out.append(t.kind)
        elif kind == "error" and t.kind == "eof-in-string":
            pass
        else:
            raise Unsupported(kind)


def outside_subset(css):
    lowered = css.lower()
    return any(s in lowered for s in ("\\", "url(", "<!--", "-->", "u+", "\0", "/*"))


def main():
    if sys.argv[1] == "json":
        data = json.load(open(CASES, encoding="utf-8"))
        out = []
        for css, expected in zip(data[0::2], data[1::2]):
            if outside_subset(css):
                continue
            try:
                raw = css.encode("utf-8")
                tokens = []
                flatten_json(expected, tokens)
            except (Unsupported, UnicodeEncodeError):
                continue
            out.append(b"%d\n" % len(raw) + raw + b"\n" + " ".join(tokens).encode() + b"\n")
        sys.stdout.buffer.write(b"".join(out))
        return
    tinycss2 = need("tinycss2", "python3-tinycss2")
    lines = []
    for record in read_records(sys.stdin.buffer):
        css = record.decode("utf-8")
        tokens = []
        try:
            if outside_subset(css):
                raise Unsupported("input")
            flatten_tokens(tinycss2.parse_component_value_list(css), tokens)
            lines.append(" ".join(tokens))
        except Unsupported:
            lines.append("unsupported")
    sys.stdout.write("\n".join(lines) + ("\n" if lines else ""))


main()
