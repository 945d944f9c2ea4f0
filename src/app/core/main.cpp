// Start-up: the command line, the environment (while this is the only
// thread), the crash reporter, logging and language; with a display, the
// first book opens and its first page starts decoding while the dark-mode
// and ImageMagick checks and the toolkit start; then the event loop runs
// until the viewer closes. The file associations and the update check wait
// for the first frame.

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QApplication>

#include <xcb/xcb.h>

#include "app/app.hpp"
#include "app/config.hpp"
#include "app/file_assoc.hpp"
#include "app/formats.hpp"
#include "app/language.hpp"
#include "app/log.hpp"
#include "app/qt_shell.hpp"
#include "app/startup.hpp"
#include "backend_probe.hpp"
#include "app/toolkit_language.hpp"
#include "base/log.hpp"
#include "crash_reporter.hpp"
#include "platform/shell.hpp"
#include "platform/startup_notification.hpp"
#include "text-table/text_table.hpp"
#include "vlib/thread.hpp"

namespace quillmere {
namespace {

void unregister_associations() {
  unregister_all_extensions();
  wait_for_association_caches();  // the process ends right after
}
// Neither is needed for the first frame. The refresh takes the registry's
// lock and writes desktop files: it runs beside the viewer, and exit waits
// for it.
void after_first_frame(App& app, vlib::ThreadHandle& worker) {
  app.after_first_frame = [&app, &worker] {
    app.spawn_update_check();
    auto started = vlib::spawn_thread("assoc-refresh", 0, [] { refresh_stale_associations(); });
    if (started) worker = std::move(*started);
    else log::get("Quillmere::file_assoc").warn("파일 연결 갱신 스레드를 시작하지 못했습니다: " + started.error().display());
  };
}

// Whether the X display opens, asked on a thread of its own: the server's
// answer, slow while it is still busy, comes while the main thread sets up
// logging and reads the settings. Started once the environment and the
// locale are final and the crash reporter is in (its copy of the program,
// made when its helper is missing, must be taken while this is the only
// thread).
class DisplayCheck {
 public:
  void start() {
    auto started = vlib::spawn_thread("display-check", 0, [this] { opens_ = display_opens(); });
    if (started) thread_ = std::move(*started);
    else opens_ = display_opens();
  }
  bool opens() {
    if (thread_.joinable()) thread_.join();
    return opens_;
  }

 private:
  static bool display_opens() {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    const bool bad = !c || xcb_connection_has_error(c);
    if (c) xcb_disconnect(c);
    return !bad;
  }
  vlib::ThreadHandle thread_;
  bool opens_ = true;
};

int fail(const std::string& why) {
  std::fprintf(stderr, "Error: %s\n", why.c_str());
  return 1;
}

int run(int argc, char** argv) {
  // Arguments as the bytes they are.
  std::vector<std::string> args(argv, argv + argc);
  const CommandLine cl = parse_command_line(std::move(args));

  // The environment is written here, while this is the only thread: a
  // setenv can free the array a getenv on another thread is walking.
  set_backend_environment();
  take_startup_id();
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "xcb", 1);

  // The crash reporter, then its test.
  const std::string locale = system_locale_name();
  if (auto installed = install_crash_reporter(except_config(language_override(), locale)); !installed)
    std::fprintf(stderr, "[except] %s\n", installed.error().display().c_str());
  if (cl.crash_test) crash_test_fault();

  // A run that opens a window: names in archives are read in the user's
  // locale, as the toolkit would set it. Placement, cascade and display
  // mode need X11, so without a display nothing starts; the server's answer
  // comes while logging, the language and the settings are set up.
  const bool windowed = !cl.unregister;
  const bool on_x11 = windowed && std::strcmp(std::getenv("QT_QPA_PLATFORM"), "xcb") == 0;
  if (windowed) {
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
  }
  DisplayCheck display_check;
  if (on_x11) display_check.start();

  // Configuration for the log file, logging, language.
  setup_logging();
  choose_language(locale);

  // Removing the associations needs no window.
  if (cl.unregister) {
    unregister_associations();
    return 0;
  }

  // The first book, before the rest: its first page is read and decoded
  // while the toolkit and the window start (the loop's proxy holds what the
  // decoder sends until the loop exists). Nothing here needs Qt.
  Settings live = Settings::load();
  ResumeDecision resume = decide_resume(cl.paths, live);
  if (on_x11 && !display_check.opens()) {
    // Qt would abort without a display; say why and leave with status 1.
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("cannot open the X display \"") + (display ? display : "") + "\"");
  }
  const EventLoopProxy proxy = EventLoopProxy::unbound();
  std::optional<App> app;
  app.emplace(AppInit{proxy, std::move(live), {}, cl.decorated, std::move(resume.paths), std::move(resume.resume_name),
                      std::move(resume.pending_toast)});
  open_first_book(*app);

  // Whether ImageMagick can be loaded.
  const bool magick = backend_available(BackendKind::Magick);
  const log::Logger formats = log::get("Quillmere::formats");
  if (!magick)
    formats.warn(
        "ImageMagick 을 불러오지 못했습니다 — PSD·JP2·RAW 등이 목록에서 빠집니다. 실행 파일 옆 vendor\\magick 폴더를 "
        "확인하세요.");
  formats.info("디코더 백엔드 준비", {{"magick", magick}, {"svg", true}, {"jxl", true}, {"pdf_built", true}});

  // The event loop; the window icon is read while the toolkit starts.
  install_qt_message_bridge();
  start_window_icon_read();
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  QApplication qt(qt_argc, qt_argv);
  install_toolkit_translations(LANGUAGE_CODES[current_language()]);
  // Qt set LC_ALL from the environment; numbers keep the decimal point.
  std::setlocale(LC_NUMERIC, "C");
  QtEventLoop loop;
  loop.adopt_proxy(proxy);
  vlib::ThreadHandle association_refresh;
  after_first_frame(*app, association_refresh);
  // The viewer's windows go before the toolkit and the loop; the refresh
  // ends before the toolkit does.
  struct DropFirst {
    std::optional<App>& app;
    vlib::ThreadHandle& refresh;
    ~DropFirst() {
      app.reset();
      if (refresh.joinable()) refresh.join();
    }
  } drop_first{app, association_refresh};

  const int code = loop.run(*app);
  if (code != 0) return fail("the event loop ended with code " + std::to_string(code));
  return 0;
}

}  // namespace
}  // namespace quillmere

int main(int argc, char** argv) {
  return vlib::run_main([&] { return quillmere::run(argc, argv); });
}
