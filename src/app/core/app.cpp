/*
 * Turns start-up settings into live view state and writes that state back when it has changed. The
 * constructor splits the stored view choice into a fit mode, a dual mode and a webtoon flag.
 * persist_view_settings joins them again, so a new mode has to be handled in both directions.
 */
#include "app/app.hpp"
#include "app/commands.hpp"

#include "text-table/text_table.hpp"

namespace quillmere {

namespace {

std::vector<std::pair<std::uint8_t, std::uint32_t>> live_bindings(const std::map<std::string, std::string>& keys) {
  std::vector<std::pair<std::uint8_t, std::uint32_t>> out;
  for (const CommandBinding& b : bindings_from_settings(keys)) out.emplace_back(b.command, b.binding);
  return out;
}

}  // namespace

FitMode fit_mode_for(StartFit start_fit) {
  switch (start_fit) {
    case StartFit::Window: return FitMode::Window;
    case StartFit::Original: return FitMode::Original;
    case StartFit::Width: return FitMode::Width;
    case StartFit::Height: return FitMode::Height;
  }
  return FitMode::Window;
}

DualMode dual_mode_for(ViewMode mode) {
  switch (mode) {
    case ViewMode::DualLtr: return DualMode::DualLtr;
    case ViewMode::DualRtl: return DualMode::DualRtl;
    default: return DualMode::Single;
  }
}

// Members initialise in their declaration order, not in the order written here. Whatever reads
// init.settings must be declared before settings, which moves from it, and bindings must come
// after settings because its fallback reads settings.keys.
App::App(AppInit init)
    : clock(std::move(init.clock)),
      deferred_paths(std::move(init.deferred_paths)),
      resume_name(std::move(init.resume_name)),
      page_loads(init.limits),
      proxy(std::move(init.proxy)),
      spawner(std::move(init.spawner)),
      view(fit_mode_for(init.settings.start_fit)),
      dual_mode(dual_mode_for(init.settings.view_mode)),
      webtoon(init.settings.view_mode == ViewMode::Webtoon),
      cover_alone(init.settings.cover_alone),
      smart_pairs(init.settings.smart_pairs),
      chrome(clock.now()),
      decorated(init.decorated),
      always_on_top_applied(init.settings.always_on_top),
      settings(std::move(init.settings)),
      bindings(init.bindings.empty() ? live_bindings(settings.keys) : std::move(init.bindings)),
      caption(tr("app.name")),
      pending_toast(std::move(init.pending_toast)) {}

void App::persist_view_settings() {
  Settings copy = settings;
  // The cast relies on StartFit and FitMode giving their shared modes equal numeric values. A
  // Custom fit is not stored; the previous start_fit stays.
  if (view.fit_mode() != FitMode::Custom)
    copy.start_fit = static_cast<StartFit>(static_cast<std::uint8_t>(view.fit_mode()));
  // Tested before dual_mode, which is Single after a webtoon start and would otherwise be saved as
  // the view mode.
  if (webtoon) {
    copy.view_mode = ViewMode::Webtoon;
  } else {
    switch (dual_mode) {
      case DualMode::Single: copy.view_mode = ViewMode::Single; break;
      case DualMode::DualLtr: copy.view_mode = ViewMode::DualLtr; break;
      case DualMode::DualRtl: copy.view_mode = ViewMode::DualRtl; break;
    }
  }
  copy.cover_alone = cover_alone;
  copy.smart_pairs = smart_pairs;
  if (copy == settings) return;
  settings = std::move(copy);
  // Only the preferences are written, and only to a trusted file.
  Settings::save_preferences(settings);
}

}  // namespace quillmere
