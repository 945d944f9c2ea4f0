// Mouse and keyboard through the input entry points on laid-out pages: the
// events they send and the default actions that follow.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "css/keywords.hpp"
#include "dom/document.hpp"
#include "events/edit.hpp"
#include "events/hit_test.hpp"
#include "events/input.hpp"
#include "events/popups.hpp"
#include "events/scroll.hpp"
#include "style/computed_style.hpp"
#include "support/geometry_fixture.hpp"
#include "varnikui/events.hpp"

namespace varnikui::test {
namespace {

// Fixed sizes and block display stack the controls without overlap, so a point 2 px inside a
// control's corner hits that control, whatever the default styles are.
constexpr const char* CONTROLS_CSS =
    "body { font-size: 10px; line-height: 12px } "
    "input, button, select, label, div.box { display: block; width: 40px; height: 20px; margin: 0; padding: 0; "
    "border: 0; font-size: 10px; line-height: 12px } input.wide { width: 200px }";

// The index is the event type, so the first entry only fills the unused 0. Types past contextmenu,
// and negative ones, give "?".
const char* event_name(int32_t type) {
    static const char* names[] = {"",      "click",  "dblclick", "mousedown", "mouseup", "mousemove",
                                  "mouseenter", "mouseleave", "wheel", "keydown", "keyup", "input",
                                  "change", "focus", "blur", "scroll", "resize", "contextmenu"};
    return type >= 0 && type < static_cast<int32_t>(sizeof names / sizeof names[0]) ? names[type] : "?";
}

struct Input : GeometryTest {
    std::vector<std::string> log;
    // Types whose default action record() prevents. Tests change it between steps, and it stays in
    // force until it is cleared or replaced.
    std::set<int32_t> prevent;
    float last_x = 0, last_y = 0;

    // Bubbling events of the whole page, recorded as "type:target".
    void page(const std::string& html, const std::string& css = "", float width = 800, float height = 600) {
        // The test's own rules come last, so they win over the common ones where the specificity
        // is equal.
        show(html, std::string(CONTROLS_CSS) + css, width, height);
        // One listener per type on the root hears the whole page by bubbling. Types that do not
        // bubble, such as focus or mouseenter, have to be listened for on the element itself with
        // listen_all().
        for (const char* type : {"click", "dblclick", "mousedown", "mouseup", "input", "change", "keydown", "keyup",
                                 "wheel", "contextmenu"})
            listen(doc->root, type);
    }
    void listen(UiNode* n, const char* type) { ASSERT_EQ(on(n, type, std::strlen(type), record, this), UI_OK); }
    void listen_all(const char* id, std::initializer_list<const char*> types) {
        for (const char* type : types) listen(by_id(id), type);
    }
    // Logs the target and not the node the listener sits on, which here is mostly the root. A
    // target without an id is logged as "?". The fixture itself is the user data.
    static void record(UiEvent* event, void* user) {
        auto* self = static_cast<Input*>(user);
        size_t length = 0;
        const char* id = get_attribute(event->target, "id", 2, &length);
        self->log.push_back(std::string(event_name(event->type)) + ":" + (id ? std::string(id, length) : "?"));
        if (event->type == UI_EVENT_CLICK) {
            self->last_x = event->payload.pointer.x;
            self->last_y = event->payload.pointer.y;
        }
        if (self->prevent.count(event->type)) prevent_default(event);
    }
    // Brings the layout up to date first, because an earlier step may have changed the tree or its
    // styles.
    UiRect r(const char* id) {
        document_ensure_layout(doc);
        return rect(id);
    }
    void press(float x, float y, int32_t button = UI_BUTTON_LEFT, uint32_t modifiers = 0) {
        handle_mouse_button(doc, button, 1, x, y, modifiers, 0);
    }
    void release(float x, float y, int32_t button = UI_BUTTON_LEFT, uint32_t modifiers = 0) {
        handle_mouse_button(doc, button, 0, x, y, modifiers, 0);
    }
    // The rectangle is read once, before the press, so the release goes to the same point even if
    // the press changes the layout.
    void click(const char* id, int32_t button = UI_BUTTON_LEFT) {
        const UiRect b = r(id);
        press(b.x + 2, b.y + 2, button);
        release(b.x + 2, b.y + 2, button);
    }
    // Returns the answer to the press only; 1 means the key was consumed. No character is sent
    // along, so typing text needs handle_char().
    int key(int32_t code, uint32_t modifiers = 0) {
        const int down = handle_key(doc, 1, code, modifiers, 0, 0);
        handle_key(doc, 0, code, modifiers, 0, 0);
        return down;
    }
    std::string value(const char* id) {
        size_t length = 0;
        const char* v = get_value(by_id(id), &length);
        return v ? std::string(v, length) : "";
    }
    // Also empties the log, so the next check sees only what happened since this one.
    std::string joined() {
        std::string out;
        for (const std::string& s : log) out += (out.empty() ? "" : " ") + s;
        log.clear();
        return out;
    }
    // Only the click, input and change entries.
    std::string actions() {
        std::string out;
        for (const std::string& s : log)
            if (s.rfind("click:", 0) == 0 || s.rfind("input:", 0) == 0 || s.rfind("change:", 0) == 0)
                out += (out.empty() ? "" : " ") + s;
        // The entries left out above are dropped as well, so a later joined() will not show them.
        log.clear();
        return out;
    }
};

TEST_F(Input, ClicksOnCheckBoxes) {
    page("<div id=wrap><input type=checkbox id=cb><div id=other class=box></div></div>");
    click("cb");
    // The box is toggled as the default action of the click, so input and change come after it.
    // The press has also moved the focus to the box.
    EXPECT_EQ(joined(), "mousedown:cb mouseup:cb click:cb input:cb change:cb");
    EXPECT_TRUE(is_checked(by_id("cb")));
    EXPECT_EQ(doc->focus, by_id("cb"));

    // Released elsewhere: the common ancestor gets the click, nothing toggles.
    const UiRect cb = r("cb"), other = r("other");
    // The press and the release have different targets, and their nearest common ancestor is the
    // wrapper, which has no default action to run.
    press(cb.x + 2, cb.y + 2);
    release(other.x + 2, other.y + 2);
    EXPECT_EQ(actions(), "click:wrap");
    EXPECT_TRUE(is_checked(by_id("cb")));

    // With the click prevented, the box must end up as checked as before, and neither input nor
    // change may follow.
    prevent = {UI_EVENT_CLICK};
    click("cb");
    EXPECT_EQ(actions(), "click:cb");
    EXPECT_TRUE(is_checked(by_id("cb")));

    // A prevented press still lets the release send mouseup and click.
    prevent = {UI_EVENT_MOUSEDOWN};
    click("cb");
    EXPECT_EQ(joined(), "mousedown:cb mouseup:cb click:cb input:cb change:cb");
    EXPECT_FALSE(is_checked(by_id("cb")));

    // Space toggles the focused box; a disabled one takes nothing.
    prevent.clear();
    set_focus(doc, by_id("cb"));
    EXPECT_EQ(key(UI_KEY_SPACE), 1);
    EXPECT_TRUE(is_checked(by_id("cb")));
    // The attribute is set on the wrapper, not on the box: an element counts as disabled through
    // its ancestor too. Not even mousedown or mouseup is sent then.
    set_attribute(by_id("wrap"), "disabled", 8, "", 0);
    log.clear();
    click("cb");
    EXPECT_EQ(joined(), "");
    EXPECT_TRUE(is_checked(by_id("cb")));
}

TEST_F(Input, LabelsAndRadios) {
    // Puts a hundred empty spans in front of the checkbox, so the search for the label's control
    // has to pass them all.
    std::string wide = "<label id=wide>";
    for (int i = 0; i < 100; ++i) wide += "<span></span>";
    wide += "<input type=checkbox id=deep></label>";
    page("<label id=missing for=nowhere>m</label><input type=radio name=g id=r1>"
         "<label id=wrapping>w<input type=radio name=g id=r2></label>"
         "<label id=named for=t>n</label><input id=t class=wide>" + wide);
    // Focus does not bubble, so the root listener would miss it. This entry lets the next check
    // see where the focus falls in the sequence.
    listen_all("r2", {"focus"});

    // The label names an id that does not exist, so its click has no control to act on and nothing
    // is focused.
    click("missing");
    EXPECT_EQ(actions(), "click:missing");
    EXPECT_EQ(doc->focus, nullptr);

    click("wrapping");
    // The label passes its click on: the radio gets the focus, then input and change. The radio
    // sends no click of its own.
    EXPECT_EQ(joined(), "mousedown:wrapping mouseup:wrapping click:wrapping focus:r2 input:r2 change:r2");
    EXPECT_TRUE(is_checked(by_id("r2")));
    EXPECT_EQ(doc->focus, by_id("r2"));

    // A checked radio sends nothing more, through its label or itself.
    click("wrapping");
    click("r2");
    EXPECT_EQ(actions(), "click:wrapping click:r2");
    // Both radios are in group g, so checking r1 unchecks r2. The one that loses its mark sends no
    // event.
    click("r1");
    EXPECT_EQ(actions(), "click:r1 input:r1 change:r1");
    EXPECT_FALSE(is_checked(by_id("r2")));

    // A label naming a text field focuses it.
    click("named");
    EXPECT_EQ(doc->focus, by_id("t"));

    // The control comes after more descendants than a small fixed stack holds.
    EXPECT_EQ(label_target(by_id("wide")), by_id("deep"));
    // Activating the label without any mouse event must reach the same control and toggle it.
    activate_element(doc, by_id("wide"));
    EXPECT_TRUE(is_checked(by_id("deep")));
}

TEST_F(Input, TabOrderWrapsAndSkips) {
    page("<a id=plain>p</a><a id=link href=#>l</a><button id=b>b</button><span id=minus tabindex=-1>m</span>"
         "<div id=boxless tabindex=0 style='display:none'></div><input id=i><div id=d tabindex=0>d</div>"
         "<button id=off disabled>o</button><div id=empty tabindex=''>e</div>");
    // Starts with no focus and so takes the first stop, then wraps from the last one back to the
    // link. Passed over are the anchor without href, the negative tabindex, the element without a
    // box and the disabled button; an empty tabindex still counts as a stop.
    const char* forwards[] = {"link", "b", "i", "d", "empty", "link"};
    for (const char* id : forwards) {
        EXPECT_EQ(key(UI_KEY_TAB), 1);
        EXPECT_EQ(doc->focus, by_id(id)) << id;
    }
    // The walk goes on from the link, where the forward one ended, so the first Shift+Tab already
    // wraps to the last stop.
    const char* backwards[] = {"empty", "d", "i", "b", "link", "empty"};
    for (const char* id : backwards) {
        EXPECT_EQ(key(UI_KEY_TAB, UI_MOD_SHIFT), 1);
        EXPECT_EQ(doc->focus, by_id(id)) << id;
    }
    // Tab with Control is not taken by the page, and the focus stays put.
    EXPECT_EQ(key(UI_KEY_TAB, UI_MOD_CONTROL), 0);
    EXPECT_EQ(doc->focus, by_id("empty"));
    // Focusable by a click though not by Tab.
    click("minus");
    EXPECT_EQ(doc->focus, by_id("minus"));
    EXPECT_TRUE(by_id("minus")->state & UI_STATE_FOCUS);
    EXPECT_FALSE(by_id("empty")->state & UI_STATE_FOCUS);
    // A press on something that cannot take the focus removes it from the element that had it.
    click("plain");
    EXPECT_EQ(doc->focus, nullptr);
}

// The ring of :focus-visible follows the keyboard: Tab shows it, a press
// hides it, also on the element that keeps the focus; Tab passes over what
// is kept in place but hidden.
TEST_F(Input, FocusVisibleFollowsTheKeyboard) {
    page("<button id=a>a</button><button id=hidden style='visibility:hidden'>h</button><button id=b>b</button>",
         ":focus-visible { outline: 2px solid red } :focus { border-top: 1px solid blue }");
    // Only the :focus-visible rule sets an outline, so its width tells whether the ring shows.
    // Styles are recomputed with the layout, hence the call before reading.
    const auto ring = [&](const char* id) {
        document_ensure_layout(doc);
        return by_id(id)->style->outline_width;
    };
    // The top border comes from the plain :focus rule, so it can show that an element has the
    // focus while its ring is gone.
    const auto border = [&](const char* id) {
        document_ensure_layout(doc);
        return by_id(id)->style->border_width[0];
    };
    EXPECT_EQ(key(UI_KEY_TAB), 1);
    EXPECT_EQ(doc->focus, by_id("a"));
    EXPECT_EQ(ring("a"), 2);
    EXPECT_EQ(key(UI_KEY_TAB), 1);
    EXPECT_EQ(doc->focus, by_id("b")) << "the hidden button is passed over";
    EXPECT_EQ(ring("a"), 0);
    EXPECT_EQ(ring("b"), 2);
    click("b");  // the focus stays, its ring goes
    EXPECT_EQ(doc->focus, by_id("b"));
    EXPECT_EQ(ring("b"), 0);
    EXPECT_EQ(border("b"), 1) << ":focus still matches";
    click("a");
    EXPECT_EQ(ring("a"), 0);
    // The button a is the first stop, so going backwards wraps to b, and using the keyboard brings
    // the ring back after the two mouse clicks.
    EXPECT_EQ(key(UI_KEY_TAB, UI_MOD_SHIFT), 1);
    EXPECT_EQ(doc->focus, by_id("b"));
    EXPECT_EQ(ring("b"), 2);
}

TEST_F(Input, EnterOnAButtonClicksItsCentre) {
    page("<div class=box></div><button id=b style='width:60px; height:30px'>b</button>");
    // The box above pushes the button down the page, so coordinates relative to the button instead
    // of the view would fail the check on last_y.
    const UiRect b = r("b");
    for (bool prevented : {false, true}) {
        if (prevented) prevent = {UI_EVENT_CLICK};
        set_focus(doc, by_id("b"));
        // The key is consumed in both rounds, also when the click it causes is prevented.
        EXPECT_EQ(key(UI_KEY_ENTER), 1) << prevented;
        EXPECT_EQ(actions(), "click:b");
        // The click made by a key has no pointer position, so the centre is used: half of 60 and
        // half of 30, added to the button's corner.
        EXPECT_EQ(last_x, b.x + 30);
        EXPECT_EQ(last_y, b.y + 15);
    }
    EXPECT_EQ(key(UI_KEY_SPACE), 1);
    EXPECT_EQ(actions(), "click:b");
}

TEST_F(Input, KeysAndCharactersIntoATextField) {
    page("<input id=f class=wide>");
    set_focus(doc, by_id("f"));
    prevent = {UI_EVENT_KEYDOWN};
    EXPECT_EQ(handle_key(doc, 1, 'X', 0, 'x', 0), 1);
    // The character belongs to the prevented key press, so it is reported as consumed but does not
    // reach the field.
    EXPECT_EQ(handle_char(doc, 'x', 0), 1);  // swallowed
    EXPECT_EQ(value("f"), "");
    prevent.clear();
    EXPECT_EQ(handle_key(doc, 0, 'X', 0, 'x', 0), 0);
    EXPECT_EQ(handle_char(doc, 'y', 0), 1);
    EXPECT_EQ(value("f"), "y");
    // With Control alone a character is a shortcut and not text. With Control and Alt together, as
    // AltGr is reported on some keyboards, it is typed.
    EXPECT_EQ(handle_char(doc, 'a', UI_MOD_CONTROL), 0);
    EXPECT_EQ(handle_char(doc, '@', UI_MOD_CONTROL | UI_MOD_ALT), 1);
    EXPECT_EQ(value("f"), "y@");
    // The field's own keys come before scrolling and Tab.
    EXPECT_EQ(key(UI_KEY_LEFT), 1);
    EXPECT_EQ(handle_char(doc, 'z', 0), 1);
    EXPECT_EQ(value("f"), "yz@");
    EXPECT_EQ(ime_accepts_input(doc), 1);
    // One Hangul syllable in UTF-8, so the length is 3 bytes. It goes in at the caret, which
    // stands between z and @ after the Left key.
    ime_commit_text(doc, "\xED\x95\x9C", 3);
    EXPECT_EQ(value("f"), "yz\xED\x95\x9C@");
    set_attribute(by_id("f"), "readonly", 8, "", 0);
    // A read-only field can keep the focus but must not ask for input method text.
    EXPECT_EQ(ime_accepts_input(doc), 0);
    blur_element(by_id("f"));
    EXPECT_EQ(doc->focus, nullptr);
    EXPECT_EQ(handle_char(doc, 'q', 0), 0);
}

TEST_F(Input, SelectsByKeyboard) {
    page("<select id=s><option>a</option><option disabled>b</option><option>c</option></select>");
    UiNode* s = by_id("s");
    set_focus(doc, s);
    // The middle option is disabled, so Down goes from index 0 straight to 2.
    EXPECT_EQ(key(UI_KEY_DOWN), 1);
    EXPECT_EQ(get_selected_index(s), 2u);
    EXPECT_EQ(actions(), "input:s change:s");
    EXPECT_EQ(key(UI_KEY_DOWN), 1);  // the last one: consumed, unchanged
    EXPECT_EQ(get_selected_index(s), 2u);
    EXPECT_EQ(actions(), "");

    // Alt with Down opens the list and changes nothing. Escape then closes it with the selection
    // as it was.
    EXPECT_EQ(key(UI_KEY_DOWN, UI_MOD_ALT), 1);
    ASSERT_NE(doc->select_popup, nullptr);
    EXPECT_EQ(doc->popup_select, s);
    EXPECT_EQ(key(UI_KEY_ESCAPE), 1);
    EXPECT_EQ(doc->select_popup, nullptr);
    EXPECT_EQ(get_selected_index(s), 2u);

    EXPECT_EQ(key(UI_KEY_ENTER), 1);
    ASSERT_NE(doc->select_popup, nullptr);
    // Inside the open list the keys only move the highlighted row: from 2 over the disabled row to
    // 0, then no further. The select changes when Enter confirms, which is why a single input and
    // change pair is logged.
    EXPECT_EQ(key(UI_KEY_UP), 1);
    EXPECT_EQ(key(UI_KEY_UP), 1);
    EXPECT_EQ(key(UI_KEY_UP), 1);  // no row before the first: stays
    EXPECT_EQ(key(UI_KEY_ENTER), 1);
    EXPECT_EQ(doc->select_popup, nullptr);
    EXPECT_EQ(get_selected_index(s), 0u);
    EXPECT_EQ(actions(), "input:s change:s");
    EXPECT_EQ(key(UI_KEY_UP), 1);
    EXPECT_EQ(get_selected_index(s), 0u);
}

TEST_F(Input, ScrollingByKeysAndWheel) {
    page("<div id=sc style='width:200px; height:100px; overflow:auto'>"
         "<div id=inner style='width:2000px; height:1000px'></div></div>");
    UiNode* sc = by_id("sc");
    ScrollMetrics m;
    ASSERT_EQ(scroll_metrics(sc, &m), 1);
    // One wheel step of -1 scrolls 100 px down, the same step with Shift goes sideways, and 0.5
    // goes 50 px back up.
    handle_wheel(doc, 50, 50, -1, 0);
    EXPECT_EQ(sc->scroll_y, 100);
    handle_wheel(doc, 50, 50, -1, UI_MOD_SHIFT);
    EXPECT_EQ(sc->scroll_x, 100);
    handle_wheel(doc, 50, 50, 0.5f, 0);
    EXPECT_EQ(sc->scroll_y, 50);
    EXPECT_EQ(log.back(), "wheel:inner");
    prevent = {UI_EVENT_WHEEL};
    handle_wheel(doc, 50, 50, -1, 0);
    // The wheel event is sent before the box scrolls, so preventing it leaves the position at 50.
    EXPECT_EQ(sc->scroll_y, 50);
    prevent.clear();

    // Scrolling by keys starts at the focused element, and a plain div takes the focus only with a
    // tabindex.
    set_attribute(sc, "tabindex", 8, "0", 1);
    set_focus(doc, sc);
    // Each row goes on from the position the previous one left, starting at x 100, y 50, so the
    // order matters. An arrow moves 40 px (50 to 90) and a page key 0.9 of the visible height. A
    // key that moves nothing is not consumed, as with Up at the top.
    struct Case {
        int32_t key;
        uint32_t modifiers;
        float x, y;
        int consumed;
    } cases[] = {
        {UI_KEY_DOWN, 0, 100, 90, 1},       {UI_KEY_RIGHT, 0, 140, 90, 1},
        {UI_KEY_PAGE_DOWN, 0, 140, 90 + 0.9f * m.client_height, 1},
        {UI_KEY_END, 0, 140, m.max_y, 1},    {UI_KEY_PAGE_UP, 0, 140, m.max_y - 0.9f * m.client_height, 1},
        {UI_KEY_HOME, 0, 140, 0, 1},        {UI_KEY_UP, 0, 140, 0, 0},  // nothing above
        {UI_KEY_DOWN, UI_MOD_CONTROL, 140, 0, 0}, {UI_KEY_LEFT, 0, 100, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key(c.key, c.modifiers), c.consumed) << c.key;
        EXPECT_EQ(sc->scroll_x, c.x) << c.key;
        EXPECT_FLOAT_EQ(sc->scroll_y, c.y) << c.key;
    }
}

TEST_F(Input, KeyAndButtonPressesHideTheTooltip) {
    page("<div id=t class=box title=hint></div>");
    // The first round uses a key and the second a mouse press. Both must remove the tooltip and
    // also cancel one that is still waiting.
    for (int by_key : {1, 0}) {
        handle_mouse_move(doc, 5, 5, 0);
        ASSERT_EQ(doc->tooltip_pending, 1);
        // Called directly, since the move only marks the tooltip as pending and does not show it.
        show_tooltip(doc);
        ASSERT_NE(doc->tooltip, nullptr);
        if (by_key)
            key('A');
        else
            press(5, 5);
        EXPECT_EQ(doc->tooltip, nullptr);
        EXPECT_EQ(doc->tooltip_pending, 0);
        release(5, 5);
    }
    // Leaving the view forgets the target too.
    handle_mouse_move(doc, 5, 5, 0);
    handle_mouse_leave(doc);
    EXPECT_EQ(doc->tooltip_target, nullptr);
    EXPECT_EQ(doc->tooltip_pending, 0);
    EXPECT_EQ(doc->hover, nullptr);
}

TEST_F(Input, RightClicksOnTextFields) {
    page("<input id=f class=wide value='hello world'><p id=p>some text here</p>");
    UiNode* f = by_id("f");
    const UiRect b = r("f");
    set_focus(doc, f);
    handle_edit_command(doc, 6);  // select all
    // The right press lands inside the selected text, so the selection must survive: 0 to 11 is
    // the whole of "hello world".
    press(b.x + 12, b.y + 5, UI_BUTTON_RIGHT);
    release(b.x + 12, b.y + 5, UI_BUTTON_RIGHT);
    // Neither start value is an expected result, so the checks fail if the call leaves the
    // variables alone.
    uint32_t start = 9, end = 9;
    edit_selection_range(f, &start, &end);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 11u);
    float x = 0, y = 0;
    uint8_t flags[8];
    // Taking the request also clears it, so a second call reports none until the next right click.
    ASSERT_EQ(take_context_menu_request(doc, &x, &y, flags), 1);
    EXPECT_EQ(x, b.x + 12);
    EXPECT_TRUE(flags[3]);  // copy
    EXPECT_FALSE(flags[7]);  // never redo
    EXPECT_EQ(take_context_menu_request(doc, &x, &y, flags), 0);  // consumed

    // Without a selection the caret moves to the click point.
    edit_mouse_down(f, b.x + 100, b.y + 5, 0, 1);
    edit_mouse_up(f);
    // The plain click before this put the caret further to the right, so finding it at 2 shows
    // that the right press moved it.
    press(b.x + 12, b.y + 5, UI_BUTTON_RIGHT);
    release(b.x + 12, b.y + 5, UI_BUTTON_RIGHT);
    ASSERT_NE(f->edit, nullptr);
    EXPECT_EQ(f->edit->caret, 2u);
    ASSERT_EQ(take_context_menu_request(doc, &x, &y, flags), 1);
    EXPECT_FALSE(flags[7]);

    // Outside any field and selection no menu is asked for; a prevented
    // contextmenu asks for none either.
    const UiRect p = r("p");
    press(p.x + 2, p.y + 2, UI_BUTTON_RIGHT);
    release(p.x + 2, p.y + 2, UI_BUTTON_RIGHT);
    EXPECT_EQ(take_context_menu_request(doc, &x, &y, flags), 0);
    prevent = {UI_EVENT_CONTEXTMENU};
    press(b.x + 12, b.y + 5, UI_BUTTON_RIGHT);
    release(b.x + 12, b.y + 5, UI_BUTTON_RIGHT);
    EXPECT_EQ(take_context_menu_request(doc, &x, &y, flags), 0);
}

// Former ancestors of a removed element keep no :hover or :active.
TEST_F(Input, RemovedElementsLeaveNoStuckStates) {
    page("<div id=a><div id=a1><div id=t class=box></div></div></div><div id=b><div id=b1 class=box></div></div>");
    auto remove_current = [](UiEvent* event, void*) { node_remove(event->current); };
    // The element removes itself while it is being entered, taking the hovered t with it, in the
    // middle of the hover change.
    ASSERT_EQ(on(by_id("a1"), "mouseenter", 10, remove_current, nullptr), UI_OK);
    UiNode* a = by_id("a");
    const UiRect t = r("t");
    handle_mouse_move(doc, t.x + 2, t.y + 2, 0);
    // The nearest ancestor left in the tree takes over the hover, so the next move knows which
    // chain to clear.
    EXPECT_EQ(doc->hover, a);
    EXPECT_TRUE(a->state & UI_STATE_HOVER);
    // Measured only now, because the removal took away the height above and b1 has moved up into
    // that place.
    const UiRect b1 = r("b1");
    handle_mouse_move(doc, b1.x + 2, b1.y + 2, 0);
    EXPECT_EQ(doc->hover, by_id("b1"));
    EXPECT_FALSE(a->state & UI_STATE_HOVER);
    EXPECT_TRUE(by_id("b")->state & UI_STATE_HOVER);
    EXPECT_TRUE(doc->body->state & UI_STATE_HOVER);

    press(b1.x + 2, b1.y + 2);
    EXPECT_TRUE(by_id("b")->state & UI_STATE_ACTIVE);
    UiNode* b = by_id("b");
    // The pressed element disappears before the button is released, so the release has to clear
    // :active on its former ancestors without reaching them through it.
    node_remove(by_id("b1"));
    release(5, 500);
    EXPECT_FALSE(b->state & UI_STATE_ACTIVE);
    EXPECT_FALSE(doc->body->state & UI_STATE_ACTIVE);
    EXPECT_FALSE(doc->root->state & UI_STATE_ACTIVE);
}

TEST_F(Input, HoverSendsLeaveInnermostFirstAndEnterOutermostFirst) {
    page("<div id=a><div id=a1 class=box></div></div><div id=b><div id=b1 class=box></div></div>");
    for (const char* id : {"a", "a1", "b", "b1"}) listen_all(id, {"mouseenter", "mouseleave"});
    // Both rectangles are taken before the first move; clearing the log then drops the enter
    // events of a and a1.
    const UiRect a1 = r("a1"), b1 = r("b1");
    handle_mouse_move(doc, a1.x + 1, a1.y + 1, 0);
    log.clear();
    handle_mouse_move(doc, b1.x + 1, b1.y + 1, 0);
    EXPECT_EQ(joined(), "mouseleave:a1 mouseleave:a mouseenter:b mouseenter:b1");
    // Leaving the view ends the hover for the whole chain. Body has no listener here, so its state
    // is checked instead.
    handle_mouse_leave(doc);
    EXPECT_EQ(joined(), "mouseleave:b1 mouseleave:b");
    EXPECT_FALSE(doc->body->state & UI_STATE_HOVER);
}

TEST_F(Input, CursorFollowsTheHoveredChain) {
    page("<div id=hand style='cursor:pointer'><span id=in>x</span></div><input id=f class=wide>");
    struct Case {
        const char* id;
        // The span sets no cursor and gets the pointer from its parent, as cursor is an inherited
        // property. The text field shows the text cursor without any rule on the page.
        uint16_t cursor;
    } cases[] = {{"in", KW_POINTER}, {"f", KW_TEXT}};
    for (const Case& c : cases) {
        const UiRect b = r(c.id);
        handle_mouse_move(doc, b.x + 1, b.y + 1, 0);
        EXPECT_EQ(current_cursor(doc), c.cursor) << c.id;
    }
    // The point is beside the content, so no earlier cursor may linger. A null document gives the
    // default as well.
    handle_mouse_move(doc, 700, 500, 0);
    EXPECT_EQ(current_cursor(doc), KW_DEFAULT);
    EXPECT_EQ(current_cursor(nullptr), KW_DEFAULT);
}

}  // namespace
}  // namespace varnikui::test
