/*
 * Translates menu records into QMenu actions and shows them without blocking. show_popup_menu
 * builds the menu, connects two signals that share the chosen id, and returns after popup; the
 * choice arrives later through the queued callback, which also disposes of the menu.
 */
#include "platform/menus.hpp"

#include <memory>

#include <QCursor>
#include <QMenu>
#include <QMetaObject>

namespace quillmere {
namespace {

// Merges the lambdas into one visitor; an alternative that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

QString qt_text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

void append_menu_items(QMenu& menu, std::span<const MenuItem> items) {
  for (const MenuItem& entry : items) {
    std::visit(Overloaded{
                   [&](const MenuItem::Separator&) { menu.addSeparator(); },
                   [&](const MenuItem::Item& item) {
                     QAction* action = menu.addAction(qt_text(item.label));
                     action->setData(QVariant::fromValue<quint32>(item.id));
                     action->setEnabled(item.enabled);
                     // setChecked has no effect on an action that is not checkable, so the order
                     // of the two calls matters.
                     if (item.checked) {
                       action->setCheckable(true);
                       action->setChecked(true);
                     }
                   },
                   [&](const MenuItem::Submenu& sub) {
                     QMenu* inner = menu.addMenu(qt_text(sub.label));
                     append_menu_items(*inner, sub.items);
                     if (sub.items.empty()) inner->menuAction()->setEnabled(false);
                   },
               },
               entry.entry);
  }
}

void show_popup_menu(std::span<const MenuItem> items, std::optional<QPoint> at, bool right_to_left,
                     std::function<void(std::uint32_t)> chosen) {
  // No parent owns the menu; the queued report below schedules its deletion.
  auto* menu = new QMenu;
  menu->setAttribute(Qt::WA_DeleteOnClose, false);
  menu->setLayoutDirection(right_to_left ? Qt::RightToLeft : Qt::LeftToRight);
  append_menu_items(*menu, items);

  // An action is triggered after its menu hid, within the same call: the
  // queued report sees the choice.
  auto picked = std::make_shared<std::uint32_t>(0);
  QObject::connect(menu, &QMenu::triggered, menu, [picked](QAction* action) {
    *picked = action->data().value<quint32>();
  });
  QObject::connect(menu, &QMenu::aboutToHide, menu, [menu, picked, chosen = std::move(chosen)]() mutable {
    // `chosen` is moved out on the first hide, so a further one must not report again.
    if (menu->property("quillmere_reported").toBool()) return;
    menu->setProperty("quillmere_reported", true);
    QMetaObject::invokeMethod(
        menu,
        [menu, picked, chosen = std::move(chosen)] {
          menu->deleteLater();
          if (chosen) chosen(*picked);
        },
        Qt::QueuedConnection);
  });

  // Measured once the items are in. With `at` (500, 400) and a 200 × 150 menu, it opens at (300,
  // 250).
  const QSize size = menu->sizeHint();
  QPoint pos;
  if (at) {
    pos = *at - QPoint(size.width(), size.height());
  } else {
    pos = QCursor::pos();
    if (right_to_left) pos.rx() -= size.width();
  }
  menu->popup(pos);
}

}  // namespace quillmere
