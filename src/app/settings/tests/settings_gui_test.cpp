// The settings window on a display of its own: opened by the viewer over
// its main window, driven by real pointer clicks, closed again; and the five
// panes drawn at scale 1 and 2 for a person to look at.

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <QCursor>
#include <QGuiApplication>
#include <QImage>

#include "app/settings_page.hpp"
#include "events/hit_test.hpp"
#include "events/input.hpp"
#include "events/popups.hpp"
#include "events/scroll.hpp"
#include "layout/box.hpp"
#include "layout/layout.hpp"
#include "dom/document.hpp"
#include "shell_gui.hpp"
#include "varnikui/view.hpp"
#include "window/host_renderer.hpp"
#include "window/host_window.hpp"
#include "window/view.hpp"

// Last: X11's macros would clash with Qt's names.
extern "C" {
#include <xdo.h>
}

namespace quillmere {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

bool within(varnikui::UiNode* node, varnikui::UiNode* target) {
  for (; node; node = varnikui::parent_element(node))
    if (node == target) return true;
  return false;
}

// The middle of the element's part that a hit reaches, in CSS px; found by
// asking the engine's hit test, so it is what a click there would target.
std::optional<QPointF> hit_centre(varnikui::UiDocument* doc, varnikui::UiNode* target) {
  if (!target) return std::nullopt;
  varnikui::document_ensure_layout(doc);
  float x0 = 1e9f, y0 = 1e9f, x1 = -1, y1 = -1;
  for (float y = 1; y < float(SETTINGS_HEIGHT); y += 2)
    for (float x = 1; x < float(SETTINGS_WIDTH); x += 2)
      if (within(varnikui::hit_test(doc, x, y), target)) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  if (x1 < 0) return std::nullopt;
  return QPointF((x0 + x1) / 2, (y0 + y1) / 2);
}

// A settings page over default settings in a window-less view of the
// window's size at `scale`; no handle when it cannot be made.
struct OffscreenPage {
  SharedSettingsWindow state;
  std::unique_ptr<varnikui::DocumentHandle> handle;
};

OffscreenPage offscreen_settings_page(float scale) {
  OffscreenPage page;
  auto created = varnikui::DocumentHandle::create();
  if (!created) return page;
  page.state = std::make_shared<BorrowCell<SettingsWindow>>(
      SettingsWindow(EventLoopProxy([](std::unique_ptr<AppEvent>) {}), Settings{}));
  page.handle = std::move(*created);
  build_settings_page(*page.handle, page.state);
  const int w = int(SETTINGS_WIDTH * scale), h = int(SETTINGS_HEIGHT * scale);
  if (varnikui::view_attach_offscreen(page.handle->view(), w, h, scale) != varnikui::UI_OK) page.handle.reset();
  return page;
}

class SettingsGui : public ShellGui {
 protected:
  void SetUp() override {
    ShellGui::SetUp();
    use_private_home(dir);
    xdo_ = xdo_new(nullptr);
    ASSERT_NE(xdo_, nullptr);
  }
  void TearDown() override {
    if (xdo_) xdo_free(xdo_);
  }
  void pointer_to(QPoint global) { xdo_move_mouse(xdo_, global.x(), global.y(), 0); }
  void click_at(QPoint global) {
    pointer_to(global);
    xdo_click_window(xdo_, CURRENTWINDOW, 1);
  }
  // Action 7 once the main window shows, then `then` once the settings
  // window and its view are on screen.
  std::vector<std::function<bool()>> opening(App& app, QWindow*& dialog, std::vector<std::function<bool()>> then) {
    std::vector<std::function<bool()>> steps = {
        [&app] { return qt(app) && qt(app)->isExposed(); },
        [this, &app] {
          app.run_action(loop, UiAction{7}, app.clock.now());
          return true;
        },
        [&app, &dialog] {
          if (!app.settings_window) return false;
          dialog = app.settings_window->window.get();
          QWindow* view = dialog ? dialog->findChild<QWindow*>() : nullptr;
          return dialog && dialog->isExposed() && view && view->isExposed();
        },
    };
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
  }
  xdo_t* xdo_ = nullptr;
};

// True once the engine turns a press and release into a click on the
// element under them; until then real clicks reach no listener.
bool engine_raises_clicks() {
  auto page = varnikui::DocumentHandle::create();
  if (!page) return false;
  const char html[] = "<div id=t style=\"width:50px;height:50px\"></div>";
  varnikui::load_html((*page)->view(), html, sizeof html - 1);
  varnikui::view_set_viewport((*page)->view(), 100, 100);
  bool clicked = false;
  auto target = (*page)->root();
  if (!target) return false;
  (void)(*page)->add_listener(*target, "click", [&](varnikui::EventRef) { clicked = true; });
  varnikui::document_ensure_layout((*page)->document());
  varnikui::handle_mouse_button((*page)->document(), varnikui::UI_BUTTON_LEFT, 1, 10, 10, 0, 0);
  varnikui::handle_mouse_button((*page)->document(), varnikui::UI_BUTTON_LEFT, 0, 10, 10, 0, 0);
  return clicked;
}

TEST_F(SettingsGui, OpensModalOverTheMainWindowAndCloses) {
  auto app = make_app();
  QWindow* dialog = nullptr;
  std::pair<double, double> main_cursor;
  QPoint over_main;
  const int code = run(*app, opening(*app, dialog, {
      [&] {
        EXPECT_EQ(dialog->title(), "Settings");
        EXPECT_EQ(dialog->size(), QSize(700, 560));
        EXPECT_EQ(dialog->transientParent(), qt(*app));
        EXPECT_EQ(QGuiApplication::modalWindow(), dialog);
        EXPECT_EQ(*app->modal_open, 1);
        EXPECT_TRUE(app->settings_window->page->root());
        // A second action 7 only brings the open window forward.
        app->run_action(loop, UiAction{7}, app->clock.now());
        EXPECT_EQ(app->settings_window->window.get(), dialog);
        EXPECT_EQ(*app->modal_open, 1);
        // Over the main window: blocked, so App never sees the pointer.
        main_cursor = app->cursor_pos;
        over_main = qt(*app)->mapToGlobal(QPoint(40, 300));
        pointer_to(over_main);
        return true;
      },
      // The server has moved the pointer; its motion is queued before the reply.
      [&] { return QCursor::pos() == over_main; },
      [&] {
        EXPECT_EQ(app->cursor_pos, main_cursor);
        dialog->close();
        return true;
      },
      [&] { return !app->settings_window; },
      [&] {
        EXPECT_EQ(*app->modal_open, 0);
        EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
        // The main window takes input again.
        pointer_to(qt(*app)->mapToGlobal(QPoint(60, 320)));
        return true;
      },
      [&] { return app->cursor_pos != main_cursor; },
  }));
  EXPECT_EQ(code, 0);
}

TEST_F(SettingsGui, RealClicksSwitchPanesAndTickABox) {
  if (!engine_raises_clicks()) GTEST_SKIP() << "the engine does not turn button presses into clicks yet";
  auto app = make_app();
  QWindow* dialog = nullptr;
  const auto element = [&](std::string_view selector) -> varnikui::UiNode* {
    auto found = app->settings_window->page->query_selector_all(selector);
    return found.empty() ? nullptr : found.front().node;
  };
  // Clicks the element through the X server; false while it cannot be hit yet.
  const auto click_element = [&](std::string_view selector) {
    auto at = hit_centre(app->settings_window->page->document(), element(selector));
    if (!at) return false;
    click_at(dialog->mapToGlobal(at->toPoint()));
    return true;
  };
  const auto pane = [&] { return app->settings_window->state->borrow()->pane; };
  const fs::path file = dir / "Quillmere.toml";
  const int code = run(*app, opening(*app, dialog, {
      [&] { return click_element("#cats .cat[data-cat=view]"); },
      [&] { return pane() == "view"; },
      [&] { return click_element("input[data-bool=wheel_pages]"); },
      [&] { return Settings::load_from(file).first.wheel_pages && app->settings.wheel_pages; },
      [&] { return click_element("#cats .cat[data-cat=about]"); },
      [&] { return pane() == "about"; },
      [&] {
        dialog->close();
        return true;
      },
      [&] { return !app->settings_window; },
  }));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Settings::load_from(file).first.wheel_pages);
}

TEST_F(SettingsGui, RealKeysRebindAShortcut) {
  if (!engine_raises_clicks()) GTEST_SKIP() << "the engine does not turn button presses into clicks yet";
  auto app = make_app();
  QWindow* dialog = nullptr;
  const auto field = [&] {
    auto found = app->settings_window->page->query_selector_all(".hotkey[data-cmd=rotate]");
    return found.empty() ? nullptr : found.front().node;
  };
  const auto capturing = [&] { return app->settings_window->state->borrow()->capturing; };
  const fs::path file = dir / "Quillmere.toml";
  const auto stored = [&] {
    const auto keys = Settings::load_from(file).first.keys;
    const auto it = keys.find("rotate");
    return it == keys.end() ? std::string() : it->second;
  };
  const int code = run(*app, opening(*app, dialog, {
      [&] {
        auto at = hit_centre(app->settings_window->page->document(),
                             app->settings_window->page->query_selector_all("#cats .cat[data-cat=shortcut]")[0].node);
        if (!at) return false;
        click_at(dialog->mapToGlobal(at->toPoint()));
        return true;
      },
      [&] {
        auto at = hit_centre(app->settings_window->page->document(), field());
        if (!at) return false;
        click_at(dialog->mapToGlobal(at->toPoint()));
        return true;
      },
      [&] { return capturing() == 12; },
      [&] {
        xdo_send_keysequence_window(xdo_, CURRENTWINDOW, "ctrl+shift+t", 0);
        return true;
      },
      [&] { return stored() == "Ctrl+Shift+T" && capturing() == 255; },
      [&] {
        dialog->close();
        return true;
      },
      [&] { return !app->settings_window; },
  }));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(stored(), "Ctrl+Shift+T");
  EXPECT_EQ(app->settings.keys["rotate"], "Ctrl+Shift+T");
}

// The blocked tag's long hint, shown near the window's right edge, wraps at
// the page's tooltip width and stays inside the view, in two languages and
// at both scales, measured by the real text back-end.
// A word of 110 letters breaks inside the box as well.
TEST_F(SettingsGui, BlockedTagTooltipWrapsInsideTheView) {
  for (const char* code : {"en", "ko", "long word"}) {
    for (float scale : {1.0f, 2.0f}) {
      SCOPED_TRACE(std::string(code) + " at " + std::to_string(scale));
      const bool long_word = std::string_view(code) == "long word";
      set_current_language(language_index(long_word ? "en" : code));
      OffscreenPage page = offscreen_settings_page(scale);
      ASSERT_TRUE(page.handle);
      varnikui::UiView* view = page.handle->view();
      show_pane(*page.handle, "assoc");
      varnikui::view_frame(view);
      auto tags = page.handle->query_selector_all("#ext-grid .tag");
      ASSERT_FALSE(tags.empty());
      std::string hint(lookup_text("assoc.blockedHint", language_index(code)));
      hint.replace(hint.find("{ext}"), 5, "jpg");
      if (long_word) hint = "Unbreakable: " + std::string(110, 'w');
      ASSERT_TRUE(tags.front().set_attribute("title", hint));
      varnikui::UiDocument* doc = page.handle->document();
      doc->pointer_x = doc->viewport_width - 30;
      doc->pointer_y = 100;
      varnikui::update_tooltip_target(doc, tags.front().node);
      varnikui::show_tooltip(doc);
      ASSERT_NE(doc->tooltip, nullptr);
      varnikui::view_frame(view);
      varnikui::UiRect t{};
      varnikui::node_absolute_rect(&t, doc->tooltip);
      EXPECT_GE(t.x, 0);
      EXPECT_LE(t.x + t.width, doc->viewport_width + 0.01f);
      EXPECT_LE(t.width, 320 + 16 + 0.01f);  // max-width plus the paddings
      const varnikui::UiNode* text = doc->tooltip->first_child;
      ASSERT_TRUE(text && text->box && text->box->fragment_count > 0);
      float last_y = text->box->fragments[0].y;
      bool wrapped = false;
      for (uint32_t i = 0; i < text->box->fragment_count; ++i) {
        const varnikui::TextFragment& f = text->box->fragments[i];
        EXPECT_LE(t.x + text->box->x + f.x + f.width, t.x + t.width + 0.01f) << i;
        wrapped = wrapped || f.y != last_y;
      }
      EXPECT_TRUE(wrapped);
    }
  }
  set_current_language(language_index("en"));
}

// Every list of the view pane, opened in the languages whose choices run
// longest, lies inside the view at both scales.
TEST_F(SettingsGui, DropDownListsOpenInsideTheView) {
  for (const char* code : {"de", "ru"}) {
    set_current_language(language_index(code));
    for (float scale : {1.0f, 2.0f}) {
      OffscreenPage page = offscreen_settings_page(scale);
      ASSERT_TRUE(page.handle);
      show_pane(*page.handle, "view");
      varnikui::view_frame(page.handle->view());
      varnikui::UiDocument* doc = page.handle->document();
      for (const char* id : {"end_of_list", "start_fit", "view_mode"}) {
        SCOPED_TRACE(std::string(code) + " #" + id + " at " + std::to_string(scale));
        varnikui::UiNode* select = page.handle->query_selector_all(std::string("#") + id).at(0).node;
        varnikui::open_select_popup(doc, select);
        ASSERT_NE(doc->select_popup, nullptr);
        varnikui::document_ensure_layout(doc);
        varnikui::UiRect p{};
        varnikui::node_absolute_rect(&p, doc->select_popup);
        EXPECT_GE(p.x, 0);
        EXPECT_LE(p.x + p.width, doc->viewport_width + 0.01f);
        EXPECT_GE(p.y, 0);
        EXPECT_LE(p.y + p.height, doc->viewport_height + 0.01f);
        varnikui::close_select_popup(doc);
      }
    }
  }
  set_current_language(language_index("en"));
}

// Tab through each pane as drawn: every control the focus reaches looks
// different where it stands than it did the moment before. Shortcut fields
// take Tab as a key to capture, so their pane is left out here.
TEST_F(SettingsGui, EveryControlTabReachesShowsItsFocus) {
  for (float scale : {1.0f, 2.0f}) {
    for (std::string_view pane : {"general", "view", "assoc", "about"}) {
      SCOPED_TRACE(std::string(pane) + " at " + std::to_string(scale));
      OffscreenPage page = offscreen_settings_page(scale);
      ASSERT_TRUE(page.handle);
      varnikui::UiView* view = page.handle->view();
      ASSERT_EQ(varnikui::host_window_use_renderer(view->host_window), 1);
      varnikui::UiDocument* doc = page.handle->document();
      show_pane(*page.handle, pane);
      const auto shot = [&] {
        varnikui::view_frame(view);
        const QImage* image = varnikui::renderer_back_buffer(varnikui::host_window_renderer(view->host_window));
        return image ? image->convertToFormat(QImage::Format_ARGB32) : QImage();
      };
      QImage before = shot();
      ASSERT_FALSE(before.isNull());
      std::vector<varnikui::UiNode*> reached;
      for (int step = 0; step < 200; ++step) {
        ASSERT_EQ(varnikui::handle_key(doc, 1, varnikui::UI_KEY_TAB, 0, 0, 0), 1);
        (void)varnikui::handle_key(doc, 0, varnikui::UI_KEY_TAB, 0, 0, 0);
        varnikui::UiNode* focus = doc->focus;
        ASSERT_NE(focus, nullptr);
        if (!reached.empty() && focus == reached.front()) break;
        reached.push_back(focus);
        const QImage after = shot();
        varnikui::UiRect r{};
        varnikui::node_absolute_rect(&r, focus);
        // The element and a few pixels around it, where a ring would be.
        const QRect area = QRect(int((r.x - 4) * scale), int((r.y - 4) * scale), int((r.width + 8) * scale),
                                 int((r.height + 8) * scale))
                               .intersected(after.rect());
        int changed = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
          for (int x = area.left(); x <= area.right(); ++x) changed += after.pixel(x, y) != before.pixel(x, y);
        std::size_t length = 0;
        const char* cls = varnikui::get_attribute(focus, "class", 5, &length);
        EXPECT_GT(changed, 0) << "no sign of the focus on <" << (cls ? std::string(cls, length) : "") << "> #"
                              << reached.size();
        before = after;
      }
      // The side bar, its reset button and every box of the pane were reached.
      const auto reached_all = [&](std::string_view selector) {
        for (varnikui::ElementRef e : page.handle->query_selector_all(selector))
          if (e.node->box && std::find(reached.begin(), reached.end(), e.node) == reached.end()) return false;
        return true;
      };
      EXPECT_TRUE(reached_all("#cats .cat"));
      EXPECT_TRUE(reached_all("#btn-reset"));
      EXPECT_TRUE(reached_all(".pane input"));
      EXPECT_TRUE(reached_all(".pane select"));
      EXPECT_GE(reached.size(), 6u);
    }
  }
}

// The notices wrap inside their box: it scrolls down, never sideways.
TEST_F(SettingsGui, NoticesWrapWithoutASideScrollbar) {
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    OffscreenPage page = offscreen_settings_page(scale);
    ASSERT_TRUE(page.handle);
    show_pane(*page.handle, "about");
    varnikui::view_frame(page.handle->view());
    varnikui::UiNode* notices = page.handle->query_selector_all(".notices").at(0).node;
    varnikui::ScrollMetrics m{};
    ASSERT_TRUE(varnikui::scroll_metrics(notices, &m));
    EXPECT_GT(m.max_y, 0) << "the notices are longer than their box";
    EXPECT_EQ(m.max_x, 0) << "content " << m.content_width << " in " << m.client_width;
    EXPECT_EQ(m.horizontal_thumb.width, 0);
  }
}

// Kept beside the test binary as settings-shots/<pane>@<scale>x.png, and
// <language>-<pane>@<scale>x.png for the languages whose texts run longest
// or right to left.
TEST_F(SettingsGui, PanesDrawnAtBothScales) {
  const fs::path out = fs::current_path() / "settings-shots";
  fs::create_directories(out);
  // A two-page mode shows every row of the view pane, and its longest choice.
  Settings shown;
  shown.view_mode = ViewMode::DualRtl;
  for (std::string_view language : {"en", "de", "ar"}) {
    set_current_language(language_index(language));
    const std::string prefix = language == "en" ? "" : std::string(language) + "-";
    for (float scale : {1.0f, 2.0f}) {
      auto page = varnikui::DocumentHandle::create();
      ASSERT_TRUE(page);
      auto state = std::make_shared<BorrowCell<SettingsWindow>>(
          SettingsWindow(EventLoopProxy([](std::unique_ptr<AppEvent>) {}), shown));
      build_settings_page(**page, state);
      varnikui::UiView* view = (*page)->view();
      const int w = int(SETTINGS_WIDTH * scale), h = int(SETTINGS_HEIGHT * scale);
      ASSERT_EQ(varnikui::view_attach_offscreen(view, w, h, scale), varnikui::UI_OK);
      ASSERT_EQ(varnikui::host_window_use_renderer(view->host_window), 1);
      for (const auto& [name, title] : SETTINGS_PANES) {
        show_pane(**page, name);
        varnikui::view_frame(view);
        const QImage* shot = varnikui::renderer_back_buffer(varnikui::host_window_renderer(view->host_window));
        ASSERT_NE(shot, nullptr);
        ASSERT_EQ(shot->size(), QSize(w, h));
        // Something besides the background was drawn.
        const QImage image = shot->convertToFormat(QImage::Format_ARGB32);
        const QRgb first = image.pixel(w / 2, h / 2);
        bool varied = false;
        for (int y = 0; y < h && !varied; y += 3)
          for (int x = 0; x < w && !varied; x += 3) varied = image.pixel(x, y) != first;
        EXPECT_TRUE(varied) << language << " " << name << " at " << scale;
        const fs::path file = out / (prefix + std::string(name) + "@" + std::to_string(int(scale)) + "x.png");
        EXPECT_TRUE(image.save(QString::fromStdString(file.string()))) << file;
      }
    }
  }
  set_current_language(0);
}

}  // namespace
}  // namespace quillmere
