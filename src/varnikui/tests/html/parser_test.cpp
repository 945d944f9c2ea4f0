#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/alloc.hpp"
#include "html/parser.hpp"
#include "support/document_fixture.hpp"
#include "support/dump_tree.hpp"

namespace varnikui {
namespace {

using test::DocumentTest;
using test::dump_tree;

struct HtmlParserTest : DocumentTest {
    std::string parse(const std::string& html) {
        EXPECT_EQ(html_parse(doc, html.data(), html.size()), UI_OK) << html;
        return dump_tree(doc->document_node);
    }
};

// Nodes reachable from the document node, checking every link on the way.
size_t check_links(const UiNode* n) {
    size_t count = 1;
    const UiNode* previous = nullptr;
    for (const UiNode* c = n->first_child; c; c = c->next_sibling) {
        EXPECT_EQ(c->parent, n);
        EXPECT_EQ(c->prev_sibling, previous);
        count += check_links(c);
        previous = c;
    }
    EXPECT_EQ(n->last_child, previous);
    return count;
}

TEST_F(HtmlParserTest, Trees) {
    struct Case {
        std::string html;
        std::string tree;
    };
    const Case cases[] = {
        {"", "html\n body\n"},
        {"hello", "html\n body\n  \"hello\"\n"},
        {"  \n", "html\n body\n"},
        {"<title>a &amp; b</title><p>x",
         "html\n head\n  title\n   \"a & b\"\n body\n  p\n   \"x\"\n"},
        // No implied end tags.
        {"<p>a<p>b", "html\n body\n  p\n   \"a\"\n   p\n    \"b\"\n"},
        {"<li>a<li>b</li>c", "html\n body\n  li\n   \"a\"\n   li\n    \"b\"\n   \"c\"\n"},
        {"<div><span></div>x", "html\n body\n  div\n   span\n  \"x\"\n"},
        // Stray end tags, and end tags without a name, are skipped.
        {"<span>a</span></span>b</nowhere>", "html\n body\n  span\n   \"a\"\n  \"b\"\n"},
        {"a</ p>b</>c", "html\n body\n  \"abc\"\n"},
        {"<div/>x<br>y<br/>", "html\n body\n  div\n  \"x\"\n  br\n  \"y\"\n  br\n"},
        {"<script>if (a<b) x='&amp;';</scripts></script><p>",
         "html\n head\n  script\n   \"if (a<b) x='&amp;';</scripts>\"\n body\n  p\n"},
        {"<style>a{}</STYLE\t>b<style>p{", "html\n head\n  style\n   \"a{}\"\n body\n  \"b\"\n"
                                          "  style\n   \"p{\"\n"},
        {"<textarea>x &lt; <b></TextArea>z",
         "html\n body\n  textarea\n   \"x < <b>\"\n  \"z\"\n"},
        {"<a href=x/y CLASS=\"k\" TYPE='t' title=one title=two data-e = v /x>",
         "html\n body\n  a.k [class=\"k\" data-e=\"v\" href=\"x/y\" title=\"two\" type=\"t\" x=\"\"]\n"},
        {"<p =a b>", "html\n body\n  p [a=\"\" b=\"\"]\n"},
        {"<i title=\"a&amp;b&#x41;&bogus;\">", "html\n body\n  i [title=\"a&bA&bogus;\"]\n"},
        {"a < b 1<2 <3 <", "html\n body\n  \"a < b 1<2 <3 <\"\n"},
        {"a<!-- x -->b<!DOCTYPE html>c<?pi?>d<![CDATA[e]]>f<!-- open",
         "html\n body\n  \"abcdf\"\n"},
        {"a</", "html\n body\n  \"a\"\n"},
        {"a\r\nb\rc<div title='x\r\ny\r'>", "html\n body\n  \"a\\nb\\nc\"\n  div [title=\"x\\ny\\n\"]\n"},
        // Head content before the body goes to the head, blanks between are dropped.
        {"<meta charset=u> <link>\n<title>t</title> x",
         "html\n head\n  meta [charset=\"u\"]\n  link\n  title\n   \"t\"\n body\n  \" x\"\n"},
        {"<head><title>t</title>x", "html\n head\n  title\n   \"t\"\n body\n  \"x\"\n"},
        {"<body class=b>t<meta>", "html\n body.b [class=\"b\"]\n  \"t\"\n  meta\n"},
        {"<body>a<head>b", "html\n head\n body\n  \"a\"\n  \"b\"\n"},
        {"<html lang=en><html dir=rtl><body a=1><body a=2 b=3>",
         "html [dir=\"rtl\" lang=\"en\"]\n body [a=\"2\" b=\"3\"]\n"},
        // An html end tag empties the stack; later content reopens html and body.
        {"<div>a</html>b<p>c", "html\n body\n  div\n   \"a\"\n  \"b\"\n  p\n   \"c\"\n"},
        {"<My-Widget x:y=1>w", "html\n body\n  my-widget [x:y=\"1\"]\n   \"w\"\n"},
    };
    for (const Case& c : cases) {
        std::string expected = "#document\n";
        // The table indents by one blank per level for readability.
        for (size_t i = 0, line_start = 0; i < c.tree.size(); ++i) {
            if (c.tree[i] == '\n') {
                std::string line = c.tree.substr(line_start, i - line_start);
                size_t indent = line.find_first_not_of(' ');
                expected += std::string((indent + 1) * 2, ' ') + line.substr(indent) + "\n";
                line_start = i + 1;
            }
        }
        EXPECT_EQ(parse(c.html), expected) << c.html;
        EXPECT_EQ(check_links(doc->document_node), doc->live_nodes + 1) << c.html;
    }
}

TEST_F(HtmlParserTest, DocumentPointersAndTagIds) {
    parse("<TITLE>t</TITLE><DIV id=main>x</DIV>");
    ASSERT_NE(doc->root, nullptr);
    EXPECT_EQ(doc->root->tag_id, TAG_HTML);
    EXPECT_EQ(doc->head->tag_id, TAG_HEAD);
    EXPECT_EQ(doc->body->tag_id, TAG_BODY);
    EXPECT_EQ(doc->head->next_sibling, doc->body);
    EXPECT_EQ(doc->body->first_child->tag_id, TAG_DIV);
    EXPECT_STREQ(atom_str(&doc->atoms, doc->body->first_child->id), "main");
}

TEST_F(HtmlParserTest, OpenElementsStopAt256) {
    std::string html;
    for (int i = 0; i < 300; ++i) html += "<div>";
    parse(html);
    int depth = 0;
    const UiNode* n = doc->body;
    while (n->first_child) {
        n = n->first_child;
        ++depth;
    }
    // html, body and 254 divs fill the stack; the rest are children of the last.
    EXPECT_EQ(depth, 255);
    int children = 0;
    for (const UiNode* c = n->parent->first_child; c; c = c->next_sibling) ++children;
    EXPECT_EQ(children, 300 - 254);
}

TEST_F(HtmlParserTest, CharacterReferences) {
    struct Case {
        std::string text;
        size_t consumed;
        std::string decoded;
    };
    const Case cases[] = {
        {"&amp;x", 5, "&"},          {"&apos;", 6, "'"},          {"&gt;", 4, ">"},
        {"&lt;", 4, "<"},            {"&quot;", 6, "\""},         {"&nbsp;", 6, "\xC2\xA0"},
        {"&#65;", 5, "A"},           {"&#x41;", 6, "A"},          {"&#X6a;", 6, "j"},
        {"&#0;", 4, "\xEF\xBF\xBD"}, {"&#1114111;", 10, "\xF4\x8F\xBF\xBF"},
        {"&#x20AC;", 8, "\xE2\x82\xAC"}, {"&#00000065;", 11, "A"},
        {"&#x110000;", 0, ""},       {"&#1114112;", 0, ""},       {"&#xD800;", 0, ""},
        {"&#65", 0, ""},             {"&#;", 0, ""},              {"&#x;", 0, ""},
        {"&Amp;", 0, ""},            {"&ampx;", 0, ""},           {"&abcdefghij;", 0, ""},
        {"&;", 0, ""},               {"&a", 0, ""},               {"&amp", 0, ""},
    };
    for (const Case& c : cases) {
        char out[4];
        size_t length = 99;
        EXPECT_EQ(html_decode_char_ref(c.text.data(), c.text.size(), out, &length), c.consumed)
            << c.text;
        EXPECT_EQ(std::string(out, c.consumed ? length : 0), c.decoded) << c.text;
    }
    // Undecodable references stay literal, in text and attribute values alike.
    EXPECT_EQ(parse("<b t='&#xD800;&Amp;'>&#x110000;&#65&"),
              "#document\n  html\n    body\n      b [t=\"&#xD800;&Amp;\"]\n"
              "        \"&#x110000;&#65&\"\n");
}

TEST_F(HtmlParserTest, ParseReplacesContentAndRequestsAFrame) {
    parse("<p>old</p>");
    document_set_window_active(doc, 0);
    frames = 0;
    doc->document_node->dirty = 0;
    doc->restyled = 0;
    parse("new");
    EXPECT_EQ(dump_tree(doc->body), "body\n  \"new\"\n");
    EXPECT_EQ(doc->live_nodes, 3u);
    EXPECT_TRUE(class_has(doc->root, "ui-window-inactive", 18));
    EXPECT_EQ(doc->document_node->dirty & 7, UI_DIRTY_RESTYLE | UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT);
    EXPECT_EQ(doc->restyled, 1);
    EXPECT_GE(frames, 1);
}

TEST_F(HtmlParserTest, EveryAllocationFailureReportsOutOfMemory) {
    const std::string html =
        "<title>T</title><div id=a class='x y'>text &amp; more<span title=t>s</span>"
        "<textarea>v</textarea></div>\r\n<p>" + std::string(600, 'z');
    bool succeeded = false;
    for (uint64_t n = 1; n < 400 && !succeeded; ++n) {
        set_last_error("none");
        alloc_fail_at(n);
        UiStatus status = html_parse(doc, html.data(), html.size());
        alloc_fail_at(0);
        if (status == UI_OK) {
            succeeded = true;
            break;
        }
        ASSERT_EQ(status, UI_OUT_OF_MEMORY) << n;
        EXPECT_STREQ(last_error(), "html: out of memory") << n;
        check_links(doc->document_node);
    }
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(dump_tree(doc->body->last_child->first_child),
              "\"" + std::string(600, 'z') + "\"\n");
}

TEST_F(HtmlParserTest, FailedCopyOfTextWithCarriageReturnsLeavesTheDocument) {
    parse("<p>kept</p>");
    std::string before = dump_tree(doc->document_node);
    alloc_fail_at(1);
    EXPECT_EQ(html_parse(doc, "a\r\nb", 4), UI_OUT_OF_MEMORY);
    alloc_fail_at(0);
    EXPECT_STREQ(last_error(), "html: out of memory");
    EXPECT_EQ(dump_tree(doc->document_node), before);
}

TEST_F(HtmlParserTest, RandomBytesBuildAConsistentTree) {
    std::mt19937 random(1216);
    const std::string alphabet = "<<<>>/!?-=\"' &#;xa1bpdivscript title\n\r\t";
    for (int round = 0; round < 250; ++round) {
        std::string html(random() % 200, ' ');
        for (char& c : html)
            c = random() % 5 ? alphabet[random() % alphabet.size()] : static_cast<char>(random());
        ASSERT_EQ(html_parse(doc, html.data(), html.size()), UI_OK);
        ASSERT_NE(doc->root, nullptr);
        ASSERT_NE(doc->body, nullptr);
        EXPECT_EQ(doc->body->parent, doc->root);
        EXPECT_EQ(check_links(doc->document_node), doc->live_nodes + 1);
    }
}

}  // namespace
}  // namespace varnikui
