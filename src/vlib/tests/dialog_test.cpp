#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "stand_in_opener.hpp"
#include "vlib/dialog.hpp"

namespace vlib {
namespace {

QApplication& qt_app() {
  static int argc = 1;
  static char name[] = "vlib_dialog_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

bool spin_until(const std::function<bool()>& done, int ms = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

QPushButton* button(QDialog& d, QDialogButtonBox::StandardButton which) {
  return d.findChild<QDialogButtonBox*>("vlib-message-buttons")->button(which);
}

// Runs show_message on a caller thread, as the program does, while this
// (the UI) thread serves the box and the driver plays the user.
std::expected<MessageResult, VLibError> show_driven(const MessageOptions& options,
                                                    std::function<void(QDialog&)> driver) {
  qt_app();
  testing::set_message_driver(std::move(driver));
  std::optional<std::expected<MessageResult, VLibError>> result;
  std::atomic<bool> done{false};
  std::thread caller([&] {
    result = show_message(options);
    done = true;
  });
  spin_until([&] { return done.load(); }, 5000);
  caller.join();
  testing::set_message_driver(nullptr);
  return *result;
}

class Opened : public ::testing::Test {
 protected:
  void SetUp() override {
    set_url_opener([this](const std::string& url) -> std::expected<void, std::string> {
      urls.push_back(url);
      return {};
    });
    testing::set_effective_uid(1000);  // root opens nothing, and tests may run as root
  }
  void TearDown() override {
    set_url_opener(nullptr);
    testing::set_effective_uid(std::nullopt);
  }
  std::vector<std::string> urls;
};

// First in the file: run alone (as ctest does) or first, no QApplication exists yet.
TEST(ShowMessage, WithoutAnApplicationFails) {
  if (QCoreApplication::instance()) GTEST_SKIP() << "another test made the application";
  auto r = show_message(MessageOptions{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, "show_failed");
  EXPECT_TRUE(r.error().message.starts_with("다이얼로그를 띄우지 못했습니다: ")) << r.error().message;
}

TEST(MessageBody, Composition) {
  const struct {
    const char* heading;
    const char* text;
    const char* want;
  } cases[] = {
      {"A", "B", "A\n\nB"},   {"   ", "B", "B"},        {"A", "", "A"},
      {"A", " \t", "A"},      {"", "", ""},             {"", "  ", "  "},
      {" A ", " B", " A \n\n B"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_body(c.heading, c.text), c.want) << c.heading << "|" << c.text;
}

TEST(MessageLinkText, EscapedInOrder) {
  EXPECT_EQ(link_control_text("a < b & c"), "<a href=\"#\">a &lt; b &amp; c</a>");
  EXPECT_EQ(link_control_text("\"x\" > &lt;"), "<a href=\"#\">&quot;x&quot; &gt; &amp;lt;</a>");
  EXPECT_EQ(link_control_text(""), "<a href=\"#\"></a>");
}

TEST(ShowMessage, ClosingAndButtons) {
  const struct {
    bool ok_only;
    bool default_second;
    std::function<void(QDialog&)> act;
    bool accepted;
  } cases[] = {
      {false, false, [](QDialog& d) { d.reject(); }, false},  // closed: No
      {false, false, [](QDialog& d) { button(d, QDialogButtonBox::Yes)->click(); }, true},
      {false, true, [](QDialog& d) { button(d, QDialogButtonBox::No)->click(); }, false},
      {true, false, [](QDialog& d) { d.reject(); }, true},  // OK-only is always accepted
      {true, false, [](QDialog& d) { button(d, QDialogButtonBox::Ok)->click(); }, true},
  };
  for (const auto& c : cases) {
    MessageOptions o;
    o.title = "Quillmere";
    o.heading = "Update available";
    o.text = "Open the page?";
    o.ok_only = c.ok_only;
    o.default_second = c.default_second;
    o.icon = MessageIcon::Question;
    bool default_ok = true;
    auto r = show_driven(o, [&](QDialog& d) {
      if (!c.ok_only) {
        default_ok = button(d, c.default_second ? QDialogButtonBox::No : QDialogButtonBox::Yes)->isDefault();
        EXPECT_EQ(button(d, QDialogButtonBox::Ok), nullptr);
      }
      EXPECT_EQ(d.windowTitle(), "Quillmere");
      EXPECT_EQ(d.findChild<QLabel*>("vlib-message-body")->text(), "Update available\n\nOpen the page?");
      EXPECT_NE(d.findChild<QLabel*>("vlib-message-icon"), nullptr);
      c.act(d);
    });
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->accepted, c.accepted);
    EXPECT_FALSE(r->checked);
    EXPECT_TRUE(default_ok);
  }
}

TEST(ShowMessage, CheckboxStateAtClose) {
  for (int ticks : {0, 1, 2}) {
    MessageOptions o;
    o.title = "t";
    o.text = "body";
    o.checkbox = "Do not ask again";
    auto r = show_driven(o, [&](QDialog& d) {
      auto* box = d.findChild<QCheckBox*>("vlib-message-checkbox");
      auto* text = d.findChild<QLabel*>("vlib-message-checkbox-text");
      ASSERT_NE(box, nullptr);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->text(), "Do not ask again");
      EXPECT_EQ(box->accessibleName(), "Do not ask again");
      // The box and its text toggle alike.
      for (int i = 0; i < ticks; ++i) {
        if (i == 0) {
          box->click();
        } else {
          const QPointF at(2, 2);
          QMouseEvent press(QEvent::MouseButtonPress, at, text->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
          QMouseEvent release(QEvent::MouseButtonRelease, at, text->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
          QApplication::sendEvent(text, &press);
          QApplication::sendEvent(text, &release);
        }
      }
      button(d, QDialogButtonBox::Yes)->click();
    });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->checked, ticks == 1) << ticks;
    EXPECT_TRUE(r->accepted);
  }
}

// Server texts of any length wrap: the box stays inside the screen with its
// buttons, whether the text has spaces or is one long run.
TEST(ShowMessage, LongTextsWrapInsideTheScreen) {
  qt_app();
  const std::string run(400, 'x');
  std::string words;
  while (words.size() < 400) words += "notice ";
  std::string address;
  while (address.size() < 330) address += "https://updates.example/ab/";
  std::string tall;
  while (tall.size() < 20000) tall += "notice ";
  const struct {
    const char* name;
    std::string body, hold, link;
  } cases[] = {
      {"a long unbroken link", "body", "", address},
      {"a long spaced hold text", "body", words, ""},
      {"a long unbroken hold text", "body", run, ""},
      {"a long unbroken body", run, "", ""},
      {"both at once", words, words, address},
      {"a hold text taller than the screen", "body", tall, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageOptions o;
    o.title = "Quillmere";
    o.text = c.body;
    if (!c.hold.empty()) o.checkbox = c.hold;
    if (!c.link.empty()) o.link = MessageLink{c.link, "https://quillmere.invalid/notes"};
    QRect frame, area, yes;
    QString shown;
    auto r = show_driven(o, [&](QDialog& d) {
      frame = d.frameGeometry();
      area = d.screen()->availableGeometry();
      QPushButton* b = button(d, QDialogButtonBox::Yes);
      yes = QRect(b->mapTo(&d, QPoint(0, 0)), b->size());
      if (auto* text = d.findChild<QLabel*>(c.link.empty() ? "vlib-message-checkbox-text" : "vlib-message-link"))
        shown = text->text();
      d.reject();
    });
    ASSERT_TRUE(r.has_value());
    EXPECT_LE(frame.width(), area.width());
    EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_TRUE(QRect(QPoint(0, 0), frame.size()).contains(yes));
    // Only the break chances are added: the words read as given.
    if (!c.hold.empty() || !c.link.empty()) { EXPECT_TRUE(shown.remove(QChar(0x200B)).contains(QString::fromStdString(c.link.empty() ? c.hold.substr(0, 100) : c.link.substr(0, 100)))); }
  }
}

TEST_F(Opened, LinkOpensTheAddressAndTheBoxStaysOpen) {
  MessageOptions o;
  o.title = "t";
  o.text = "body";
  o.link = MessageLink{"Notes <1.2> & more", "https://quillmere.invalid/notes"};
  bool stayed_open = false;
  auto r = show_driven(o, [&](QDialog& d) {
    auto* link = d.findChild<QLabel*>("vlib-message-link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text().toStdString(), "<a href=\"#\">Notes &lt;1.2&gt; &amp; more</a>");
    emit link->linkActivated("#");
    QApplication::processEvents();
    stayed_open = d.isVisible();
    d.reject();
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(stayed_open);
  EXPECT_EQ(urls, std::vector<std::string>{"https://quillmere.invalid/notes"});
}

TEST_F(Opened, LinkWithoutAnAddressOrToANonWebAddressOpensNothing) {
  for (const char* url : {"", "file:///etc/passwd"}) {
    MessageOptions o;
    o.title = "t";
    o.link = MessageLink{"notes", url};
    auto r = show_driven(o, [](QDialog& d) {
      emit d.findChild<QLabel*>("vlib-message-link")->linkActivated("#");
      d.reject();
    });
    ASSERT_TRUE(r.has_value());
  }
  EXPECT_TRUE(urls.empty());
}

// With no browser to be found the desktop refuses, and the caller hears it,
// whether it asks on the UI thread or from a worker.
TEST(QtUrlOpener, TheDesktopsRefusalComesBack) {
  qt_app();
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent/quillmere-no-browser", 1);
  ::unsetenv("BROWSER");
  ::unsetenv("DEFAULT_BROWSER");
  testing::set_effective_uid(1000);
  install_qt_url_opener();
  const std::string start = "데스크톱이 브라우저를 시작하지 못했습니다: ";

  auto direct = open_url_as_user("https://quillmere.invalid/a");
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().kind, "shell");
  EXPECT_EQ(direct.error().message, start + "https://quillmere.invalid/a");

  std::optional<std::expected<void, VLibError>> from_worker;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    from_worker = open_url_as_user("https://quillmere.invalid/b");
    done = true;
  });
  EXPECT_TRUE(spin_until([&] { return done.load(); }, 10000));
  worker.join();
  ASSERT_TRUE(from_worker.has_value());
  ASSERT_FALSE(from_worker->has_value());
  EXPECT_EQ(from_worker->error().message, start + "https://quillmere.invalid/b");
  ::setenv("PATH", path.c_str(), 1);

  // An opener that starts and then fails (no browser behind it) is heard
  // too: its end is logged.
  {
    quillmere::log::CaptureSink capture;
    testing::StandInOpener failing(4);
    EXPECT_TRUE(open_url_as_user("https://quillmere.invalid/c").has_value());
    EXPECT_TRUE(testing::eventually([&] {
      return capture.contains("vlib::dialog", {"주소를 열지 못했습니다: ", start + "https://quillmere.invalid/c", "status 4"});
    }));
    EXPECT_EQ(failing.calls(), std::vector<std::string>{"https://quillmere.invalid/c"});
  }
  {
    quillmere::log::CaptureSink capture;
    testing::StandInOpener working(0);
    EXPECT_TRUE(open_url_as_user("https://quillmere.invalid/d").has_value());
    EXPECT_TRUE(testing::eventually([&] { return working.calls().size() == 1; }));
    EXPECT_EQ(working.calls(), std::vector<std::string>{"https://quillmere.invalid/d"});
    EXPECT_FALSE(capture.contains("vlib::dialog", {"주소를 열지 못했습니다"}));
  }

  set_url_opener(nullptr);
  testing::set_effective_uid(std::nullopt);
}

TEST(ShowMessage, CentredOnAVisibleOwnerOnly) {
  qt_app();
  QWindow owner;
  owner.setGeometry(100, 100, 800, 600);
  owner.show();
  ASSERT_TRUE(spin_until([&] { return owner.isExposed() || owner.isVisible(); }));
  for (bool visible : {true, false}) {
    if (!visible) owner.hide();
    MessageOptions o;
    o.owner = &owner;
    o.title = "t";
    o.text = "body";
    o.ok_only = true;
    QRect placed;
    QWindow* parent = nullptr;
    auto r = show_driven(o, [&](QDialog& d) {
      placed = d.frameGeometry();
      parent = d.windowHandle() ? d.windowHandle()->transientParent() : nullptr;
      d.accept();
    });
    ASSERT_TRUE(r.has_value());
    if (visible) {
      EXPECT_EQ(parent, &owner);
      EXPECT_EQ(placed.x(), 100 + (800 - placed.width()) / 2);
      EXPECT_EQ(placed.y(), 100 + (600 - placed.height()) / 2);
    } else {
      EXPECT_EQ(parent, nullptr);
    }
  }
}

TEST(UpdateBarGeometry, Table) {
  const QRect work(0, 0, 1920, 1040);
  const struct {
    QRect frame;
    int dpi;
    QRect want;
  } cases[] = {
      {{100, 100, 800, 600}, 144, {100, 709, 800, 42}},  // 42 high, 9 below
      {{100, 100, 800, 600}, 96, {100, 706, 800, 28}},
      {{100, 100, 800, 600}, 72, {100, 706, 800, 28}},   // below 97 counts as 96
      {{100, 400, 800, 620}, 96, {100, 366, 800, 28}},   // at the bottom: above
      {{100, 400, 800, 606}, 96, {100, 1012, 800, 28}},  // ends exactly at the work area's bottom
      {{100, 400, 800, 607}, 96, {100, 366, 800, 28}},   // one more row: above
  };
  for (const auto& c : cases) EXPECT_EQ(update_bar_geometry(c.frame, c.dpi, work), c.want) << c.dpi;
}

TEST(ShowUpdateBar, RefusesWithoutAnAddressOrOwner) {
  qt_app();
  QWindow owner;
  auto no_url = show_update_bar(&owner, "text", "");
  EXPECT_EQ(no_url.error(), VLibError("empty_url", "알림 바에 URL 이 없습니다."));
  auto both = show_update_bar(nullptr, "text", "");
  EXPECT_EQ(both.error().kind, "empty_url") << "the address is checked first";
  auto no_owner = show_update_bar(nullptr, "text", "https://quillmere.invalid/");
  EXPECT_EQ(no_owner.error(), VLibError("no_host", "알림 바는 호스트 창 핸들을 요구합니다."));
}

class UpdateBarTest : public Opened {
 protected:
  void SetUp() override {
    Opened::SetUp();
    qt_app();
    owner = std::make_unique<QWindow>();
    owner->setGeometry(200, 150, 640, 480);
    owner->show();
    spin_until([&] { return owner->isVisible(); });
  }
  void TearDown() override {
    owner.reset();
    spin_until([] { return testing::update_bar_threads() == 0 && !testing::update_bar_in_slot(); });
    Opened::TearDown();
  }
  QWidget* shown_bar() {
    spin_until([] { return testing::update_bar_in_slot() && testing::update_bar_in_slot()->isVisible(); });
    return testing::update_bar_in_slot();
  }
  std::unique_ptr<QWindow> owner;
};

TEST_F(UpdateBarTest, HangsBelowTheOwnerAndFollowsIt) {
  ASSERT_TRUE(show_update_bar(owner.get(), "새 버전이 있습니다", "https://quillmere.invalid/update").has_value());
  QWidget* bar = shown_bar();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(bar->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(bar->cursor().shape(), Qt::PointingHandCursor);
  const QRect f = owner->frameGeometry();
  EXPECT_EQ(bar->geometry(), QRect(f.x(), f.y() + f.height() + 6, f.width(), 28));

  owner->setGeometry(300, 100, 500, 400);
  ASSERT_TRUE(spin_until([&] { return bar->geometry().width() == owner->frameGeometry().width(); }));
  EXPECT_EQ(bar->geometry().x(), owner->frameGeometry().x());

  owner->showMinimized();
  EXPECT_TRUE(spin_until([&] { return !bar->isVisible(); })) << "minimising hides the strip";
  owner->showNormal();
  EXPECT_TRUE(spin_until([&] { return bar->isVisible(); }));
}

TEST_F(UpdateBarTest, ASecondBarClosesTheFirst) {
  ASSERT_TRUE(show_update_bar(owner.get(), "first", "https://quillmere.invalid/1").has_value());
  QPointer<QWidget> first = shown_bar();
  ASSERT_TRUE(first);
  ASSERT_TRUE(show_update_bar(owner.get(), "second", "https://quillmere.invalid/2").has_value());
  ASSERT_TRUE(spin_until([&] { return !first && testing::update_bar_threads() == 1 && testing::update_bar_in_slot(); }));
  QWidget* second = testing::update_bar_in_slot();
  EXPECT_NE(second, nullptr);
  // The first strip's thread has ended and left the slot to the second.
  QApplication::processEvents();
  EXPECT_EQ(testing::update_bar_in_slot(), second);
}

TEST_F(UpdateBarTest, AClickClosesTheBarAndOpensTheAddressOnce) {
  ASSERT_TRUE(show_update_bar(owner.get(), "update", "https://quillmere.invalid/update").has_value());
  QPointer<QWidget> bar = shown_bar();
  ASSERT_TRUE(bar);
  for (int i = 0; i < 2 && bar; ++i) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(bar, &press);
    QApplication::sendEvent(bar, &release);
  }
  EXPECT_TRUE(spin_until([&] { return !bar && testing::update_bar_threads() == 0; }));
  EXPECT_EQ(urls, std::vector<std::string>{"https://quillmere.invalid/update"});
  EXPECT_EQ(testing::update_bar_in_slot(), nullptr);
}

TEST_F(UpdateBarTest, ADestroyedOwnerEndsTheBarAndItsThread) {
  ASSERT_TRUE(show_update_bar(owner.get(), "update", "https://quillmere.invalid/update").has_value());
  QPointer<QWidget> bar = shown_bar();
  ASSERT_TRUE(bar);
  EXPECT_EQ(testing::update_bar_threads(), 1);
  owner.reset();
  EXPECT_TRUE(spin_until([&] { return !bar && testing::update_bar_threads() == 0; }));
  EXPECT_EQ(testing::update_bar_in_slot(), nullptr);
  EXPECT_TRUE(urls.empty());
}

}  // namespace
}  // namespace vlib
