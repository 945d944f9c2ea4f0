// Views in child QWindows of the application's windows. Linking
// varnikui_window installs this window system: `attach` then takes a
// QWindow* as its parent handle. UI thread only.
#pragma once

#include <Qt>
#include <cstddef>
#include <cstdint>

class QKeyEvent;
class QMenu;
class QWindow;

namespace varnikui {

struct HostWindow;
struct WindowSystem;

const WindowSystem* qt_window_system();

// The unshifted key as a UiKeyCode: named keys and letters from key(), other
// character keys from the physical key's first-level symbol in the active
// layout, key() when the event has no native key code.
int32_t translate_key(const QKeyEvent& event);
// UiModifiers of the event's modifiers.
uint32_t current_modifiers(Qt::KeyboardModifiers modifiers);
// The character a key press reports with its keydown: 0 for dead keys and
// control characters.
uint32_t key_character(const QKeyEvent& event);
// The code points a key press types, in order (at most capacity): control
// characters and DEL dropped, none when typed with Alt and without Control.
size_t typed_characters(const QKeyEvent& event, uint32_t* out, size_t capacity);
// Qt::BlankCursor for "none", the arrow for anything unknown.
Qt::CursorShape cursor_for_keyword(uint16_t keyword);

// The document clipboard hooks on the system clipboard.
int clipboard_get_text(void* user, char** text, size_t* length);
int clipboard_set_text(void* user, const char* text, size_t length);

// The text-field menu of the enabled commands (flags[1..6]), separators only
// between items; null when nothing is enabled. Each action's data is its
// command.
QMenu* build_edit_menu(const uint8_t enabled[8]);
// Pops the menu up at x, y (CSS px of the view) without a nested loop; the
// chosen command goes to the document.
void show_edit_context_menu(HostWindow* host, float x, float y, const uint8_t enabled[8]);

// The child window of an attached host; null when detached or when its
// parent deleted it.
QWindow* host_window_qwindow(const HostWindow* host);
// How many hosts the top-level window's hook serves; 0 when not hooked.
size_t root_hook_host_count(const QWindow* top_level);
// Frames painted into the window so far.
uint32_t host_window_frame_count(const HostWindow* host);
// What follows a painted frame: while animating, the pacer (or, without
// one, an immediate update) asks for the next; unseen windows use the 16 ms
// timer.
void host_window_schedule_frames(HostWindow* host);
class FramePacer;
// Null when the view has no pacing thread.
const FramePacer* host_window_pacer(const HostWindow* host);

}  // namespace varnikui
