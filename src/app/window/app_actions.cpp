// Every click on the own chrome and every menu choice ends here.

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "platform/menus.hpp"
#include "app/log.hpp"
#include "app/settings_page.hpp"
#include "base/log.hpp"
#include "base/replace.hpp"
#include "base/utf8.hpp"
#include "platform/shell.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

namespace {

constexpr auto RECENT_TOAST = std::chrono::milliseconds(1200);
constexpr auto MINIMAP_TOAST = std::chrono::seconds(3);


}  // namespace

void App::run_action(EventLoop& loop, const UiAction& action, Instant now) {
  // The zoom buttons have no pointer position, so they anchor at the middle of the window. The
  // size is raised to at least 1 to keep the anchor above zero.
  float ax = 0.5f, ay = 0.5f;
  if (window) {
    auto [w, h] = window->inner_size();
    ax = float(std::max<std::uint32_t>(w, 1)) * 0.5f;
    ay = float(std::max<std::uint32_t>(h, 1)) * 0.5f;
  }
  const log::Logger app_log = log::get("Quillmere::app");
  switch (action.id) {
    case 0:
      // Argument 0 minimizes, 1 toggles fullscreen, and any other value leaves the event loop.
      if (action.argument == 0) {
        if (window) window->minimize();
      } else if (action.argument == 1) {
        toggle_fullscreen();
      } else {
        loop.exit();
      }
      break;
    case 1: open_file_dialog(); break;
    case 2: page_backward(now); break;
    case 3: page_forward(now); break;
    case 4: zoom_to(display_scale() * ViewGeometry::ZOOM_STEP, ax, ay); break;
    case 5: zoom_to(display_scale() / ViewGeometry::ZOOM_STEP, ax, ay); break;
    case 6: rotate(); break;
    // With the settings window already open the call goes through despite the dialog count;
    // otherwise an open dialog or a lack of a main window blocks it.
    case 7:
      // The open settings window is itself counted among the dialogs.
      if (!settings_window && (*modal_open > 0 || !window)) break;
      open_settings_window();
      break;
    case 8: open_folder_dialog(); break;
    case 9:
      if (auto target = reveal_target()) reveal_in_explorer(target->native());
      break;
    case 10: {
      // The list is loaded afresh rather than taken from the settings member, and action.value
      // indexes that list. An index past its end, as when the list has become shorter, does
      // nothing.
      const Settings fresh = Settings::load();
      if (action.value >= fresh.recent.size()) break;
      const std::string entry = fresh.recent[action.value];
      std::error_code ec;
      // The error_code overload doesn't throw on a filesystem error but returns false, so an entry
      // that can't be checked is dropped from the recent list just like a missing one.
      if (std::filesystem::exists(std::filesystem::path(entry), ec)) {
        open_paths({std::filesystem::path(entry)});
        break;
      }
      remove_recent_file(entry);
      show_toast(replace_all_copy(tr("toast.recentMissing"), "{name}", path_label(entry)), RECENT_TOAST, now);
      break;
    }
    case 11: delete_current(now); break;
    case 12: shell_open(homepage_url()); break;
    // Only raises a flag, unlike the window button in case 0, which calls loop.exit() directly.
    case 13: close_requested = true; break;
    case 14: show_context_menu(loop); break;
    case 15: {
      if (!window) break;
      std::vector<UiAction> actions;
      std::vector<MenuItem> items = view_menu_items(actions);
      auto [w, h] = window->inner_size();
      const ControlBarLayout layout = control_bar_layout(w, h, window->scale_factor());
      // Converting a float outside the int32 range is undefined, so it is clamped first. The clamp
      // runs in double because float can't hold INT32_MAX exactly; NaN would pass through a clamp
      // and is handled separately.
      auto saturate = [](float v) -> std::int32_t {
        if (std::isnan(v)) return 0;
        return static_cast<std::int32_t>(std::clamp<double>(std::round(v), INT32_MIN, INT32_MAX));
      };
      // Window pixels; the menu code places them on the screen.
      show_popup_menu(loop, std::move(items), std::move(actions),
                      std::make_pair(saturate(layout.view.x1), saturate(layout.view.y0)));
      break;
    }
    case 16: set_fit_mode(FitMode::Window); break;
    case 17: set_fit_mode(FitMode::Original); break;
    case 18: set_fit_mode(FitMode::Width); break;
    case 19: set_fit_mode(FitMode::Height); break;
    case 20:
      // The setting is flipped and saved before the refit, so refit_current() runs with the new
      // value in place.
      settings.fit_upscale = !settings.fit_upscale;
      Settings::save_preferences(settings);
      refit_current();
      request_redraw();
      break;
    case 21: set_dual_mode(DualMode::DualLtr); break;
    case 22: set_dual_mode(DualMode::DualRtl); break;
    // These three switches pass the negated current state, so choosing the same entry again turns
    // it back.
    case 23: set_cover_alone(!cover_alone); break;
    case 24: set_smart_pairs(!smart_pairs); break;
    case 25: set_webtoon(!webtoon); break;
    case 30:
      settings.show_minimap = false;
      Settings::save_preferences(settings);
      show_toast(std::string(tr("toast.minimapOff")), MINIMAP_TOAST, now);
      request_redraw();
      break;
    default:  // 26-29: drags, handled on the press
      break;
  }
}

// Picks the file on disk that stands for the current page: the archive itself for a member inside
// it, the document for a PDF page, or the image file. Without a source for the page it falls back
// to the book's location, and without a book there is nothing to reveal. A new source type needs
// its own branch, since the final std::get throws on any alternative but FileSource.
std::optional<std::filesystem::path> App::reveal_target() const {
  if (!book) return std::nullopt;
  auto source = book->source(current);
  if (!source) return book->location;
  if (auto* a = std::get_if<ArchiveMemberSource>(&*source)) return a->archive;
  if (auto* p = std::get_if<PdfPageSource>(&*source)) return p->path;
  return std::get<FileSource>(*source).path;
}

void App::toggle_fullscreen() {
  if (!window) return;
  // The display mode is recorded before entering fullscreen and restored after leaving it;
  // recording it later could capture a mode already changed. When the window has no native id the
  // saved mode is cleared, so one from an earlier session of fullscreen isn't put back by mistake.
  if (window->is_fullscreen()) {
    window->set_fullscreen(false);
    restore_display_mode();
  } else {
    // The monitor's mode, so that leaving (or the exit) can put it back.
    if (auto id = window->native_id()) saved_display_mode = display_mode_of_window(static_cast<std::uint32_t>(*id));
    else saved_display_mode.reset();
    window->set_fullscreen(true);
  }
  request_redraw();
}

}  // namespace quillmere
