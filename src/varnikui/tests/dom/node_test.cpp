/*
 * Checks how nodes store attributes, link into a tree and leave it again, down to the reuse of
 * their memory. Tests that need a root and a body call attach_root first. Inserting a node sets
 * dirty bits, so tests that look at marks zero the fields just before the step they measure.
 * Setting dispatch_depth by hand switches node_remove to its deferred mode, where removed nodes
 * wait on a list in the document. Two tests arm alloc_fail_at, which makes a later allocation
 * fail, and then look for half-done changes.
 */
#include <gtest/gtest.h>

#include "support/names.hpp"

#include <string>

#include "core/poison.hpp"
#include "dom/document.hpp"
#include "support/document_fixture.hpp"
#include "support/dump_tree.hpp"

namespace varnikui {
namespace {

using test::DocumentTest;
using NodeTest = DocumentTest;

// Names match without regard to case, and the atom kept in tag is the lowercase spelling. An
// unlisted name such as x-widget gets TAG_UNKNOWN but still has its own atom, so the name is not
// lost.
TEST_F(NodeTest, ElementsTakeTagAndControlKindFromTheName) {
    struct Case {
        const char* name;
        TagId tag;
        uint8_t control;
    };
    for (Case c : {Case{"DIV", TAG_DIV, CONTROL_NONE}, Case{"Input", TAG_INPUT, CONTROL_TEXT_FIELD},
                   Case{"textarea", TAG_TEXTAREA, CONTROL_TEXT_FIELD},
                   Case{"select", TAG_SELECT, CONTROL_SELECT}, Case{"button", TAG_BUTTON, CONTROL_BUTTON},
                   Case{"x-widget", TAG_UNKNOWN, CONTROL_NONE}}) {
        UiNode* n = element(c.name);
        EXPECT_EQ(n->kind, NODE_ELEMENT);
        EXPECT_EQ(n->tag_id, c.tag) << c.name;
        EXPECT_EQ(n->control_kind, c.control) << c.name;
        std::string lower = c.name;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
        EXPECT_STREQ(atom_str(&doc->atoms, n->tag), lower.c_str());
        EXPECT_EQ(n->document, doc);
        EXPECT_EQ(n->parent, nullptr);
    }
}

// Storing an attribute also updates what is derived from it: control_kind, id and state in the
// node, and the seen flags in the document.
TEST_F(NodeTest, StoringAttributesAppliesTheirNodeState) {
    UiNode* input = element("input");
    // Both the name and the value are matched without regard to case.
    EXPECT_EQ(set(input, "TYPE", "CheckBox"), UI_OK);
    EXPECT_EQ(input->control_kind, CONTROL_CHECKBOX);
    struct Case {
        const char* type;
        uint8_t control;
    };
    // One input runs through all the types, so each store has to replace the kind left by the one
    // before. A type without a kind of its own, such as range, falls back to the text field.
    for (Case c : {Case{"radio", CONTROL_RADIO}, Case{"SUBMIT", CONTROL_BUTTON},
                   Case{"reset", CONTROL_BUTTON}, Case{"button", CONTROL_BUTTON},
                   Case{"range", CONTROL_TEXT_FIELD}, Case{"", CONTROL_TEXT_FIELD}}) {
        set(input, "type", c.type);
        EXPECT_EQ(input->control_kind, c.control) << c.type;
    }
    EXPECT_EQ(attr(input, "Type"), "");
    UiNode* div = element("div");
    set(div, "type", "checkbox");
    // The type attribute is stored on the div as well, but it picks a control only for an input.
    EXPECT_EQ(div->control_kind, CONTROL_NONE);

    set(div, "id", "first");
    set(div, "ID", "main");  // the last value wins, one entry
    EXPECT_STREQ(atom_str(&doc->atoms, div->id), "main");
    EXPECT_EQ(attr(div, "id"), "main");
    int entries = 0;
    for (UiAttribute* a = div->attributes; a; a = a->next) ++entries;
    // Three stores leave two entries: one for type, and one shared by id and ID.
    EXPECT_EQ(entries, 2);
    set(div, "id", "");
    EXPECT_EQ(div->id, 0u);

    set(div, "disabled", "");
    EXPECT_EQ(div->state & UI_STATE_DISABLED, UI_STATE_DISABLED);
    set(div, "checked", "");
    EXPECT_EQ(div->state & UI_STATE_CHECKED, 0);  // only inputs
    set(input, "checked", "");
    EXPECT_EQ(input->state & UI_STATE_CHECKED, UI_STATE_CHECKED);
    UiNode* option = element("option");
    set(option, "selected", "");
    EXPECT_EQ(option->state & UI_STATE_CHECKED, UI_STATE_CHECKED);

    // These flags belong to the document, not to a node: one store on one element is enough to
    // raise them.
    EXPECT_EQ(doc->dir_seen, 0);
    EXPECT_EQ(doc->lang_seen, 0);
    set(div, "DIR", "rtl");
    set(div, "Lang", "ko");
    EXPECT_EQ(doc->dir_seen, 1);
    EXPECT_EQ(doc->lang_seen, 1);
    EXPECT_EQ(div->dirty, 0);  // storing never invalidates
}

TEST_F(NodeTest, AttributeLookupNeverInterns) {
    UiNode* div = element("div");
    set(div, "data-x", "1");
    EXPECT_EQ(attr(div, "DATA-X"), "1");
    EXPECT_TRUE(has_attribute(div, "data-x", 6));
    // Taken after data-x was stored, so a higher count below could only come from the failed
    // lookup.
    uint32_t atoms = doc->atoms.count;
    EXPECT_FALSE(has_attribute(div, "never-seen", 10));
    EXPECT_EQ(doc->atoms.count, atoms);
    // A nonzero start value shows that the failing call itself writes 0.
    size_t length = 9;
    EXPECT_EQ(get_attribute(nullptr, "x", 1, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(get_attribute(text("t"), "data-x", 6, &length), nullptr);
    EXPECT_EQ(get_attribute(div, nullptr, 0, &length), nullptr);
}

TEST_F(NodeTest, ClassListHasNoDuplicatesAndRewritesTheAttribute) {
    UiNode* div = element("div");
    set(div, "class", "  b a\tb\na ");
    // Space, tab and newline all separate words. The four words b, a, b, a shrink to two, kept in
    // the order of first use.
    EXPECT_EQ(div->class_count, 2);
    EXPECT_TRUE(class_has(div, "a", 1));
    // Class names are compared with case, unlike attribute names.
    EXPECT_FALSE(class_has(div, "A", 1));
    EXPECT_EQ(class_add(div, "c", 1), UI_OK);
    // Adding a class that is already there succeeds and changes nothing, so the count goes from 2
    // to 3 only once.
    EXPECT_EQ(class_add(div, "c", 1), UI_OK);
    EXPECT_EQ(div->class_count, 3);
    // class_add writes the list back into the attribute, so the extra blanks and the repeated
    // words are gone from its text too.
    EXPECT_EQ(attr(div, "class"), "b a c");
    // Unlike a plain store through set, class_add marks the node.
    EXPECT_EQ(div->dirty & UI_DIRTY_RESTYLE, UI_DIRTY_RESTYLE);
    EXPECT_EQ(class_remove(div, "zzz", 3), UI_OK);
    EXPECT_EQ(class_remove(div, "b", 1), UI_OK);
    EXPECT_EQ(attr(div, "class"), "a c");
    // The names k0 to k9 are two characters long, matching the length passed. With a and c already
    // present the count becomes 2 + 10 = 12.
    for (int i = 0; i < 10; ++i) class_add(div, (test::numbered("k", i)).c_str(), 2);
    EXPECT_EQ(div->class_count, 12);
    EXPECT_EQ(test::dump_tree(div), "div.a.c.k0.k1.k2.k3.k4.k5.k6.k7.k8.k9 [class=\"a c k0 k1 k2 k3 k4 k5 k6 k7 k8 k9\"]\n");
    EXPECT_EQ(class_add(nullptr, "a", 1), UI_BAD_ARGUMENT);
    EXPECT_EQ(class_add(div, "a", 0), UI_BAD_ARGUMENT);
    EXPECT_EQ(class_remove(text("t"), "a", 1), UI_BAD_ARGUMENT);
}

TEST_F(NodeTest, InsertRefusesCyclesAndForeignReferencesWithoutMovingTheChild) {
    attach_root();
    UiNode* a = element("div");
    UiNode* b = element("span");
    UiNode* t = text("x");
    append_child(doc->body, a);
    append_child(a, b);
    append_child(doc->body, t);
    std::string before = test::dump_tree(doc->document_node);
    struct Case {
        UiNode *parent, *child, *reference;
        const char* message;
    };
    // The rows try a under itself, a under its own child b, b under a text node, the document node
    // under a, a reference that is not a child of a, and a missing parent.
    for (Case c : {Case{a, a, nullptr, "insert: would create a cycle or child of text"},
                   Case{b, a, nullptr, "insert: would create a cycle or child of text"},
                   Case{t, b, nullptr, "insert: would create a cycle or child of text"},
                   Case{a, doc->document_node, nullptr, "insert: would create a cycle or child of text"},
                   Case{a, t, doc->body, "insert: reference node is not a child"},
                   Case{nullptr, a, nullptr, "insert: bad argument"}}) {
        // Reset for each row, so the message compared below must come from this call.
        set_last_error("none");
        EXPECT_EQ(insert(c.parent, c.child, c.reference), UI_BAD_ARGUMENT) << c.message;
        EXPECT_STREQ(last_error(), c.message);
    }
    EXPECT_EQ(t->parent, doc->body);
    // The row with the bad reference is the telling one: if t were unlinked from the body before
    // the reference was checked, the refusal would leave it out of the tree.
    EXPECT_EQ(test::dump_tree(doc->document_node), before);

    // A node cannot move to another document: foreign belongs to other, so it is refused before
    // any question of cycles.
    UiDocument* other = document_create();
    UiNode* foreign = node_new_element(other, "p", 1);
    EXPECT_EQ(append_child(a, foreign), UI_BAD_ARGUMENT);
    EXPECT_STREQ(last_error(), "insert: bad argument");
    document_destroy(other);
}

TEST_F(NodeTest, InsertPlacesBeforeTheReferenceAndMarksTheFormerParent) {
    attach_root();
    UiNode* list = element("ul");
    UiNode* other = element("div");
    append_child(doc->body, list);
    append_child(doc->body, other);
    UiNode* one = text("1");
    UiNode* three = text("3");
    append_child(list, one);
    append_child(list, three);
    UiNode* two = text("2");
    EXPECT_EQ(insert(list, two, three), UI_OK);
    EXPECT_EQ(content(list), "123");
    EXPECT_EQ(insert(list, two, two), UI_OK);  // a reference equal to the child leaves it in place
    EXPECT_EQ(content(list), "123");
    // Moves an attached node within its own parent: 1 2 3 becomes 3 1 2, so first_child,
    // last_child and the links between siblings all have to be repaired.
    EXPECT_EQ(insert(list, three, one), UI_OK);
    EXPECT_EQ(content(list), "312");
    EXPECT_EQ(list->first_child, three);
    EXPECT_EQ(list->last_child, two);
    EXPECT_EQ(two->prev_sibling, one);

    // Cleared so that the marks below can only come from losing a child.
    list->dirty = 0;
    EXPECT_EQ(append_child(other, one), UI_OK);
    EXPECT_EQ(list->dirty & (UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT), UI_DIRTY_RELAYOUT | UI_DIRTY_REPAINT);
    EXPECT_EQ(content(list), "32");
    // The body reads list first and then other, so "32" is followed by the moved "1".
    EXPECT_EQ(content(doc->body), "321");
    EXPECT_EQ(one->dirty & 7, 7);

    // An li changes its list's numbering: the parent restyles.
    UiNode* item = element("li");
    list->dirty = 0;
    append_child(list, item);
    EXPECT_EQ(list->dirty & UI_DIRTY_RESTYLE, UI_DIRTY_RESTYLE);
}

TEST_F(NodeTest, InvalidationStopsAtTheFirstMarkedAncestor) {
    attach_root();
    UiNode* a = element("div");
    UiNode* b = element("div");
    UiNode* c = element("div");
    append_child(doc->body, a);
    append_child(a, b);
    append_child(b, c);
    // Building the tree left marks behind, so the whole chain is cleared up to the document node.
    for (UiNode* n = c; n; n = n->parent) n->dirty = 0;
    doc->needs_layout = 0;
    // Stopping early relies on a marked node having marked ancestors. Here a is marked with
    // nothing marked above it, so a walk that went too far would show at the body.
    a->dirty = UI_DIRTY_DESCENDANT;
    int before = frames;
    node_invalidate(c, UI_DIRTY_REPAINT);
    // The node itself takes the bits passed in, while the ancestors on the way take only
    // UI_DIRTY_DESCENDANT.
    EXPECT_EQ(c->dirty, UI_DIRTY_REPAINT);
    EXPECT_EQ(b->dirty, UI_DIRTY_DESCENDANT);
    EXPECT_EQ(doc->body->dirty, 0);  // stopped at a
    EXPECT_EQ(doc->needs_layout, 0);  // repaint alone needs no layout
    // A frame is requested even though the walk ended before the top.
    EXPECT_EQ(frames, before + 1);
    node_invalidate(c, UI_DIRTY_RELAYOUT);
    // By now c and its ancestors are already marked, so the early stop must not skip needs_layout.
    EXPECT_EQ(doc->needs_layout, 1);
    node_invalidate(nullptr, 7);
}

TEST_F(NodeTest, RemovalClearsFocusAndMovesHoverAndPressedOut) {
    attach_root();
    UiNode* panel = element("div");
    UiNode* button = element("button");
    UiNode* label = element("span");
    append_child(doc->body, panel);
    append_child(panel, button);
    append_child(button, label);
    // Marks the chain from label up to the root element. The document node ends the loop because
    // it is not an element.
    for (UiNode* n = label; n->kind == NODE_ELEMENT; n = n->parent)
        n->state |= UI_STATE_HOVER | UI_STATE_ACTIVE;
    doc->hover = label;
    doc->pressed = label;
    doc->focus = button;
    node_remove(button);
    EXPECT_EQ(doc->focus, nullptr);
    // Hover falls back to the nearest ancestor that stays in the tree, while focus and pressed are
    // simply cleared.
    EXPECT_EQ(doc->hover, panel);
    EXPECT_EQ(doc->pressed, nullptr);
    // The ancestors keep their hover bit, since panel is now the hovered node, but lose the active
    // bit because nothing is pressed any more.
    for (UiNode* n = panel; n->kind == NODE_ELEMENT; n = n->parent) {
        EXPECT_EQ(n->state & UI_STATE_ACTIVE, 0);
        EXPECT_EQ(n->state & UI_STATE_HOVER, UI_STATE_HOVER);
    }
    EXPECT_EQ(panel->first_child, nullptr);
    EXPECT_EQ(panel->dirty & 6, 6);
    // Root, body and panel remain; button was freed together with its child label. The document
    // node is not part of this count.
    EXPECT_EQ(doc->live_nodes, 3u);

    node_remove(panel);
    EXPECT_EQ(doc->hover, doc->body);
    node_remove(nullptr);
    // Removing null or the document node does nothing, so the root stays attached.
    node_remove(doc->document_node);
    EXPECT_EQ(doc->document_node->first_child, doc->root);
}

TEST_F(NodeTest, DeferredRemovalKeepsNodesReadableAndIsMarkedOnce) {
    attach_root();
    UiNode* a = element("div");
    UiNode* b = element("div");
    UiNode* inner = text("inner");
    append_child(doc->body, a);
    append_child(doc->body, b);
    append_child(a, inner);
    doc->dispatch_depth = 1;  // as inside a listener

    node_remove(a);
    node_remove(b);
    EXPECT_EQ(a->deferred, 1);
    // A waiting node keeps its children, so a listener can still read the whole subtree.
    EXPECT_EQ(content(a), "inner");
    // The waiting list is linked through next_sibling with the newest node first: b, then a. For a
    // waiting node that field is therefore not a link in the tree.
    EXPECT_EQ(doc->deferred_free, b);
    EXPECT_EQ(b->next_sibling, a);

    node_remove(a);  // a second removal pushes nothing
    EXPECT_EQ(doc->deferred_free, b);
    EXPECT_EQ(b->next_sibling, a);
    // Pushing a again would point it at b while b still points at a, turning the list into a loop.
    EXPECT_EQ(a->next_sibling, nullptr);

    // Re-inserting takes the node off the list; it stays in the tree.
    EXPECT_EQ(append_child(doc->body, a), UI_OK);
    EXPECT_EQ(a->deferred, 0);
    EXPECT_EQ(doc->deferred_free, b);
    // With a gone from the end of the list, b must stop pointing at it; otherwise the release
    // below would run on into a node that is back in the tree.
    EXPECT_EQ(b->next_sibling, nullptr);
    EXPECT_EQ(doc->body->first_child, a);
    EXPECT_EQ(a->next_sibling, nullptr);

    doc->dispatch_depth = 0;
    document_free_deferred(doc);
    EXPECT_EQ(doc->deferred_free, nullptr);
    EXPECT_EQ(content(doc->body), "inner");
    // Of the five nodes only b was freed, which leaves root, body, a and inner.
    EXPECT_EQ(doc->live_nodes, 4u);

    // Once dispatch is over, removing a waiting node frees it at once.
    doc->dispatch_depth = 1;
    node_remove(a);
    doc->dispatch_depth = 0;
    // The node has to come off the waiting list before it is freed, or deferred_free would point
    // at a dead record. Its child goes too, leaving root and body.
    node_remove(a);
    EXPECT_EQ(doc->deferred_free, nullptr);
    EXPECT_EQ(doc->live_nodes, 2u);
}

TEST_F(NodeTest, StylesAreDroppedOutsideTheDocument) {
    attach_root();
    int style_storage = 0;
    // Only a non-null address is needed here. There is no real style behind it, so nothing in this
    // test may read through it.
    auto* style = reinterpret_cast<ComputedStyle*>(&style_storage);
    UiNode* outer = element("div");
    UiNode* inner = text("t");
    append_child(outer, inner);
    append_child(doc->body, outer);
    outer->style = inner->style = style;
    doc->dispatch_depth = 1;
    node_remove(outer);  // waiting nodes keep no styles
    EXPECT_EQ(outer->style, nullptr);
    EXPECT_EQ(inner->style, nullptr);
    UiNode* loose = element("div");
    // Put back by hand, so the checks below test append_child and not the earlier removal.
    outer->style = inner->style = style;
    append_child(loose, outer);  // built outside the document
    EXPECT_EQ(outer->style, nullptr);
    EXPECT_EQ(inner->style, nullptr);
    doc->dispatch_depth = 0;
}

// With dir=auto an element takes its direction from the text inside it, so a change further down
// can alter the style of the element itself.
TEST_F(NodeTest, ChangesUnderADirAutoElementRestyleIt) {
    attach_root();
    UiNode* box = element("div");
    UiNode* inner = element("span");
    append_child(doc->body, box);
    append_child(box, inner);
    set(box, "dir", "AUTO");
    set(doc->body, "dir", "auto");
    box->dirty = doc->body->dirty = 0;
    // The walk goes from inner up to box and ends there, although the body is set to auto as well.
    append_child(inner, text("x"));
    EXPECT_EQ(box->dirty & UI_DIRTY_RESTYLE, UI_DIRTY_RESTYLE);
    EXPECT_EQ(doc->body->dirty & UI_DIRTY_RESTYLE, 0);  // the walk stops at the first dir
    set(box, "dir", "ltr");
    box->dirty = 0;
    // A fixed direction ends the walk too: box is now ltr, so the removal restyles neither box nor
    // the body above it.
    node_remove(inner);
    EXPECT_EQ(box->dirty & UI_DIRTY_RESTYLE, 0);
    EXPECT_EQ(doc->body->dirty & UI_DIRTY_RESTYLE, 0);
}

// A nonzero pseudo_kind makes a node a generated one. Its whole subtree is skipped, so GEN does
// not appear in the text of p.
TEST_F(NodeTest, TextContentSkipsGeneratedNodes) {
    UiNode* p = element("p");
    UiNode* before = element("::before");
    before->pseudo_kind = 1;
    append_child(p, before);
    append_child(before, text("GEN"));
    append_child(p, text("a"));
    UiNode* span = element("span");
    append_child(p, span);
    append_child(span, text("b"));
    append_child(span, text(""));
    append_child(p, text("c"));
    EXPECT_EQ(content(p), "abc");
    EXPECT_EQ(content(span->first_child), "b");
    EXPECT_EQ(content(span->last_child), "");
    EXPECT_EQ(content(element("div")), "");
    size_t length = 3;
    EXPECT_EQ(get_text_content(nullptr, &length), nullptr);
    EXPECT_EQ(length, 0u);
    // The dump, unlike the text content, does show generated nodes.
    EXPECT_EQ(test::dump_tree(p),
              "p\n  ::before ::before\n    \"GEN\"\n  \"a\"\n  span\n    \"b\"\n    \"\"\n  \"c\"\n");
}

TEST_F(NodeTest, FormValues) {
    UiNode* input = element("input");
    EXPECT_EQ(value(input), "");
    set(input, "value", "typed");
    EXPECT_EQ(value(input), "typed");
    UiNode* area = element("textarea");
    append_child(area, text("line\nnext"));
    EXPECT_EQ(value(area), "line\nnext");

    UiNode* select = element("select");
    EXPECT_EQ(selected_option(select), nullptr);
    EXPECT_EQ(value(select), "");
    UiNode* one = element("option");
    UiNode* two = element("option");
    // Text directly inside the select is not an option and must be passed over.
    append_child(select, text("loose"));
    append_child(select, one);
    append_child(select, two);
    append_child(one, text("One"));
    append_child(two, text("Two"));
    set(two, "value", "2");
    // With no option marked as selected the first one counts. It has no value attribute, so its
    // text is the value.
    EXPECT_EQ(selected_option(select), one);
    EXPECT_EQ(value(select), "One");
    set(two, "selected", "");
    EXPECT_EQ(selected_option(select), two);
    // The value attribute of two wins over its text "Two".
    EXPECT_EQ(value(select), "2");

    input->value_edited = 1;  // an edited value wins over the attribute
    EXPECT_EQ(value(input), "");
    EXPECT_EQ(value(text("t")), "<null>");
    EXPECT_EQ(value(nullptr), "<null>");
}

TEST_F(NodeTest, TreeBuildingSurvivesEveryAllocationFailure) {
    UiNode* div = element("div");
    set(div, "class", "keep");
    set(div, "title", "old");
    // Names and values long enough to need new atoms and buffers.
    std::string long_name = std::string("data-").append(80, 'n');
    std::string long_value(100, 'v');
    // Round n fails the nth allocation of each operation, so later rounds reach later steps. An
    // operation that needs fewer than n allocations succeeds, which is why both outcomes are
    // accepted.
    for (uint64_t n = 1; n < 8; ++n) {
        uint32_t live = doc->live_nodes;
        set_last_error("none");
        alloc_fail_at(n);
        UiNode* e = node_new_element(doc, (test::numbered("tag", n)).c_str(), 4);
        // Zero disarms the failure, so it cannot hit the checks that follow.
        alloc_fail_at(0);
        if (!e) {
            EXPECT_STREQ(last_error(), "out of memory");
            EXPECT_EQ(doc->live_nodes, live);
        }
        alloc_fail_at(n);
        UiNode* t = node_new_text(doc, long_value.data(), long_value.size());
        alloc_fail_at(0);
        if (!t) EXPECT_STREQ(last_error(), "out of memory");
        else EXPECT_EQ(content(t), long_value);

        std::string title = long_value + std::to_string(n);
        alloc_fail_at(n);
        UiStatus s = set(div, "title", title);
        alloc_fail_at(0);
        // The store is all or nothing: either the new title or the old one, never a mix.
        EXPECT_EQ(attr(div, "title"), s == UI_OK ? title : "old") << n;
        // Restored because a failed store in the next round is expected to leave "old".
        if (s == UI_OK) set(div, "title", "old");

        std::string classes = test::numbered("x", n) + test::numbered(" y", n);
        alloc_fail_at(n);
        s = set(div, "class", classes);
        alloc_fail_at(0);
        if (s != UI_OK) {
            EXPECT_EQ(s, UI_OUT_OF_MEMORY);
            EXPECT_EQ(attr(div, "class"), "keep");
            // The attribute text and the class list are separate data, so a failure between the
            // two updates would show as a mismatch here.
            EXPECT_EQ(div->class_count, 1);
            EXPECT_TRUE(class_has(div, "keep", 4));
        } else {
            EXPECT_EQ(div->class_count, 2);
            set(div, "class", "keep");
        }

        alloc_fail_at(n);
        s = set(div, long_name, long_value);
        alloc_fail_at(0);
        // The entry is not removed between rounds, so once one round has stored it, the later ones
        // have to succeed as well.
        EXPECT_EQ(has_attribute(div, long_name.data(), long_name.size()), s == UI_OK);
        EXPECT_EQ(attr(div, "title"), "old");
    }
}

TEST_F(NodeTest, NodeCreationFailsCleanlyWhenTheArenaNeedsABlock) {
    alloc_fail_at(1);  // the first allocation from here: the node arena's next block
    uint32_t made = 0;
    for (;;) {
        uint32_t live = doc->live_nodes;
        set_last_error("none");
        // Nodes are cut from the current block without an allocation until it is full; only then
        // does the armed failure strike.
        UiNode* n = node_new_element(doc, "div", 3);
        if (!n) {
            EXPECT_STREQ(last_error(), "out of memory");
            EXPECT_EQ(doc->live_nodes, live);
            break;
        }
        // Ends the loop if the failure never comes.
        ASSERT_LT(++made, 100000u);
    }
    EXPECT_GT(made, 100u);
    // The failure strikes once, so the same call now gets its new block.
    EXPECT_NE(node_new_element(doc, "div", 3), nullptr);
    uint32_t live = doc->live_nodes;
    alloc_fail_at(1);
    // The arena has room again, so the allocation that fails is the one for the text. The node
    // already taken for it must be given back, as live_nodes shows.
    EXPECT_EQ(node_new_text(doc, "abc", 3), nullptr);
    EXPECT_STREQ(last_error(), "out of memory");
    EXPECT_EQ(doc->live_nodes, live);
}

TEST_F(NodeTest, FreedRecordsAreRecycled) {
    UiNode* a = element("div");
    set(a, "title", "t");
    // Saved now, because a must not be read once it is freed.
    UiAttribute* entry = a->attributes;
    node_free(a);
    // The freed record heads the list, so the next node created takes it first.
    EXPECT_EQ(doc->free_nodes, a);
#if defined(VARNIK_ASAN)
    // Records are poisoned while they wait for reuse, so a stale access is reported in builds with
    // the address sanitizer.
    EXPECT_TRUE(__asan_address_is_poisoned(a));
    EXPECT_TRUE(__asan_address_is_poisoned(entry));
#endif
    UiNode* b = element("span");
    EXPECT_EQ(b, a);
    set(b, "id", "x");
    EXPECT_EQ(b->attributes, entry);
    // The reused record must not keep the tag of its former use.
    EXPECT_EQ(b->tag_id, TAG_SPAN);
}

}  // namespace
}  // namespace varnikui
