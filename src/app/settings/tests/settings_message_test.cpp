// The shortcut editor's conflict message as a real box, answered by the
// test: the page goes on while the box waits on its own thread.

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "../../../platform/tests/qt_app.hpp"
#include "app/settings_sections.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"
#include "events/input.hpp"
#include "varnikui/events.hpp"
#include "vlib/dialog.hpp"

namespace quillmere {
namespace {

// The box is shown once the thread's post reaches the loop.
bool spin_until(const std::function<bool()>& done) {
  // Up to ten rounds of the shared helper, ending early once the condition holds. The last call to
  // done() decides the result, so a box that never appears comes back as false and fails the
  // caller's assertion.
  for (int round = 0; round < 10 && !done(); ++round) test::spin_until(done);
  return done();
}

// Plain copies of what the box showed, so the checks need no widget once the click has answered
// it.
struct Shown {
  std::string title, body;
  std::vector<QDialogButtonBox::StandardButton> buttons;
  bool warning_icon = false;
};

TEST(SettingsMessage, ConflictShowsAWarningWithOkOnly) {
  test::qt_app();
  testing_support::TempDir dir;
  testing_support::use_private_home(dir);
  override_config_dir_for_tests(dir.path());
  set_current_language(language_index("en"));

  std::mutex lock;
  std::vector<Shown> shown;
  // The driver holds references to lock and shown, which are locals of this test, so it must be
  // taken out again before the test returns.
  vlib::testing::set_message_driver([&](QDialog& d) {
    Shown s;
    s.title = d.windowTitle().toStdString();
    s.body = d.findChild<QLabel*>("vlib-message-body")->text().toStdString();
    auto* box = d.findChild<QDialogButtonBox*>("vlib-message-buttons");
    for (QAbstractButton* b : box->buttons()) s.buttons.push_back(box->standardButton(b));
    // With no icon label the flag stays false, and the test fails at its expectation instead of on
    // a null pointer.
    if (auto* icon = d.findChild<QLabel*>("vlib-message-icon")) {
      const int side = d.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &d);
      const QImage warning = d.style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, &d).pixmap(side, side).toImage();
      const QImage information =
          d.style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, &d).pixmap(side, side).toImage();
      // Only a real picture tells the icons apart.
      s.warning_icon = !warning.isNull() && warning != information && icon->pixmap().toImage() == warning;
    }
    {
      // The record goes in before the click, and the inner scope frees the lock first, so nothing
      // the click sets off runs under it.
      std::lock_guard g(lock);
      shown.push_back(s);
    }
    box->button(QDialogButtonBox::Ok)->click();
  });

  auto page = varnikui::DocumentHandle::create();
  ASSERT_TRUE(page);
  int posted = 0;
  // The proxy only counts events. A refused shortcut must leave the count at 0.
  auto state = std::make_shared<BorrowCell<SettingsWindow>>(
      EventLoopProxy([&](std::unique_ptr<AppEvent>) { ++posted; }), Settings{});
  build_settings_page(**page, state);
  auto fields = (*page)->query_selector_all(".hotkey[data-cmd=open_file]");
  ASSERT_EQ(fields.size(), 1u);
  varnikui::set_focus((*page)->document(), fields[0].node);
  // Enter asks the field to capture.
  varnikui::UiEvent ask;
  varnikui::init_key_event(&ask, varnikui::UI_EVENT_KEYDOWN, fields[0].node, varnikui::UI_KEY_ENTER, 0, 0, 0);
  varnikui::dispatch_event(&ask);
  // While a field captures, this holds its command's number, 15 for open_file; 255 means that no
  // field is capturing.
  ASSERT_EQ(state->borrow()->capturing, 15);
  varnikui::UiEvent e;
  varnikui::init_key_event(&e, varnikui::UI_EVENT_KEYDOWN, fields[0].node, 'O', varnikui::UI_MOD_CONTROL, 0, 0);
  varnikui::dispatch_event(&e);
  // The listener has returned before the box is answered.
  EXPECT_EQ(state->borrow()->capturing, 255);

  // The lock is taken inside the condition and not around the spinning, so the driver can get it
  // between two looks.
  ASSERT_TRUE(spin_until([&] {
    std::lock_guard g(lock);
    return !shown.empty();
  }));
  vlib::testing::set_message_driver(nullptr);
  std::lock_guard g(lock);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Quillmere");
  EXPECT_EQ(shown[0].body, "Already used by \"Open Folder\".");
  EXPECT_EQ(shown[0].buttons, std::vector{QDialogButtonBox::Ok});
  EXPECT_TRUE(shown[0].warning_icon);
  EXPECT_TRUE(state->borrow()->settings.keys.empty());
  EXPECT_EQ(posted, 0);
}

}  // namespace
}  // namespace quillmere
