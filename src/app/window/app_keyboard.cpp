// The main window's keyboard: the fixed keys first, then the bindable commands.

#include <algorithm>

#include "app/app.hpp"
#include "app/keys.hpp"

namespace quillmere {

namespace {


}  // namespace

// Turns a key press into a viewer action in two stages: keys with a fixed meaning come first, and
// whatever they leave is packed with its modifiers and looked up in the bindings. Space and the
// arrows pan, and turn the page only once pan_by_wheel returns false, while Home and End without
// Ctrl fall through to the bindings. Bound commands pass two switches: the first settles key
// repeat command by command, the second is reached only by a fresh press.
void App::on_keyboard_input(EventLoop& loop, const WindowEvent::Keyboard& key, Instant now) {
  if (!key.pressed || key.key == KEY_UNIDENTIFIED || !window) return;
  auto [width, height] = window->inner_size();
  const float w = static_cast<float>(std::max<std::uint32_t>(width, 1));
  const float h = static_cast<float>(std::max<std::uint32_t>(height, 1));
  const std::uint32_t mods = modifiers.state;
  const float s = std::max(ui_scale, 1.0f);
  const bool shift = (mods & MOD_SHIFT) != 0;
  const bool ctrl = (mods & MOD_CTRL) != 0;

  // scroll_by takes a distance, so both lambdas subtract the present pan from the target: with a
  // room of 300 and a pan of 100, the top is +200 away and the bottom -400.
  auto to_top = [&] { scroll_by(0, pan_room().second - view.pan().second); };
  auto to_bottom = [&] { scroll_by(0, -pan_room().second - view.pan().second); };

  switch (key.key) {
    case KEY_SPACE: {
      // Nine tenths of the height keeps a strip of the old view visible: 900 of 1000 pixels. The
      // 90 * s floor takes over only in windows lower than 100 * s.
      const float amount = std::max(0.9f * h, 90 * s);
      if (!pan_by_wheel(0, shift ? amount : -amount)) {
        if (shift) page_backward(now);
        else page_forward(now);
      }
      return;
    }
    case KEY_ARROW_DOWN:
    case KEY_ARROW_UP:
    case KEY_ARROW_RIGHT:
    case KEY_ARROW_LEFT: {
      const float d = 90 * s;
      const bool forward = key.key == KEY_ARROW_DOWN || key.key == KEY_ARROW_RIGHT;
      const bool vertical = key.key == KEY_ARROW_DOWN || key.key == KEY_ARROW_UP;
      const float amount = forward ? -d : d;
      const bool panned = vertical ? pan_by_wheel(0, amount) : pan_by_wheel(amount, 0);
      // Panning is tried before repeat_held is asked, so a held arrow goes on panning and only the
      // page turn is held back.
      if (!panned && !repeat_held(key.repeat)) {
        if (forward) page_forward(now);
        else page_backward(now);
      }
      return;
    }
    case KEY_HOME:
      if (ctrl) return to_top();
      break;
    case KEY_END:
      if (ctrl) return to_bottom();
      break;
    case KEY_ESCAPE:
      if (window->is_fullscreen()) toggle_fullscreen();
      else if (settings.esc_quits) close_requested = true;
      return;
    default:
      break;
  }

  // On many layouts "+" is Shift with the equals key, or a key of its own:
  // the character decides, so the plus the key typed is the "+" key, without
  // the Shift that made it.
  const bool plus = key.text == "+";
  const Binding binding = pack_binding(plus ? KEY_EQUAL : key.key, plus ? mods & ~MOD_SHIFT : mods);
  if (binding == 2) return;
  const std::uint8_t command = find_binding(bindings, binding);
  if (command == 255) return;

  switch (command) {
    case 0:
    case 1:
      if (repeat_held(key.repeat)) return;
      // Set only for the length of the page turn; a return added before the reset would mark later
      // turns as repeats.
      key_repeat = key.repeat;
      if (command == 0) page_backward(now);
      else page_forward(now);
      key_repeat = false;
      return;
    case 2:
      if (current == 0) to_top();
      else if (book) go_to(0);
      return;
    case 3:
      if (book && book->page_count() > 0) {
        // The start of the last spread is compared, not the last page: if spread_start(9) gives 8,
        // being on 8 already counts as the end and scrolls down.
        const std::uint64_t last = spread_start(book->page_count() - 1);
        if (current < last) go_to(last);
        else to_bottom();
      }
      return;
    case 4:
    case 5:
      if (!key.repeat) step_book(command == 5, now);
      return;
    case 6:
    case 7:
      zoom_to(command == 6 ? display_scale() * ViewGeometry::ZOOM_STEP : display_scale() / ViewGeometry::ZOOM_STEP,
              w * 0.5f, h * 0.5f);
      return;
    case 8: return set_fit_mode(FitMode::Window);
    case 9: return set_fit_mode(FitMode::Original);
    case 10: return set_fit_mode(FitMode::Width);
    case 11: return set_fit_mode(FitMode::Height);
    case 12: return rotate();
    case 13:
      if (key.repeat) return;
      info_panel_shown = !info_panel_shown;
      if (info_panel_shown) {
        info_text_cache.clear();
        info_cache.clear();
        info_pending.clear();
      }
      overlay_cache.reset();  // the panels are rasterised again at the next frame
      request_redraw();
      return;
    default:
      break;
  }
  // From here on a held key does nothing, so one long press cannot flip fullscreen back and forth
  // or delete several files.
  if (key.repeat) return;
  switch (command) {
    case 14: toggle_fullscreen(); break;
    case 15: open_file_dialog(); break;
    case 16: open_folder_dialog(); break;
    case 17: delete_current(now); break;
    default: break;
  }
  (void)loop;
}

}  // namespace quillmere
