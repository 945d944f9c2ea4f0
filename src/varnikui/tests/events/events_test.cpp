/*
 * Checks how listeners are registered and how an event travels from its target to the ancestors,
 * on a small tree of body, div and span. The listeners share one callback, which writes a line to
 * a common log and then runs an optional action; that action is how a test stops, cancels or
 * changes the tree in the middle of a dispatch. Tests compare the whole log, so a missing, extra
 * or misplaced call shows up. Later tests also watch the live node count and the dispatch depth,
 * because nodes removed during a dispatch are freed only when the outermost one ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dom/document.hpp"
#include "events/events.hpp"
#include "support/document_fixture.hpp"

namespace varnikui {
namespace {

using test::DocumentTest;

// Listeners that log "<tag or id>:<type>" and may run an action.
struct Log {
    std::vector<std::string> lines;
    // Runs after the line is logged, once per listener call, so an action that should act on one
    // node only has to check event->current itself.
    std::function<void(UiEvent*)> action;
};

struct Probe {
    Log* log;
    std::string name;
};

// The user pointer must be a Probe that outlives the registration. The type is logged as its
// number, so a probe named "first" hearing a click writes "first:1".
void record(UiEvent* event, void* user) {
    auto* probe = static_cast<Probe*>(user);
    // The name is copied first because append changes the string it is called on; without the copy
    // the probe's name would grow with each call.
    probe->log->lines.push_back(std::string(probe->name).append(":").append(std::to_string(event->type)));
    if (probe->log->action) probe->log->action(event);
}

struct EventTest : DocumentTest {
    void SetUp() override {
        // The base set-up and attach_root have to come first, since the appends below need the
        // document and its body.
        DocumentTest::SetUp();
        attach_root();
        outer = element("div");
        inner = element("span");
        append_child(doc->body, outer);
        append_child(outer, inner);
    }
    // Each call makes its own Probe, so listening twice on one node for one type gives two
    // entries; the same callback with the same data would be taken as a duplicate. The probe lives
    // on the heap, so its address holds when the vector grows.
    void listen(UiNode* n, const char* type, const std::string& name) {
        probes.push_back(std::make_unique<Probe>(Probe{&log, name}));
        ASSERT_EQ(on(n, type, std::strlen(type), record, probes.back().get()), UI_OK);
    }
    // Returns what the dispatch returns: 1 if a listener prevented the default action, otherwise
    // 0.
    int click(UiNode* target) {
        UiEvent event;
        init_event(&event, UI_EVENT_CLICK, target);
        return dispatch_event(&event);
    }

    UiNode* outer = nullptr;
    UiNode* inner = nullptr;
    Log log;
    // Owns the data the listeners point to, so it may be cleared only after those listeners are
    // released.
    std::vector<std::unique_ptr<Probe>> probes;
};

TEST_F(EventTest, EveryNameFindsItsTypeAndNothingElseDoes) {
    const char* names[] = {"click", "dblclick", "mousedown", "mouseup", "mousemove", "mouseenter",
                           "mouseleave", "wheel", "keydown", "keyup", "input", "change", "focus",
                           "blur", "scroll", "resize", "contextmenu", "activate", "deactivate",
                           "compositionstart", "compositionupdate", "compositionend"};
    // Types are numbered from 1 in the order of the array, so index 0, "click", must give 1 and
    // index 21, "compositionend", must give 22.
    for (int32_t i = 0; i < 22; ++i)
        EXPECT_EQ(event_type_from_name(names[i], std::strlen(names[i])), i + 1) << names[i];
    // Near misses: another case, one letter more, one letter less, nothing, a shared prefix and a
    // trailing space. The lookup must match the full length exactly.
    for (const char* other : {"Click", "clicks", "clic", "", "compositio", "wheel "})
        EXPECT_EQ(event_type_from_name(other, std::strlen(other)), -1) << other;
}

TEST_F(EventTest, RegistrationRefusesBadArguments) {
    Probe probe{&log, "x"};
    // A known message is set first, so that one left by an earlier failure cannot satisfy the
    // check below.
    set_last_error("none");
    EXPECT_EQ(on(outer, "Click", 5, record, &probe), UI_BAD_ARGUMENT);
    EXPECT_STREQ(last_error(), "on: unknown event type 'Click'");
    // This text node is never put into the tree, so the test frees it itself at the end.
    UiNode* t = text("t");
    struct Case {
        UiNode* element;
        const char* name;
        ListenerFn callback;
    };
    for (Case c : {Case{nullptr, "click", record}, Case{t, "click", record},
                   Case{doc->document_node, "click", record}, Case{outer, nullptr, record},
                   Case{outer, "click", nullptr}}) {
        set_last_error("none");
        EXPECT_EQ(on(c.element, c.name, 5, c.callback, &probe), UI_BAD_ARGUMENT);
        EXPECT_STREQ(last_error(), "on: bad argument");
    }
    // The refused calls left no entry behind, not even a half-made one, and so the click that
    // follows finds nothing to call.
    EXPECT_EQ(outer->listeners, nullptr);
    EXPECT_EQ(click(outer), 0);
    EXPECT_TRUE(log.lines.empty());
    node_free(t);
}

TEST_F(EventTest, ListenersRunInRegistrationOrderOnceEach) {
    Probe first{&log, "first"}, second{&log, "second"};
    // These call on() directly instead of listen(), because the duplicate check needs the very
    // same probe pointer passed twice.
    ASSERT_EQ(on(outer, "click", 5, record, &first), UI_OK);
    ASSERT_EQ(on(outer, "click", 5, record, &second), UI_OK);
    ASSERT_EQ(on(outer, "click", 5, record, &first), UI_OK);  // same callback and data: nothing added
    ASSERT_EQ(on(outer, "keydown", 7, record, &first), UI_OK);  // another type is another listener
    click(outer);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"first:1", "second:1"}));
}

TEST_F(EventTest, BubblingTypesReachTheAncestorsAndTheOthersStayOnTheTarget) {
    // The types that do not bubble: mouseenter, mouseleave, focus, blur, scroll, activate and
    // deactivate, by their numbers.
    const std::vector<int32_t> stay = {6, 7, 13, 14, 15, 18, 19};
    for (int32_t type = 1; type <= 22; ++type) {
        log.lines.clear();
        // The listeners go before the probes are cleared, as they hold plain pointers to them.
        // Without this step the listeners of the previous type would also stay registered.
        for (UiNode* n : {inner, outer, doc->body, doc->root}) node_release_listeners(n);
        probes.clear();
        const char* name = nullptr;
        // Looks the name up backwards by trying each candidate until its number is the current
        // type; a type without a name would leave name null.
        for (const char* candidate :
             {"click", "dblclick", "mousedown", "mouseup", "mousemove", "mouseenter", "mouseleave",
              "wheel", "keydown", "keyup", "input", "change", "focus", "blur", "scroll", "resize",
              "contextmenu", "activate", "deactivate", "compositionstart", "compositionupdate",
              "compositionend"})
            if (event_type_from_name(candidate, std::strlen(candidate)) == type) name = candidate;
        listen(inner, name, "inner");
        listen(outer, name, "outer");
        listen(doc->root, name, "html");
        UiEvent event;
        init_event(&event, type, inner);
        dispatch_event(&event);
        bool cut = std::find(stay.begin(), stay.end(), type) != stay.end();
        auto line = [type](std::string who) { return who.append(":").append(std::to_string(type)); };
        // For type 1 the log should read inner:1, outer:1, html:1; for type 6 it should be inner:6
        // alone.
        std::vector<std::string> expected = {line("inner")};
        if (!cut) expected.insert(expected.end(), {line("outer"), line("html")});
        EXPECT_EQ(log.lines, expected) << name;
    }
}

TEST_F(EventTest, DeepTreesBubbleToTheNearest256Elements) {
    std::vector<UiNode*> chain = {inner};
    for (int i = 0; i < 300; ++i) {
        UiNode* child = element("div");
        append_child(chain.back(), child);
        chain.push_back(child);
    }
    // The chain has 301 entries and the target is at index 300. Index 301 - 256 = 45 is its 255th
    // ancestor, the last one reached, and index 44 is one step too far. The root is further still,
    // so its listener stays silent as well.
    UiNode* target = chain.back();
    // The target and its 255 nearest ancestors are reached, no more.
    listen(chain[chain.size() - 256], "click", "last-reached");
    listen(chain[chain.size() - 257], "click", "beyond");
    listen(doc->root, "click", "html");
    click(target);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"last-reached:1"}));
}

TEST_F(EventTest, CurrentFollowsThePathAndStoppedPropagationEndsIt) {
    std::vector<UiNode*> seen;
    log.action = [&](UiEvent* e) {
        seen.push_back(e->current);
        // The flag is set by the first listener on outer. It keeps the event from moving on to
        // body but does not cut short the list of outer itself, which is why outer appears twice
        // in seen.
        if (e->current == outer) e->propagation_stopped = 1;
    };
    listen(inner, "click", "inner");
    listen(outer, "click", "outer");
    listen(outer, "click", "outer2");  // the rest of this node's list still runs
    listen(doc->body, "click", "body");
    click(inner);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"inner:1", "outer:1", "outer2:1"}));
    EXPECT_EQ(seen, (std::vector<UiNode*>{inner, outer, outer}));
}

TEST_F(EventTest, AListenerAddedDuringAClickRunsInThatClick) {
    Probe late{&log, "late"}, parent_late{&log, "parent-late"};
    log.action = [&](UiEvent* e) {
        if (e->current != inner) return;
        // Appends to the list being walked at this moment, while the next line adds to a node not
        // reached yet. The action runs again when "late" is called, but registering the same
        // callback and data adds nothing, so the walk ends.
        on(inner, "click", 5, record, &late);
        on(outer, "click", 5, record, &parent_late);
    };
    listen(inner, "click", "inner");
    click(inner);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"inner:1", "late:1", "parent-late:1"}));
}

TEST_F(EventTest, PreventDefaultIsReported) {
    log.action = [](UiEvent* e) { prevent_default(e); };
    listen(outer, "click", "outer");
    // The listener sits on an ancestor of the target, yet its prevention is reported for the whole
    // dispatch. The next click uses a fresh event and gives 0 again.
    EXPECT_EQ(click(inner), 1);
    log.action = nullptr;
    EXPECT_EQ(click(inner), 0);
    EXPECT_EQ(dispatch_mouse_event(UI_EVENT_CLICK, inner, 1, 2, UI_BUTTON_LEFT, 0), 0);
}

TEST_F(EventTest, NonElementTargetsCallNothing) {
    UiNode* t = text("words");
    // The text hangs under a node that has a listener, so the log would show a line if an event on
    // a text target travelled upwards.
    append_child(inner, t);
    listen(inner, "click", "inner");
    log.action = [](UiEvent* e) { prevent_default(e); };
    UiEvent event;
    init_event(&event, UI_EVENT_CLICK, t);
    EXPECT_EQ(dispatch_event(&event), 0);
    init_event(&event, UI_EVENT_CLICK, nullptr);
    EXPECT_EQ(dispatch_event(&event), 0);
    EXPECT_EQ(dispatch_event(nullptr), 0);
    EXPECT_TRUE(log.lines.empty());
    // The dispatches that call nothing must leave the depth balanced too, because removed nodes
    // are held back while it is above zero.
    EXPECT_EQ(doc->dispatch_depth, 0u);
}

TEST_F(EventTest, AccessorsReadOnlyTheirEventsPayload) {
    UiEvent e;
    init_key_event(&e, UI_EVENT_KEYDOWN, inner, 'A', UI_MOD_CONTROL | UI_MOD_SHIFT, 'a', 1);
    EXPECT_EQ(event_key(&e), 'A');
    EXPECT_EQ(event_modifiers(&e), UI_MOD_CONTROL | UI_MOD_SHIFT);
    EXPECT_EQ(event_repeat(&e), 1);
    EXPECT_EQ(event_target(&e), inner);
    init_mouse_event(&e, UI_EVENT_CLICK, inner, 3, 4, UI_BUTTON_RIGHT, UI_MOD_ALT);
    // The same event object now holds a pointer payload. The key accessors must look at the type
    // and answer 0 instead of reading those bytes as a key.
    EXPECT_EQ(event_key(&e), 0);
    EXPECT_EQ(event_repeat(&e), 0);
    EXPECT_EQ(event_modifiers(&e), UI_MOD_ALT);
    for (int32_t type : {UI_EVENT_WHEEL, UI_EVENT_CONTEXTMENU}) {
        init_mouse_event(&e, type, inner, 0, 0, 0, UI_MOD_META);
        EXPECT_EQ(event_modifiers(&e), UI_MOD_META) << type;
    }
    // A focus or input event has no modifiers, whatever its payload bytes hold.
    for (int32_t type : {UI_EVENT_FOCUS, UI_EVENT_INPUT, UI_EVENT_COMPOSITIONEND}) {
        // Fills the payload with a real modifier and then changes only the type, so a non-zero
        // result would mean the accessor read the bytes without checking the type.
        init_mouse_event(&e, UI_EVENT_CLICK, inner, 0, 0, 0, UI_MOD_META);
        e.type = type;
        EXPECT_EQ(event_modifiers(&e), 0u) << type;
        EXPECT_EQ(event_key(&e), 0) << type;
    }
    // A null text with a length of 7 must be stored as an empty string of length 0, so that a
    // reader trusting the length does not run past the end.
    init_text_event(&e, UI_EVENT_COMPOSITIONUPDATE, inner, nullptr, 7);
    EXPECT_STREQ(e.payload.composition.text, "");
    EXPECT_EQ(e.payload.composition.length, 0u);
    EXPECT_EQ(event_target(nullptr), nullptr);
    EXPECT_EQ(event_key(nullptr), 0);
    EXPECT_EQ(event_modifiers(nullptr), 0u);
    EXPECT_EQ(event_repeat(nullptr), 0);
    prevent_default(nullptr);
}

TEST_F(EventTest, ATargetRemovedDuringTheClickStaysReadableUntilTheDispatchEnds) {
    uint32_t live = doc->live_nodes;
    log.action = [&](UiEvent* e) {
        if (e->current != inner) return;
        // The node leaves the tree here but its memory has to stay valid, since the dispatch still
        // uses it. The event also goes on to outer and html, although inner no longer has a parent
        // leading there.
        node_remove(inner);
        EXPECT_EQ(inner->kind, NODE_ELEMENT);
        EXPECT_EQ(doc->live_nodes, live);
    };
    listen(inner, "click", "inner");
    listen(outer, "click", "outer");
    listen(doc->root, "click", "html");
    click(inner);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"inner:1", "outer:1", "html:1"}));
    EXPECT_EQ(doc->live_nodes, live - 1);
    EXPECT_EQ(outer->first_child, nullptr);
}

TEST_F(EventTest, RemovalsInsideNestedDispatchesWaitForTheOutermost) {
    uint32_t live = doc->live_nodes;
    log.action = [&](UiEvent* e) {
        if (e->type == UI_EVENT_CLICK) {
            UiEvent nested;
            // The change event bubbles from inner through outer, but outer listens for clicks
            // only, so the removal in the other branch happens once, at depth two.
            init_event(&nested, UI_EVENT_CHANGE, inner);
            dispatch_event(&nested);
            EXPECT_EQ(doc->live_nodes, live);  // still waiting after the inner dispatch
        } else {
            node_remove(inner);
        }
    };
    listen(outer, "click", "outer");
    listen(inner, "change", "inner");
    click(outer);
    EXPECT_EQ(doc->live_nodes, live - 1);
    EXPECT_EQ(doc->dispatch_depth, 0u);
}

// A node taken out and put back, or taken out twice, inside one click.
TEST_F(EventTest, ReinsertedAndTwiceRemovedNodesAreFreedOnlyWhenOut) {
    UiNode* moved = element("p");
    UiNode* twice = element("p");
    append_child(outer, moved);
    append_child(outer, twice);
    append_child(moved, text("kept"));
    // Counted after the text was added, so it covers moved, its text and twice. The expected drop
    // of 1 means that twice was freed once and the other two were kept.
    uint32_t live = doc->live_nodes;
    log.action = [&](UiEvent*) {
        node_remove(moved);
        EXPECT_EQ(append_child(doc->body, moved), UI_OK);
        node_remove(twice);
        // The second removal finds the node already out of the tree and must not queue it for
        // freeing again.
        node_remove(twice);
    };
    listen(inner, "click", "inner");
    click(inner);
    EXPECT_EQ(doc->live_nodes, live - 1);
    EXPECT_EQ(doc->body->last_child, moved);
    EXPECT_EQ(moved->kind, NODE_ELEMENT);
    size_t length;
    EXPECT_EQ(std::string(get_text_content(moved, &length)), "kept");
    EXPECT_EQ(doc->deferred_free, nullptr);
    // The node still works as a target afterwards.
    log.action = nullptr;
    listen(moved, "click", "moved");
    click(moved);
    EXPECT_EQ(log.lines.back(), "moved:1");
}

TEST_F(EventTest, RemovingTheHoveredSubtreeInAClickMovesHoverAndClearsActive) {
    UiNode* panel = element("div");
    UiNode* button = element("button");
    append_child(outer, panel);
    append_child(panel, button);
    doc->hover = button;
    doc->pressed = button;
    // Sets by hand the states a real pointer would leave: the button and its ancestors up to the
    // root element. The loop stops at the document node, which is not an element.
    for (UiNode* n = button; n && n->kind == NODE_ELEMENT; n = n->parent)
        n->state |= UI_STATE_HOVER | UI_STATE_ACTIVE;
    log.action = [&](UiEvent*) { node_remove(panel); };
    listen(button, "click", "button");
    listen(outer, "click", "outer");
    click(button);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"button:1", "outer:1"}));
    // Hover falls back to the nearest ancestor still in the tree, while the pressed element is
    // simply forgotten and :active is cleared on the way up.
    EXPECT_EQ(doc->hover, outer);
    EXPECT_EQ(doc->pressed, nullptr);
    for (UiNode* n : {outer, doc->body, doc->root}) EXPECT_EQ(n->state & UI_STATE_ACTIVE, 0);
}

TEST_F(EventTest, FreedListenerEntriesAreReused) {
    listen(inner, "click", "a");
    listen(inner, "keyup", "b");
    // The address is saved before the removal, which runs outside a dispatch and so releases the
    // entries at once. Afterwards the pointer is only compared, never followed.
    UiListener* second = inner->listeners->next;
    node_remove(inner);
    listen(outer, "click", "c");
    EXPECT_EQ(outer->listeners, second);  // the last entry released is the first reused
}

}  // namespace
}  // namespace varnikui
