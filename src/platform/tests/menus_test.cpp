/*
 * Checks that menu descriptions turn into the right Qt actions and that a popup reports its
 * outcome. One sample tree feeds all the tests; the first compares its actions level by level. The
 * others show it as a popup, find it through Qt's active popup widget, close or choose something,
 * and run the event loop until the callback has stored an id. That wait matters, because the
 * callbacks write to the tests' local variables.
 */
#include "platform/menus.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>

#include "qt_app.hpp"

namespace quillmere {
namespace {

// The two flags after the id are enabled and checked, so "Both" is greyed and checked at once. The
// ids differ, so a mixed-up action shows; "Empty" covers a submenu with nothing in it.
std::vector<MenuItem> sample_items() {
  return {
      MenuItem::item("Open", 1),
      MenuItem::separator(),
      MenuItem::item("Greyed", 2, false, false),
      MenuItem::item("Checked", 3, true, true),
      MenuItem::item("Both", 4, false, true),
      MenuItem::submenu("Empty", {}),
      MenuItem::submenu("Outer", {MenuItem::item("A", 5), MenuItem::submenu("Inner", {MenuItem::item("B", 6)}),
                                  MenuItem::item("C", 7)}),
  };
}

// For a separator just that flag is compared, and for a submenu the id is ignored; the values
// given there are fillers.
struct Expect {
  QString text;
  bool separator;
  std::uint32_t id;
  bool enabled;
  bool checked;
  bool submenu;
};

void check_actions(const QMenu& menu, const std::vector<Expect>& want) {
  const auto actions = menu.actions();
  // The sizes must match before the loop indexes the actions. A failed ASSERT leaves this helper
  // but not the test that called it.
  ASSERT_EQ(actions.size(), static_cast<qsizetype>(want.size()));
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].text.toStdString());
    const QAction* a = actions[static_cast<qsizetype>(i)];
    EXPECT_EQ(a->isSeparator(), want[i].separator);
    if (want[i].separator) continue;
    EXPECT_EQ(a->text(), want[i].text);
    EXPECT_EQ(a->isEnabled(), want[i].enabled);
    EXPECT_EQ(a->isChecked(), want[i].checked);
    EXPECT_EQ(a->menu() != nullptr, want[i].submenu);
    if (!want[i].submenu) {
      // The id travels in the action's data, which is how a chosen action can be traced back to
      // its item.
      EXPECT_EQ(a->data().value<quint32>(), want[i].id);
    }
  }
}

TEST(AppendMenuItems, OrderFlagsAndSubmenus) {
  test::qt_app();
  QMenu menu;
  const auto items = sample_items();
  append_menu_items(menu, items);
  // "Empty" is expected to be disabled although nothing in its description says so: a submenu
  // without items is greyed, while "Outer" stays enabled.
  check_actions(menu, {
                          {"Open", false, 1, true, false, false},
                          {"", true, 0, true, false, false},
                          {"Greyed", false, 2, false, false, false},
                          {"Checked", false, 3, true, true, false},
                          {"Both", false, 4, false, true, false},
                          {"Empty", false, 0, false, false, true},
                          {"Outer", false, 0, true, false, true},
                      });
  // Index 6 is "Outer", as the separator takes an index too; inside it, index 1 is "Inner".
  const QMenu* outer = menu.actions()[6]->menu();
  check_actions(*outer, {
                            {"A", false, 5, true, false, false},
                            {"Inner", false, 0, true, false, true},
                            {"C", false, 7, true, false, false},
                        });
  check_actions(*outer->actions()[1]->menu(), {{"B", false, 6, true, false, false}});
}

QMenu* open_popup() {
  return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

void press(QWidget* w, int key) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  // sendEvent delivers the key at once, without needing the widget to have focus on the offscreen
  // platform.
  QApplication::sendEvent(w, &down);
}

TEST(ShowPopupMenu, ChosenIdArrivesAfterTheMenuHid) {
  test::qt_app();
  std::optional<std::uint32_t> got;
  bool hidden_when_reported = false;
  const auto items = sample_items();
  show_popup_menu(items, QPoint(400, 300), false, [&](std::uint32_t id) {
    got = id;
    // Recorded inside the callback, since afterwards it could no longer be told whether the menu
    // was still open when the id arrived.
    hidden_when_reported = open_popup() == nullptr;
  });
  QMenu* menu = open_popup();
  ASSERT_NE(menu, nullptr);
  EXPECT_FALSE(got) << "nothing is reported while the menu is open";
  // Index 3 is "Checked", whose id is also 3; the separator at index 1 accounts for the shift from
  // "Open" with id 1 at index 0.
  menu->setActiveAction(menu->actions()[3]);
  press(menu, Qt::Key_Return);
  ASSERT_TRUE(test::spin_until([&] { return got.has_value(); }));
  EXPECT_EQ(*got, 3u);
  EXPECT_TRUE(hidden_when_reported);
}

TEST(ShowPopupMenu, DismissedMenuYieldsZero) {
  test::qt_app();
  std::optional<std::uint32_t> got;
  const auto items = sample_items();
  show_popup_menu(items, QPoint(400, 300), false, [&](std::uint32_t id) { got = id; });
  QMenu* menu = open_popup();
  ASSERT_NE(menu, nullptr);
  press(menu, Qt::Key_Escape);
  ASSERT_TRUE(test::spin_until([&] { return got.has_value(); }));
  // 0 stands for no choice, so a menu item with id 0 could not be told from a dismissal.
  EXPECT_EQ(*got, 0u);
}

TEST(ShowPopupMenu, AtAPointTheMenuEndsThereAndRightToLeftIsLaidOutSo) {
  test::qt_app();
  // The point marks the bottom right corner in both directions, so right-to-left changes the
  // layout but not the place.
  for (bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "rtl" : "ltr");
    std::optional<std::uint32_t> got;
    const auto items = sample_items();
    show_popup_menu(items, QPoint(500, 400), rtl, [&](std::uint32_t id) { got = id; });
    QMenu* menu = open_popup();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
    const QRect g = menu->geometry();
    EXPECT_NEAR(g.x() + g.width(), 500, 1);
    EXPECT_NEAR(g.y() + g.height(), 400, 1);
    menu->close();
    // Besides checking that closing reports, this keeps the callback from running after this
    // pass's `got` is gone.
    ASSERT_TRUE(test::spin_until([&] { return got.has_value(); }));
  }
}

TEST(ShowPopupMenu, AtTheCursorRightToLeftOpensToItsLeft) {
  test::qt_app();
  QCursor::setPos(600, 200);
  // The expected places depend on the cursor, so the test is skipped where setPos has no effect.
  if (QCursor::pos() != QPoint(600, 200)) GTEST_SKIP() << "this platform does not move the cursor";
  for (bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "rtl" : "ltr");
    std::optional<std::uint32_t> got;
    const auto items = sample_items();
    // Without a point the menu opens at the cursor, its top at y = 200. Left-to-right puts its
    // left edge at x = 600, right-to-left its right edge.
    show_popup_menu(items, std::nullopt, rtl, [&](std::uint32_t id) { got = id; });
    QMenu* menu = open_popup();
    ASSERT_NE(menu, nullptr);
    const QRect g = menu->geometry();
    EXPECT_EQ(g.y(), 200);
    if (rtl) {
      EXPECT_NEAR(g.x() + g.width(), 600, 1);
    } else {
      EXPECT_EQ(g.x(), 600);
    }
    menu->close();
    ASSERT_TRUE(test::spin_until([&] { return got.has_value(); }));
  }
}

}  // namespace
}  // namespace quillmere
