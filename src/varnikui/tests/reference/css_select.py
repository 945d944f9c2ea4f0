"""Parses the first framed input as an HTML page with lxml and runs every
further input as a selector through cssselect, printing one line per
selector: the ids of the matched elements in document order, blank-separated
("-" for an element without one)."""
import sys

from reference_common import need, read_records

lxml_html = need("lxml.html", "python3-lxml")
cssselect = need("cssselect", "python3-cssselect")


def main():
    records = read_records(sys.stdin.buffer)
    page = lxml_html.document_fromstring(records[0].decode("utf-8"))
    translator = cssselect.HTMLTranslator()
    for selector in records[1:]:
        xpath = translator.css_to_xpath(selector.decode("utf-8"))
        found = page.xpath(xpath)
        print(" ".join(e.get("id") or "-" for e in found))


main()
