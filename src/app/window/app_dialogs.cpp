// The open-file and open-folder dialogs and the delete confirmation: shown
// without blocking the loop, answered through the proxy like a worker.

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QWindow>

#include <algorithm>

#include "app/app.hpp"
#include "app/formats.hpp"
#include "app/qt_shell.hpp"
#include "app/toolkit_language.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

namespace {

QString qt_text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Patterns that match whatever the case of the name ("X.JPG" too): the
// dialog's own matching follows the file system's case rules.
QString any_case_pattern(std::string_view ext) {
  QString p = "*.";
  for (char c : ext) {
    const QChar lower = QChar(c).toLower(), upper = QChar(c).toUpper();
    if (lower == upper) p += lower;
    else p += QString("[%1%2]").arg(lower, upper);
  }
  return p;
}

// Centres a dialog's frame on the main window, inside the screen's available
// area, once the manager has framed it: the toolkit's own placement takes the
// size the dialog has before it is laid out for showing, and no frame.
class CentreWhenShown final : public QObject {
 public:
  CentreWhenShown(QWindow* dialog, QWindow* main) : QObject(dialog), dialog_(dialog), main_(main) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Expose && dialog_->isExposed()) {
      if (main_) centre();
      deleteLater();
    }
    return false;
  }

 private:
  void centre() const {
    const QMargins m = dialog_->frameMargins();
    const QSize frame = dialog_->size().grownBy(m);
    QPoint at = main_->geometry().center() + QPoint(1, 1) - QPoint(frame.width() / 2, frame.height() / 2);
    if (QScreen* s = main_->screen()) {
      const QRect work = s->availableGeometry();
      at.setX(std::max(std::min(at.x(), work.right() + 1 - frame.width()), work.x()));
      at.setY(std::max(std::min(at.y(), work.bottom() + 1 - frame.height()), work.y()));
    }
    dialog_->setFramePosition(at);
  }
  QWindow* dialog_;
  QPointer<QWindow> main_;
};

// Modal to the whole application, above the main window; counted while up.
void show_modal(QWidget* dialog, const std::shared_ptr<WindowHost>& window, const std::shared_ptr<int>& open_count) {
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->setWindowModality(Qt::ApplicationModal);
  keep_button_labels_whole(dialog);
  dialog->winId();
  if (auto* main = dynamic_cast<MainWindow*>(window.get()); main && dialog->windowHandle()) {
    // Centred on where the window really is.
    main->sync_position();
    dialog->windowHandle()->setTransientParent(main);
    dialog->windowHandle()->installEventFilter(new CentreWhenShown(dialog->windowHandle(), main));
  }
  ++*open_count;
  std::weak_ptr<int> count = open_count;
  QObject::connect(dialog, &QObject::destroyed, [count] {
    if (auto c = count.lock()) --*c;
  });
  dialog->show();
}

std::filesystem::path native_path(const QString& s) { return std::filesystem::path(QFile::encodeName(s).toStdString()); }

}  // namespace

void App::open_file_dialog() {
  if (*modal_open > 0) return;
  EventLoopProxy sender = proxy;
  auto* dialog = new QFileDialog;
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  // The patterns spell out both cases; the names stay readable without them.
  dialog->setOption(QFileDialog::HideNameFilterDetails, true);
  QStringList patterns;
  for (std::string_view ext : OPEN_DIALOG_EXTENSIONS) patterns << any_case_pattern(ext);
  dialog->setNameFilters({qt_text(tr("dialog.images")) + " (" + patterns.join(' ') + ")",
                          qt_text(tr("dialog.allFiles")) + " (*)"});
  dialog->setDefaultSuffix("jpg");
  QObject::connect(dialog, &QFileDialog::filesSelected, [sender](const QStringList& files) {
    std::vector<std::filesystem::path> paths;
    for (const QString& f : files) paths.push_back(native_path(f));
    if (!paths.empty()) (void)sender.send(AppEvent::OpenPaths{std::move(paths)});
  });
  QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
  show_modal(dialog, window, modal_open);
}

void App::open_folder_dialog() {
  if (*modal_open > 0) return;
  EventLoopProxy sender = proxy;
  auto* dialog = new QFileDialog;
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  QObject::connect(dialog, &QFileDialog::filesSelected, [sender](const QStringList& files) {
    if (files.isEmpty()) return;
    (void)sender.send(AppEvent::OpenPaths{{native_path(files.front())}});
  });
  QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
  show_modal(dialog, window, modal_open);
}

void App::confirm_delete(std::uint64_t index, const std::filesystem::path& path, const std::string& text) {
  EventLoopProxy sender = proxy;
  const std::uint64_t taken = page_loads.generation();
  auto* box = new QMessageBox(QMessageBox::Warning, qt_text(tr("delete.title")), qt_text(text),
                              QMessageBox::Yes | QMessageBox::No);
  // Without a toolkit translation for the language the buttons would stay
  // English; the table has their texts.
  if (!toolkit_speaks(LANGUAGE_CODES[current_language()])) {
    box->button(QMessageBox::Yes)->setText(qt_text(tr("dialog.yes")));
    box->button(QMessageBox::No)->setText(qt_text(tr("dialog.no")));
  }
  box->setDefaultButton(QMessageBox::Yes);
  box->setEscapeButton(QMessageBox::No);
  box->setTextFormat(Qt::PlainText);
  QObject::connect(box, &QMessageBox::finished, box, [box, sender, path, taken, index](int) {
    if (box->clickedButton() == box->button(QMessageBox::Yes))
      (void)sender.send(AppEvent::DeleteConfirmed{path, taken, index});
    box->deleteLater();
  });
  show_modal(box, window, modal_open);
}

}  // namespace quillmere
