// The settings window under a real window manager, driven by real clicks:
// the manager focuses the top level on every press, and the view then takes
// the keyboard inside it. Neither may look like the window losing activation.

#include <QCheckBox>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QGuiApplication>

#include "app/commands.hpp"
#include "app/settings_page.hpp"
#include "text-table/text_table.hpp"
#include "dom/document.hpp"
#include "events/hit_test.hpp"
#include "events/input.hpp"
#include "layout/layout.hpp"
#include "shell_gui.hpp"
#include "wm_ready.hpp"
#include "varnikui/view.hpp"
#include "vlib/dialog.hpp"

// Last: X11's macros would clash with Qt's names.
extern "C" {
#include <xdo.h>
}
#undef KeyRelease  // Qt's event name, not X11's

namespace quillmere {
namespace {

using namespace testing_support;

bool wm_within(varnikui::UiNode* node, varnikui::UiNode* target) {
  for (; node; node = varnikui::parent_element(node))
    if (node == target) return true;
  return false;
}

// Middle of the part of `target` a click reaches, found by the engine's own
// hit test, in CSS px of the view.
std::optional<QPoint> wm_hit_centre(varnikui::UiDocument* doc, varnikui::UiNode* target) {
  if (!target) return std::nullopt;
  varnikui::document_ensure_layout(doc);
  float x0 = 1e9f, y0 = 1e9f, x1 = -1, y1 = -1;
  for (float y = 1; y < float(SETTINGS_HEIGHT); y += 2)
    for (float x = 1; x < float(SETTINGS_WIDTH); x += 2)
      if (wm_within(varnikui::hit_test(doc, x, y), target))
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  if (x1 < 0) return std::nullopt;
  return QPoint(int((x0 + x1) / 2), int((y0 + y1) / 2));
}

std::string wm_text_of(varnikui::UiNode* node) {
  std::size_t length = 0;
  const char* text = varnikui::get_text_content(node, &length);
  return text ? std::string(text, length) : std::string();
}

class SettingsUnderWm : public ShellGui {
 protected:
  void SetUp() override {
    for (const char* tool : {"openbox", "xprop"})
      if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << "needs " << tool;
    ShellGui::SetUp();
    use_private_home(dir);
    // The manager of an earlier test may still be leaving, and its check
    // window's id stays on the root: ready means the id names a live window.
    for (int i = 0; i < 400 && wm_alive(wm_check_window()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wm_.start("openbox", {"--sm-disable"});
    ASSERT_TRUE(wm_.waitForStarted());
    bool managing = false;
    for (int i = 0; i < 600 && !managing; ++i) {
      managing = wm_alive(wm_check_window());
      if (!managing) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(managing) << "openbox did not start";
    ASSERT_TRUE(wait_for_window_manager()) << "openbox does not answer";
    xdo_ = xdo_new(nullptr);
    ASSERT_NE(xdo_, nullptr);
  }
  void TearDown() override {
    if (xdo_) xdo_free(xdo_);
    if (wm_.state() != QProcess::NotRunning) {
      wm_.terminate();
      if (!wm_.waitForFinished(5000)) wm_.kill();
      wm_.waitForFinished(2000);
    }
  }
  // The id in the root's _NET_SUPPORTING_WM_CHECK, empty when none.
  static QByteArray wm_check_window() {
    QProcess probe;
    probe.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
    probe.waitForFinished(2000);
    const QByteArray out = probe.readAllStandardOutput();
    const int at = out.indexOf("window id # ");
    return at < 0 ? QByteArray() : out.mid(at + 12).trimmed();
  }
  static bool wm_alive(const QByteArray& id) {
    if (id.isEmpty()) return false;
    QProcess probe;
    probe.start("xprop", {"-id", QString::fromLatin1(id), "_NET_WM_NAME"});
    probe.waitForFinished(2000);
    return probe.exitCode() == 0 && probe.readAllStandardOutput().contains("Openbox");
  }
  varnikui::UiNode* element(App& app, std::string_view selector) {
    auto found = app.settings_window->page->query_selector_all(selector);
    return found.empty() ? nullptr : found.front().node;
  }
  // A real click through the X server; false while the element cannot be hit yet.
  bool click_element(App& app, varnikui::UiNode* target) {
    auto at = wm_hit_centre(app.settings_window->page->document(), target);
    if (!at) return false;
    const QPoint global = app.settings_window->window->mapToGlobal(*at);
    xdo_move_mouse(xdo_, global.x(), global.y(), 0);
    xdo_click_window(xdo_, CURRENTWINDOW, 1);
    return true;
  }
  QWindow* view_window(App& app) {
    QWindow* dialog = app.settings_window ? app.settings_window->window.get() : nullptr;
    return dialog ? dialog->findChild<QWindow*>() : nullptr;
  }
  // Action 7 once the main window shows; done when the settings window and
  // its view are on screen and the view has the keyboard.
  std::vector<std::function<bool()>> opening(App& app, std::vector<std::function<bool()>> then) {
    std::vector<std::function<bool()>> steps = {
        [&app] { return qt(app) && qt(app)->isExposed(); },
        [this, &app] {
          app.run_action(loop, UiAction{7}, app.clock.now());
          return true;
        },
        [this, &app] {
          QWindow* view = view_window(app);
          return view && view->isExposed();
        },
        // The manager may leave a new window unfocused: a click on its title
        // focuses it, as a user would (again, should a loaded manager lose it).
        [this, &app, polls = 0]() mutable {
          if (QGuiApplication::focusWindow() == view_window(app)) return true;
          if (polls++ % 40 == 0) (void)click_element(app, element(app, "#pane-title"));
          return false;
        },
    };
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
  }
  // True once every event posted before it has been handled.
  std::function<bool()> drained() {
    auto done = std::make_shared<bool>(false);
    auto posted = std::make_shared<bool>(false);
    return [done, posted] {
      if (!*posted) {
        *posted = true;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [done] { *done = true; }, Qt::QueuedConnection);
      }
      return *done;
    };
  }

  QProcess wm_;
  xdo_t* xdo_ = nullptr;
};

TEST_F(SettingsUnderWm, ClickOpensTheLanguageListAndARowChoosesIt) {
  auto app = make_app();
  varnikui::UiNode* row = nullptr;
  bool closed = false;
  const auto popup = [&]() { return app->settings_window->page->document()->select_popup; };
  const int code = run(*app, opening(*app, {
      [&] { return click_element(*app, element(*app, "#language")); },
      [&] { return popup() != nullptr; },
      [&] {
        for (varnikui::UiNode* r = varnikui::first_child(popup()); r; r = varnikui::next_sibling(r))
          if (wm_text_of(r) == "Deutsch") row = r;
        return row != nullptr;
      },
      // Whatever the manager and the focus did meanwhile, the list is still open.
      drained(),
      [&] {
        closed = popup() == nullptr;
        return closed || click_element(*app, row);
      },
      [&] { return closed || app->settings.language == "de"; },
      [&] {
        if (closed) {
          app->settings_window->window->close();
          return true;
        }
        // The page is built again in the chosen language.
        EXPECT_EQ(wm_text_of(element(*app, "#cats .cat[data-cat=assoc]")), "Datei\u00ADzuord\u00ADnungen");
        app->settings_window->window->close();
        return true;
      },
      [&] { return !app->settings_window; },
  }));
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(closed) << "the list closed before a row could be chosen";
  EXPECT_EQ(Settings::load_from(dir / "Quillmere.toml").first.language, "de");
}

// The page-layout list is wider than its select in German, and the select
// ends near the window's right edge: opened by a click, the list lies inside.
TEST_F(SettingsUnderWm, TheGermanPageLayoutListOpensInsideTheWindow) {
  set_current_language(language_index("de"));
  Settings german;
  german.language = "de";
  auto app = make_app(german);
  const auto pane = [&] { return app->settings_window->state->borrow()->pane; };
  const auto popup = [&]() { return app->settings_window->page->document()->select_popup; };
  // A click the manager swallowed (or a list it closed again at once) is
  // clicked again once the loop has gone round many times without its effect.
  const auto click_until = [&](const char* selector, std::function<bool()> done) {
    return [&, selector, done, polls = 0]() mutable {
      if (done()) return true;
      if (polls++ % 40 == 0) click_element(*app, element(*app, selector));
      return false;
    };
  };
  const int code = run(*app, opening(*app, {
      click_until("#cats .cat[data-cat=view]", [&] { return pane() == "view"; }),
      drained(),
      click_until("#view_mode", [&] { return popup() != nullptr; }),
      drained(),
      [&] {
        varnikui::UiDocument* doc = app->settings_window->page->document();
        varnikui::document_ensure_layout(doc);
        varnikui::UiRect p{}, s{};
        varnikui::node_absolute_rect(&p, popup());
        varnikui::node_absolute_rect(&s, element(*app, "#view_mode"));
        EXPECT_GT(p.width, s.width) << "the list is wider than its select";
        EXPECT_GT(s.x + p.width, doc->viewport_width) << "left-aligned, it would cross the right edge";
        EXPECT_GE(p.x, 0);
        EXPECT_LE(p.x + p.width, doc->viewport_width);
        EXPECT_GE(p.y, 0);
        EXPECT_LE(p.y + p.height, doc->viewport_height);
        EXPECT_EQ(doc->viewport_width, float(SETTINGS_WIDTH));
        app->settings_window->window->close();
        return true;
      },
      [&] { return !app->settings_window; },
  }));
  EXPECT_EQ(code, 0);
  set_current_language(language_index("en"));
}

TEST_F(SettingsUnderWm, ClicksInsideThePageKeepTheWindowActive) {
  auto app = make_app();
  int activations = 0, deactivations = 0;
  const auto pane = [&] { return app->settings_window->state->borrow()->pane; };
  const auto listen = [&] {
    auto root = app->settings_window->page->root();
    if (!root) return false;
    (void)app->settings_window->page->add_listener(*root, "activate", [&](varnikui::EventRef) { ++activations; });
    (void)app->settings_window->page->add_listener(*root, "deactivate", [&](varnikui::EventRef) { ++deactivations; });
    return true;
  };
  // After a click: the view holds the keyboard again and what that posted is handled.
  const auto settled = [&] {
    return QGuiApplication::focusWindow() == view_window(*app);
  };
  const int code = run(*app, opening(*app, {
      settled,
      drained(),
      listen,
      [&] { return click_element(*app, element(*app, "#cats .cat[data-cat=view]")); },
      [&] { return pane() == "view"; },
      settled,
      drained(),
      [&] { return click_element(*app, element(*app, "#pane-title")); },
      settled,
      drained(),
      [&] { return click_element(*app, element(*app, "#cats .cat[data-cat=general]")); },
      [&] { return pane() == "general"; },
      settled,
      drained(),
      [&] {
        EXPECT_EQ(activations, 0);
        EXPECT_EQ(deactivations, 0);
        EXPECT_FALSE(varnikui::class_has(app->settings_window->page->root()->node, "ui-window-inactive", 18));
        app->settings_window->window->close();
        return true;
      },
      [&] { return !app->settings_window; },
  }));
  EXPECT_EQ(code, 0);
}

// Walking the Shortcuts pane with Tab and Shift+Tab, through the X server,
// changes no binding; Enter asks a field to capture, and then Tab is a key.
TEST_F(SettingsUnderWm, TabWalksTheShortcutsAndEnterThenTabBindsTab) {
  auto app = make_app();
  const std::filesystem::path file = dir / "Quillmere.toml";
  const auto pane = [&] { return app->settings_window->state->borrow()->pane; };
  const auto capturing = [&] { return app->settings_window->state->borrow()->capturing; };
  const auto keys = [&] { return app->settings_window->state->borrow()->settings.keys; };
  const auto focus = [&] { return app->settings_window->page->document()->focus; };
  std::vector<varnikui::UiNode*> fields;
  const auto send = [&](const char* sequence) { xdo_send_keysequence_window(xdo_, CURRENTWINDOW, sequence, 0); };
  // One key, then wait for the focus to reach `to`.
  const auto key_to = [&](const char* sequence, std::function<varnikui::UiNode*()> to) {
    return [&, sequence, to, sent = false]() mutable {
      if (!sent) send(sequence), sent = true;
      return focus() == to();
    };
  };
  std::vector<std::function<bool()>> steps = {
      [&] { return click_element(*app, element(*app, "#cats .cat[data-cat=shortcut]")); },
      [&] { return pane() == "shortcut"; },
      drained(),
      [&] {
        for (varnikui::ElementRef f : app->settings_window->page->query_selector_all(".hotkey")) fields.push_back(f.node);
        EXPECT_EQ(fields.size(), 11u);
        return true;
      },
      // From the nav button to the first field, by Tab alone.
      [&, polls = 0]() mutable {
        if (focus() == fields.front()) return true;
        if (polls++ % 4 == 0) send("Tab");
        return false;
      },
  };
  for (std::size_t i = 1; i < 11; ++i) steps.push_back(key_to("Tab", [&, i] { return fields[i]; }));
  for (std::size_t i = 10; i-- > 0;) steps.push_back(key_to("shift+Tab", [&, i] { return fields[i]; }));
  const std::vector<std::function<bool()>> binding = {
      drained(),
      [&] {
        EXPECT_EQ(capturing(), 255);
        EXPECT_TRUE(keys().empty());
        EXPECT_TRUE(varnikui::class_has(element(*app, "#key-note"), "hidden", 6));
        return true;
      },
  };
  steps.insert(steps.end(), binding.begin(), binding.end());
  // On to info, the eighth field.
  for (std::size_t i = 1; i < 8; ++i) steps.push_back(key_to("Tab", [&, i] { return fields[i]; }));
  const std::vector<std::function<bool()>> rebinding = {
      [&] {
        send("Return");
        return true;
      },
      [&] { return capturing() == 13; },
      [&] {
        send("F2");
        return true;
      },
      [&] { return capturing() == 255 && keys()["info"] == "F2"; },
  };
  steps.insert(steps.end(), rebinding.begin(), rebinding.end());
  // The field kept the focus: one Tab to the next command, and again.
  for (const auto& [at, key_name] : {std::pair<std::size_t, const char*>{8, "F3"}, {9, "F4"}}) {
    const std::size_t i = at;
    const char* sequence = key_name;
    const char* text = key_name;
    steps.push_back([&, i] { return focus() == fields[i - 1]; });
    steps.push_back(key_to("Tab", [&, i] { return fields[i]; }));
    steps.push_back([&] {
      send("Return");
      return true;
    });
    steps.push_back([&, i] { return capturing() == i + 6; });
    steps.push_back([&, sequence] {
      send(sequence);
      return true;
    });
    steps.push_back([&, i, text] {
      return capturing() == 255 && keys()[std::string(command_config_key(std::uint8_t(i + 6)))] == text;
    });
  }
  const std::vector<std::function<bool()>> last = {
      [&] { return focus() == fields[9]; },
      [&] {
        // Back to the first field, to bind Tab itself.
        varnikui::set_focus(app->settings_window->page->document(), fields.front());
        send("Return");
        return true;
      },
      [&] { return capturing() == 4; },
      [&] {
        send("Tab");
        return true;
      },
      [&] { return capturing() == 255 && keys()["prev_book"] == "Tab"; },
      [&] {
        app->settings_window->window->close();
        return true;
      },
      [&] { return !app->settings_window; },
  };
  steps.insert(steps.end(), last.begin(), last.end());
  const int code = run(*app, opening(*app, steps));
  EXPECT_EQ(code, 0);
  const auto stored = Settings::load_from(file).first.keys;
  EXPECT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored.count("fullscreen") ? stored.at("fullscreen") : "", "F3");
  EXPECT_EQ(stored.count("open_file") ? stored.at("open_file") : "", "F4");
  EXPECT_EQ(stored.count("prev_book") ? stored.at("prev_book") : "", "Tab");
  EXPECT_EQ(stored.count("info") ? stored.at("info") : "", "F2");
}

// The first key after the window shows reaches the page: twenty fresh
// openings, each sent a Tab once the manager has activated the window.
TEST_F(SettingsUnderWm, TheFirstTabAfterOpeningMovesTheFocus) {
  auto app = make_app();
  int tabs = 0;
  struct TabCounter : QObject {
    int* count;
    explicit TabCounter(int* c) : count(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Tab) ++*count;
      return false;
    }
  } counter(&tabs);
  qApp->installEventFilter(&counter);
  int moved = 0, openings = 0;
  std::vector<std::function<bool()>> steps = {[&] { return qt(*app) && qt(*app)->isExposed(); }};
  for (int i = 0; i < 20; ++i) {
    const std::vector<std::function<bool()>> one = {
        [&] {
          ++openings;
          app->run_action(loop, UiAction{7}, app->clock.now());
          return true;
        },
        [&] {
          QWindow* dialog = app->settings_window ? app->settings_window->window.get() : nullptr;
          return dialog && dialog->isExposed() && dialog->isActive();
        },
        [&] {
          tabs = 0;
          xdo_send_keysequence_window(xdo_, CURRENTWINDOW, "Tab", 0);
          return true;
        },
        // Whichever window of ours the server gave it to has seen it.
        [&] { return tabs > 0; },
        drained(),
        [&] {
          if (app->settings_window->page->document()->focus) ++moved;
          return true;
        },
        // And the view itself holds the keyboard then, for what follows.
        [&] { return QGuiApplication::focusWindow() == view_window(*app); },
        [&] {
          app->settings_window->window->close();
          return true;
        },
        [&] { return !app->settings_window; },
        [&] { return qt(*app)->isActive(); },
    };
    steps.insert(steps.end(), one.begin(), one.end());
  }
  const int code = run(*app, steps);
  qApp->removeEventFilter(&counter);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(openings, 20);
  EXPECT_EQ(moved, 20);
}

// The update prompt with a server's 400-character note and hold texts, framed
// by the manager on a 1280 px screen: inside the screen, Yes and No on it.
TEST_F(SettingsUnderWm, TheUpdatePromptWithLongServerTextsFitsTheScreen) {
  auto app = make_app();
  std::string words, address;
  while (words.size() < 400) words += "Bitte vor dem Update sichern. ";
  while (address.size() < 400) address += "https://updates.example/notes/";
  QPointer<QDialog> shown;
  vlib::testing::set_message_driver([&](QDialog& d) { shown = &d; });
  std::thread asker;
  std::atomic<int> answered{0};
  const auto ask = [&](std::optional<std::string> hold, std::optional<vlib::MessageLink> link) {
    return [&, hold, link] {
      vlib::MessageOptions o;
      o.owner = qt(*app);
      o.title = "Quillmere";
      o.heading = "Update available";
      o.text = words;
      o.checkbox = hold;
      o.link = link;
      asker = std::thread([o, &answered] {
        (void)vlib::show_message(o);
        ++answered;
      });
      return true;
    };
  };
  int shots = 0;
  const auto check = [&] {
    if (!shown || !shown->windowHandle() || !shown->windowHandle()->isExposed()) return false;
    // Framed: the manager has told the box its frame.
    if (shown->frameGeometry() == shown->geometry()) return false;
    const QRect area = shown->screen()->availableGeometry();
    const QRect frame = shown->frameGeometry();
    // For a person to look at.
    const std::filesystem::path out = std::filesystem::current_path() / "settings-shots";
    std::filesystem::create_directories(out);
    (void)shown->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .save(QString::fromStdString((out / ("update-prompt-" + std::to_string(++shots) + ".png")).string()));
    EXPECT_EQ(area.width(), 1280);
    EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    // No resize handle under the buttons: the frame is as deep below as beside.
    EXPECT_EQ(frame.bottom() - shown->geometry().bottom(), shown->geometry().left() - frame.left());
    for (auto which : {QDialogButtonBox::Yes, QDialogButtonBox::No}) {
      QPushButton* b = shown->findChild<QDialogButtonBox*>("vlib-message-buttons")->button(which);
      EXPECT_TRUE(area.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size())));
    }
    shown->reject();
    return true;
  };
  const int code = run(*app, {
      [&] { return qt(*app) && qt(*app)->isExposed(); },
      ask(words, std::nullopt),
      check,
      [&] { return answered == 1; },
      [&] {
        asker.join();
        shown = nullptr;
        return true;
      },
      ask(std::nullopt, vlib::MessageLink{address, "https://quillmere.invalid/notes"}),
      check,
      [&] { return answered == 2; },
  });
  if (asker.joinable()) asker.join();
  vlib::testing::set_message_driver(nullptr);
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace quillmere
