"""Parses each framed input document with html5lib and prints its tree: one
"#doc" line per document, then one line per node, two blanks per level.
Elements read `name [attr="value" ...]` with attributes sorted, texts their
quoted text; comments are left out and the texts around them joined, and an
empty head is left out."""
import sys

from reference_common import need, read_records

html5lib = need("html5lib", "python3-html5lib")
from xml.etree import ElementTree  # noqa: E402


def quote(text):
    out = ['"']
    for c in text:
        if c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif c == "\r":
            out.append("\\r")
        elif c in '"\\':
            out.append("\\" + c)
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def dump(element, depth, lines):
    if element.tag == "head" and len(element) == 0 and not element.attrib and not element.text:
        return
    line = "  " * depth + element.tag
    if element.attrib:
        items = sorted(element.attrib.items())
        line += " [" + " ".join(f"{k}={quote(v)}" for k, v in items) + "]"
    lines.append(line)
    pending = [element.text or ""]

    def flush():
        text = "".join(pending)
        if text:
            lines.append("  " * (depth + 1) + quote(text))
        pending.clear()

    for child in element:
        if child.tag is not ElementTree.Comment:
            flush()
            dump(child, depth + 1, lines)
        pending.append(child.tail or "")
    flush()


def main():
    out = []
    for record in read_records(sys.stdin.buffer):
        root = html5lib.parse(record.decode("utf-8"), treebuilder="etree",
                              namespaceHTMLElements=False)
        lines = ["#doc"]
        dump(root, 0, lines)
        out.append("\n".join(lines) + "\n")
    sys.stdout.buffer.write("".join(out).encode("utf-8"))


main()
