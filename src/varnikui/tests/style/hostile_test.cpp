// The committed hostile pages and sheets (tests/data/hostile) each give the
// styles the engine gives the same page without the pathological part, or
// the documented limit outcome; beside them, checks that the bounded forms
// keep the results of ordinary input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/alloc.hpp"
#include "css/colors.hpp"
#include "css/selectors.hpp"
#include "css/sheets.hpp"
#include "css/tokenizer.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "html/parser.hpp"
#include "style/computed_style.hpp"
#include "style/update.hpp"
#include "support/computed_values.hpp"
#include "varnikui/varnikui.hpp"

namespace varnikui::test {
namespace {

std::string hostile_style_input(const std::string& name) {
    std::ifstream in(std::string(QUILLMERE_TEST_DATA) + "/hostile/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A .bin input: the sheet, one NUL, the page.
void hostile_split_bin(const std::string& bytes, std::string* css, std::string* html) {
    size_t nul = bytes.find('\0');
    ASSERT_NE(nul, std::string::npos);
    *css = bytes.substr(0, nul);
    *html = bytes.substr(nul + 1);
}

// Every page of a test is destroyed by its end, and the engine's live
// allocations are back to where they were.
struct HostileInput : ::testing::Test {
    void SetUp() override { live = alloc_live_count(); }
    void TearDown() override { EXPECT_EQ(alloc_live_count(), live); }
    int64_t live = 0;
};

// One styled document.
struct HostilePage {
    HostilePage(const std::string& html, const std::string& css) {
        doc = document_create();
        EXPECT_NE(doc, nullptr);
        doc->viewport_width = 800;
        doc->viewport_height = 600;
        EXPECT_EQ(html_parse(doc, html.data(), html.size()), UI_OK);
        css_status = document_load_css(doc, css.data(), css.size());
        document_update_styles(doc);
    }
    ~HostilePage() { document_destroy(doc); }
    // Tag and a few computed values of every element, in document order.
    std::string styles() const {
        std::string out;
        walk(doc->root, 0, &out);
        return out;
    }
    static void walk(const UiNode* n, int depth, std::string* out) {
        for (; n; n = n->next_sibling) {
            if (n->kind != NODE_ELEMENT || n->pseudo_kind) continue;
            *out += std::to_string(depth) + " " + atom_str(&n->document->atoms, n->tag);
            if (n->style)
                for (const char* p : {"color", "width", "margin-top", "margin-left", "display"})
                    *out += std::string(" ") + p + "=" + computed_value(*n->style, p);
            *out += "\n";
            walk(n->first_child, depth + 1, out);
        }
    }
    UiNode* first(const char* selector) {
        UiNode* found = nullptr;
        query_selector_all(doc, selector, std::strlen(selector), &found, 1);
        return found;
    }
    UiDocument* doc = nullptr;
    UiStatus css_status = UI_OK;
};

// ---- Selector matching

TEST_F(HostileInput, BacktrackingSelectorsStyleAsWithoutTheRule) {
    // None of them can match: each page styles as if the rule were absent.
    for (const char* name : {"descendant_backtrack.bin", "sibling_backtrack.bin", "has_nested.bin", "has_sibling.bin"}) {
        SCOPED_TRACE(name);
        std::string css, html;
        hostile_split_bin(hostile_style_input(name), &css, &html);
        HostilePage hostile(html, css);
        HostilePage plain(html, "");
        EXPECT_EQ(hostile.css_status, UI_OK);
        EXPECT_EQ(hostile.styles(), plain.styles());
        EXPECT_EQ(query_selector_all(hostile.doc, css.data(), css.find('{'), nullptr, 0), 0u);
    }
}

TEST_F(HostileInput, BacktrackingSelectorsStillMatchWhereTheyShould) {
    // The same shapes with the missing piece put in: the elements that can
    // match do, the others do not.
    struct Case {
        const char* css;
        const char* html;
        uint32_t red;  // elements styled red
    } cases[] = {
        // p then six divs: divs at depth >= 6 below p match.
        {"p div div div div div div{background-color:red}",
         "<p><div><div><div><div><div><div><div></div></div></div></div></div></div></div></p>", 2},
        {"p~i~i~i~i~i{background-color:red}", "<div><p></p><i></i><i></i><i></i><i></i><i></i><i></i><i></i></div>", 3},
        {"p~i~i{background-color:red}", "<div><i></i><p></p><i></i><b></b><i></i><i></i></div>", 2},
        {"div:has(div:has(p)){background-color:red}", "<div><div><div><p></p></div></div></div>", 2},
        {"i:has(~ b){background-color:red}", "<i></i><i></i><b></b><i></i>", 2},
        {"i:has(~ b){background-color:red}", "<div><i></i><b></b></div><i></i><i></i>", 1},
        {"a:has(b) c:has(+ d) ~ e{background-color:red}", "<a><b></b><c></c><d></d><e></e><e></e></a><e></e>", 2},
        {"div > div div > span{background-color:red}", "<div><div><p><div><span></span></div></p></div></div>", 1},
        {"div > div div > span{background-color:red}", "<div><p><div><span></span></div></p></div>", 0},
        {"a ~ b > c d{background-color:red}", "<a></a><b><c><x><d></d></x></c></b><b><d></d></b>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.css);
        SCOPED_TRACE(c.html);
        HostilePage page(c.html, c.css);
        uint32_t red = 0;
        std::vector<UiNode*> all(400);
        uint32_t n = query_selector_all(page.doc, "*", 1, all.data(), 400);
        for (uint32_t i = 0; i < n; ++i) red += all[i]->style && all[i]->style->background_color == 0xFFFF0000;
        EXPECT_EQ(red, c.red);
        std::string selector(c.css, std::strchr(c.css, '{') - c.css);
        EXPECT_EQ(query_selector_all(page.doc, selector.data(), selector.size(), nullptr, 0), c.red);
    }
}

TEST_F(HostileInput, HasResultsDoNotOutliveTheirPass) {
    // A pass keeps :has() answers; the next pass, after the tree changed,
    // must not see them.
    HostilePage page("<div><i></i><i></i></div><p><span></span></p>",
                     "i:has(~ b){background-color:red}p:has(b){background-color:red}");
    auto red = [&](const char* selector) {
        UiNode* n = page.first(selector);
        return n && n->style && n->style->background_color == 0xFFFF0000;
    };
    EXPECT_FALSE(red("i"));
    EXPECT_FALSE(red("p"));
    UiNode* div = page.first("div");
    UiNode* span = page.first("span");
    ASSERT_EQ(append_child(div, node_new_element(page.doc, "b", 1)), UI_OK);
    ASSERT_EQ(append_child(span, node_new_element(page.doc, "b", 1)), UI_OK);
    node_invalidate(page.doc->root, UI_DIRTY_RESTYLE);
    page.doc->document_node->dirty |= UI_DIRTY_RESTYLE;
    document_update_styles(page.doc);
    EXPECT_TRUE(red("i"));
    EXPECT_TRUE(red("p"));
    EXPECT_EQ(query_selector_all(page.doc, "i:has(~ b)", 10, nullptr, 0), 2u);
    EXPECT_EQ(query_selector_all(page.doc, "p:has(b)", 8, nullptr, 0), 1u);
}

// Plain backtracking over every candidate, as matching is defined.
bool hostile_naive_match(const Selector* s, uint32_t index, const UiNode* e) {
    auto element = [](const UiNode* n) { return n && n->kind == NODE_ELEMENT && !n->pseudo_kind; };
    auto previous = [&](const UiNode* n) {
        for (n = n->prev_sibling; n; n = n->prev_sibling)
            if (element(n)) return n;
        return static_cast<const UiNode*>(nullptr);
    };
    if (!compound_matches(&s->compounds[index], e)) return false;
    if (index + 1 >= s->compound_count) return true;
    switch (s->compounds[index].combinator) {
        case COMBINATOR_CHILD:
            return element(e->parent) && hostile_naive_match(s, index + 1, e->parent);
        case COMBINATOR_NEXT_SIBLING:
            return previous(e) && hostile_naive_match(s, index + 1, previous(e));
        case COMBINATOR_SUBSEQUENT_SIBLING:
            for (const UiNode* p = previous(e); p; p = previous(p))
                if (hostile_naive_match(s, index + 1, p)) return true;
            return false;
        default:
            for (const UiNode* a = e->parent; element(a); a = a->parent)
                if (hostile_naive_match(s, index + 1, a)) return true;
            return false;
    }
}

void hostile_random_children(std::mt19937* random, int depth, int* budget, std::string* html) {
    const char* tags[] = {"a", "b", "c"};
    while (*budget > 0 && (*random)() % 4 != 0) {
        --*budget;
        const char* tag = tags[(*random)() % 3];
        *html += std::string("<") + tag + ((*random)() % 3 == 0 ? " class=k>" : ">");
        if (depth < 6) hostile_random_children(random, depth + 1, budget, html);
        *html += std::string("</") + tag + ">";
    }
}

TEST_F(HostileInput, CutMatcherAgreesWithFullBacktracking) {
    std::mt19937 random(103);
    const char* compounds[] = {"a", "b", "c", "*", ".k", "a.k", "c:first-child", "b:has(> a)"};
    const char* combinators[] = {" ", " > ", " + ", " ~ "};
    for (int round = 0; round < 40; ++round) {
        std::string html;
        int budget = 60;
        while (budget > 0) hostile_random_children(&random, 0, &budget, &html);
        HostilePage page(html, "");
        std::vector<UiNode*> all(100);
        uint32_t n = query_selector_all(page.doc, "*", 1, all.data(), 100);
        ASSERT_LE(n, 100u);
        StyleSheet sheet;
        style_sheet_init(&sheet, &page.doc->atoms);
        for (int k = 0; k < 40; ++k) {
            std::string text = compounds[random() % 8];
            for (int parts = 1 + random() % 5; parts > 0; --parts)
                text += std::string(combinators[random() % 4]) + compounds[random() % 8];
            uint16_t count = 0;
            Selector* s = selector_list_parse(&sheet, text.data(), text.size(), &count);
            ASSERT_NE(s, nullptr) << text;
            uint32_t matched = 0;
            for (uint32_t i = 0; i < n; ++i) {
                bool want = hostile_naive_match(s, 0, all[i]);
                ASSERT_EQ(selector_matches(s, all[i]), want) << text << "\n" << html << "\nelement " << i;
                matched += want;
            }
            EXPECT_EQ(query_selector_all(page.doc, text.data(), text.size(), nullptr, 0), matched) << text;
        }
        style_sheet_free(&sheet);
    }
}

// The position an nth selector counts, by walking the siblings.
int32_t hostile_counted_position(const UiNode* e, bool from_end, bool of_type) {
    int32_t index = 1;
    for (const UiNode* s = from_end ? e->next_sibling : e->prev_sibling; s;
         s = from_end ? s->next_sibling : s->prev_sibling)
        if (s->kind == NODE_ELEMENT && !s->pseudo_kind && (!of_type || s->tag == e->tag)) ++index;
    return index;
}

// A style pass takes sibling positions from the sibling asked before; what
// it gives matches counting, in random trees, after inserts and removals
// between passes and with children styled between their parent's siblings.
TEST_F(HostileInput, NthPositionsAgreeWithCountingAcrossPasses) {
    struct Rule {
        const char* selector;
        const char* property;
        bool from_end;
        bool of_type;
        int a;
        int b;
    };
    const Rule rules[] = {
        {":nth-child(3n+1)", "margin-top", false, false, 3, 1},
        {":nth-last-child(2n)", "margin-left", true, false, 2, 0},
        {":nth-of-type(4n+2)", "width", false, true, 4, 2},
        {":nth-last-of-type(odd)", "height", true, true, 2, 1},
        {":nth-child(-n+3)", "padding-top", false, false, -1, 3},
        {":nth-last-child(5)", "padding-left", true, false, 0, 5},
    };
    std::string css;
    for (const Rule& r : rules) css += std::string(r.selector) + "{" + r.property + ":7px}";
    auto check = [&](HostilePage& page) {
        std::vector<UiNode*> all(4000);
        const uint32_t n = query_selector_all(page.doc, "body *", 6, all.data(), 4000);
        ASSERT_GT(n, 50u);
        for (uint32_t i = 0; i < n; ++i) {
            const UiNode* e = all[i];
            for (const Rule& r : rules) {
                const int32_t d = hostile_counted_position(e, r.from_end, r.of_type) - r.b;
                const bool match = r.a == 0 ? d == 0 : d % r.a == 0 && d / r.a >= 0;
                const bool size = std::strcmp(r.property, "width") == 0 || std::strcmp(r.property, "height") == 0;
                ASSERT_EQ(computed_value(*e->style, r.property), match ? "7px" : size ? "auto" : "0px")
                    << i << " " << r.selector;
            }
        }
    };
    std::mt19937 random(211);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::string html = "<body><div id=r>";
        const char* tags[] = {"a", "b", "i"};
        for (int i = 0; i < 300; ++i) {
            const char* tag = tags[random() % 3];
            html += std::string("<") + tag + ">";
            if (random() % 4 == 0)
                for (int j = 0; j < 5; ++j) html += j % 2 ? "<b>x</b>" : "<i>y</i> ";
            html += std::string("</") + tag + ">";
            if (random() % 5 == 0) html += " text ";
        }
        HostilePage page(html + "</div></body>", css);
        check(page);

        // Removals and inserts anywhere, then a class on the root that
        // restyles everything.
        UiNode* root = page.first("#r");
        for (int k = 0; k < 20; ++k) {
            std::vector<UiNode*> children;
            for (UiNode* c = first_child(root); c; c = next_sibling(c))
                if (c->kind == NODE_ELEMENT) children.push_back(c);
            UiNode* victim = children[random() % children.size()];
            node_remove(victim);
            UiNode* added = create_element(page.doc, tags[random() % 3], 1);
            ASSERT_NE(added, nullptr);
            UiNode* reference = children[random() % children.size()];
            ASSERT_EQ(insert(root, added, reference == victim ? nullptr : reference), UI_OK);
            if (k % 5 == 4) {
                document_update_styles(page.doc);
                check(page);
            }
        }
        // The last child, asked last in the pass before, moves up.
        UiNode* last = nullptr;
        for (UiNode* c = first_child(root); c; c = next_sibling(c))
            if (c->kind == NODE_ELEMENT) last = c;
        UiNode* before_last = last->prev_sibling;
        while (before_last->kind != NODE_ELEMENT) before_last = before_last->prev_sibling;
        node_remove(before_last);
        document_update_styles(page.doc);
        check(page);

        ASSERT_EQ(class_add(page.doc->root, "changed", 7), UI_OK);
        document_update_styles(page.doc);
        check(page);
    }
}

// ---- @supports

TEST_F(HostileInput, DeepSupportsConditionsAreFalse) {
    for (const char* name : {"supports_not.css", "supports_parens.css"}) {
        SCOPED_TRACE(name);
        std::string css = hostile_style_input(name) + "\nb{color:blue}";
        HostilePage page("<a>x</a><b>y</b>", css);
        EXPECT_EQ(page.css_status, UI_OK);
        ASSERT_EQ(page.doc->author_sheet->rule_count, 1u);  // only the rule after the block
        HostilePage plain("<a>x</a><b>y</b>", "b{color:blue}");
        EXPECT_EQ(page.styles(), plain.styles());
    }
    // Up to 32 levels of parentheses and "not" evaluate as written.
    struct Case {
        int nots, parens;
        uint32_t rules;
    } cases[] = {{30, 1, 1}, {31, 1, 0}, {32, 1, 0}, {0, 32, 1}, {0, 33, 0}, {2, 30, 1}, {2, 31, 0}};
    for (const Case& c : cases) {
        std::string condition;
        for (int i = 0; i < c.nots; ++i) condition += "not ";
        condition += std::string(c.parens, '(') + "color:red" + std::string(c.parens, ')');
        std::string css = "@supports " + condition + "{a{color:red}}";
        HostilePage page("<a>x</a>", css);
        EXPECT_EQ(page.css_status, UI_OK);
        EXPECT_EQ(page.doc->author_sheet->rule_count, c.rules) << condition;
    }
}

// ---- var() and custom properties

TEST_F(HostileInput, VarExpansionOverTheLimitDropsTheDeclaration) {
    std::string css, html;
    hostile_split_bin(hostile_style_input("var_expansion.bin"), &css, &html);
    std::string plain_css = css.substr(0, css.find("div{width"));
    ASSERT_LT(plain_css.size(), css.size());
    HostilePage hostile(html, css);
    HostilePage plain(html, plain_css);
    EXPECT_EQ(hostile.styles(), plain.styles());
    EXPECT_EQ(computed_value(*hostile.first("div")->style, "width"), "auto");

    std::string sheet_alone = hostile_style_input("var_expansion.css");
    HostilePage from_css("<div>x</div>", sheet_alone);
    EXPECT_EQ(computed_value(*from_css.first("div")->style, "width"), "auto");
}

TEST_F(HostileInput, SubstitutionKeepsOrdinaryResults) {
    std::string big = "10px /*" + std::string(40000, 'x') + "*/";
    std::string chain = ":root{--p0:3px";
    for (int i = 1; i <= 8; ++i) chain += ";--p" + std::to_string(i) + ":var(--p" + std::to_string(i - 1) + ")";
    chain += ";--big:" + big + ";--two:var(--a) var(--a);--a:1px;--four:var(--two) var(--two)}";
    struct Case {
        const char* declarations;
        const char* property;
        const char* expected;
    } cases[] = {
        {"margin:var(--four)", "margin-left", "1px"},
        {"margin:var(--two) 7px", "margin-bottom", "7px"},
        {"width:var(--p7)", "width", "3px"},  // nine levels: the limit
        {"width:var(--p8)", "width", "auto"},  // ten
        // The same property first resolved shallow, then needed deeper.
        {"margin-left:var(--p0);width:var(--p8)", "width", "auto"},
        {"margin-left:var(--p0);width:var(--p8)", "margin-left", "3px"},
        {"margin-left:var(--p8);width:var(--p7)", "width", "3px"},
        {"width:var(--p7);margin-left:var(--p7)", "margin-left", "3px"},
        {"width:var(--big)", "width", "10px"},  // 40,010 bytes: within the limit
        {"margin:var(--big) var(--big)", "margin-left", "0px"},  // 80,021: over it
        {"margin:var(--big) var(--big);width:var(--big)", "width", "10px"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declarations);
        HostilePage page("<div>x</div>", chain + " div{" + c.declarations + "}");
        EXPECT_EQ(computed_value(*page.first("div")->style, c.property), c.expected);
    }
}

// ---- Limits are not memory exhaustion

TEST_F(HostileInput, LongRawValueIsDroppedNotOutOfMemory) {
    std::string css = hostile_style_input("long_var.css");
    const char* html = "<div><p>x</p></div>";
    HostilePage page(html, css);
    EXPECT_EQ(page.css_status, UI_OK);
    EXPECT_EQ(page.doc->author_sheet->rule_count, 3u);
    // As if the over-long custom property were not there.
    size_t start = css.find("--m:"), end = css.find('}', start);
    HostilePage plain(html, css.substr(0, start) + css.substr(end));
    EXPECT_EQ(page.styles(), plain.styles());
    EXPECT_EQ(computed_value(*page.first("p")->style, "color"), "rgb(255, 0, 0)");

    // A shorthand holding var() whose text is over the limit: dropped alone.
    std::string over = "div{color:red;margin:var(--x, 1px) /*" + std::string(70000, 'z') + "*/}p{color:blue}";
    HostilePage shorthand(html, over);
    EXPECT_EQ(shorthand.css_status, UI_OK);
    EXPECT_EQ(shorthand.doc->author_sheet->rule_count, 2u);
    EXPECT_EQ(computed_value(*shorthand.first("div")->style, "color"), "rgb(255, 0, 0)");
    EXPECT_EQ(computed_value(*shorthand.first("div")->style, "margin-left"), "0px");
    EXPECT_EQ(computed_value(*shorthand.first("p")->style, "color"), "rgb(0, 0, 255)");

    // The other declarations of an inline style stay.
    std::string inline_page = "<div style=\"--m:" + std::string(70000, 'y') + ";color:red;margin-left:var(--m, 4px);"
                              "margin:var(--m) /*" + std::string(70000, 'y') + "*/\">x</div>";
    HostilePage styled(inline_page, "");
    EXPECT_EQ(computed_value(*styled.first("div")->style, "color"), "rgb(255, 0, 0)");
    EXPECT_EQ(computed_value(*styled.first("div")->style, "margin-left"), "4px");
}

TEST_F(HostileInput, DeclarationsOverTheBlockLimitAreDropped) {
    std::string block;
    for (uint32_t i = 0; i < MAX_DECLARATIONS; ++i) block += "margin-left:1px;";
    std::string css = "div{" + block + "color:red}p{color:blue}";
    HostilePage page("<div>x</div><p>y</p>", css);
    EXPECT_EQ(page.css_status, UI_OK);
    ASSERT_EQ(page.doc->author_sheet->rule_count, 2u);
    EXPECT_EQ(page.doc->author_sheet->rules[0].declaration_count, MAX_DECLARATIONS);
    EXPECT_EQ(computed_value(*page.first("div")->style, "margin-left"), "1px");
    EXPECT_NE(computed_value(*page.first("div")->style, "color"), "rgb(255, 0, 0)");  // the 32,769th
    EXPECT_EQ(computed_value(*page.first("p")->style, "color"), "rgb(0, 0, 255)");

    HostilePage inline_style("<div style=\"" + block + "color:red\">x</div>", "");
    EXPECT_EQ(computed_value(*inline_style.first("div")->style, "margin-left"), "1px");
}

// ---- Attributes

TEST_F(HostileInput, ManyAttributesAreAllKept) {
    std::string html = hostile_style_input("many_attributes.html");
    HostilePage page(html, "");
    UiNode* div = page.first("div");
    ASSERT_NE(div, nullptr);
    size_t count = 0;
    for (const UiAttribute* a = div->attributes; a; a = a->next) ++count;
    EXPECT_EQ(count, 100000u);
    for (int i : {0, 1, 7, 8, 9, 4242, 50000, 99999}) {
        std::string name = "a" + std::to_string(i);
        size_t length = 0;
        const char* value = get_attribute(div, name.data(), name.size(), &length);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(std::string(value, length), "x");
    }
    EXPECT_EQ(get_attribute(div, "a100000", 7, nullptr), nullptr);
    HostilePage matched(html, "[a77777=x]{color:red}");
    EXPECT_EQ(computed_value(*matched.first("div")->style, "color"), "rgb(255, 0, 0)");
}

TEST_F(HostileInput, AttributeIndexFollowsStoresAndRemovals) {
    // Random stores and removals over 40 names against a map, so that the
    // index is built, grown and thinned.
    HostilePage page("<div>x</div>", "");
    UiNode* div = page.first("div");
    std::map<std::string, std::string> model;
    std::mt19937 random(8);
    for (int step = 0; step < 4000; ++step) {
        std::string name = "n" + std::to_string(random() % 40);
        if (random() % 3 == 0) {
            ASSERT_EQ(remove_attribute(div, name.data(), name.size()), UI_OK);
            model.erase(name);
        } else {
            std::string value = std::to_string(step);
            ASSERT_EQ(node_store_attribute(div, name.data(), name.size(), value.data(), value.size()), UI_OK);
            model[name] = value;
        }
        if (step % 97 == 0 || step == 3999) {
            size_t listed = 0;
            for (const UiAttribute* a = div->attributes; a; a = a->next) ++listed;
            ASSERT_EQ(listed, model.size());
            for (int k = 0; k < 40; ++k) {
                std::string probe = "n" + std::to_string(k);
                size_t length = 0;
                const char* value = get_attribute(div, probe.data(), probe.size(), &length);
                auto it = model.find(probe);
                if (it == model.end()) {
                    ASSERT_EQ(value, nullptr) << probe;
                } else {
                    ASSERT_NE(value, nullptr) << probe;
                    ASSERT_EQ(std::string(value, length), it->second);
                }
            }
        }
    }
}

// ---- Colours

TEST_F(HostileInput, HugeHueIsReducedInFloatingPoint) {
    struct Case {
        const char* text;
        double hue;  // the angle it stands for
    } cases[] = {
        {"hsl(3e38, 100%, 50%)", std::fmod(static_cast<double>(3e38f), 360.0)},
        {"hsl(-3e38deg 100% 50%)", 360.0 - std::fmod(static_cast<double>(3e38f), 360.0)},
        {"hsl(1e30, 100%, 50%)", std::fmod(static_cast<double>(1e30f), 360.0)},
        {"hsl(480, 100%, 50%)", 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CssTokenList tokens;
        ASSERT_TRUE(css_tokenize_value(c.text, std::strlen(c.text), &tokens));
        size_t position = 0;
        CssColor color = 0;
        ASSERT_TRUE(css_parse_color(&tokens, &position, &color));
        char reduced[64];
        std::snprintf(reduced, sizeof reduced, "hsl(%.6f, 100%%, 50%%)", c.hue);
        CssTokenList plain;
        ASSERT_TRUE(css_tokenize_value(reduced, std::strlen(reduced), &plain));
        position = 0;
        CssColor expected = 0;
        ASSERT_TRUE(css_parse_color(&plain, &position, &expected));
        for (int shift : {0, 8, 16, 24})
            EXPECT_NEAR(static_cast<int>(color >> shift & 0xFF), static_cast<int>(expected >> shift & 0xFF), 1) << reduced;
    }
}

}  // namespace
}  // namespace varnikui::test
