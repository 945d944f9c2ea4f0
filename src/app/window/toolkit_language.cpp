#include "app/toolkit_language.hpp"

#include <memory>
#include <mutex>
#include <string>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTranslator>

#include "base/log.hpp"

namespace quillmere {

namespace {

// The catalogue names Qt's translations use for the table's language codes.
std::string catalogue_locale(std::string_view code) {
  if (code == "zh-Hans") return "zh_CN";
  if (code == "zh-Hant") return "zh_TW";
  std::string out(code);
  for (char& c : out)
    if (c == '-') c = '_';
  return out;
}

// The code whose translation is installed; empty when none is. Asked from
// the update check's thread too.
std::mutex installed_mutex;
std::string installed_code;

}  // namespace

bool install_toolkit_translations(std::string_view language_code) {
  // One translator for the process, replaced at each language change.
  static std::unique_ptr<QTranslator> current;
  if (!QCoreApplication::instance()) return false;
  if (current) {
    QCoreApplication::removeTranslator(current.get());
    current.reset();
  }
  {
    std::lock_guard lock(installed_mutex);
    installed_code.clear();
  }
  if (language_code.empty() || language_code == "en") return false;
  auto next = std::make_unique<QTranslator>();
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  const QString name = QString::fromStdString("qt_" + catalogue_locale(language_code));
  if (!next->load(name, dir)) {
    log::get("Quillmere::app").debug("이 언어의 Qt 번역이 없습니다",
                                     {{"lang", language_code}, {"dir", dir.toStdString()}});
    return false;
  }
  QCoreApplication::installTranslator(next.get());
  current = std::move(next);
  std::lock_guard lock(installed_mutex);
  installed_code = language_code;
  return true;
}

void keep_button_labels_whole(QWidget* dialog) {
  if (!dialog || dialog->layoutDirection() != Qt::RightToLeft) return;
  for (QPushButton* button : dialog->findChildren<QPushButton*>())
    if (!button->text().isEmpty() && !button->icon().isNull()) button->setIcon(QIcon());
}

bool toolkit_speaks(std::string_view language_code) {
  if (language_code == "en") return true;
  std::lock_guard lock(installed_mutex);
  return !installed_code.empty() && installed_code == language_code;
}

}  // namespace quillmere
