/*
 * Holds the start-up steps around the event loop: reading the command line, deciding whether to
 * resume the last book, describing the crash reporter's setup, routing Qt's messages into the log,
 * and opening the first book early. The paths from the command line pass through decide_resume,
 * which either keeps them, swaps in the remembered ones or prepares a notice. open_first_book then
 * works on the App built from that decision and starts decoding before a window is needed.
 */
#include "app/startup.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>

#include <QtGlobal>
#include <QString>

#include "app/language.hpp"
#include "app/log.hpp"
#include "app/open_book.hpp"
#include "base/log.hpp"
#include "base/replace.hpp"
#include "base/utf8.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {

CommandLine parse_command_line(std::vector<std::string> args) {
  // Has to come first: in "--lang ko a.cbz" the loop below would otherwise take "ko" for a path.
  take_lang_options(args);
  CommandLine cl;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--crash-test") cl.crash_test = true;
    else if (a == "--unregister") cl.unregister = true;
    else if (a == "--decorated") cl.decorated = true;
    // Unknown options with two dashes are dropped silently; an argument with a single dash counts
    // as a path.
    if (a.starts_with("--")) continue;
    cl.paths.emplace_back(a);
  }
  return cl;
}

// Paths given by the user win over resuming. With none given and resuming on, the result holds
// either the remembered paths and item or, if the book is gone, only the notice.
ResumeDecision decide_resume(std::vector<std::filesystem::path> paths, const Settings& settings) {
  ResumeDecision d;
  if (!paths.empty() || !settings.resume_last || settings.last_paths.empty()) {
    d.paths = std::move(paths);
    return d;
  }
  std::vector<std::filesystem::path> last(settings.last_paths.begin(), settings.last_paths.end());
  std::error_code ec;
  (void)std::filesystem::status(last.front(), ec);
  // Only the first remembered path is looked up; the others are handed on unchecked.
  if (!ec && std::filesystem::exists(last.front(), ec)) {
    d.paths = std::move(last);
    d.resume_name = settings.last_item;
    return d;
  }
  d.pending_toast = resume_missing_toast(settings.last_paths.front());
  return d;
}

std::string resume_missing_toast(std::string_view path) {
  return replace_all_copy(tr("toast.resumeMissing"), "{name}", lossy_utf8(path_label(path)));
}

vlib::ExceptConfig except_config(const std::optional<std::string>& language_override, const std::string& system_locale) {
  vlib::ExceptConfig c;
  c.project = "Quillmere";
  c.version = std::string(APP_VERSION);
  c.language = language_override.value_or(system_locale);
  c.user_agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";
  c.crash_wait = std::chrono::seconds(6);
  c.connect_timeout = std::chrono::seconds(5);
  c.io_timeout = std::chrono::seconds(20);
  c.max_reports = 3;
  c.reserved = true;
  c.debug_build = false;
  c.scrub_paths = true;
  c.show_message = true;
  return c;
}

void crash_test_fault() {
  // A plain store to a fixed address may be dropped by the compiler; a
  // volatile write into a page without access faults for certain.
  const long page = ::sysconf(_SC_PAGESIZE);
  void* p = ::mmap(nullptr, static_cast<std::size_t>(page > 0 ? page : 4096), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) {
    volatile unsigned char* target = static_cast<volatile unsigned char*>(p) + 0x10;
    *target = 1;
  }
  ::raise(SIGSEGV);
  // Reached only if the raised signal did not end the process. 139 is 128 + 11, the status a shell
  // reports for a segmentation fault.
  std::_Exit(139);
}

void install_qt_message_bridge() {
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const std::string category = context.category ? context.category : "default";
    // The common prefix lets one "qt." log directive cover Qt's messages: "default" becomes
    // "qt.default", while "qt.qpa.xcb" stays as it is.
    const std::string target = category.starts_with("qt.") ? category : "qt." + category;
    const log::Logger logger = log::get(target);
    const std::string text = message.toStdString();
    switch (type) {
      case QtDebugMsg: logger.debug(text); break;
      case QtInfoMsg: logger.info(text); break;
      case QtWarningMsg: logger.warn(text); break;
      case QtCriticalMsg:
      // Logged as an error only; Qt itself aborts after the handler returns from a fatal message.
      case QtFatalMsg: logger.error(text); break;
    }
  });
}

}  // namespace quillmere

namespace quillmere {

void open_first_book(App& app) {
  app.read_start_book();
  if (!app.start_book) return;  // nothing given, or a failure the window reports
  std::uint64_t start = app.resume_index(app.start_book->book.entries, app.start_book->start);
  if (!app.start_book->book.source(start)) {
    // No page to decode ahead: the window installs the book like any other.
    app.start_book->start = start;
    return;
  }
  // Moved out before the reset below destroys the holder it lives in.
  Book book = std::move(app.start_book->book);
  app.start_book.reset();
  // Must read deferred_paths before they are cleared at the end.
  app.opened_paths = absolute_paths(app.deferred_paths);
  app.book = std::move(book);
  // Outside webtoon mode the index moves to the start of its spread, and this moved index is the
  // one decoded.
  if (!app.webtoon) start = app.spread_start(start);
  app.current = start;
  app.webtoon_anchor = start;
  app.webtoon_offset = 0;
  start_first_image(app, start);
  // Remembered with the work the first frame does not wait for: the
  // settings are read, written and renamed into place first.
  app.recent_due = app.deferred_paths;
  app.deferred_paths.clear();
}

}  // namespace quillmere
