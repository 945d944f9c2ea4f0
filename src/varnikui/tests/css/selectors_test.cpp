#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "css/selectors.hpp"
#include "css/sheets.hpp"
#include "html/parser.hpp"
#include "support/sheet_fixture.hpp"
#include "support/reference.hpp"

namespace varnikui {
namespace {

struct SelectorTest : test::SheetTest {
    Selector* parse(const std::string& text, uint16_t* count = nullptr) {
        uint16_t n = 0;
        Selector* s = selector_list_parse(&sheet, text.data(), text.size(), &n);
        if (count) *count = n;
        return s;
    }
    void load(const std::string& html) { ASSERT_EQ(html_parse(doc, html.data(), html.size()), UI_OK); }
    // The ids of the elements the selector finds, in document order.
    std::string ids(const std::string& selector) {
        uint32_t total = query_selector_all(doc, selector.data(), selector.size(), nullptr, 0);
        std::vector<UiNode*> found(total);
        EXPECT_EQ(query_selector_all(doc, selector.data(), selector.size(), found.data(), total), total);
        std::string out;
        for (UiNode* n : found) {
            if (!out.empty()) out += ' ';
            out += n->id ? atom_str(&doc->atoms, n->id) : "-";
        }
        return out;
    }
};

constexpr uint32_t ID = 65536, CLASS = 256, TYPE = 1;

TEST_F(SelectorTest, Specificity) {
    struct Case {
        const char* text;
        uint32_t specificity;
    } cases[] = {
        {"div.a#b[x]", ID + 2 * CLASS + TYPE},
        {":only-child", 2 * CLASS},
        {"::before", TYPE},
        {"p:before", 2 * TYPE},
        {":is(.a, #b)", ID},
        {":where(#b)", 0},
        {":not(.a.b)", 2 * CLASS},
        {":has(> .a, #b)", ID},
        {"ul li:nth-child(2n) > a:hover", 2 * CLASS + 3 * TYPE},
        {"*", 0},
        // The pseudo-class word counts its bits, not the names written.
        {":hover:hover", CLASS},
        {":focus:focus-visible", 2 * CLASS},  // two states: the keyboard's focus is one of its own
        {":first-child:only-child", 2 * CLASS},
        {":not(:hover:hover)", CLASS},
        {".a.a", 2 * CLASS},
        {"#a#a", ID},
    };
    for (const Case& c : cases) {
        Selector* s = parse(c.text);
        ASSERT_NE(s, nullptr) << c.text;
        EXPECT_EQ(s->specificity, c.specificity) << c.text;
    }
}

TEST_F(SelectorTest, CompoundsAreStoredRightmostFirst) {
    Selector* s = parse("a > b + c ~ d e");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->compound_count, 5);
    const char* tags[] = {"e", "d", "c", "b", "a"};
    uint8_t combinators[] = {1, 4, 3, 2, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(atom_str(&doc->atoms, s->compounds[i].tag), tags[i]);
        EXPECT_EQ(s->compounds[i].combinator, combinators[i]) << i;
    }
    Selector* t = parse("  A.X  >  b  ");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->compound_count, 2);
    EXPECT_STREQ(atom_str(&doc->atoms, t->compounds[1].tag), "a");
    EXPECT_STREQ(atom_str(&doc->atoms, t->compounds[1].classes[0]), "X");
}

TEST_F(SelectorTest, ValidAndInvalidLists) {
    std::string list32, list33;
    for (int i = 0; i < 33; ++i) (i < 32 ? list32 : list33) += (i ? ", a" : "a");
    list33 = list32 + ", a";
    uint16_t count = 0;
    ASSERT_NE(parse(list32, &count), nullptr);
    EXPECT_EQ(count, 32);
    const char* valid[] = {
        "p:before", "p::marker", ".a.b.c.d.e.f.g.h", "[a][b][c][d][e][f][g][h]", "a:not(.a):not(.b):not(.c):not(.d)",
        "a >", "div:has(img)", ":is(.a .b)", "[lang|=en]", "[x=\"\"]", "[type=CHECKBOX i]", "a::selection",
        "input::placeholder", "#1a", ":nth-child(n)", ":nth-last-of-type(-n+3)", ":is(a, b, c, d, e, f, g, h)",
    };
    for (const char* text : valid) EXPECT_NE(parse(text), nullptr) << text;
    const char* invalid[] = {
        list33.c_str(), "a,", ",a", "a,,b", "a, b:bogus", "p::before::after", "p::before .x", "p:marker",
        ".a.b.c.d.e.f.g.h.i", "[a][b][c][d][e][f][g][h][i]", "a:not(.a):not(.b):not(.c):not(.d):not(.e)",
        "> a", "a b c d e f g h i j k l m n o p q", ":nth-child(2n+)", ":nth-child(2n+1", ":foo(a)",
        ":not(a b)", ":not(a, b)", ":is(a > b)", ":is()", ":is(a, b, c, d, e, f, g, h, i)", ":not(:is(a))",
        ":is(::before)", "[x=]", "[x=a b]", "[x!=a]", "[1]", "a.", "a$", "a:nth-child(1):nth-child(2)",
        ":has(a, b, c, d, e)", ":has(a > b)", "::bogus", "",
    };
    for (const char* text : invalid) EXPECT_EQ(parse(text), nullptr) << text;
    EXPECT_NE(parse("a b c d e f g h i j k l m n o p"), nullptr);  // 16 compounds
}

TEST_F(SelectorTest, PseudoElementsAndSheetFlags) {
    struct Case {
        const char* text;
        uint8_t pseudo;
    } cases[] = {{"p::before", PSEUDO_BEFORE}, {"p:after", PSEUDO_AFTER}, {"::placeholder", PSEUDO_PLACEHOLDER},
                 {"li::marker", PSEUDO_MARKER}, {"::selection", PSEUDO_SELECTION}, {"p", PSEUDO_NONE}};
    for (const Case& c : cases) {
        Selector* s = parse(c.text);
        ASSERT_NE(s, nullptr) << c.text;
        EXPECT_EQ(s->pseudo_element, c.pseudo) << c.text;
    }
    EXPECT_EQ(sheet.has_pseudo_elements, 1);
    EXPECT_EQ(sheet.has_selection, 1);
    EXPECT_EQ(sheet.has_structural, 0);
    EXPECT_EQ(sheet.has_has, 0);
    parse(":empty");
    parse("a:has(b)");
    EXPECT_EQ(sheet.has_structural, 1);
    EXPECT_EQ(sheet.has_has, 1);
    for (int i = 0; i < 8; ++i) parse("[data-k" + std::to_string(i % 8) + "][DATA-K0][data-][title]");
    EXPECT_EQ(sheet.data_attribute_count, 8);
    EXPECT_STREQ(atom_str(&doc->atoms, sheet.data_attributes[0]), "data-k0");
    parse("[data-other]");
    EXPECT_EQ(sheet.data_attribute_count, DATA_ATTRIBUTES_OVERFLOW);
}

// Every answered case of the shared An+B tests that holds no comment.
TEST_F(SelectorTest, AnPlusBCasesOfTheSharedSuite) {
    std::ifstream in("/usr/share/python-tinycss2-common/css-parsing-tests/An+B.json");
    ASSERT_TRUE(in) << "install python3-tinycss2 (scripts/install-deps.sh)";
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    // The file is a flat JSON array of alternating inputs and answers.
    size_t at = text.find('[');
    int cases = 0;
    auto skip = [&]() { while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == ',')) ++at; };
    ++at;
    for (;;) {
        skip();
        if (at >= text.size() || text[at] == ']') break;
        ASSERT_EQ(text[at], '"');
        std::string input;
        for (++at; text[at] != '"'; ++at) {
            if (text[at] == '\\') {
                char e = text[++at];
                input += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'f' ? '\f' : e == 'r' ? '\r' : e;
            } else {
                input += text[at];
            }
        }
        ++at;
        skip();
        bool answered = text[at] == '[';
        int a = 0, b = 0;
        if (answered) {
            ASSERT_EQ(std::sscanf(text.c_str() + at, "[%d, %d]", &a, &b), 2) << input;
            at = text.find(']', at) + 1;
        } else {
            at += 4;  // null
        }
        if (!answered || input.find("/*") != std::string::npos) continue;
        int16_t na = 99, nb = 99;
        EXPECT_TRUE(css_parse_nth(input.data(), input.size(), &na, &nb)) << "'" << input << "'";
        EXPECT_EQ(na, a) << "'" << input << "'";
        EXPECT_EQ(nb, b) << "'" << input << "'";
        ++cases;
    }
    EXPECT_GT(cases, 40);
}

TEST_F(SelectorTest, NthFormulasSaturate) {
    int16_t a = 0, b = 0;
    ASSERT_TRUE(css_parse_nth("99999999999", 11, &a, &b));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 32767);
    ASSERT_TRUE(css_parse_nth("-99999999999n-99999999999", 25, &a, &b));
    EXPECT_EQ(a, -32768);
    EXPECT_EQ(b, -32768);
    ASSERT_TRUE(css_parse_nth("-n+3", 4, &a, &b));
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, 3);
}

TEST_F(SelectorTest, NthMatching) {
    load("<ul id=u><li id=a></li><li id=b></li><p id=x></p><li id=c></li><li id=d></li><li id=e></li></ul>");
    struct Case {
        const char* selector;
        const char* ids;
    } cases[] = {
        {"li:nth-child(2n+1)", "a d"},
        {"ul > :nth-child(-n+3)", "a b x"},
        {"li:nth-child(0n+2)", "b"},
        {"li:nth-child(2)", "b"},
        {"li:nth-child(n)", "a b c d e"},
        {"li:nth-child(ODD)", "a d"},
        {"li:nth-of-type(odd)", "a c e"},
        {"li:nth-last-child(2)", "d"},
        {"li:nth-last-of-type(n+4)", "a b"},
        {"li:nth-child(99999999999)", ""},
        {"li:first-of-type, p:only-of-type", "a x"},
        {"li:last-child", "e"},
    };
    for (const Case& c : cases) EXPECT_EQ(ids(c.selector), c.ids) << c.selector;
}

TEST_F(SelectorTest, AttributesEmptyAndHas) {
    load("<div id=d1 lang=en><span id=s1 lang=en-US class='a b c'></span></div>"
         "<div id=d2 lang=english><input id=i1 type=checkbox title=''><p id=e1> </p><p id=e2></p></div>"
         "<section id=h1><img id=m1></section><section id=h2><b id=b2><img id=m2></b></section>");
    struct Case {
        const char* selector;
        const char* ids;
    } cases[] = {
        {"[lang|=en]", "d1 s1"},
        {"[class~=b]", "s1"},
        {"[class~=\"\"]", ""},
        {"[lang^=\"\"]", ""},
        {"[lang$=\"\"], [lang*=\"\"]", ""},
        {"[title]", "i1"},
        {"[title=\"\"]", "i1"},
        {"[type=CHECKBOX i]", "i1"},
        {"[type=CHECKBOX]", ""},
        {"[lang^=en]", "d1 s1 d2"},
        {"[lang$=sh]", "d2"},
        {"[lang*=-u]", ""},
        {"[lang*=-U]", "s1"},
        {"p:empty", "e2"},
        {"section:has(> img)", "h1"},
        {"section:has(img)", "h1 h2"},
        {"div:has(+ div)", "d1"},
        {"img:not(#m1)", "m2"},
        {":is(section, b) > img", "m1 m2"},
        {":root", "-"},
        {"html:root > body > section:last-child img", "m2"},
    };
    for (const Case& c : cases) EXPECT_EQ(ids(c.selector), c.ids) << c.selector;
}

TEST_F(SelectorTest, QuerySelectorArgumentsAndErrors) {
    load("<p id=a></p><p id=b></p>");
    UiNode* one[1] = {nullptr};
    EXPECT_EQ(query_selector_all(doc, "p", 1, one, 1), 2u);  // the full count, one stored
    EXPECT_STREQ(atom_str(&doc->atoms, one[0]->id), "a");
    set_last_error("none");
    EXPECT_EQ(query_selector_all(doc, "p", 1, nullptr, 1), 0u);
    EXPECT_STREQ(last_error(), "query_selector_all: bad argument");
    EXPECT_EQ(query_selector_all(nullptr, "p", 1, nullptr, 0), 0u);
    EXPECT_EQ(query_selector_all(doc, "p", 0, nullptr, 0), 0u);
    EXPECT_EQ(query_selector_all(doc, "p:bogus", 7, nullptr, 0), 0u);
    EXPECT_STREQ(last_error(), "query_selector: invalid selector 'p:bogus'");
    uint16_t count = 0;
    Selector* list = query_selector(doc, "p, a", 4, &count);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, 2);
}

// One page read by our parser and by lxml; the stateless selectors agree with cssselect.
TEST_F(SelectorTest, MatchesAgreeWithCssselect) {
    const std::string page =
        "<!DOCTYPE html><html id=root><head id=hd><title id=t>x</title></head><body id=bd>"
        "<div id=main class='box wide' data-kind=card lang=en-GB>"
        "<h1 id=h class=title>Title</h1><p id=p1 class=lead>one <b id=b1>bold</b></p>"
        "<p id=p2></p><p id=p3> </p><ul id=list><li id=l1 class=item>a</li><li id=l2 class='item sel'>b</li>"
        "<li id=l3 class=item>c</li><li id=l4>d</li><li id=l5 class=item>e</li></ul>"
        "<section id=s1><img id=i1 alt=''><span id=sp1 title='hello world'>t</span></section>"
        "<section id=s2><div id=inner><img id=i2 src=a.png></div></section></div>"
        "<form id=f><input id=in1 type=text name=user><input id=in2 type=checkbox>"
        "<label id=lb for=in1>L</label><a id=ln href='https://example.org/x.pdf' hreflang=en-US>x</a></form>"
        "<footer id=ft><span id=e1></span><em id=e2></em><span id=e3></span></footer></body></html>";
    const std::vector<std::string> selectors = {
        "p", "*", ".item", "#main", "li.item.sel", "div p", "div > p", "h1 + p", "h1 ~ p", "ul > li + li",
        "section img", "[data-kind]", "[data-kind=card]", "[lang|=en]", "[title~=world]", "[href^=https]",
        "[href$='.pdf']", "[href*=example]", "[alt]", "[alt='']", "[type=checkbox]", "li:first-child",
        "li:last-child", "li:only-child", "b:only-child", "span:first-of-type", "span:last-of-type",
        "em:only-of-type", "p:empty", ":empty", ":root", "li:nth-child(2n+1)", "li:nth-child(even)",
        "li:nth-child(-n+2)", "li:nth-last-child(2)", "span:nth-of-type(2)", "span:nth-last-of-type(1)",
        "li:not(.item)", "p:not(:empty)", ":is(h1, ul) > *", ":where(section) img", "section:has(> img)",
        "section:has(img)", "div:has(+ form)", "body > div#main > ul#list > li:nth-child(3)",
        "footer :nth-child(odd)", "form > :not(input)", "li:nth-child(3n)", "li:nth-child(n+4)",
        "ul li:nth-last-of-type(odd)", "section > *:first-child",
    };
    std::vector<std::string> records = {page};
    records.insert(records.end(), selectors.begin(), selectors.end());
    std::string reference = test::run_reference("css_select.py", test::frame_records(records));
    load(page);
    std::istringstream lines(reference);
    for (const std::string& selector : selectors) {
        std::string expected;
        ASSERT_TRUE(std::getline(lines, expected)) << selector;
        EXPECT_EQ(ids(selector), expected) << selector;
    }
}

}  // namespace
}  // namespace varnikui
