#include "app/assoc_picker.hpp"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

#include "app/file_assoc.hpp"
#include "app/toolkit_language.hpp"
#include "assoc_picker_apps.hpp"
#include "base/replace.hpp"
#include "file_assoc_xdg.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

// The one chooser of the process; Qt clears it when the dialog goes.
QPointer<QDialog>& open_chooser() {
  static QPointer<QDialog> chooser;
  return chooser;
}

QString qt_text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QIcon icon_of(const OfferedApp& app) {
  QIcon icon;
  if (!app.icon_path.empty()) icon = QIcon(qt_text(app.icon_path));
  else if (!app.icon_name.empty()) icon = QIcon::fromTheme(qt_text(app.icon_name));
  if (icon.isNull()) {
    // A blank one keeps the names of programs without an icon in line.
    QPixmap blank(24, 24);
    blank.fill(Qt::transparent);
    icon = QIcon(blank);
  }
  return icon;
}

// Room a window manager's frame takes beside the title: the window's icon
// and its buttons.
constexpr int TITLE_BAR_ALLOWANCE = 160;

// Wide enough for a title bar to show the whole title (measured in the bold
// face title bars use, at the toolkit's size, which is not smaller than a
// manager's usual), within the screen.
int width_for_title(const QString& title, const QRect& room) {
  QFont bold = QApplication::font();
  bold.setBold(true);
  const int wanted = QFontMetrics(bold).horizontalAdvance(title) + TITLE_BAR_ALLOWANCE;
  return room.isValid() ? std::min(wanted, room.width()) : wanted;
}

}  // namespace

bool run_open_with_picker(PickerRequest request) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app || QThread::currentThread() != app->thread()) return false;
  const std::string type = mime_type_for_extension(request.extension);
  const std::vector<OfferedApp> apps = applications_for_type(type);
  if (apps.empty()) return false;

  auto* dialog = new QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  dialog->setObjectName("quillmere-open-with");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  const QString title = qt_text(replace_all_copy(tr("assoc.chooserTitle"), "{ext}", request.extension));
  dialog->setWindowTitle(title);
  auto* column = new QVBoxLayout(dialog);
  // Asked inside too, wrapped: a title bar narrower than the title (a large
  // title font, a small screen) still leaves the question readable.
  auto* question = new QLabel(title, dialog);
  question->setObjectName("quillmere-open-with-question");
  question->setTextFormat(Qt::PlainText);
  question->setWordWrap(true);
  column->addWidget(question);
  auto* list = new QListWidget(dialog);
  list->setObjectName("quillmere-open-with-list");
  list->setIconSize(QSize(24, 24));
  for (const OfferedApp& offered : apps) {
    auto* item = new QListWidgetItem(icon_of(offered), qt_text(offered.name), list);
    item->setData(Qt::UserRole, qt_text(offered.id));
    // The page sent the user here to make this program the default.
    if (offered.id == xdg::DESKTOP_ID || !list->currentItem()) list->setCurrentItem(item);
  }
  column->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  buttons->setObjectName("quillmere-open-with-buttons");
  // In the page's language, whatever the toolkit's own translations say.
  buttons->button(QDialogButtonBox::Ok)->setText(qt_text(tr("dialog.ok")));
  buttons->button(QDialogButtonBox::Cancel)->setText(qt_text(tr("dialog.cancel")));
  column->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  QObject::connect(list, &QListWidget::itemActivated, dialog, &QDialog::accept);
  QObject::connect(dialog, &QDialog::accepted, dialog, [list, type, chosen = std::move(request.chosen)] {
    const QListWidgetItem* item = list->currentItem();
    if (!item) return;
    xdg::choose_default(type, item->data(Qt::UserRole).toString().toStdString());
    notify_associations_changed();
    if (chosen) chosen();
  });

  // Modal to the settings window only: the viewer's other windows go on.
  dialog->winId();
  if (request.owner) dialog->windowHandle()->setTransientParent(request.owner);
  dialog->setWindowModality(request.owner ? Qt::WindowModal : Qt::ApplicationModal);
  QScreen* screen = QGuiApplication::screenAt(QPoint(request.anchor_x, request.anchor_y));
  const QRect room = screen ? screen->availableGeometry() : QRect();
  const int width = std::max(320, width_for_title(title, room));
  // Of fixed size, as a question box is: a window manager then draws no
  // resize handle under the buttons.
  dialog->setFixedSize(dialog->sizeHint().expandedTo(QSize(width, 280)).boundedTo(room.isValid() ? room.size() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)));
  QPoint corner(request.anchor_x - dialog->width() / 2, request.anchor_y - dialog->height() / 2);
  if (screen) {
    corner.setX(std::clamp(corner.x(), room.left(), std::max(room.left(), room.right() - dialog->width())));
    corner.setY(std::clamp(corner.y(), room.top(), std::max(room.top(), room.bottom() - dialog->height())));
  }
  dialog->move(corner);
  open_chooser() = dialog;
  keep_button_labels_whole(dialog);
  dialog->show();
  return true;
}

void finish_open_with_picker() {
  QPointer<QDialog> chooser = std::exchange(open_chooser(), nullptr);
  if (!chooser) return;
  chooser->reject();
  chooser->deleteLater();
  // The user may have changed a default elsewhere meanwhile.
  notify_associations_changed();
}

}  // namespace quillmere
