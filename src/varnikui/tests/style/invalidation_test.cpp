// Partial restyles after a change agree with a full restyle of the same
// document: sibling combinators, :has(), :nth-child, :empty and
// :focus-within reach beyond the changed element.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/input.hpp"
#include "style/computed_style.hpp"
#include "support/computed_values.hpp"
#include "support/update_fixture.hpp"
#include "varnikui/varnikui.hpp"

namespace varnikui::test {
namespace {

// Runs small pages through one change each and checks what a style update does with the siblings
// around the changed element. The first test dumps the styles after a partial update, then marks
// the document node, updates again and requires the same text. The second stops before any update
// and reads the restyle marks that the change itself left on the later siblings. Both are driven
// by tables, and each case rebuilds the fixture, so ids, hover and focus belong to that case's
// document alone.
struct SiblingRestyleTest : StyleUpdateTest {
    // A missing id is recorded as a failure that does not stop the test, and null is still
    // returned, so ids used in the case tables must occur in that case's html.
    UiNode* el(const char* id) {
        UiNode* n = by_id(id);
        EXPECT_NE(n, nullptr) << id;
        return n;
    }
    // The element is not in the tree until the caller inserts it. A null cls leaves the class
    // attribute off, which gives a plain element that can separate two neighbours.
    UiNode* make(const char* tag, const char* cls) {
        UiNode* n = create_element(doc, tag, std::strlen(tag));
        if (cls) class_add(n, cls, std::strlen(cls));
        return n;
    }
    // Every element's tag, id and the values the sheets set, in document order.
    std::string styles() {
        std::string out;
        for (UiNode* n = doc->root; n; n = next(n)) {
            // Text, comments and pseudo nodes are left out, so each line of the dump stands for
            // one element of the page.
            if (n->kind != NODE_ELEMENT || n->pseudo_kind) continue;
            size_t length = 0;
            const char* id = get_attribute(n, "id", 2, &length);
            // An element without an id prints a bare #, so an li that a case inserts appears as
            // "li# " and is told apart by its position.
            out += std::string(atom_str(&doc->atoms, n->tag)) + "#" + (id ? std::string(id, length) : "") + " ";
            // An element left without a style gets a marker line, so a partial update that skipped
            // it differs from the full one instead of reading through null.
            if (!n->style) {
                out += "<unstyled>\n";
                continue;
            }
            // Just these three values are compared. A case whose sheet sets some other property
            // would look unchanged here and fail the before/full check.
            for (const char* p : {"color", "background-color", "display"}) out += computed_value(*n->style, p) + " ";
            out += "\n";
        }
        return out;
    }
};

void add_class(UiNode* n, const char* c) { class_add(n, c, std::strlen(c)); }
void drop_class(UiNode* n, const char* c) { class_remove(n, c, std::strlen(c)); }
// An empty value still makes the attribute present, with length 0; the disabled case relies on
// that.
void set_attr(UiNode* n, const char* name, const char* value) {
    set_attribute(n, name, std::strlen(name), value, std::strlen(value));
}

TEST_F(SiblingRestyleTest, PartialRestylesMatchAFullRestyle) {
    // With .sib + .after, b starts red because a has sib. Dropping sib from a clears b, while
    // adding sib to b turns c red and leaves b as it was.
    const std::string three = "<div id=a class=sib></div><div id=b class=after></div><div id=c class=after></div>";
    // The text and the comment between the paragraphs must not count as neighbours, since + and ~
    // look at elements only. When p1 gains x, .x ~ p matches p2, p3 and p4, but .x ~ p + p matches
    // just p3 and p4, because the p before p2 is p1, which does not follow an .x.
    const std::string row = "<p id=p1>1</p> text <p id=p2>2</p><!-- c --><p id=p3>3</p><p id=p4>4</p>";
    struct Case {
        const char* name;
        std::string css;
        std::string html;
        std::function<void(SiblingRestyleTest&)> change;
        // Needed where the change leaves a state, such as focus moving away, which has to be
        // entered first. Cases that omit it hold an empty function, so it is tested before the
        // call.
        std::function<void(SiblingRestyleTest&)> prepare = nullptr;  // before the first look
    } cases[] = {
        // Class and attribute changes on the left of + and ~.
        {"class removed before +", ".sib + .after { color: red }", three, [](auto& t) { drop_class(t.el("a"), "sib"); }},
        {"class added before +", ".sib + .after { color: red }", three, [](auto& t) { add_class(t.el("b"), "sib"); }},
        {"class attribute rewritten before +", ".sib + .after { color: red }", three,
         [](auto& t) { set_attr(t.el("a"), "class", "other"); }},
        {"class added before ~", ".x ~ p { color: green } .x ~ p + p { background-color: blue }", row,
         [](auto& t) { add_class(t.el("p1"), "x"); }},
        {"class removed before ~", ".x ~ p { color: green }", "<p id=p0 class=x></p>" + row,
         [](auto& t) { drop_class(t.el("p0"), "x"); }},
        {"attribute set before +", "[title] + p { color: red }", row,
         [](auto& t) { set_attr(t.el("p2"), "title", "t"); }},
        {"attribute removed before +", "[title] + p { color: red }", "<p id=p0 title=t></p>" + row,
         [](auto& t) { remove_attribute(t.el("p0"), "title", 5); }},
        {"attribute value before ~", "[data-k=on] ~ p { color: red }", row,
         [](auto& t) { set_attr(t.el("p1"), "data-k", "on"); }},
        {"id changed before +", "#one + p { color: red }", row, [](auto& t) { set_attr(t.el("p2"), "id", "one"); }},
        {"chain of two +", ".x + .a + .b { color: red }",
         "<i id=x></i><i id=y class=a></i><i id=z class=b></i><i id=w class=b></i>",
         [](auto& t) { add_class(t.el("x"), "x"); }},
        {"+ then descendant", ".x + .a .in { color: red }",
         "<div id=x></div><div id=y class=a><span id=in class=in></span></div>",
         [](auto& t) { add_class(t.el("x"), "x"); }},
        {":not() before +", ":not(.x) + .b { color: red }", "<i id=a></i><i id=b class=b></i>",
         [](auto& t) { add_class(t.el("a"), "x"); }},
        {":is() before ~", ":is(.x, .y) ~ .b { color: red }", "<i id=a></i><i></i><i id=b class=b></i>",
         [](auto& t) { add_class(t.el("a"), "y"); }},
        // States.
        {":hover before +", "div:hover + div { color: red }", three,
         [](auto& t) { update_hover(t.doc, t.el("a"), 0, 0, 0); }},
        {":hover moving on", "div:hover ~ div { color: red }", three,
         [](auto& t) { update_hover(t.doc, t.el("b"), 0, 0, 0); },
         [](auto& t) { update_hover(t.doc, t.el("a"), 0, 0, 0); }},
        {":focus before ~", "input:focus ~ span { color: blue }",
         "<input id=f><span id=s1></span><span id=s2></span>",
         [](auto& t) { set_focus(t.doc, t.el("f")); }},
        {":focus leaving", "input:focus + span { color: blue }", "<input id=f><span id=s1></span>",
         [](auto& t) { set_focus(t.doc, nullptr); }, [](auto& t) { set_focus(t.doc, t.el("f")); }},
        {":focus-within and its siblings", ".box:focus-within { color: red } .box:focus-within + i { color: blue }",
         "<div id=box class=box><p><input id=f></p></div><i id=n></i>",
         [](auto& t) { set_focus(t.doc, t.el("f")); }},
        {":checked before +", ":checked + label { color: red }", "<input id=c type=checkbox><label id=l>x</label>",
         [](auto& t) { set_checked(t.el("c"), 1); }},
        {":disabled before +", ":disabled + span { color: red } :enabled ~ i { color: blue }",
         "<input id=d><span id=s></span><i id=i></i>", [](auto& t) { set_attr(t.el("d"), "disabled", ""); }},
        // Tree changes.
        {"insert before +", ".a + .b { color: red }", "<i id=x></i><i id=b class=b></i>",
         [](auto& t) { insert(t.el("b")->parent, t.make("i", "a"), t.el("b")); }},
        {"insert between +", ".a + .b { color: red }", "<i id=a class=a></i><i id=b class=b></i>",
         [](auto& t) { insert(t.el("b")->parent, t.make("i", nullptr), t.el("b")); }},
        {"remove before +", ".a + .b { color: red }", "<i id=a class=a></i><i id=b class=b></i>",
         [](auto& t) { node_remove(t.el("a")); }},
        {"remove between +", ".a + .b { color: red }", "<i id=a class=a></i><i id=x></i> <i id=b class=b></i>",
         [](auto& t) { node_remove(t.el("x")); }},
        {"remove before ~ chain", ".a ~ .b + .b { color: red }",
         "<i id=a class=a></i><i id=x class=b></i><i id=y class=b></i><i id=z class=b></i>",
         [](auto& t) { node_remove(t.el("a")); }},
        {"move to the front", ".a ~ .b { color: red }", "<i id=b1 class=b></i><i id=a class=a></i><i id=b2 class=b></i>",
         [](auto& t) { insert(t.el("a")->parent, t.el("a"), t.el("b1")); }},
        {"text into :empty before +", ".p:empty + .q { color: red }", "<div id=p class=p></div><div id=q class=q></div>",
         [](auto& t) { set_text_content(t.el("p"), "x", 1); }},
        {"child out of :empty before +", ".p:empty + .q { color: red }",
         "<div id=p class=p><b id=c></b></div><div id=q class=q></div>", [](auto& t) { node_remove(t.el("c")); }},
        // :has() and :nth-child keep working beside it.
        {":has(+) on the earlier sibling", ".card:has(+ .sel) { color: red }",
         "<div id=card class=card></div><div id=n></div>", [](auto& t) { add_class(t.el("n"), "sel"); }},
        {":has() before +", ".list:has(.on) + .tail { color: red }",
         "<div id=list class=list><i id=item></i></div><div id=tail class=tail></div>",
         [](auto& t) { add_class(t.el("item"), "on"); }},
        {":nth-child after an insert", "li:nth-child(2) + li { color: red } li:nth-child(odd) { background-color: blue }",
         "<ul><li id=l1></li><li id=l2></li><li id=l3></li><li id=l4></li></ul>",
         [](auto& t) { insert(t.el("l1")->parent, t.make("li", nullptr), t.el("l1")); }},
        {":nth-child after a remove", ".x + li:nth-child(3) { color: red }",
         "<ul><li id=l1></li><li id=l2 class=x></li><li id=l3></li><li id=l4></li></ul>",
         [](auto& t) { node_remove(t.el("l1")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already called SetUp before the body and calls TearDown after it.
        // Tearing down first keeps the calls paired and gives every case a new document.
        TearDown();
        SetUp();
        page("<body>" + c.html + "</body>", c.css);
        if (c.prepare) {
            c.prepare(*this);
            // The prepared state gets its own update, so the before text already shows it and the
            // later comparison measures the change alone.
            document_update_styles(doc);
        }
        const std::string before = styles();
        // Marks left from loading or preparing would widen the partial update and could hide a
        // sibling that the change failed to mark.
        clear_dirty();
        c.change(*this);
        document_update_styles(doc);
        const std::string partial = styles();
        // A restyle mark on the document node makes the next update recompute the whole tree,
        // which gives the answer that the partial update is held to.
        node_invalidate(doc->document_node, UI_DIRTY_RESTYLE);
        document_update_styles(doc);
        const std::string full = styles();
        EXPECT_EQ(partial, full) << "before the change:\n" << before;
        // Without this check a case whose selector never matches would pass, because an update
        // that does nothing also agrees with a full one.
        EXPECT_NE(before, full) << "the change changes no style";
    }
}

// Only the named class, attribute or state reaches the later siblings, and
// a sheet without sibling combinators marks nothing beyond the element.
TEST_F(SiblingRestyleTest, OnlyWhatTheLeftSideTestsMarksSiblings) {
    // The three elements are adjacent, and a is the one changed. So + can reach b at most, while ~
    // reaches both b and c.
    const std::string html = "<body><i id=a></i><i id=b></i><i id=c></i></body>";
    struct Case {
        const char* name;
        const char* css;
        std::function<void(SiblingRestyleTest&)> change;
        bool marks_b, marks_c;
    } cases[] = {
        {"named class", ".x + i { color: red }", [](auto& t) { add_class(t.el("a"), "x"); }, true, false},
        {"other class", ".x + i { color: red }", [](auto& t) { add_class(t.el("a"), "y"); }, false, false},
        {"named class, ~", ".x ~ i { color: red }", [](auto& t) { add_class(t.el("a"), "x"); }, true, true},
        {"other attribute", "[title] + i { color: red }", [](auto& t) { set_attr(t.el("a"), "lang", "x"); }, false,
         false},
        {"hover not tested", ".x + i { color: red }", [](auto& t) { update_hover(t.doc, t.el("a"), 0, 0, 0); }, false,
         false},
        {"no sibling combinator", ".x i, .x > i { color: red }", [](auto& t) { add_class(t.el("a"), "x"); }, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        page(html, c.css);
        clear_dirty();
        c.change(*this);
        // The marks are read before any update, because an update clears the restyle bit once it
        // has handled the element. Comparing with 0 turns the masked bit into a bool that can be
        // set against the expected value.
        EXPECT_EQ((by_id("b")->dirty & UI_DIRTY_RESTYLE) != 0, c.marks_b);
        EXPECT_EQ((by_id("c")->dirty & UI_DIRTY_RESTYLE) != 0, c.marks_c);
    }
}

}  // namespace
}  // namespace varnikui::test
