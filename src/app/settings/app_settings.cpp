// The settings window: opened over the main window, which takes no input
// while it is up, and the place where the viewer adopts what it committed.

#include <cmath>
#include <functional>

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include "app/app.hpp"
#include "app/assoc_picker.hpp"
#include "app/commands.hpp"
#include "app/language.hpp"
#include "app/log.hpp"
#include "app/settings_page.hpp"
#include "app/toolkit_language.hpp"
#include "platform/appearance.hpp"
#include "platform/shell.hpp"
#include "text-table/text_table.hpp"
#include "varnikui/view.hpp"

namespace quillmere {

namespace {

log::Logger app_log() { return log::get("Quillmere::app"); }

// A dialog of fixed size whose close button only asks: the viewer decides
// when it goes. Every event it handles is followed by `after_event`.
class SettingsDialog final : public QWindow {
 public:
  std::function<void()> on_close;
  std::function<void()> after_event;
  bool torn_down = false;

 protected:
  bool event(QEvent* e) override {
    if (torn_down) return QWindow::event(e);
    bool handled;
    if (e->type() == QEvent::Close) {
      e->ignore();
      if (on_close) on_close();
      handled = true;
    } else {
      handled = QWindow::event(e);
    }
    if (after_event && !torn_down) after_event();
    return handled;
  }
};

}  // namespace

void SettingsWindowRecord::PageDelete::operator()(varnikui::DocumentHandle* page) const {
  finish_open_with_picker();  // its answer would go to this page
  delete page;
}

void SettingsWindowRecord::WindowDelete::operator()(QWindow* window) const {
  if (auto* dialog = dynamic_cast<SettingsDialog*>(window)) dialog->torn_down = true;
  window->destroy();
  window->deleteLater();
}

void App::open_settings_window() {
  if (settings_window) {
    if (QWindow* w = settings_window->window.get()) w->requestActivate();
    if (settings_window->page) varnikui::view_focus(settings_window->page->view());
    return;
  }
  if (!window) return;
  const auto fail = [](const std::string& text) { app_log().error("환경설정 창을 열지 못했습니다: " + text); };
  // Without a GUI application (a viewer driven by tests) there is no window to make.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return fail("설정 창: 창 핸들을 얻지 못했습니다");
  QWindow* main = dynamic_cast<QWindow*>(window.get());
  SettingsWindowRecord record;
  auto* dialog = new SettingsDialog;
  record.window.reset(dialog);
  dialog->setTitle(QString::fromUtf8(tr("settings.title").data(), qsizetype(tr("settings.title").size())));
  const QSize size{int(SETTINGS_WIDTH), int(SETTINGS_HEIGHT)};
  dialog->resize(size);
  dialog->setMinimumSize(size);
  dialog->setMaximumSize(size);
  if (main) dialog->setTransientParent(main);
  // Window-modal to its parent: the main window gets no input meanwhile.
  dialog->setModality(Qt::WindowModal);
  ++*modal_open;
  std::weak_ptr<int> count = modal_open;
  record.modal_hold = std::shared_ptr<void>(nullptr, [count](void*) {
    if (auto c = count.lock()) --*c;
  });
  dialog->create();
  set_dialog_frame(*dialog);
  enable_dark_title_bar(*dialog);
  center_on_monitor(*dialog, main);

  auto created = varnikui::DocumentHandle::create();
  if (!created) return fail("VarnikUI 뷰: " + created.error().message);
  record.page.reset(created->release());
  if (!dialog->handle()) return fail("설정 창: 창 핸들을 얻지 못했습니다");
  if (auto attached = record.page->attach(static_cast<QWindow*>(dialog)); !attached)
    return fail("VarnikUI 부착: " + attached.error().message);
  const qreal ratio = dialog->devicePixelRatio();
  varnikui::view_set_bounds(record.page->view(), 0, 0, int(std::lround(size.width() * ratio)),
                            int(std::lround(size.height() * ratio)));

  SettingsWindow state(proxy, settings);
  state.associations.registered = registered_extension_set();
  state.associations.blocked = blocked_extension_set();
  state.window = dialog;
  record.state = std::make_shared<BorrowCell<SettingsWindow>>(std::move(state));
  build_settings_page(*record.page, record.state);

  dialog->on_close = [this] {
    if (settings_window) settings_window->state_byte = 1;
  };
  dialog->after_event = [this] { sync_settings_window(); };
  // No focus call here: the window is not the manager's yet. The view takes
  // the keyboard once the manager has activated the window.
  dialog->show();
  settings_window = std::move(record);
}

void App::sync_settings_window() {
  if (!settings_window) return;
  // Several commits since the last call are adopted as one.
  std::optional<Settings> adopted;
  {
    auto s = settings_window->state->borrow_mut();
    if (std::exchange(s->changed, false)) adopted = s->settings;
  }
  if (adopted && window) {
    const bool language_changed = adopted->language != settings.language;
    const StartFit old_start_fit = settings.start_fit;
    const bool old_upscale = settings.fit_upscale;
    settings = std::move(*adopted);
    bindings.clear();
    for (const CommandBinding& b : bindings_from_settings(settings.keys)) bindings.emplace_back(b.command, b.binding);
    if (language_changed) {
      clear_language_override();
      const std::string tag = settings.language == "system" ? system_locale_name() : settings.language;
      set_current_language(language_index(tag));
      const std::string_view code = LANGUAGE_CODES[current_language()];
      app_log().info("언어를 바꿨습니다", {{"lang", std::string(code)}});
      install_toolkit_translations(code);
      ui_font = UiFont::load(code);
      first_frame.font_loaded();
      caption_size = {0, 0};
      overlay_cache.reset();
      // The caption is laid out again even when its text stays the same.
      caption.clear();
      set_caption(caption_text());
      on_scale_factor_changed(window->scale_factor());
      if (settings_window->window) {
        const std::string_view title = tr("settings.title");
        settings_window->window->setTitle(QString::fromUtf8(title.data(), qsizetype(title.size())));
      }
      if (settings_window->page) build_settings_page(*settings_window->page, settings_window->state);
      request_redraw();
    }
    // The view operations copy the view state back into `settings` as they
    // go, so what they are asked for is read from the adopted copy.
    const Settings wanted = settings;
    set_webtoon(wanted.view_mode == ViewMode::Webtoon);
    const DualMode dual = dual_mode_for(wanted.view_mode);
    // set_dual_mode turns the active mode off, so Single is reached through it.
    if (dual != dual_mode) set_dual_mode(dual == DualMode::Single ? dual_mode : dual);
    set_cover_alone(wanted.cover_alone);
    set_smart_pairs(wanted.smart_pairs);
    if (wanted.always_on_top != always_on_top_applied) {
      always_on_top_applied = wanted.always_on_top;
      window->set_always_on_top(always_on_top_applied);
    }
    if (!set_log_file(wanted.log_file))
      show_toast(std::string(tr("toast.logFailed")), std::chrono::milliseconds(1200), clock.now());
    if (wanted.start_fit != old_start_fit && view.fit_mode() != FitMode::Custom)
      view.set_fit_mode(fit_mode_for(wanted.start_fit));
    if (wanted.fit_upscale != old_upscale) refit_current();
    request_redraw();
  }
  // Dropping the record ends the modality; then the main window takes the focus back.
  if (settings_window && settings_window->state_byte == 1) {
    settings_window.reset();
    if (window) window->activate();
  }
}

}  // namespace quillmere
