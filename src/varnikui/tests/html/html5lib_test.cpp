#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "html/parser.hpp"
#include "support/document_fixture.hpp"
#include "support/dump_tree.hpp"
#include "support/reference.hpp"

namespace varnikui {
namespace {

using HtmlParserReference = test::DocumentTest;

// Seeded documents that stay where this parser and an HTML5 tree builder
// agree: well-nested markup (end tags may be left off only at the very end),
// no block inside p, no li, a, button, option or heading inside its own kind,
// no table or select content, "/>" only on void elements, no repeated
// attribute, no line break right after an opening pre or textarea, only the
// six entities and numeric references the two decode alike, and no
// whitespace before the body content starts.
class DocumentGenerator {
public:
    explicit DocumentGenerator(uint32_t seed) : random_(seed) {}

    std::string document() {
        out_.clear();
        if (chance(30)) out_ += "<!DOCTYPE html>";
        if (chance(40)) {
            for (int n = 1 + pick(2); n > 0; --n) head_item();
        }
        // The first body item starts with visible text or a body element.
        if (chance(50)) {
            out_ += static_cast<char>('A' + pick(26));
            text(false);
        } else {
            Context context;
            element(context, pick(2) ? "div" : "span", false);
        }
        Context context;
        content(context, pick(5), true);
        return out_;
    }

private:
    struct Context {
        bool in_p = false, in_li = false, in_a = false, in_button = false, in_heading = false,
             in_option = false;
        int depth = 0;
    };

    unsigned pick(unsigned n) { return static_cast<unsigned>(random_() % n); }
    bool chance(unsigned percent) { return pick(100) < percent; }
    template <typename T>
    const T& one_of(const std::vector<T>& items) { return items[pick(static_cast<unsigned>(items.size()))]; }

    void head_item() {
        switch (pick(5)) {
            case 0: out_ += "<title>"; rcdata(); out_ += "</title>"; break;
            case 1: out_ += "<meta"; attributes(); out_ += ">"; break;
            case 2: out_ += "<link"; attributes(); out_ += chance(50) ? "/>" : ">"; break;
            case 3: out_ += "<style>"; raw_text(); out_ += "</style>"; break;
            default: out_ += "<script>"; raw_text(); out_ += "</script>"; break;
        }
    }

    void text(bool no_leading_newline) {
        static const std::vector<std::string> pieces = {
            "a", "b", "Z", "q", "9", " ", " ", "  ", ".", ",", "!", "?", "-", "_", "(", ")", "\"",
            "'", "=", "/", ">", "[", "]", "{", "}", "#", "%", "*", "+", ":", ";", "\t", "\n",
            "\r\n", "\r", "< ", "<3", "& ", "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&nbsp;",
            "\xC3\xA9", "\xED\x95\x9C", "\xF0\x9F\x98\x80", "word", "text",
        };
        for (int n = 1 + pick(6); n > 0; --n) {
            std::string piece = pick(8) == 0 ? numeric_reference() : one_of(pieces);
            bool line_break = piece[0] == '\n' || piece[0] == '\r';
            out_ += no_leading_newline && line_break ? std::string(1, 'x') : piece;
            no_leading_newline = false;
        }
    }

    std::string numeric_reference() {
        static const std::vector<uint32_t> points = {0x41, 0x3C, 0x26, 0x20, 0xA0, 0xE9, 0x3B1,
                                                      0x20AC, 0xAC00, 0xFFFD, 0x1F600, 0x10FFFF};
        uint32_t cp = one_of(points);
        char buffer[24];
        switch (pick(3)) {
            case 0: std::snprintf(buffer, sizeof buffer, "&#%u;", cp); break;
            case 1: std::snprintf(buffer, sizeof buffer, "&#x%X;", cp); break;
            default: std::snprintf(buffer, sizeof buffer, "&#X00%x;", cp); break;
        }
        return buffer;
    }

    // Escapable raw text: references decode, nothing ends it early.
    void rcdata() {
        static const std::vector<std::string> pieces = {"t", "x y", "a<b", "c > d", "&amp;", "&lt;",
                                                        "<i>", " ", "'", "\""};
        for (int n = pick(4); n > 0; --n) out_ += one_of(pieces);
    }

    void raw_text() {
        static const std::vector<std::string> pieces = {"a{b:c}", "x<y", "p > q", "&amp;", " ",
                                                        ";", "if (a) b();", "\n", "'s'"};
        for (int n = pick(4); n > 0; --n) out_ += one_of(pieces);
    }

    void attribute_value() {
        static const std::vector<std::string> quoted = {"v", "a b", "x=y", "p/q", "&amp;", "&lt;x&gt;",
                                                        "", "&#x41;", ">", "1.5", "\t", "\n"};
        static const std::vector<std::string> bare = {"v", "x/y", "1.5", "&amp;", "a-b", "&#66;"};
        switch (pick(4)) {
            case 0: out_ += "=\""; out_ += one_of(quoted); out_ += "'\""; break;
            case 1: out_ += "='"; out_ += one_of(quoted); out_ += "\"'"; break;
            case 2: out_ += chance(30) ? " = " : "="; out_ += one_of(bare); break;
            default: break;  // no value
        }
    }

    void attributes() {
        static const std::vector<std::string> names = {"id", "class", "title", "data-x", "href",
                                                       "lang", "Name", "aria-label", "TYPE", "value"};
        std::vector<std::string> used;
        for (int n = pick(4); n > 0; --n) {
            std::string name = one_of(names);
            std::string lowered = name;
            for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (std::find(used.begin(), used.end(), lowered) != used.end()) continue;
            used.push_back(lowered);
            out_ += one_of(std::vector<std::string>{" ", "  ", "\t", "\n"});
            out_ += name;
            attribute_value();
        }
    }

    // False when the last item was left open (only at the end of the document).
    bool content(Context context, int items, bool at_end) {
        bool closed = true;
        for (int i = 0; i < items; ++i) {
            bool last = at_end && i + 1 == items;
            switch (pick(10)) {
                case 0: case 1: case 2: text(false); break;
                case 3: out_ += one_of(std::vector<std::string>{"<!-- note -->", "<!-- a-b -->",
                                                                "<?pi x?>", "</zz>", "</ x>", "</>"});
                    break;
                default: closed = element(context, nullptr, last); break;
            }
        }
        return closed;
    }

    // False when the element was left open.
    bool element(Context context, const char* forced, bool at_end) {
        std::vector<std::string> tags = {"span", "b", "em", "strong", "label", "code", "x-item",
                                         "foo", "br", "img", "input", "textarea", "script", "style",
                                         "title", "meta"};
        if (!context.in_a) tags.push_back("a");
        if (!context.in_button) tags.push_back("button");
        if (!context.in_option) tags.push_back("option");
        if (!context.in_p) {
            for (const char* t : {"div", "div", "p", "p", "ul", "section", "nav", "header", "footer",
                                  "main", "pre", "hr"})
                tags.push_back(t);
            if (!context.in_li) tags.push_back("li");
            if (!context.in_heading) tags.push_back(pick(2) ? "h1" : "h3");
        }
        std::string tag = forced ? forced : one_of(tags);
        bool is_void = tag == "br" || tag == "img" || tag == "input" || tag == "hr" || tag == "meta";
        out_ += "<";
        out_ += chance(15) ? upper(tag) : tag;
        attributes();
        if (is_void) {
            out_ += chance(30) ? "/>" : ">";
            return true;
        }
        out_ += ">";
        if (tag == "textarea" || tag == "title") {
            if (chance(70)) {
                std::string before = out_;
                rcdata();
                if (out_.size() > before.size() && out_[before.size()] == '\n') out_.insert(before.size(), "x");
            }
        } else if (tag == "script" || tag == "style") {
            raw_text();
        } else {
            Context inner = context;
            ++inner.depth;
            inner.in_p |= tag == "p";
            inner.in_li |= tag == "li";
            inner.in_a |= tag == "a";
            inner.in_button |= tag == "button";
            inner.in_option |= tag == "option";
            inner.in_heading |= tag[0] == 'h' && tag.size() == 2 && tag[1] != 'r';
            if (tag == "pre") text(true);  // a line break right after <pre> is dropped by HTML5
            if (inner.depth < 6 && !content(inner, pick(4), at_end)) return false;
        }
        // Only the last open elements of the document may stay unclosed.
        if (at_end && chance(40)) return false;
        out_ += "</" + (chance(15) ? upper(tag) : tag) + ">";
        return true;
    }

    static std::string upper(std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }

    std::mt19937 random_;
    std::string out_;
};

std::string quoted(const char* text, size_t length) {
    std::string out;
    test::quote(out, text, length);
    return out;
}

// The reference script's form of a tree: adjacent texts joined, an empty head left out.
void canonical(const UiNode* n, int depth, std::string& out) {
    const AtomTable* atoms = &n->document->atoms;
    if (n->tag_id == TAG_HEAD && !n->first_child && !n->attributes) return;
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += atom_str(atoms, n->tag);
    std::vector<std::pair<std::string, std::string>> attributes;
    for (const UiAttribute* a = n->attributes; a; a = a->next)
        attributes.emplace_back(atom_str(atoms, a->name), quoted(a->value, a->value_length));
    std::sort(attributes.begin(), attributes.end());
    for (size_t i = 0; i < attributes.size(); ++i)
        ((out += i ? " " : " [") += attributes[i].first + "=") += attributes[i].second;
    if (!attributes.empty()) out += "]";
    out += "\n";
    std::string pending;
    auto flush = [&] {
        if (pending.empty()) return;
        out.append(static_cast<size_t>(depth + 1) * 2, ' ');
        out += quoted(pending.data(), pending.size()) + "\n";
        pending.clear();
    };
    for (const UiNode* c = n->first_child; c; c = c->next_sibling) {
        if (c->kind == NODE_TEXT) {
            pending.append(c->text, c->text_length);
        } else {
            flush();
            canonical(c, depth + 1, out);
        }
    }
    flush();
}

TEST_F(HtmlParserReference, GeneratedDocumentsGiveTheTreesOfAnHtml5Parser) {
    DocumentGenerator generator(62);
    std::vector<std::string> documents;
    for (int i = 0; i < 500; ++i) documents.push_back(generator.document());
    std::string reference = test::run_reference("html_tree.py", test::frame_records(documents));
    std::vector<std::string> trees;
    for (size_t at = 0; (at = reference.find("#doc\n", at)) != std::string::npos;) {
        size_t next = reference.find("\n#doc\n", at);
        size_t end = next == std::string::npos ? reference.size() : next + 1;
        trees.push_back(reference.substr(at + 5, end - at - 5));
        at = end;
    }
    ASSERT_EQ(trees.size(), documents.size());
    int failures = 0;
    for (size_t i = 0; i < documents.size() && failures < 3; ++i) {
        ASSERT_EQ(html_parse(doc, documents[i].data(), documents[i].size()), UI_OK);
        std::string ours;
        canonical(doc->root, 0, ours);
        if (ours != trees[i]) {
            ++failures;
            ADD_FAILURE() << "document " << i << ":\n" << documents[i] << "\nours:\n" << ours
                          << "reference:\n" << trees[i];
        }
    }
}

}  // namespace
}  // namespace varnikui
