/*
 * Checks the calls that create, find and change nodes, and the arguments they refuse. Before most
 * refused calls the last error is reset, so the text compared afterwards must come from the call
 * itself. Changes to attached nodes should mark what has to be styled, laid out or painted again;
 * tests of these marks clear the dirty bits first, since attaching nodes sets them. The last test
 * goes through a real event dispatch, where nodes removed by a listener stay alive until the
 * dispatch is over.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/alloc.hpp"
#include "dom/document.hpp"
#include "events/events.hpp"
#include "style/update.hpp"
#include "support/document_fixture.hpp"

namespace varnikui {
namespace {

using test::DocumentTest;
using OperationsTest = DocumentTest;

// Measures both strings, so neither may be null; tests with null arguments call set_attribute
// directly. Unlike the plain store in the fixture's set, this path also marks the node.
UiStatus set_attr(UiNode* n, const char* name, const char* value) {
    return set_attribute(n, name, std::strlen(name), value, std::strlen(value));
}

TEST_F(OperationsTest, CreateElementRefusesMissingDocumentOrName) {
    struct Case {
        UiDocument* doc;
        const char* name;
        size_t length;
    };
    // A missing document, a missing name and a zero length are each refused on their own, even
    // when the other arguments are good.
    for (Case c : {Case{nullptr, "div", 3}, Case{doc, nullptr, 3}, Case{doc, "div", 0}}) {
        set_last_error("none");
        EXPECT_EQ(create_element(c.doc, c.name, c.length), nullptr);
        EXPECT_STREQ(last_error(), "create_element: bad argument");
    }
    UiNode* n = create_element(doc, "LABEL", 5);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->tag_id, TAG_LABEL);
    EXPECT_EQ(n->parent, nullptr);
    // The new element was never inserted anywhere, so the test frees it itself.
    node_free(n);
}

TEST_F(OperationsTest, NavigationSkipsGeneratedNodes) {
    attach_root();
    UiNode* before = element("::before");
    before->pseudo_kind = 1;
    UiNode* a = element("p");
    UiNode* marker = element("::marker");
    marker->pseudo_kind = 4;
    UiNode* b = element("p");
    UiNode* after = element("::after");
    after->pseudo_kind = 2;
    // Generated nodes stand at the start, between the paragraphs and at the end, so each place
    // where navigation has to skip one is covered.
    for (UiNode* n : {before, a, marker, b, after}) append_child(doc->body, n);
    EXPECT_EQ(first_child(doc->body), a);
    EXPECT_EQ(next_sibling(a), b);
    // Only the generated ::after follows b, so the result is null and not that node.
    EXPECT_EQ(next_sibling(b), nullptr);
    EXPECT_EQ(parent_element(a), doc->body);
    EXPECT_EQ(parent_element(doc->root), nullptr);  // its parent is the document node
    EXPECT_EQ(parent_element(element("i")), nullptr);
    for (UiNode* n : {first_child(nullptr), next_sibling(nullptr), parent_element(nullptr)})
        EXPECT_EQ(n, nullptr);
}

// Document order is depth first: deep lies one level lower than later but comes before it, because
// its parent is the earlier child of the body.
TEST_F(OperationsTest, GetElementByIdFindsTheFirstInDocumentOrder) {
    attach_root();
    UiNode* deep_parent = element("div");
    UiNode* deep = element("span");
    UiNode* later = element("span");
    append_child(doc->body, deep_parent);
    append_child(deep_parent, deep);
    append_child(doc->body, later);
    set_attr(deep, "id", "x");
    set_attr(later, "id", "x");
    set_attr(later, "class", "y");
    // Its id is known to the document's atoms, yet the search must not find it, since the node
    // hangs on no tree.
    UiNode* detached = element("div");
    set_attr(detached, "id", "loose");
    EXPECT_EQ(get_element_by_id(doc, "x", 1), deep);
    EXPECT_EQ(get_element_by_id(doc, "loose", 5), nullptr);  // not in the document
    EXPECT_EQ(get_element_by_id(doc, "y", 1), nullptr);  // a class, not an id
    EXPECT_EQ(get_element_by_id(doc, "never-seen", 10), nullptr);
    // A zero length matches nothing.
    EXPECT_EQ(get_element_by_id(doc, "", 0), nullptr);
    EXPECT_EQ(get_element_by_id(nullptr, "x", 1), nullptr);
    EXPECT_EQ(get_element_by_id(doc, nullptr, 1), nullptr);
    node_free(detached);
}

TEST_F(OperationsTest, SetAttributeRefusesBadArguments) {
    attach_root();
    UiNode* t = text("t");
    struct Case {
        UiNode* n;
        const char* name;
        size_t name_length;
        const char* value;
        size_t value_length;
    };
    // The rows are a null node, two nodes that are not elements, a null name, a zero name length,
    // and a null value with a nonzero length.
    for (Case c : {Case{nullptr, "id", 2, "a", 1}, Case{t, "id", 2, "a", 1},
                   Case{doc->document_node, "id", 2, "a", 1}, Case{doc->body, nullptr, 2, "a", 1},
                   Case{doc->body, "id", 0, "a", 1}, Case{doc->body, "id", 2, nullptr, 1}}) {
        set_last_error("none");
        EXPECT_EQ(set_attribute(c.n, c.name, c.name_length, c.value, c.value_length), UI_BAD_ARGUMENT);
        EXPECT_STREQ(last_error(), "set_attribute: bad argument");
    }
    // A null value is refused only together with a nonzero length.
    EXPECT_EQ(set_attribute(doc->body, "title", 5, nullptr, 0), UI_OK);  // the empty value
    EXPECT_TRUE(has_attribute(doc->body, "title", 5));
    node_free(t);
}

// Setting and removing a name must leave exactly the same marks. For example, title needs a
// restyle only, while width needs layout and paint as well, and a data attribute that no selector
// uses needs nothing.
TEST_F(OperationsTest, AttributeChangesMarkWhatTheNameNeeds) {
    attach_root();
    UiNode* el = element("img");
    append_child(doc->body, el);
    struct Case {
        const char* name;
        uint8_t dirty;
    };
    constexpr uint8_t RESTYLE = UI_DIRTY_RESTYLE, LAYOUT = UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT;
    for (Case c : {Case{"class", RESTYLE}, Case{"title", RESTYLE}, Case{"SRC", RESTYLE | LAYOUT},
                   Case{"width", RESTYLE | LAYOUT}, Case{"height", RESTYLE | LAYOUT},
                   Case{"value", RESTYLE | LAYOUT}, Case{"placeholder", RESTYLE | LAYOUT},
                   Case{"data-free", 0}}) {
        // Setting comes first, so the second pass has an attribute to remove.
        for (bool removing : {false, true}) {
            // The ancestors are cleared too, because marking stops at the first one that is
            // already marked and the body would then prove nothing.
            for (UiNode* n = el; n; n = n->parent) n->dirty = 0;
            doc->needs_layout = 0;
            int frames_before = frames;
            if (removing)
                EXPECT_EQ(remove_attribute(el, c.name, std::strlen(c.name)), UI_OK);
            else
                EXPECT_EQ(set_attr(el, c.name, "1"), UI_OK);
            EXPECT_EQ(el->dirty, c.dirty) << c.name << (removing ? " removed" : " set");
            // A frame is requested exactly when something was marked.
            EXPECT_EQ(frames > frames_before, c.dirty != 0) << c.name;
            if (c.dirty) {
                EXPECT_TRUE(doc->body->dirty & UI_DIRTY_DESCENDANT) << c.name;
            }
        }
    }
}

TEST_F(OperationsTest, DataAttributesRestyleOnlyWhenASelectorTestsThem) {
    attach_root();
    const char css[] = "[data-state=open] { color: red }";
    // Loading the sheet first is what makes data-state count as a tested name. The size leaves out
    // the closing NUL.
    ASSERT_EQ(document_load_css(doc, css, sizeof css - 1), UI_OK);
    struct Case {
        const char* name;
        bool restyle;
    };
    for (Case c : {Case{"data-state", true}, Case{"DATA-STATE", true}, Case{"data-other", false}}) {
        for (bool removing : {false, true}) {
            // Clearing the body alone is enough, since only its own restyle bit is checked.
            doc->body->dirty = 0;
            if (removing)
                remove_attribute(doc->body, c.name, std::strlen(c.name));
            else
                set_attr(doc->body, c.name, "open");
            // The choice depends on the name and ignores its case: data-other is stored with the
            // same value but is named by no selector.
            EXPECT_EQ((doc->body->dirty & UI_DIRTY_RESTYLE) != 0, c.restyle) << c.name << removing;
        }
    }
}

TEST_F(OperationsTest, RemovingAnAttributeUndoesItsNodeState) {
    UiNode* input = element("input");
    UiNode* option = element("option");
    ASSERT_EQ(set_attr(input, "TYPE", "CheckBox"), UI_OK);
    EXPECT_EQ(input->control_kind, CONTROL_CHECKBOX);
    set_attr(input, "id", "box");
    set_attr(input, "class", "a b");
    set_attr(input, "disabled", "");
    set_attr(input, "checked", "");
    set_attr(option, "selected", "");
    EXPECT_EQ(option->state & UI_STATE_CHECKED, UI_STATE_CHECKED);

    struct Case {
        UiNode* n;
        const char* name;
        // The lambdas below capture nothing, so they convert to this plain function pointer.
        bool (*undone)(const UiNode*);
    };
    // The order matters for one row: type goes first, and the checked bit must still be set when
    // its own row comes, so losing the checkbox type does not clear it.
    for (Case c : {Case{input, "type", [](const UiNode* n) { return n->control_kind == CONTROL_TEXT_FIELD; }},
                   Case{input, "ID", [](const UiNode* n) { return n->id == 0; }},
                   Case{input, "class", [](const UiNode* n) { return n->class_count == 0; }},
                   Case{input, "disabled", [](const UiNode* n) { return !(n->state & UI_STATE_DISABLED); }},
                   Case{input, "checked", [](const UiNode* n) { return !(n->state & UI_STATE_CHECKED); }},
                   Case{option, "selected", [](const UiNode* n) { return !(n->state & UI_STATE_CHECKED); }}}) {
        // Shows that the state is there before the removal, so the check after it cannot pass by
        // accident.
        EXPECT_FALSE(c.undone(c.n)) << c.name;
        EXPECT_EQ(remove_attribute(c.n, c.name, std::strlen(c.name)), UI_OK) << c.name;
        EXPECT_TRUE(c.undone(c.n)) << c.name;
        EXPECT_FALSE(has_attribute(c.n, c.name, std::strlen(c.name))) << c.name;
    }
    EXPECT_EQ(input->attributes, nullptr);
    // Removing an absent attribute succeeds, whether or not the document has ever seen the name.
    EXPECT_EQ(remove_attribute(input, "id", 2), UI_OK);  // absent
    EXPECT_EQ(remove_attribute(input, "never-interned", 14), UI_OK);
    EXPECT_EQ(remove_attribute(nullptr, "id", 2), UI_BAD_ARGUMENT);
    EXPECT_EQ(remove_attribute(input, nullptr, 2), UI_BAD_ARGUMENT);
    // The freed entry is reused by the next store.
    UiAttribute* reused = doc->free_attributes;
    set_attr(option, "value", "v");
    // The option's list was empty again after the loop, so its first entry is the one just stored.
    EXPECT_EQ(option->attributes, reused);
    node_free(input);
    node_free(option);
}

TEST_F(OperationsTest, SetTextContentReusesOrReplacesChildren) {
    attach_root();
    UiNode* p = element("p");
    append_child(doc->body, p);
    UiNode* only = text("old");
    append_child(p, only);

    EXPECT_EQ(set_text_content(p, "x", 1), UI_OK);
    // A single text child keeps its node and only changes its text, so pointers to it stay valid.
    EXPECT_EQ(p->first_child, only);  // reused, not replaced
    EXPECT_EQ(content(p), "x");
    EXPECT_EQ(only->dirty & (UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT), UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT);

    // Mixed children all go, and one text node takes their place.
    append_child(p, element("b"));
    // Counted with the text and the b element in place. Two nodes go and one comes, hence live - 1
    // below.
    uint32_t live = doc->live_nodes;
    EXPECT_EQ(set_text_content(p, "fresh text", 10), UI_OK);
    EXPECT_EQ(doc->live_nodes, live - 1);
    ASSERT_NE(p->first_child, nullptr);
    EXPECT_EQ(p->first_child, p->last_child);
    EXPECT_EQ(p->first_child->kind, NODE_TEXT);
    EXPECT_EQ(content(p), "fresh text");

    EXPECT_EQ(set_text_content(p, nullptr, 0), UI_OK);
    // Zero length removes the children without adding a text node for the empty text.
    EXPECT_EQ(p->first_child, nullptr);
    EXPECT_EQ(content(p), "");

    UiNode* t = text("abc");
    EXPECT_EQ(set_text_content(t, "", 0), UI_OK);
    EXPECT_EQ(content(t), "");
    for (UiNode* bad : {static_cast<UiNode*>(nullptr), doc->document_node}) {
        set_last_error("none");
        EXPECT_EQ(set_text_content(bad, "a", 1), UI_BAD_ARGUMENT);
        EXPECT_STREQ(last_error(), "set_text_content: bad argument");
    }
    // A null pointer is accepted above only because its length was 0.
    EXPECT_EQ(set_text_content(p, nullptr, 3), UI_BAD_ARGUMENT);
    node_free(t);
}

TEST_F(OperationsTest, FailedGrowthKeepsTheOldTextAndValue) {
    attach_root();
    UiNode* p = element("p");
    UiNode* input = element("input");
    append_child(doc->body, p);
    append_child(doc->body, input);
    append_child(p, text("short"));
    ASSERT_EQ(set_value(input, "old", 3), UI_OK);
    // Longer than any text stored so far, so each call has to allocate and the armed failure is
    // sure to strike.
    const std::string longer(200, 'z');
    struct Case {
        UiStatus (*change)(UiNode*, const char*, size_t);
        UiNode* n;
        std::string (*read)(UiNode*);
        const char* before;
    };
    // The rows cover an element whose text child is reused, that text node itself, and an edited
    // value. Each call fails, so the second row still finds "short".
    for (Case c : {Case{set_text_content, p, content, "short"}, Case{set_text_content, p->first_child, content, "short"},
                   Case{set_value, input, value, "old"}}) {
        set_last_error("none");
        alloc_fail_at(1);
        EXPECT_EQ(c.change(c.n, longer.data(), longer.size()), UI_OUT_OF_MEMORY);
        alloc_fail_at(0);
        EXPECT_STREQ(last_error(), "out of memory");
        // The old text may be given up only once the new buffer exists; otherwise nothing would be
        // left to read here.
        EXPECT_EQ(c.read(c.n), c.before);
    }
    // With the failure disarmed the same change goes through, so the failed one left the input
    // usable.
    EXPECT_EQ(set_value(input, longer.data(), longer.size()), UI_OK);
    EXPECT_EQ(value(input), longer);
}

// The listener replaces the children of p, among them the very node the event was sent to. That
// node must outlive the dispatch, while hover and pressed must let go of it.
TEST_F(OperationsTest, SetTextContentInsideAListenerDefersAndReleasesHover) {
    attach_root();
    UiNode* p = element("p");
    UiNode* link = element("a");
    append_child(doc->body, p);
    append_child(p, link);
    append_child(link, text("go"));
    doc->hover = link;
    doc->pressed = link;
    p->state |= UI_STATE_ACTIVE;
    struct Ctx {
        UiNode* p;
        UiNode* link;
        uint32_t live;
    } ctx{p, link, 0};
    auto listener = [](UiEvent*, void* user) {
        auto* c = static_cast<Ctx*>(user);
        // Counted inside the listener, just before the change, as the base for both later checks.
        c->live = c->p->document->live_nodes;
        set_text_content(c->p, "done", 4);
        EXPECT_EQ(c->link->kind, NODE_ELEMENT);  // still readable
        // Only the new text was added so far; link and its text still wait to be freed.
        EXPECT_EQ(c->p->document->live_nodes, c->live + 1);
    };
    ASSERT_EQ(on(link, "click", 5, listener, &ctx), UI_OK);
    UiEvent event;
    init_event(&event, UI_EVENT_CLICK, link);
    dispatch_event(&event);
    EXPECT_EQ(doc->live_nodes, ctx.live - 1);  // link and its text gone, one text added
    // Hover moves to p, the nearest node that stays, and pressed is cleared along with the active
    // bit p was given above.
    EXPECT_EQ(doc->hover, p);
    EXPECT_EQ(doc->pressed, nullptr);
    EXPECT_EQ(p->state & UI_STATE_ACTIVE, 0);
    EXPECT_EQ(content(p), "done");
}

}  // namespace
}  // namespace varnikui
