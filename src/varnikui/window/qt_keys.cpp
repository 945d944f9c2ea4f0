// Key, modifier, character and cursor tables of the Qt window.
#include <QGuiApplication>
#include <QKeyEvent>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

#include "css/keywords.hpp"
#include "varnikui/events.hpp"
#include "window/qt_window.hpp"

namespace varnikui {

namespace {

// Turns Qt key events, modifier flags and cursor keywords into the engine's own codes. One key
// press is described in three ways: translate_key names the key, key_character gives the first
// character of its text, and typed_characters lists the text to insert. When Qt's key code depends
// on Shift, translate_key asks the X server through level0_character for the unshifted symbol. No
// state is kept between calls, so the functions can be called in any order.
bool is_dead_key(int key) { return key >= Qt::Key_Dead_Grave && key <= Qt::Key_Dead_Longsolidusoverlay; }

// The first-level symbol of a physical key in the event's layout group, from
// the X server's keyboard map; 0 when there is none.
uint32_t level0_character(const QKeyEvent& event) {
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return 0;
    // X keycodes run from 8 to 255, and the cast below keeps only eight bits: without the range
    // check, code 300 would be looked up as 44.
    const quint32 code = event.nativeScanCode();
    if (code < 8 || code > 255) return 0;
    xcb_connection_t* connection = x11->connection();
    // This waits for the server's answer. The reply belongs to the caller, so every path after the
    // null check must reach the free below, and syms must not be read after it.
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, static_cast<xcb_keycode_t>(code), 1), nullptr);
    if (!reply) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int count = xcb_get_keyboard_mapping_keysyms_length(reply);
    // The core map holds two levels per group; the group sits in bits 13-14.
    const int group = static_cast<int>((event.nativeModifiers() >> 13) & 3);
    // Group 1 (modifier bits 0x2000) starts at index 2. If the key has only two symbols, or an
    // empty one there, the first group's symbol at index 0 is used instead.
    int index = group * 2;
    if (index >= count || !syms[index]) index = 0;
    // The count can be zero, so even index 0 is checked. A symbol with no character converts to 0,
    // which callers take as "none".
    const uint32_t c = index < count ? xkb_keysym_to_utf32(syms[index]) : 0;
    std::free(reply);
    return c;
}

// Letters report their capital, as a virtual key does.
uint32_t upper(uint32_t c) { return c <= 0xFFFF ? QChar::toUpper(static_cast<char16_t>(c)) : c; }

}  // namespace

// Tries the most specific source first: named keys, function keys, ASCII letters and digits, the
// key's unshifted symbol, then Qt's own code. The result is 0 when none fits.
int32_t translate_key(const QKeyEvent& event) {
    const int key = event.key();
    switch (key) {
        case Qt::Key_Space: return UI_KEY_SPACE;
        case Qt::Key_Backspace: return UI_KEY_BACKSPACE;
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return UI_KEY_TAB;
        case Qt::Key_Return:
        case Qt::Key_Enter: return UI_KEY_ENTER;
        case Qt::Key_Escape: return UI_KEY_ESCAPE;
        case Qt::Key_Delete: return UI_KEY_DELETE;
        case Qt::Key_Insert: return UI_KEY_INSERT;
        case Qt::Key_Home: return UI_KEY_HOME;
        case Qt::Key_End: return UI_KEY_END;
        case Qt::Key_PageUp: return UI_KEY_PAGE_UP;
        case Qt::Key_PageDown: return UI_KEY_PAGE_DOWN;
        case Qt::Key_Left: return UI_KEY_LEFT;
        case Qt::Key_Right: return UI_KEY_RIGHT;
        case Qt::Key_Up: return UI_KEY_UP;
        case Qt::Key_Down: return UI_KEY_DOWN;
        case Qt::Key_Shift: return UI_KEY_SHIFT;
        case Qt::Key_Control: return UI_KEY_CONTROL;
        case Qt::Key_Alt:
        case Qt::Key_AltGr: return UI_KEY_ALT;
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R: return UI_KEY_META;
        default: break;
    }
    // Relies on the UI_KEY_F1 codes being consecutive: F3 becomes UI_KEY_F1 + 2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return UI_KEY_F1 + (key - Qt::Key_F1);
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return key;
    // Shift+1 on a US layout arrives as Key_Exclam; the first-level symbol brings it back to '1',
    // so the code stays the same with and without Shift.
    if (uint32_t c = level0_character(event); c >= 32) return static_cast<int32_t>(upper(c));
    // Qt numbers its non-character keys from 0x01000000, so the upper bound keeps them out, and
    // surrogates are no characters on their own.
    if (key >= 32 && key <= 0x10FFFF && !(key >= 0xD800 && key <= 0xDFFF)) return key;
    return 0;
}

uint32_t current_modifiers(Qt::KeyboardModifiers modifiers) {
    uint32_t m = 0;
    if (modifiers & Qt::ShiftModifier) m |= UI_MOD_SHIFT;
    if (modifiers & Qt::ControlModifier) m |= UI_MOD_CONTROL;
    if (modifiers & Qt::AltModifier) m |= UI_MOD_ALT;
    if (modifiers & Qt::MetaModifier) m |= UI_MOD_META;
    return m;
}

uint32_t key_character(const QKeyEvent& event) {
    if (is_dead_key(event.key())) return 0;
    const QString text = event.text();
    if (text.isEmpty()) return 0;
    // Converting to UCS-4 first joins surrogate pairs, so a character beyond U+FFFF comes out
    // whole.
    const char32_t c = text.toUcs4().value(0);
    return c < 32 || c == 127 ? 0 : c;
}

size_t typed_characters(const QKeyEvent& event, uint32_t* out, size_t capacity) {
    const Qt::KeyboardModifiers mods = event.modifiers();
    // Alt without Control is a shortcut, not typing; AltGr is a group switch.
    if ((mods & Qt::AltModifier) && !(mods & Qt::ControlModifier)) return 0;
    if (is_dead_key(event.key())) return 0;
    size_t n = 0;
    for (char32_t c : event.text().toUcs4()) {
        // Control+C carries the text U+0003; such codes are skipped and take no room in the
        // output.
        if (c < 32 || c == 127) continue;
        if (n == capacity) break;
        out[n++] = c;
    }
    return n;
}

Qt::CursorShape cursor_for_keyword(uint16_t keyword) {
    switch (keyword) {
        case KW_NONE: return Qt::BlankCursor;
        case KW_COL_RESIZE:
        case KW_EW_RESIZE:
        case KW_E_RESIZE:
        case KW_W_RESIZE: return Qt::SizeHorCursor;
        case KW_NS_RESIZE:
        case KW_ROW_RESIZE:
        case KW_N_RESIZE:
        case KW_S_RESIZE: return Qt::SizeVerCursor;
        // Qt's "B" diagonal is the one rising to the right, which is north-east to south-west.
        case KW_NESW_RESIZE: return Qt::SizeBDiagCursor;
        case KW_NWSE_RESIZE: return Qt::SizeFDiagCursor;
        case KW_MOVE:
        case KW_GRABBING:
        case KW_ALL_SCROLL: return Qt::SizeAllCursor;
        case KW_GRAB:
        case KW_POINTER: return Qt::PointingHandCursor;
        case KW_WAIT: return Qt::WaitCursor;
        case KW_PROGRESS: return Qt::BusyCursor;
        case KW_HELP: return Qt::WhatsThisCursor;
        case KW_CROSSHAIR:
        case KW_CELL: return Qt::CrossCursor;
        case KW_NO_DROP:
        case KW_NOT_ALLOWED: return Qt::ForbiddenCursor;
        case KW_TEXT:
        case KW_VERTICAL_TEXT: return Qt::IBeamCursor;
        default: return Qt::ArrowCursor;
    }
}

}  // namespace varnikui
