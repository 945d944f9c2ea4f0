/*
 * Checks the way from the command line to a running application record. Arguments are parsed, the
 * last session is resumed or its loss reported, and App takes its first state from the settings
 * and saves view changes back. Most tests build App from test_init, with a fake window and loop
 * where one is needed, and a spawner that only counts requests for page loading. The last test
 * runs the built executable without a display.
 */
#include "app/startup.hpp"

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include "base/log.hpp"

#include "app/language.hpp"
#include "fake_window.hpp"
#include "fixtures.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

TEST(CommandLineTest, SwitchesAndPaths) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> lang;
    std::vector<fs::path> paths;
    bool decorated = false;
  };
  // The first argument is the program name and is skipped. An unknown switch with two dashes is
  // dropped, while "-" and "-x.png" are paths. Bytes that are not UTF-8 reach the path unchanged.
  const Case cases[] = {
      {{"q", "--lang", "DE", "a.png"}, "de", {"a.png"}},
      {{"q", "--LANG", "ko-KR"}, "ko", {}},
      {{"q", "--lang", "-x.png"}, std::nullopt, {"-x.png"}},
      {{"q", "--lang"}, std::nullopt, {}},
      {{"q", "--lang", ""}, "en", {}},
      {{"q", "--lang", "fr", "--lang", "ja", "b"}, "ja", {"b"}},
      {{"q", "-", "--x", "--Decorated", "--decorated"}, std::nullopt, {"-"}, true},
      {{"q", std::string("n\xFF.png")}, std::nullopt, {fs::path(std::string("n\xFF.png"))}},
  };
  for (const Case& c : cases) {
    clear_language_override();
    const CommandLine cl = parse_command_line(c.args);
    // The language is not part of CommandLine: parsing stores it in the process-wide override,
    // hence the clearing before each case.
    EXPECT_EQ(language_override(), c.lang) << c.args.size();
    EXPECT_EQ(cl.paths, c.paths) << c.args.size();
    EXPECT_EQ(cl.decorated, c.decorated);
  }
  clear_language_override();
  const CommandLine flags = parse_command_line({"q", "--unregister", "--crash-test", "--Unregister"});
  EXPECT_TRUE(flags.unregister);
  EXPECT_TRUE(flags.crash_test);
  EXPECT_TRUE(flags.paths.empty());
}

TEST(Resume, MissingFolderQueuesAToast) {
  // The expected toast is English text, so the language is fixed first.
  set_current_language(0);
  TempDir dir;
  Settings s;
  s.last_paths = {(dir / "gone").string()};
  s.last_item = "3.png";
  // With no paths given, the stored ones are tried. A missing target leaves both paths and
  // resume_name empty, and the toast gives only the last component, "gone", instead of the full
  // path.
  auto missing = decide_resume({}, s);
  EXPECT_TRUE(missing.paths.empty());
  EXPECT_FALSE(missing.resume_name);
  EXPECT_EQ(missing.pending_toast, "Last opened item not found: gone");

  fs::create_directories(dir / "gone");
  // The same settings now succeed because the folder exists, and last_item becomes the page to
  // resume at.
  auto found = decide_resume({}, s);
  EXPECT_EQ(found.paths, std::vector<fs::path>{dir / "gone"});
  EXPECT_EQ(found.resume_name, "3.png");
  // Paths on the command line win; resume off means no resume.
  EXPECT_EQ(decide_resume({"x.png"}, s).paths, std::vector<fs::path>{"x.png"});
  s.resume_last = false;
  EXPECT_TRUE(decide_resume({}, s).paths.empty());
}

// Whether the resume target is missing at start-up or only fails to give a
// book once the window opens it, the toast names it the same way.
TEST(Resume, BothRoadsNameTheMissingTargetAlike) {
  set_current_language(0);
  TempDir dir;
  const std::string base = (dir / "gone").string();
  struct Case {
    std::string path;
    std::string name;
    bool window_road;  // an archive or PDF name: opening it in the window gives no book either
  };
  // A trailing "/" or "/." still names the folder before it. A path ending in ".." has no name of
  // its own and is shown whole. An invalid byte is shown as U+FFFD, since the toast is text.
  const Case cases[] = {
      {base, "gone", false},
      {base + "/", "gone", false},
      {base + "/.", "gone", false},
      {base + "/..", base + "/..", false},
      {base + ".cbz", "gone.cbz", true},
      {base + "/n\xFF.pdf", "n\uFFFD.pdf", true},
  };
  FakeLoop loop;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string expected = "Last opened item not found: " + c.name;
    Settings s;
    s.last_paths = {c.path};
    EXPECT_EQ(decide_resume({}, s).pending_toast, expected);
    if (!c.window_road) continue;
    // The record is put in the state that start-up leaves for the window, then on_resumed makes
    // the window through the given factory and opens the deferred path, which fails.
    App app(test_init());
    app.deferred_paths = {fs::path(c.path)};
    app.resume_name = "3.png";
    app.on_resumed(loop, [](App&) -> std::shared_ptr<WindowHost> { return std::make_shared<FakeWindow>(); });
    EXPECT_EQ(app.pending_toast, expected);
  }
}

TEST(AppRecord, InitialValuesFollowTheSettings) {
  set_current_language(0);
  Settings s;
  s.view_mode = ViewMode::DualRtl;
  s.start_fit = StartFit::Height;
  s.always_on_top = true;
  App dual(test_init(s));
  EXPECT_EQ(dual.dual_mode, DualMode::DualRtl);
  EXPECT_FALSE(dual.webtoon);
  EXPECT_EQ(dual.view.fit_mode(), FitMode::Height);
  EXPECT_EQ(dual.view.zoom(), 1.0f);
  EXPECT_EQ(dual.view.rotation(), 0);
  EXPECT_EQ(dual.view.pan(), std::make_pair(0.0f, 0.0f));
  EXPECT_TRUE(dual.always_on_top_applied);
  EXPECT_EQ(dual.chrome.alphas(), (std::array<float, HOVER_PARTS>{1, 1, 0, 0, 0, 0, 0}));
  // 384 * 1024 * 1024 is 402653184 bytes; the cache is bounded by this as well as by its page
  // count.
  EXPECT_EQ(dual.page_loads.cache().budget_bytes(), 384u * 1024 * 1024);
  EXPECT_EQ(dual.page_loads.cache().max_pages(), 64u);
  EXPECT_EQ(dual.caption, tr("app.name"));
  EXPECT_EQ(dual.page_loads.generation(), 0u);

  // The strip view is a flag of its own, so dual_mode stays Single under it.
  s.view_mode = ViewMode::Webtoon;
  App strip(test_init(s));
  EXPECT_TRUE(strip.webtoon);
  EXPECT_EQ(strip.dual_mode, DualMode::Single);
}

TEST(AppRecord, ViewChangesAreSavedAsPreferences) {
  TempDir dir;
  override_config_dir_for_tests(dir.path());
  {
    App app(test_init());
    app.page_loads.new_generation();
  }  // dropping the record writes nothing
  EXPECT_TRUE(fs::is_empty(dir.path()));

  App app(test_init());
  // Saving compares with the stored settings first: without a change no file is created.
  app.persist_view_settings();  // nothing changed
  EXPECT_TRUE(fs::is_empty(dir.path()));
  app.view.set_fit_mode(FitMode::Width);
  app.webtoon = true;
  app.persist_view_settings();
  // Reading the file back shows that the change reached the disk and not just the record.
  auto saved = Settings::load_from(dir / "Quillmere.toml").first;
  EXPECT_EQ(saved.start_fit, StartFit::Width);
  EXPECT_EQ(saved.view_mode, ViewMode::Webtoon);
  app.view.set_fit_mode(FitMode::Custom);  // a custom zoom keeps the stored fit
  app.persist_view_settings();
  EXPECT_EQ(Settings::load_from(dir / "Quillmere.toml").first.start_fit, StartFit::Width);
}

TEST(Paging, RequestsStartOncePerPageAndUndoAFailedStart) {
  Book b;
  b.location = "/b";
  b.entries = {"1.png", "2.png"};
  int started = 0;
  bool fail = false;
  AppInit init = test_init();
  // The task is never run, so a page that was started stays in loading for the rest of the test.
  // The lambda refers to started and fail, which are declared before app and so outlive it.
  init.spawner = [&](std::function<void()>) -> std::expected<void, vlib::VLibError> {
    if (fail) return std::unexpected(vlib::VLibError("spawn_failed", "no"));
    ++started;
    return {};
  };
  App app(std::move(init));
  app.book = b;
  app.request_decode(0, DecodeTarget::full(), false, app.clock.now());
  // Page 0 is still loading, so a second request starts nothing, even with the other flag value.
  app.request_decode(0, DecodeTarget::full(), true, app.clock.now());
  EXPECT_EQ(started, 1);
  // The book has two pages, so index 2 is the first one outside it.
  app.request_decode(2, DecodeTarget::full(), false, app.clock.now());  // past the end
  EXPECT_EQ(started, 1);
  fail = true;
  app.request_decode(1, DecodeTarget::full(), false, app.clock.now());
  // A failed start must take back the loading mark; otherwise the retry below would be held for a
  // request already under way and the page would never load.
  EXPECT_FALSE(app.page_loads.loading(1));
  fail = false;
  app.request_decode(1, DecodeTarget::full(), false, app.clock.now());
  EXPECT_EQ(started, 2);
}

TEST(QtMessages, ReachTheLogUnderQtTargets) {
  log::CaptureSink capture;
  install_qt_message_bridge();
  qWarning("plain warning");
  QLoggingCategory category("qpa.xcb");
  qCWarning(category, "from a category");
  // A null handler brings back Qt's own, so later tests do not log through the bridge.
  qInstallMessageHandler(nullptr);
  // The target is "qt." and the category name; a plain qWarning belongs to Qt's category
  // "default".
  EXPECT_TRUE(capture.contains("qt.default", {"plain warning"}));
  EXPECT_TRUE(capture.contains("qt.qpa.xcb", {"from a category"}));
}

// The executable itself, without a display.
int run_exe(const std::string& args, std::string* err = nullptr, const std::string& env = "") {
  // The shell applies redirections from left to right: standard error goes to the pipe first, then
  // standard output is discarded, so only error text is read. The args and env strings are pasted
  // in unquoted, so callers must quote for the shell.
  const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + env + " " QUILLMERE_EXE " " + args +
                          " 2>&1 >/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  std::string out;
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // This is a wait status and not an exit code, so callers take it apart with WIFEXITED and its
  // kin.
  const int status = ::pclose(p);
  if (err) *err = out;
  return status;
}

TEST(Executable, RunsWithoutADisplayAsFarAsItCan) {
  std::string err;
  // With the log off, standard error holds only the program's own message, which lets the check
  // below expect "Error: " at position 0.
  int status = run_exe("--unregister", &err, "QUILLMERE_LOG=off");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  status = run_exe("/nonexistent.png", &err, "QUILLMERE_LOG=off");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;

  // A sanitizer's own fault handler would stand in front of the reporter's.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options are separated by colons and a later one overrides an earlier one, so the caller's
  // settings are kept except for these three.
  const std::string own_handlers = "ASAN_OPTIONS='" + std::string(asan ? asan : "") +
                                   ":handle_segv=0:handle_sigbus=0:handle_abort=0' ";
  status = run_exe("--crash-test", &err, own_handlers + "QUILLMERE_REPORT_URL=http://127.0.0.1:9/except.php");
  // Killed by the signal, or the shell's 128 + SIGSEGV when it ran the program as a child.
  const bool segv = (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
                    (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGSEGV);
  // SIGSEGV is 11 on Linux, so the shell's form of the same death is exit code 139.
  EXPECT_TRUE(segv) << status << " " << err;
}

}  // namespace
}  // namespace quillmere
