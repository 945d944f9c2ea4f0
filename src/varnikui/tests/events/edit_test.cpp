// Text fields driven through the editing entry points, laid out with the
// fixed-advance measurer: at font-size 10px a narrow character is 5 px wide,
// a wide one 10 px, and a line is 12 px high.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/alloc.hpp"
#include "dom/document.hpp"
#include "events/edit.hpp"
#include "layout/box.hpp"
#include "paint/display_list.hpp"
#include "paint/paint.hpp"
#include "support/fixed_advance_measurer.hpp"
#include "support/fixtures.hpp"
#include "support/layout_fixture.hpp"
#include "text/utf8.hpp"
#include "varnikui/events.hpp"

namespace varnikui::test {
namespace {

// The tests load a page with one text field, act on it through the editing calls for keys,
// characters, mouse, composition and clipboard, and then read back its value, caret, history and
// events. The fixture's field() has to run first, since it lays out the page and sets the field
// that the other helpers use. Anchor and caret are byte offsets into the UTF-8 value, so an
// accented letter counts two. What is displayed can differ from the value, as with password
// bullets or a composition in progress, and then has offsets of its own.
constexpr const char* EDIT_BASE_CSS =
    "body { margin: 0; font-size: 10px; line-height: 12px } "
    "input, textarea { display: block; border: 0; padding: 0; margin: 0; width: 200px; font-size: 10px; "
    "line-height: 12px; min-height: 0 } textarea { height: 48px } ";
// U+2022 takes three bytes, so offsets in a masked text are multiples of 3.
constexpr const char* BULLET = "\xE2\x80\xA2";

// f belongs to the page loaded last, so a pointer to an earlier field must not be kept across
// field(). The event list is not cleared by field(); tests that load several pages and compare
// events clear it themselves.
struct Edit : LayoutTest {
    FixedAdvanceMeasurer measurer;
    std::vector<std::string> events;
    UiNode* f = nullptr;

    // The page with the field "f", laid out and focused.
    void field(const std::string& html, const std::string& css = "") {
        // The test's own rules come last and so override the base rules of equal weight.
        load_page(html, std::string(EDIT_BASE_CSS) + css);
        // The editing calls take no measurer, so the document gets the same one as the layout;
        // with another, clicks and caret positions would not match the laid-out text.
        doc->measurer = measurer.get();
        layout(800, 600, measurer.get());
        f = by_id("f");
        ASSERT_NE(f, nullptr);
        for (const char* type : {"input", "change", "compositionstart", "compositionupdate", "compositionend"})
            ASSERT_EQ(on(f, type, std::strlen(type), record, this), UI_OK);
        edit_focus(f);
        // focus_is_editable_field looks at the document's focus, while the editing state hangs on
        // the node; both are set here.
        doc->focus = f;
        ASSERT_NE(f->edit, nullptr);
    }
    static void record(UiEvent* event, void* user) {
        auto* self = static_cast<Edit*>(user);
        // Indexed by the distance from UI_EVENT_COMPOSITIONSTART, so the three composition types
        // must have consecutive values in this order.
        static const char* names[] = {"compositionstart", "compositionupdate", "compositionend"};
        if (event->type == UI_EVENT_INPUT)
            self->events.push_back("input");
        else if (event->type == UI_EVENT_CHANGE)
            self->events.push_back("change");
        else
            self->events.push_back(std::string(names[event->type - UI_EVENT_COMPOSITIONSTART]) + ":" +
                                   std::string(event->payload.composition.text, event->payload.composition.length));
    }
    // Copies the text by its length, so the result stays as it was when the field is edited later.
    std::string value() {
        size_t n;
        const char* v = get_value(f, &n);
        return std::string(v, n);
    }
    // The text as shown: bullets in a password field, and the composition in place at the caret.
    // value() contains neither.
    std::string display() {
        size_t n;
        const char* v = node_edit_display_text(f, &n);
        return std::string(v, n);
    }
    // Sends one code point per call, however many bytes it has. Each call must report the
    // character as taken, even where the field ignores it, such as a letter in a number field.
    void type(const std::string& text) {
        for (size_t i = 0; i < text.size();) {
            size_t advance;
            const uint32_t cp = utf8_decode(text.data() + i, text.size() - i, &advance);
            EXPECT_EQ(edit_insert_char(f, cp), 1);
            i += advance;
        }
    }
    // Gives 1 if the field consumed the key, which includes keys that changed nothing, and 0 if it
    // did not.
    int key(int32_t k, uint32_t modifiers = 0) { return edit_handle_key(f, k, modifiers); }
    void press(int32_t k, int times, uint32_t modifiers = 0) {
        for (int i = 0; i < times; ++i) key(k, modifiers);
    }
    // Writes the offsets directly, without events. They should lie on character boundaries; the
    // anchor may be greater than the caret, as in a selection made leftwards.
    void select(uint32_t anchor, uint32_t caret) {
        f->edit->anchor = anchor;
        f->edit->caret = caret;
    }
    UiRect caret_rect() {
        UiRect r{};
        EXPECT_EQ(edit_caret_rect(f, &r), 1);
        return r;
    }
    // The document's own text, which stays empty while the host's hooks are in use.
    std::string clipboard() { return doc->clipboard_text ? std::string(doc->clipboard_text, doc->clipboard_length) : ""; }
    void set_clipboard(const std::string& text) { ASSERT_EQ(document_clipboard_set(doc, text.data(), text.size()), 1); }
};

// Every row starts from a fresh page, sets the selection, presses one key and checks the value and
// both offsets.
TEST_F(Edit, KeysChangeValueCaretAndSelection) {
    struct Case {
        const char* name;
        const char* html;
        uint32_t anchor, caret;
        int32_t key;
        uint32_t modifiers;
        const char* value;
        uint32_t expect_anchor, expect_caret;
    };
    constexpr uint32_t C = UI_MOD_CONTROL, S = UI_MOD_SHIFT;
    const char* foo = "<input id=f value='foo bar baz'>";
    const char* wide = "<input id=f value='a\xC3\xA9z'>";  // a, e-acute (2 bytes), z
    const char* area = "<textarea id=f>one\ntwo\nthree</textarea>";
    // In "foo bar baz" the words start at 0, 4 and 8. Control+Backspace at 7 removes 4..7 and
    // leaves two spaces, while Control+Delete at 4 removes up to the next word start, 4..8, and
    // leaves one. In the two-byte rows the accented letter lies at 1..3, so a step from 3 goes to
    // 1. The textarea's lines start at 0, 4 and 8, and its text ends at 13.
    const std::vector<Case> cases = {
        {"Backspace deletes one character", foo, 5, 5, UI_KEY_BACKSPACE, 0, "foo ar baz", 4, 4},
        {"Backspace over a two-byte character", wide, 3, 3, UI_KEY_BACKSPACE, 0, "az", 1, 1},
        {"Delete over a two-byte character", wide, 1, 1, UI_KEY_DELETE, 0, "az", 1, 1},
        {"Control+Backspace to the word start", foo, 7, 7, UI_KEY_BACKSPACE, C, "foo  baz", 4, 4},
        {"Control+Delete to the next word start", foo, 4, 4, UI_KEY_DELETE, C, "foo baz", 4, 4},
        {"Backspace deletes the selection", foo, 2, 9, UI_KEY_BACKSPACE, 0, "foaz", 2, 2},
        {"Backspace at the start changes nothing", foo, 0, 0, UI_KEY_BACKSPACE, 0, "foo bar baz", 0, 0},
        {"Delete at the end changes nothing", foo, 11, 11, UI_KEY_DELETE, 0, "foo bar baz", 11, 11},
        {"Left steps over a two-byte character", wide, 3, 3, UI_KEY_LEFT, 0, "a\xC3\xA9z", 1, 1},
        {"Shift+Right extends", foo, 2, 2, UI_KEY_RIGHT, S, "foo bar baz", 2, 3},
        {"Left collapses a selection to its left end", foo, 8, 2, UI_KEY_LEFT, 0, "foo bar baz", 2, 2},
        {"Right collapses a selection to its right end", foo, 8, 2, UI_KEY_RIGHT, 0, "foo bar baz", 8, 8},
        {"Control+Right to the next word", foo, 1, 1, UI_KEY_RIGHT, C, "foo bar baz", 4, 4},
        {"Control+Shift+Left selects back to the word start", foo, 6, 6, UI_KEY_LEFT, C | S, "foo bar baz", 6, 4},
        {"Home in an input", foo, 6, 6, UI_KEY_HOME, 0, "foo bar baz", 0, 0},
        {"Shift+End in an input", foo, 6, 6, UI_KEY_END, S, "foo bar baz", 6, 11},
        {"Home in a textarea goes to the line start", area, 6, 6, UI_KEY_HOME, 0, "one\ntwo\nthree", 4, 4},
        {"End in a textarea goes to the line end", area, 5, 5, UI_KEY_END, 0, "one\ntwo\nthree", 7, 7},
        {"Control+End in a textarea goes to the end", area, 5, 5, UI_KEY_END, C, "one\ntwo\nthree", 13, 13},
        {"Enter in a textarea replaces the selection by a line feed", area, 1, 2, UI_KEY_ENTER, 0,
         "o\ne\ntwo\nthree", 2, 2},
        {"Control+A selects everything", foo, 3, 3, 'A', C, "foo bar baz", 0, 11},
    };
    for (const Case& c : cases) {
        field(c.html);
        select(c.anchor, c.caret);
        // Rows that change nothing, such as Backspace at the start, still expect the key to be
        // consumed.
        EXPECT_EQ(key(c.key, c.modifiers), 1) << c.name;
        EXPECT_EQ(value(), c.value) << c.name;
        EXPECT_EQ(f->edit->anchor, c.expect_anchor) << c.name;
        EXPECT_EQ(f->edit->caret, c.expect_caret) << c.name;
    }
}

TEST_F(Edit, KeysOutsideTheTableAreNotConsumed) {
    field("<input id=f value=abc>");
    EXPECT_EQ(key(UI_KEY_UP), 0);  // a plain input has no vertical move
    EXPECT_EQ(key(UI_KEY_DOWN), 0);
    EXPECT_EQ(key('Q', UI_MOD_CONTROL), 0);
    // Alt together with Control is no longer the select-all shortcut.
    EXPECT_EQ(key('A', UI_MOD_CONTROL | UI_MOD_ALT), 0);
    EXPECT_EQ(key(UI_KEY_TAB), 0);
    // Tab and DEL are control characters and are refused as text, without an event.
    EXPECT_EQ(edit_insert_char(f, '\t'), 0);
    EXPECT_EQ(edit_insert_char(f, 127), 0);
    EXPECT_EQ(value(), "abc");
    EXPECT_TRUE(events.empty());
}

TEST_F(Edit, TypingGroupsUndoStepsAtSpaces) {
    field("<input id=f>");
    type("abc def");
    EXPECT_EQ(value(), "abc def");
    EXPECT_EQ(events.size(), 7u);  // one "input" per character
    // "abc" is the first step; the space opens the second, and "def" joins it. That is why the
    // first undo goes back to "abc".
    EXPECT_EQ(f->edit->undo_count, 2);
    key('Z', UI_MOD_CONTROL);
    EXPECT_EQ(value(), "abc");
    EXPECT_EQ(f->edit->caret, 3u);
    key('Z', UI_MOD_CONTROL);
    EXPECT_EQ(value(), "");
    // Nothing is left to undo, so this must change neither the value nor the redo list, which the
    // next two keys need.
    key('Z', UI_MOD_CONTROL);
    EXPECT_EQ(value(), "");
    // Control+Shift+Z and Control+Y both redo.
    key('Z', UI_MOD_CONTROL | UI_MOD_SHIFT);
    EXPECT_EQ(value(), "abc");
    key('Y', UI_MOD_CONTROL);
    EXPECT_EQ(value(), "abc def");
    EXPECT_EQ(f->edit->caret, 7u);
    EXPECT_EQ(f->edit->redo_count, 0);
}

TEST_F(Edit, BackspacesFormOneStepAfterTheTyping) {
    field("<input id=f>");
    type("abcdef");
    press(UI_KEY_BACKSPACE, 3);
    EXPECT_EQ(value(), "abc");
    // Typing and deleting do not share a step: six characters make one, three Backspaces the
    // other.
    EXPECT_EQ(f->edit->undo_count, 2);
    key('Z', UI_MOD_CONTROL);
    EXPECT_EQ(value(), "abcdef");
    key('Z', UI_MOD_CONTROL);
    EXPECT_EQ(value(), "");
    // A new edit after undoing drops the redo history.
    type("x");
    // The two undone steps were still waiting here before the x was typed.
    EXPECT_EQ(f->edit->redo_count, 0);
}

TEST_F(Edit, HistoryKeepsTheNewestHundredSteps) {
    field("<input id=f>");
    // 101 steps are one more than the history holds, so the step leading back to the empty value
    // is pushed out.
    type(std::string(101, ' '));  // every space is a step of its own
    EXPECT_EQ(f->edit->undo_count, EDIT_HISTORY_LIMIT);
    press('Z', 100, UI_MOD_CONTROL);
    EXPECT_EQ(value(), " ");  // the empty value was the oldest step
    // The history is used up, and a further undo must leave the value alone.
    key('Z', UI_MOD_CONTROL);
    EXPECT_EQ(value(), " ");
    EXPECT_EQ(f->edit->redo_count, EDIT_HISTORY_LIMIT);
}

// The stored steps belong to the old text, so set_value drops both lists and the undo and redo
// below find nothing.
TEST_F(Edit, ValueSetFromOutsideStartsAFreshHistory) {
    field("<input id=f>");
    type("ab cd");
    key('Z', UI_MOD_CONTROL);
    ASSERT_EQ(f->edit->redo_count, 1);
    ASSERT_EQ(set_value(f, "xyz", 3), UI_OK);
    EXPECT_EQ(f->edit->undo_count, 0);
    EXPECT_EQ(f->edit->redo_count, 0);
    key('Z', UI_MOD_CONTROL);
    key('Y', UI_MOD_CONTROL);
    EXPECT_EQ(value(), "xyz");
    // The undo went back to "ab" with the caret at 2, and "xyz" is long enough to keep that
    // offset.
    EXPECT_EQ(f->edit->caret, 2u);  // where the undo left it
}

// Offsets 4 and 5 would both fall inside the second character, which takes up bytes 3..6, so both
// move back to its start at 3.
TEST_F(Edit, OutsideValueClampsOffsetsOntoCharacterBoundaries) {
    field("<input id=f value=abcdef>");
    select(5, 4);
    ASSERT_EQ(set_value(f, "\xE6\x97\xA5\xE6\x9C\xAC", 6), UI_OK);  // two three-byte characters
    EXPECT_EQ(f->edit->anchor, 3u);
    EXPECT_EQ(f->edit->caret, 3u);
}

TEST_F(Edit, PasswordFieldsMaskTheValueAndNeverCopy) {
    // The odd spelling shows that the type is compared without regard to case. The value has three
    // characters in four bytes.
    field("<input id=f type=PassWord value='a\xC3\xA9z'>");
    EXPECT_EQ(display(), std::string(BULLET) + BULLET + BULLET);
    select(3, 3);
    uint32_t s, e, c, cs, ce;
    edit_ranges(f, &s, &e, &c, &cs, &ce);
    // Value offset 3 lies after two characters, which is two bullets, or 6 bytes, in the display.
    EXPECT_EQ(c, 6u);
    select(0, 4);
    edit_ranges(f, &s, &e, &c, &cs, &ce);
    EXPECT_EQ(s, 0u);
    // The whole value, 0..4, becomes 0..9, three bullets of three bytes.
    EXPECT_EQ(e, 9u);
    key('C', UI_MOD_CONTROL);
    key('X', UI_MOD_CONTROL);
    // Copying would reveal the masked text, so both keys leave the clipboard empty, and cutting
    // does not delete either.
    EXPECT_EQ(clipboard(), "");
    EXPECT_EQ(value(), "a\xC3\xA9z");
    // A click after the second bullet lands after the second character.
    layout(800, 600, measurer.get());
    UiRect box = rect("f");
    // 10 px is two bullets of 5 px. Mapped back to the value that is offset 3, one byte for the a
    // and two for the accented letter.
    edit_mouse_down(f, box.x + 10, box.y + 5, 0, 1);
    EXPECT_EQ(f->edit->caret, 3u);
    // The composition is masked too.
    edit_composition_update(f, "\xE3\x81\x8B", 3, 3);
    EXPECT_EQ(display(), std::string(BULLET) + BULLET + BULLET + BULLET);
    edit_ranges(f, &s, &e, &c, &cs, &ce);
    // The composition stands after two bullets and is itself one bullet, so its range is 6..9 with
    // the caret at its end.
    EXPECT_EQ(cs, 6u);
    EXPECT_EQ(ce, 9u);
    EXPECT_EQ(c, 9u);
}

TEST_F(Edit, NumberFieldsClampStepAndFilter) {
    field("<input id=f type=number min=0 max=10>");
    type("1x2");  // the x is taken without effect
    EXPECT_EQ(value(), "12");
    events.clear();
    // The limits are not enforced while typing, since 12 has to pass through 1. Leaving the field
    // cuts it to the maximum, which gives an input event and then the change.
    edit_blur(f);
    EXPECT_EQ(value(), "10");
    EXPECT_EQ(events, (std::vector<std::string>{"input", "change"}));
    events.clear();
    edit_blur(f);  // nothing edited since
    EXPECT_TRUE(events.empty());

    field("<input id=f type=number step=0.5 value=abc>");
    // Text that is not a number counts as 0, so one step up gives 0.5 and the two steps down end
    // at -0.5.
    EXPECT_EQ(key(UI_KEY_UP), 1);
    EXPECT_EQ(value(), "0.5");
    key(UI_KEY_DOWN);
    key(UI_KEY_DOWN);
    EXPECT_EQ(value(), "-0.5");

    struct Case {
        const char* attributes;
        const char* typed;
        const char* after_blur;
    };
    // Blur rewrites the text in its shortest form with at most nine significant digits:
    // 12345678901 becomes 1.23456789e+10. A lone minus sign is no number and leaves the field
    // empty.
    const std::vector<Case> cases = {
        {"", "2.50", "2.5"},       {"", "1e3", "1000"},  {"", "-", ""},
        {"", "0.1e-2", "0.001"},   {"min=5", "3", "5"},  {"max=-1 min=-3", "-7", "-3"},
        {"", "12345678901", "1.23456789e+10"}, {"", "1.23456789012", "1.23456789"},
    };
    for (const Case& c : cases) {
        field(std::string("<input id=f type=number ") + c.attributes + ">");
        type(c.typed);
        edit_blur(f);
        EXPECT_EQ(value(), c.after_blur) << c.typed;
    }
}

// Under a German locale the C library's printf writes 0.5 as "0,5". The number field must still
// write and read a point, or stepping would produce a value that it could not read back.
TEST_F(Edit, NumbersUseTheDecimalPointUnderADecimalCommaLocale) {
    TempDir dir;
    const std::string cmd = "localedef -i de_DE -f UTF-8 " + dir.file("de_DE.UTF-8") + " >/dev/null 2>&1";
    // The locale's presence also counts, because localedef can report failure for mere warnings
    // after writing its output.
    const bool built = std::system(cmd.c_str()) == 0 || std::filesystem::exists(dir.file("de_DE.UTF-8"));
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    const bool german = built && std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (german) {
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        EXPECT_STREQ(probe, "0,5");  // the locale is in force
        field("<input id=f type=number step=0.5>");
        key(UI_KEY_UP);
        EXPECT_EQ(value(), "0.5");
        ASSERT_EQ(set_value(f, "2.5", 3), UI_OK);
        // 2.5 must be read in full: a parser that expects a comma would stop at 2 and the step
        // would give 2.5 instead of 3.
        key(UI_KEY_UP);
        EXPECT_EQ(value(), "3");
    }
    // The locale applies to the whole process and would carry over into later tests, so it is put
    // back before the skip below can end this one.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    if (!german) GTEST_SKIP() << "no de_DE locale sources (package locales)";
}

TEST_F(Edit, DoubleClickSelectsTheWord) {
    struct Case {
        const char* value;
        float x;
        uint32_t start, end;
    };
    // In the first row 22 px lies in the fifth character, at 20..25, and the underscore counts as
    // part of the word. In the second the characters are 10 px wide and three bytes long, so the
    // run of three ends at byte 9. In the third, 15 px is the boundary between the spaces, offset
    // 3, and the selection stays empty there.
    const std::vector<Case> cases = {
        {"foo_bar baz", 22, 0, 7},                                   // on the b
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E x", 15, 0, 9},       // the middle of three wide characters
        {"ab  cd", 15, 3, 3},                                        // between two spaces: nothing
    };
    for (const Case& c : cases) {
        field(std::string("<input id=f value='") + c.value + "'>");
        const UiRect box = rect("f");
        edit_mouse_down(f, box.x + c.x, box.y + 5, 0, 2);
        uint32_t start, end;
        ASSERT_EQ(edit_selection_range(f, &start, &end), UI_OK);
        EXPECT_EQ(start, c.start) << c.value;
        EXPECT_EQ(end, c.end) << c.value;
    }
}

TEST_F(Edit, ClickAndDragSelect) {
    // The margin moves the field away from the page's edge, so a mouse position taken as relative
    // to the page would give wrong offsets.
    field("<input id=f value='abcdefgh'>", "#f { margin-left: 30px }");
    const UiRect box = rect("f");
    ASSERT_EQ(box.x, 30);
    edit_mouse_down(f, box.x + 11, box.y + 5, 0, 1);  // nearest boundary: 2 (10 px)
    EXPECT_EQ(f->edit->caret, 2u);
    // 29 px is nearest to the boundary at 30 px, offset 6; the anchor stays where the button went
    // down.
    edit_mouse_drag(f, box.x + 29, box.y + 5);
    EXPECT_EQ(f->edit->anchor, 2u);
    EXPECT_EQ(f->edit->caret, 6u);
    edit_mouse_up(f);
    // The release ended the drag, so this movement is ignored.
    edit_mouse_drag(f, box.x + 100, box.y + 5);  // no longer dragging
    EXPECT_EQ(f->edit->caret, 6u);
    // The 1 before the click count asks to extend: the anchor stays at 2, and the caret stops at
    // the end of the text, 8.
    edit_mouse_down(f, box.x + 500, box.y + 5, 1, 1);  // extend past the end
    EXPECT_EQ(f->edit->anchor, 2u);
    EXPECT_EQ(f->edit->caret, 8u);
    uint32_t start, end;
    // The parent is no text field and has no selection to report.
    EXPECT_EQ(edit_selection_range(by_id("f")->parent, &start, &end), UI_BAD_ARGUMENT);
}

TEST_F(Edit, CompositionEventsAndDisplay) {
    field("<input id=f value=ab>");
    select(1, 1);
    edit_composition_update(f, "", 0, 0);
    EXPECT_TRUE(events.empty());  // no composition in progress
    edit_composition_update(f, "XY", 2, 1);
    edit_composition_update(f, "XYZ", 3, 9);  // cursor beyond the end is held at it
    // The composed text is shown at the caret, but it enters the value only when committed.
    EXPECT_EQ(display(), "aXYZb");
    EXPECT_EQ(value(), "ab");
    uint32_t s, e, c, cs, ce;
    edit_ranges(f, &s, &e, &c, &cs, &ce);
    EXPECT_EQ(s, 1u);
    EXPECT_EQ(e, 1u);
    // The composition starts at the selection, 1, and its three bytes end at 4. The caret asked
    // for at 9 is held there too.
    EXPECT_EQ(cs, 1u);
    EXPECT_EQ(ce, 4u);
    EXPECT_EQ(c, 4u);
    // The committed text replaces the composed one instead of being added to it: "aXYZb" on the
    // screen becomes "aQb".
    edit_composition_commit(f, "Q", 1);
    EXPECT_EQ(value(), "aQb");
    EXPECT_EQ(display(), "aQb");
    // An update sends compositionupdate before input, but a commit sends input before
    // compositionend, so a listener to the end event already sees the new value.
    EXPECT_EQ(events, (std::vector<std::string>{"compositionstart:", "compositionupdate:XY", "input",
                                                "compositionupdate:XYZ", "input", "input", "compositionend:Q"}));
    // A mouse press cancels a composition; the selection it replaces goes first.
    events.clear();
    // Selects the a, which is deleted as soon as composing starts: that is the first input below,
    // ahead of compositionstart.
    select(0, 1);
    edit_composition_update(f, "k", 1, 1);
    EXPECT_EQ(value(), "Qb");
    edit_mouse_down(f, rect("f").x, rect("f").y + 5, 0, 1);
    EXPECT_EQ(display(), "Qb");
    // The cancelled composition also ends with input and compositionend, the latter with empty
    // text.
    EXPECT_EQ(events, (std::vector<std::string>{"input", "compositionstart:", "compositionupdate:k", "input", "input",
                                                "compositionend:"}));
    // Committing nothing with nothing composed ends nothing.
    events.clear();
    edit_composition_commit(f, "", 0);
    EXPECT_EQ(events, (std::vector<std::string>{"input"}));
}

// Enter is consumed either way, but change is sent only if the value was edited since the last
// commit. Blur follows the same rule, so the pair does not report one edit twice.
TEST_F(Edit, EnterInAnInputCommitsOnlyAnEditedValue) {
    field("<input id=f value=ab>");
    EXPECT_EQ(key(UI_KEY_ENTER), 1);
    EXPECT_TRUE(events.empty());
    type("c");
    EXPECT_EQ(key(UI_KEY_ENTER), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"input", "change"}));
    events.clear();
    edit_blur(f);  // already committed
    EXPECT_TRUE(events.empty());
}

TEST_F(Edit, ClipboardThroughTheDocument) {
    field("<input id=f value='one two'>");
    set_clipboard("a\r\nb");
    select(3, 3);
    key('V', UI_MOD_CONTROL);
    // The pasted text is cut at its first line break, so only the a goes in at offset 3.
    EXPECT_EQ(value(), "onea two");  // an input takes the first line only
    select(0, 4);
    key('X', UI_MOD_CONTROL);
    EXPECT_EQ(clipboard(), "onea");
    EXPECT_EQ(value(), " two");
    // The cut left the caret at 0, so pasting there restores the text from before it.
    edit_command(f, 4);  // paste
    EXPECT_EQ(value(), "onea two");
    edit_command(f, 1);  // undo
    EXPECT_EQ(value(), " two");

    field("<textarea id=f></textarea>");
    set_clipboard("a\r\nb\rc");
    edit_command(f, 4);
    // A carriage return with line feed and a lone one both become a single line feed, so stored
    // line breaks have one form.
    EXPECT_EQ(value(), "a\nb\nc");
}

// Plays the application's clipboard behind the document's hooks; the user pointer carries the
// object into the static functions.
struct HostClipboard {
    std::string text;
    int sets = 0;
    // Gives 0 when there is no text. Otherwise the buffer comes from ui_malloc and passes to the
    // caller; the terminator is copied but not counted in the length.
    static int get(void* user, char** text, size_t* length) {
        auto* self = static_cast<HostClipboard*>(user);
        if (self->text.empty()) return 0;
        *text = static_cast<char*>(ui_malloc(self->text.size() + 1));
        std::memcpy(*text, self->text.c_str(), self->text.size() + 1);
        *length = self->text.size();
        return 1;
    }
    static int set(void* user, const char* text, size_t length) {
        auto* self = static_cast<HostClipboard*>(user);
        // Takes a copy, as the text passed in belongs to the caller.
        self->text.assign(text, length);
        ++self->sets;
        return 1;
    }
};

TEST_F(Edit, ClipboardThroughTheHostHooks) {
    HostClipboard host;
    field("<input id=f value='one two'>");
    doc->clipboard_get = HostClipboard::get;
    doc->clipboard_set = HostClipboard::set;
    doc->clipboard_user = &host;
    uint8_t flags[8] = {};
    edit_command_state(f, flags);
    // Flag 4 is for pasting and has to follow the host's clipboard: 0 while that is empty, 1 after
    // the copy below.
    EXPECT_EQ(flags[4], 0);  // an empty host clipboard
    select(4, 7);
    edit_command(f, 3);
    EXPECT_EQ(host.text, "two");
    EXPECT_EQ(clipboard(), "");  // the document's own text is not used
    edit_command_state(f, flags);
    EXPECT_EQ(flags[4], 1);
    select(0, 0);
    edit_command(f, 4);
    // The text came back through the host's hook and went in at offset 0.
    EXPECT_EQ(value(), "twoone two");
}

TEST_F(Edit, ReadOnlyFieldsMoveAndCopyButNeverChange) {
    field("<input id=f readonly value=abcd>");
    // type() expects the character to be consumed: a read-only field takes it without effect.
    type("x");
    key(UI_KEY_BACKSPACE);
    key(UI_KEY_DELETE, UI_MOD_CONTROL);
    set_clipboard("pasted");
    key('V', UI_MOD_CONTROL);
    // A commit from an input method has to be stopped just like keys and pasting.
    edit_composition_commit(f, "k", 1);
    EXPECT_EQ(value(), "abcd");
    EXPECT_EQ(f->edit->undo_count, 0);
    key(UI_KEY_END);
    // Moving and selecting still work: End goes to 4, and Shift+Left selects the d back to 3,
    // which the copy then picks up.
    key(UI_KEY_LEFT, UI_MOD_SHIFT);
    EXPECT_EQ(f->edit->caret, 3u);
    key('C', UI_MOD_CONTROL);
    EXPECT_EQ(clipboard(), "d");
    key('X', UI_MOD_CONTROL);
    // Cutting must not delete here.
    EXPECT_EQ(value(), "abcd");
    EXPECT_EQ(std::count(events.begin(), events.end(), "input"), 0);
}

TEST_F(Edit, CommandStateFlags) {
    struct Case {
        const char* html;
        uint32_t anchor, caret;
        bool undo_step;
        uint8_t expected[8];
        int result;
    };
    // The index of a flag is the number of its command: 1 is undo, 3 copy, 4 paste. Flag 2 needs a
    // selection, an editable field and no password; flag 5 is also set for a password, and flag 6
    // needs only some text. The empty field returns 0 although its paste flag is set, so the
    // result is not a summary of the flags.
    const std::vector<Case> cases = {
        {"<input id=f value=abc>", 0, 2, false, {0, 0, 1, 1, 1, 1, 1, 0}, 1},
        {"<input id=f readonly value=abc>", 0, 2, false, {0, 0, 0, 1, 0, 0, 1, 0}, 1},
        {"<input id=f type=password value=abc>", 0, 2, false, {0, 0, 0, 0, 1, 1, 1, 0}, 1},
        {"<input id=f value=abc>", 1, 1, true, {0, 1, 0, 0, 1, 0, 1, 0}, 1},
        {"<input id=f>", 0, 0, false, {0, 0, 0, 0, 1, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        field(c.html);
        set_clipboard("p");
        // Typed before select(), because typing moves the caret.
        if (c.undo_step) type("z");
        select(c.anchor, c.caret);
        uint8_t flags[8] = {};
        EXPECT_EQ(edit_command_state(f, flags), c.result) << c.html;
        // Flag 0 is not compared; the commands start at 1.
        for (int i = 1; i < 8; ++i) EXPECT_EQ(flags[i], c.expected[i]) << c.html << " flag " << i;
    }
    // Undo fills the redo list.
    field("<input id=f>");
    type("q");
    edit_command(f, 1);
    uint8_t flags[8] = {};
    edit_command_state(f, flags);
    // Flag 7 is for redo and is set once an undo has put a step back.
    EXPECT_EQ(flags[7], 1);
    EXPECT_EQ(flags[1], 0);
}

TEST_F(Edit, VisualMovesCrossAHebrewRunAtItsEdges) {
    // "abc " then three Hebrew letters (2 bytes each, shown right to left), then " def".
    field("<input id=f value='abc \xD7\x90\xD7\x91\xD7\x92 def'>");
    ASSERT_EQ(f->box->fragment_count, 3u);
    select(0, 0);
    std::vector<uint32_t> offsets;
    std::vector<float> xs{caret_rect().x};
    for (int i = 0; i < 11; ++i) {
        key(UI_KEY_RIGHT);
        offsets.push_back(f->edit->caret);
        xs.push_back(caret_rect().x);
    }
    // The Hebrew run covers bytes 4..10 and is read from its right end. Entering from the left
    // passes its last letter first, which gives 8, then 6, then 4 at its right edge. Offset 4 thus
    // comes up twice, once at each edge of the run, so the offset alone does not say where the
    // caret is drawn.
    EXPECT_EQ(offsets, (std::vector<uint32_t>{1, 2, 3, 4, 8, 6, 4, 11, 12, 13, 14}));
    // On screen every press moves one character, 5 px, to the right, even where the offset goes
    // down.
    for (size_t i = 1; i < xs.size(); ++i) EXPECT_EQ(xs[i], xs[i - 1] + 5) << i;
    key(UI_KEY_RIGHT);  // the input's visual end
    EXPECT_EQ(f->edit->caret, 14u);

    offsets.clear();
    for (int i = 0; i < 11; ++i) {
        key(UI_KEY_LEFT);
        offsets.push_back(f->edit->caret);
        // The way back passes the same places in reverse order.
        EXPECT_EQ(caret_rect().x, xs[10 - i]) << i;
    }
    // Going left, the caret has offset 10 at both edges of the run, where going right it had 4,
    // yet it is drawn at the same places.
    EXPECT_EQ(offsets, (std::vector<uint32_t>{13, 12, 11, 10, 6, 8, 10, 3, 2, 1, 0}));
}

TEST_F(Edit, CaretAtASoftBreakStaysUpUntilAVisualMove) {
    // "aaaa " fills the first line; "bbbb " and two Hebrew letters the second.
    field("<textarea id=f>aaaa bbbb \xD7\x90\xD7\x91</textarea>", "#f { width: 40px }");
    // The upper line is one fragment; the lower line has two, as its Hebrew letters run the other
    // way.
    ASSERT_EQ(f->box->fragment_count, 3u);
    const UiRect box = rect("f");
    press(UI_KEY_RIGHT, 5);
    // Offset 5 is both the end of the upper line and the start of the lower one. Coming from the
    // left, the caret is drawn at the end of the upper line, five characters or 25 px in.
    EXPECT_EQ(f->edit->caret, 5u);
    UiRect r = caret_rect();
    EXPECT_EQ(r.x - box.x, 25);
    EXPECT_EQ(r.y - box.y, 0);
    key(UI_KEY_RIGHT);
    key(UI_KEY_LEFT);  // a visual move on the lower line
    EXPECT_EQ(f->edit->caret, 5u);
    r = caret_rect();
    EXPECT_EQ(r.x - box.x, 0);
    EXPECT_EQ(r.y - box.y, 12);
    EXPECT_EQ(r.height, 12);
    // A click after the upper line's text keeps the caret on that line.
    edit_mouse_down(f, box.x + 35, box.y + 5, 0, 1);
    // Offset 4 is before the space at the break.
    EXPECT_EQ(f->edit->caret, 4u);
}

TEST_F(Edit, VerticalMovesInATextarea) {
    field("<textarea id=f>a\nbb\nccc</textarea>");
    struct Step {
        int32_t key;
        uint32_t caret;
    };
    select(1, 1);
    // The lines start at 0, 2 and 5. Down keeps the horizontal place, from 1 to 3 and 6; on the
    // last line it goes to the end of the text, 8. Up from there meets the shorter second line and
    // stops at its end, 4, and on the first line it goes to 0.
    for (const Step& s : {Step{UI_KEY_DOWN, 3}, Step{UI_KEY_DOWN, 6}, Step{UI_KEY_DOWN, 8}, Step{UI_KEY_UP, 4},
                          Step{UI_KEY_UP, 1}, Step{UI_KEY_UP, 0}}) {
        EXPECT_EQ(key(s.key), 1);
        EXPECT_EQ(f->edit->caret, s.caret);
    }
    // With Shift the anchor stays at 0 while the caret goes down to the start of the second line.
    key(UI_KEY_DOWN, UI_MOD_SHIFT);
    EXPECT_EQ(f->edit->anchor, 0u);
    EXPECT_EQ(f->edit->caret, 2u);
}

TEST_F(Edit, CaretStaysInViewWhileTyping) {
    field("<input id=f>", "#f { width: 20px }");
    type("abcdefgh");
    // 40 - 19 = 21: the field scrolls just far enough to leave one pixel for the caret at its
    // right edge.
    EXPECT_EQ(f->edit->scroll_x, 21);  // the caret at 40 px shown in the last column, 19
    const UiRect box = rect("f");
    EXPECT_EQ(caret_rect().x - box.x, 19);
    key(UI_KEY_HOME);
    EXPECT_EQ(f->edit->scroll_x, 0);
    EXPECT_EQ(caret_rect().x - box.x, 0);
    // A textarea scrolls down to the caret's line.
    field("<textarea id=f></textarea>", "#f { height: 24px }");
    for (const char* line : {"a", "b", "c"}) {
        type(line);
        key(UI_KEY_ENTER);
    }
    type("d");
    // Three line feeds put the caret on the fourth line, 36..48 px. The field shows 24 px, so it
    // scrolls by 48 - 24 = 24, and the line appears 12 px down.
    EXPECT_EQ(f->edit->scroll_y, 24);
    EXPECT_EQ(caret_rect().y - rect("f").y, 12);
}

TEST_F(Edit, PaintingShowsTheSelectionCompositionAndCaret) {
    field("<input id=f value=abcdef>", "#f { color: #000000; margin-left: 20px }");
    select(1, 3);
    DisplayList list{};
    std::vector<FillFields> fills;
    // Lays out again before painting, so that the text changed by the composition is measured, and
    // collects the fills in the order they are painted.
    auto paint = [&] {
        fills.clear();
        layout(800, 600, measurer.get());
        ASSERT_EQ(paint_document(doc, &list), UI_OK);
        for (uint32_t i = 0; i < list.count; ++i)
            if (list.items[i].kind == UI_ITEM_FILL) fills.push_back(list.items[i].fill);
    };
    paint();
    const UiRect box = rect("f");
    ASSERT_GE(fills.size(), 2u);
    // The caret is painted last and the highlight just before it, so both are found from the end
    // of the list, whatever fills come earlier.
    const FillFields& highlight = fills[fills.size() - 2];
    EXPECT_EQ(highlight.color, 0x663390FFu);
    // The selection 1..3 starts after one character and is two wide; the caret stands at its end,
    // 15 px in.
    EXPECT_EQ(highlight.x, box.x + 5);
    EXPECT_EQ(highlight.w, 10);
    const FillFields& caret = fills.back();
    EXPECT_EQ(caret.x, box.x + 15);
    EXPECT_EQ(caret.w, 1);
    EXPECT_EQ(caret.h, 12);
    EXPECT_EQ(caret.color, 0xFF000000u);

    // While composing, the text shows in place, underlined, with the caret inside it.
    edit_composition_update(f, "XY", 2, 1);
    paint();
    ASSERT_GE(fills.size(), 2u);
    const FillFields& underline = fills[fills.size() - 2];
    // XY has replaced the selected bc, so the line starts at 5 px and is 10 px wide. The caret is
    // one character into it, at 10 px.
    EXPECT_EQ(underline.x, box.x + 5);
    EXPECT_EQ(underline.w, 10);
    EXPECT_EQ(underline.h, 1);
    EXPECT_EQ(fills.back().x, box.x + 10);
    display_list_free(&list);
}

TEST_F(Edit, TheCaretTimerRunsForAnEnabledFocusedField) {
    field("<div id=d disabled><textarea id=t></textarea></div><input id=f><input id=x disabled><p id=p>");
    EXPECT_EQ(focus_is_editable_field(doc), 1);
    // The textarea has no disabled attribute itself but sits in a div that has one; x is disabled
    // directly, and p is no text field.
    for (const char* id : {"t", "x", "p"}) {
        doc->focus = by_id(id);
        EXPECT_EQ(focus_is_editable_field(doc), 0) << id;
    }
    doc->focus = nullptr;
    EXPECT_EQ(focus_is_editable_field(doc), 0);
}

TEST_F(Edit, FailedAllocationsLeaveTheFieldAsItWas) {
    field("<input id=f value=abc>");
    select(3, 3);
    // Fails a later allocation each round until the insertion gets through. A failed round must
    // leave nothing behind, as the next one starts from the same field.
    for (uint64_t nth = 1; nth <= 20; ++nth) {
        alloc_fail_at(nth);
        edit_insert_char(f, 'x');
        // Switched off before the checks, which build strings and may allocate.
        alloc_fail_at(0);
        if (value() == "abcx") break;  // the edit got through this time
        EXPECT_EQ(value(), "abc") << nth;
        EXPECT_EQ(f->edit->caret, 3u) << nth;
        // A failed edit must not leave an undo step for a change that did not happen.
        EXPECT_EQ(f->edit->undo_count, 0) << nth;
    }
    // Fails if the insertion did not succeed within the twenty rounds.
    EXPECT_EQ(value(), "abcx");
}

}  // namespace
}  // namespace varnikui::test
