// The text-field context menu.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QWindow>

#include "varnikui/view.hpp"
#include "window/qt_host.hpp"
#include "window/qt_window.hpp"

namespace varnikui {

namespace {

// Command numbers in menu order; 0 for a separator.
constexpr int MENU_ROWS[] = {1, 0, 2, 3, 4, 5, 0, 6};

}  // namespace

QMenu* build_edit_menu(const uint8_t enabled[8]) {
    QMenu* menu = nullptr;
    bool separator_due = false;
    for (const int command : MENU_ROWS) {
        if (!command) {
            // Only between two items that are shown.
            separator_due = menu != nullptr;
            continue;
        }
        if (!enabled[command]) continue;
        if (!menu) menu = new QMenu;
        if (separator_due) menu->addSeparator();
        separator_due = false;
        size_t length = 0;
        const char* label = edit_menu_label(command, &length);
        menu->addAction(QString::fromUtf8(label, static_cast<qsizetype>(length)))->setData(command);
    }
    return menu;
}

void show_edit_context_menu(HostWindow* host, float x, float y, const uint8_t enabled[8]) {
    QtHost* qt = qt_host(host);
    // A menu needs the widget side of Qt.
    if (!qt || !qt->window || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    QMenu* menu = build_edit_menu(enabled);
    if (!menu) return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QtHost> guard(qt);
    // The command runs after the menu has closed, outside its handling.
    QObject::connect(menu, &QMenu::triggered, qt, [guard](QAction* action) {
        const int command = action->data().toInt();
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, command] {
                if (guard) guard->edit_command(command);
            },
            Qt::QueuedConnection);
    });
    const float to_logical = host_window_scale(host) / static_cast<float>(qt->window->devicePixelRatio());
    menu->popup(qt->window->mapToGlobal(QPoint(static_cast<int>(x * to_logical), static_cast<int>(y * to_logical))));
}

}  // namespace varnikui
