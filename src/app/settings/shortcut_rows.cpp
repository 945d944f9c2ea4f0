// The shortcut rows of the settings page: a field per rebindable command
// that, once asked (Enter, Space or a click), takes the next key press as
// the command's binding. Focus alone never captures, so Tab walks the rows.

#include <exception>
#include <thread>
#include <utility>

#include <QWindow>

#include "app/keys.hpp"
#include "app/log.hpp"
#include "app/settings_sections.hpp"
#include "base/replace.hpp"
#include "events/input.hpp"
#include "varnikui/events.hpp"
#include "vlib/dialog.hpp"

namespace quillmere {

namespace {

using varnikui::DocumentHandle;
using varnikui::ElementRef;
using varnikui::EventRef;
using varnikui::UiNode;

// What a key press means to a capturing field. Only Bind carries a key; Modifier waits for more,
// Unusable leads to the note, and Restore and Cancel come from Backspace and Escape.
enum class KeyAction { Bind, Restore, Cancel, Modifier, Unusable };

struct PressedKey {
  KeyAction action = KeyAction::Unusable;
  std::uint32_t key = 0;  // the bindable key, for Bind
};

// The engine's key code as a key of the binding table. Space and the
// arrows come out as keys the table lacks, so packing refuses them.
PressedKey translate_key(std::int32_t code) {
  using K = KeyAction;
  // Letters, digits and function keys map by offset, so their codes must run without gaps on both
  // sides: F1 gives 159 and F12 gives 170.
  if (code >= 'A' && code <= 'Z') return {K::Bind, KEY_A + std::uint32_t(code - 'A')};
  if (code >= '0' && code <= '9') return {K::Bind, KEY_DIGIT_0 + std::uint32_t(code - '0')};
  if (code >= varnikui::UI_KEY_F1 && code <= varnikui::UI_KEY_F12) return {K::Bind, 159 + std::uint32_t(code - varnikui::UI_KEY_F1)};
  switch (code) {
    case varnikui::UI_KEY_TAB: return {K::Bind, KEY_TAB};
    case varnikui::UI_KEY_ENTER: return {K::Bind, KEY_ENTER};
    case varnikui::UI_KEY_DELETE: return {K::Bind, KEY_DELETE};
    case varnikui::UI_KEY_INSERT: return {K::Bind, 76};
    case varnikui::UI_KEY_HOME: return {K::Bind, KEY_HOME};
    case varnikui::UI_KEY_END: return {K::Bind, KEY_END};
    case varnikui::UI_KEY_PAGE_UP: return {K::Bind, KEY_PAGE_UP};
    case varnikui::UI_KEY_PAGE_DOWN: return {K::Bind, KEY_PAGE_DOWN};
    case varnikui::UI_KEY_LEFT: return {K::Bind, KEY_ARROW_LEFT};
    case varnikui::UI_KEY_RIGHT: return {K::Bind, KEY_ARROW_RIGHT};
    case varnikui::UI_KEY_UP: return {K::Bind, KEY_ARROW_UP};
    case varnikui::UI_KEY_DOWN: return {K::Bind, KEY_ARROW_DOWN};
    case varnikui::UI_KEY_SPACE: return {K::Bind, KEY_SPACE};
    case '\'': return {K::Bind, 47};
    case '+':
    case '=': return {K::Bind, KEY_EQUAL};
    case ',': return {K::Bind, 4};
    case '-': return {K::Bind, KEY_MINUS};
    case '.': return {K::Bind, 46};
    case '/': return {K::Bind, 49};
    case ';': return {K::Bind, 48};
    case '[': return {K::Bind, 2};
    case '\\': return {K::Bind, 1};
    case ']': return {K::Bind, 3};
    case '`': return {K::Bind, 0};
    // Only the key code is looked at, so Backspace restores and Escape cancels whatever modifiers
    // are held; neither can become a binding.
    case varnikui::UI_KEY_BACKSPACE: return {K::Restore};
    case varnikui::UI_KEY_ESCAPE: return {K::Cancel};
    case varnikui::UI_KEY_SHIFT:
    case varnikui::UI_KEY_CONTROL:
    case varnikui::UI_KEY_ALT:
    case varnikui::UI_KEY_META: return {K::Modifier};
    default: return {K::Unusable};
  }
}

std::optional<std::uint8_t> command_by_config_key(std::string_view key) {
  for (std::uint8_t id = 0; id < COMMAND_COUNT; ++id)
    if (command_config_key(id) == key) return id;
  return std::nullopt;
}

std::optional<std::uint8_t> field_command(UiNode* field) {
  std::size_t length = 0;
  const char* cmd = varnikui::get_attribute(field, "data-cmd", 8, &length);
  if (!cmd) return std::nullopt;
  return command_by_config_key(std::string_view(cmd, length));
}

// The state changes before the redraw, since refresh_shortcut_rows uses `capturing` to pick the
// row that shows the prompt.
void start_capture(DocumentHandle& page, const SharedSettingsWindow& state, std::uint8_t command) {
  auto s = state->borrow_mut();
  s->capturing = command;
  s->key_note.reset();
  refresh_settings_page(page, *s);
}

void on_hotkey_focus(DocumentHandle& page, const SharedSettingsWindow& state) {
  auto s = state->borrow_mut();
  s->key_note.reset();
  refresh_settings_page(page, *s);
}

// A click in the field that is already capturing changes nothing. The borrow in the test is
// released before start_capture takes a mutable one.
void on_hotkey_click(DocumentHandle& page, const SharedSettingsWindow& state, std::uint8_t command) {
  if (state->borrow()->capturing == command) return;
  start_capture(page, state, command);
}

// 255 means that no command is capturing. Leaving the field thus ends the capture and keeps the
// stored binding.
void on_hotkey_blur(DocumentHandle& page, const SharedSettingsWindow& state) {
  auto s = state->borrow_mut();
  s->capturing = 255;
  refresh_settings_page(page, *s);
}

// Runs in two modes. Idle, the field lets keys through and only Enter or Space starts a capture;
// capturing, it swallows the key, translates it and tries to assign it. The state is borrowed only
// while it is read or changed, so the message thread starts after the borrow has ended.
void on_hotkey_keydown(DocumentHandle& page, const SharedSettingsWindow& state, std::uint8_t command, EventRef event) {
  const std::int32_t code = varnikui::event_key(event.event);
  if (state->borrow()->capturing != command) {
    // Not capturing: keys go on as on any control (Tab moves the focus),
    // and only Enter or Space asks for capture.
    if (code != varnikui::UI_KEY_ENTER && code != varnikui::UI_KEY_SPACE) return;
    varnikui::prevent_default(event.event);
    if (!varnikui::event_repeat(event.event)) start_capture(page, state, command);
    return;
  }
  // While capturing every key is the field's: Tab does not move on, nothing is typed.
  varnikui::prevent_default(event.event);
  // A held Enter that started the capture keeps sending repeats; without this test the first of
  // them would be taken as the new binding.
  if (varnikui::event_repeat(event.event)) return;
  const std::uint32_t mods = varnikui::event_modifiers(event.event);
  const PressedKey pressed = translate_key(code);
  const ElementRef field = event.target();
  // Shows the held modifiers, for instance Ctrl+Shift+, and keeps waiting. Nothing is stored, and
  // the next redraw writes over the text.
  if (pressed.action == KeyAction::Modifier) {
    std::string held;
    if (mods & MOD_CTRL) held += "Ctrl+";
    if (mods & MOD_SHIFT) held += "Shift+";
    if (mods & MOD_ALT) held += "Alt+";
    (void)field.set_value(held);
    return;
  }

  // Holds SHORTCUT_DONE, SHORTCUT_UNUSABLE or the id of the command that already has the binding.
  // It starts as unusable, so refused keys need no assignment of their own.
  std::uint8_t outcome = SHORTCUT_UNUSABLE;
  QPointer<QWindow> window;
  {
    auto s = state->borrow_mut();
    switch (pressed.action) {
      case KeyAction::Restore:
        // Restoring can fail like any other choice: if another command has taken this default
        // meanwhile, its id comes back and the bindings stay as they are.
        outcome = assign_shortcut(*s, command, default_binding(command));
        break;
      case KeyAction::Cancel:
        s->key_note.reset();
        outcome = SHORTCUT_DONE;
        break;
      case KeyAction::Bind: {
        const Binding binding = pack_binding(pressed.key, mods);
        // Ctrl+Home and Ctrl+End always go to the ends of the book.
        const bool to_an_end = (pressed.key == KEY_HOME || pressed.key == KEY_END) && (mods & MOD_CTRL);
        // A packed binding whose low byte is 2 is turned away, just as refresh_shortcut_rows
        // ignores one.
        if ((binding & 0xFF) != 2 && !to_an_end) outcome = assign_shortcut(*s, command, binding);
        break;
      }
      default:
        break;
    }
    // A binding held by another command also ends the capture; only an unusable key keeps it
    // going.
    if (outcome == SHORTCUT_UNUSABLE)
      s->key_note = std::string(tr("shortcut.cantUse"));  // still capturing, the note says why
    else
      s->capturing = 255;  // the field keeps the focus: the next Tab goes to the next row
    refresh_settings_page(page, *s);
    window = s->window;
  }
  // A value below COMMAND_COUNT is read as the holder's id, so the two fixed outcomes must lie
  // outside that range.
  if (outcome < COMMAND_COUNT) {
    std::string text(tr("shortcut.inUse"));
    replace_all(text, "{what}", tr(command_label_key(outcome)));
    // The box waits on its own thread; the page stays live meanwhile.
    std::thread(settings_message_thread, window, std::move(text)).detach();
  }
}

}  // namespace

// Gives the command a binding unless another command has it; then that command's id is returned
// and the settings stay untouched. A binding the command already holds is no conflict.
std::uint8_t assign_shortcut(SettingsWindow& state, std::uint8_t command, Binding binding) {
  std::vector<std::pair<std::uint8_t, std::uint32_t>> bindings;
  for (const CommandBinding& b : bindings_from_settings(state.settings.keys)) bindings.emplace_back(b.command, b.binding);
  state.key_note.reset();
  // Fixed commands take part with their defaults: Home alone is first_page's.
  const std::uint8_t holder = find_binding(bindings, binding);
  // Here 255 says that nobody holds the binding.
  if (holder != command && holder != 255) return holder;
  const std::string key(command_config_key(command));
  if (binding == default_binding(command))
    state.settings.keys.erase(key);  // only changed bindings are kept
  else
    state.settings.keys[key] = binding_text(binding);
  commit_settings(state);
  return SHORTCUT_DONE;
}

// Labels are left as text keys, so this must run before expand_text_keys. The fields are
// read-only: their text is set by the code, and data-cmd ties each one to its command.
std::string shortcut_rows_html() {
  std::string out;
  for (std::uint8_t id = 0; id < COMMAND_COUNT; ++id) {
    if (is_fixed_command(id)) continue;
    out += "<div class=\"row\"><span class=\"label\">{{" + std::string(command_label_key(id)) +
           "}}</span><input class=\"hotkey\" type=\"text\" readonly data-cmd=\"" + std::string(command_config_key(id)) +
           "\"></div>";
  }
  return out;
}

// Works on the fields present now, so the page has to be loaded first. The listeners keep a plain
// pointer to the page handle, which must stay at its address while they can fire, and a copy of
// the shared state.
void register_shortcut_listeners(DocumentHandle& page, const SharedSettingsWindow& state) {
  DocumentHandle* handle = &page;
  for (ElementRef field : page.query_selector_all(".hotkey")) {
    const std::optional<std::uint8_t> command = field_command(field.node);
    if (!command) continue;  // an edited page's field stays inert
    const std::uint8_t c = *command;
    (void)page.add_listener(field, "focus", [handle, state](EventRef) { on_hotkey_focus(*handle, state); });
    (void)page.add_listener(field, "click", [handle, state, c](EventRef) { on_hotkey_click(*handle, state, c); });
    (void)page.add_listener(field, "blur", [handle, state](EventRef) { on_hotkey_blur(*handle, state); });
    (void)page.add_listener(field, "keydown",
                            [handle, state, c](EventRef e) { on_hotkey_keydown(*handle, state, c, e); });
  }
}

void refresh_shortcut_rows(DocumentHandle& page, const SettingsWindow& state) {
  const std::vector<CommandBinding> bindings = bindings_from_settings(state.settings.keys);
  for (ElementRef field : page.query_selector_all(".hotkey")) {
    const std::optional<std::uint8_t> command = field_command(field.node);
    if (!command) continue;
    if (*command == state.capturing) {
      varnikui::class_add(field.node, "capturing", 9);
      (void)field.set_value(tr("shortcut.press"));
      continue;
    }
    varnikui::class_remove(field.node, "capturing", 9);
    // The default is shown unless the first entry for this command holds a usable binding; a low
    // byte of 2 falls back to the default.
    Binding binding = default_binding(*command);
    for (const CommandBinding& b : bindings) {
      if (b.command != *command) continue;
      if ((b.binding & 0xFF) != 2) binding = b.binding;
      break;
    }
    (void)field.set_value(binding_text(binding));
  }
  // Without a note the element is emptied and hidden, so an old message does not stay behind.
  if (UiNode* note = varnikui::get_element_by_id(page.document(), "key-note", 8)) {
    const std::string_view text = state.key_note ? std::string_view(*state.key_note) : std::string_view();
    varnikui::set_text_content(note, text.data(), text.size());
    if (state.key_note)
      varnikui::class_remove(note, "hidden", 6);
    else
      varnikui::class_add(note, "hidden", 6);
  }
}

// Takes its arguments by value because the key handler starts it detached and returns at once. A
// box that cannot be shown is only logged.
void settings_message_thread(QPointer<QWindow> owner, std::string text) {
  vlib::MessageOptions options;
  options.owner = owner.data();
  options.title = std::string(tr("app.name"));
  options.text = std::move(text);
  options.ok_only = true;
  options.icon = vlib::MessageIcon::Warning;
  if (auto shown = vlib::show_message(options); !shown)
    log::get("Quillmere::settings").warn("단축키 중복 알림: " + shown.error().display());
}

}  // namespace quillmere
