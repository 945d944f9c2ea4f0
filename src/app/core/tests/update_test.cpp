/*
 * Runs the update check end to end against a loopback HTTP server and reads the outcome where a
 * user would meet it: the prompt's widgets, the strip, the addresses handed to the opener, the
 * Exit event and the log. The check works on its own thread while the test's thread pumps Qt
 * events, because the dialog is served there. A driver set by answer() records each prompt and
 * clicks a button, so it has to be in place before run_check starts. The plain TEST cases call the
 * address and text helpers directly, without the fixture.
 */
#include "app/update.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/config.hpp"
#include "app/language.hpp"
#include "base/log.hpp"
#include "loopback_server.hpp"
#include "platform/registry.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"
#include "vlib/dialog.hpp"
#include "vlib/language_tag.hpp"

namespace quillmere {
namespace {

using testing_support::TempDir;
using testing_support::write_file;
using vlib::testing::LoopbackServer;
using vlib::testing::ReceivedRequest;

// Creates one QApplication on first use and never deletes it, so its destructor does not run
// during static teardown. QApplication keeps a reference to argc and the argv pointer for its
// whole life, which is why both are static.
QApplication& qt_app() {
  static int argc = 1;
  static char name[] = "app_update_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // The platform plugin is picked while QApplication is constructed, so this has to come first;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Pumps events in slices of at most 10 ms until the condition holds or the time is up. The
// condition is asked once more at the end, so a result that arrives in the last slice still
// counts.
bool spin_until(const std::function<bool()>& done, int ms = 15000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// What the prompt showed, read off the box itself.
struct Prompt {
  std::string title, body;
  // Stay empty when the box has no such widget, which differs from a widget with an empty text.
  std::optional<std::string> checkbox, link;
  std::string yes, no;
  bool topmost = false, yes_is_default = false, has_icon = false;
};

// Names under .invalid do not resolve, so these addresses lead to no real site.
constexpr std::string_view UPDATE_URL = "https://quillmere.invalid/get";
constexpr std::string_view NOTICE_URL = "https://quillmere.invalid/news";

// gtest builds a new fixture for each test, so the directory, log capture and lists start empty.
// The check's thread reaches the opener and the proxy, hence the mutex around opened and the
// atomic exits.
class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // Windows and widgets need the application object, and any test may be the first to run.
    qt_app();
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);  // the install id lands here
    override_config_dir_for_tests(dir.path());
    configure("system");
    // Values inherited from the shell would change the version and language the tests expect.
    for (const char* name : {"QUILLMERE_LANG", "QUILLMERE_UPDATE_VERSION", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    clear_language_override();
    set_current_language(0);
    // Records the address and reports success, so no browser starts; the empty braces are the
    // success value of expected<void>.
    vlib::set_url_opener([this](const std::string& url) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      opened.push_back(url);
      return {};
    });
    vlib::testing::set_effective_uid(1000);  // root opens nothing, and tests may run as root
    // A driver that says No is there from the start, so a prompt in a test that sets none is
    // closed instead of waiting for a user.
    answer(false, false);
  }

  void TearDown() override {
    vlib::testing::set_message_driver(nullptr);
    // The owner goes before the wait below, which ends once no strip thread is counted and the
    // slot is empty, or after 15 seconds. Otherwise a strip could still be there when the next
    // test looks at the slot.
    owner.reset();
    spin_until([] { return vlib::testing::update_bar_threads() == 0 && !vlib::testing::update_bar_in_slot(); });
    // The recording opener captures this fixture, so it must be gone before the fixture is
    // destroyed.
    vlib::set_url_opener(nullptr);
    vlib::testing::set_effective_uid(std::nullopt);
    clear_language_override();
    set_current_language(0);
    for (const char* name : {"QUILLMERE_LANG", "QUILLMERE_UPDATE_VERSION", "LC_ALL"}) ::unsetenv(name);
  }

  // The language is pasted between quotes without escaping, so it must hold no quote or backslash.
  void configure(const std::string& language) {
    write_file(dir / "Quillmere.toml", "language = \"" + language + "\"\n");
  }

  // Tests that expect a strip need this, since update_check_thread skips the strip when its owner
  // is null.
  void show_owner() {
    owner = std::make_unique<QWindow>();
    owner->setGeometry(200, 150, 640, 480);
    owner->show();
    ASSERT_TRUE(spin_until([&] { return owner->isVisible(); }));
  }

  // The box is answered like a user would: tick, then Yes or No.
  void answer(bool yes, bool tick) {
    vlib::testing::set_message_driver([this, yes, tick](QDialog& d) {
      Prompt p;
      p.title = d.windowTitle().toStdString();
      p.body = d.findChild<QLabel*>("vlib-message-body")->text().toStdString();
      // The label is looked up only once the checkbox is known to exist, so a box without one
      // leaves the field empty.
      if (auto* box = d.findChild<QCheckBox*>("vlib-message-checkbox")) {
        p.checkbox = d.findChild<QLabel*>("vlib-message-checkbox-text")->text().toStdString();
        if (tick) box->setChecked(true);
      }
      if (auto* link = d.findChild<QLabel*>("vlib-message-link")) p.link = link->text().toStdString();
      p.topmost = d.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      p.has_icon = d.findChild<QLabel*>("vlib-message-icon") != nullptr;
      auto* buttons = d.findChild<QDialogButtonBox*>("vlib-message-buttons");
      // button() returns null for a button the box lacks, hence the checks before reading its
      // text.
      QPushButton* yes_button = buttons->button(QDialogButtonBox::Yes);
      p.yes_is_default = yes_button && yes_button->isDefault();
      if (yes_button) p.yes = yes_button->text().toStdString();
      if (auto* no_button = buttons->button(QDialogButtonBox::No)) p.no = no_button->text().toStdString();
      // Stored before the click, because the click closes the dialog whose widgets were just read.
      prompts.push_back(p);
      buttons->button(yes ? QDialogButtonBox::Yes : QDialogButtonBox::No)->click();
    });
  }

  // Runs the check on a thread of its own while this thread serves the UI.
  void run_check(const std::string& url) {
    std::atomic<bool> done{false};
    QPointer<QWindow> window = owner.get();
    std::thread check([&] {
      update_check_thread(window, proxy, url);
      done = true;
    });
    // Pumping comes before the join. The check waits for an answer that is given on this thread,
    // so joining first would leave both threads waiting for each other.
    EXPECT_TRUE(spin_until([&] { return done.load(); }));
    check.join();
  }

  // Returns a copy made under the lock, so callers can compare it without holding the mutex.
  std::vector<std::string> opened_urls() {
    std::lock_guard lock(mutex);
    return opened;
  }

  // Matches the start of the text only, so a test can name the kind of error, such as "[network]
  // ", and leave the detail after it open.
  bool logged(log::Level level, std::string_view text) const {
    for (const log::Record& r : capture.records())
      if (r.target == "Quillmere::update" && r.level == level && r.text.starts_with(text)) return true;
    return false;
  }

  // Counts records of any level under the check's target, each comparison adding 1 or 0. Together
  // with logged() it shows that the expected line was the only one.
  int update_lines() const {
    int n = 0;
    for (const log::Record& r : capture.records()) n += r.target == "Quillmere::update";
    return n;
  }

  static std::string serving(const std::string& json) { return LoopbackServer::reply(200, json); }

  TempDir dir;
  log::CaptureSink capture;
  std::unique_ptr<QWindow> owner;
  std::vector<Prompt> prompts;  // the driver runs on this thread
  std::mutex mutex;
  std::vector<std::string> opened;
  std::atomic<int> exits{0};
  // Takes the place of the viewer's event loop: an Exit is counted instead of ending anything, and
  // other events are dropped.
  EventLoopProxy proxy{[this](std::unique_ptr<AppEvent> e) {
    if (std::holds_alternative<AppEvent::Exit>(e->value)) ++exits;
  }};
};

// One server takes the requests of all cases in turn, so request i belongs to case i and the
// headers can be compared after the loop. Its reply carries neither notify nor update, which is
// why no prompt is expected.
TEST_F(UpdateCheck, TheRequestCarriesVersionLanguageAndAgent) {
  LoopbackServer server([](const ReceivedRequest&) { return serving(R"({"status":"ok"})"); });
  struct Case {
    const char* what;
    const char* version;  // nullptr: unset
    std::optional<std::string> lang_option;
    const char* lang_env;  // nullptr: unset
    std::string config_language;
    const char* locale;
    std::string want_version, want_language;
  };
  // The language is taken from --lang, then QUILLMERE_LANG, then the configuration, then the
  // locale. With "ko" as the option, "de" in the variable, "ja" configured and a French locale,
  // "ko" is sent. An empty variable still counts as set: it passes over "ja" and ends at the
  // locale's "fr".
  const Case cases[] = {
      {"defaults follow the locale", nullptr, std::nullopt, nullptr, "system", "de_DE.UTF-8", "1.0.2.0", "de"},
      {"a blank version is the program's", " \t ", std::nullopt, nullptr, "system", "de_DE", "1.0.2.0", "de"},
      {"a set version", "2.0", std::nullopt, nullptr, "system", "de_DE", "2.0.0", "de"},
      {"an empty QUILLMERE_LANG skips the configuration", nullptr, std::nullopt, "", "ja", "fr_FR.UTF-8",
       "1.0.2.0", "fr"},
      {"QUILLMERE_LANG over the configuration", nullptr, std::nullopt, "zh-TW", "ja", "fr_FR", "1.0.2.0",
       "zh-Hant"},
      {"--lang over QUILLMERE_LANG", nullptr, "ko", "de", "ja", "fr_FR", "1.0.2.0", "ko"},
      {"the configuration over the locale", nullptr, std::nullopt, nullptr, "ja", "fr_FR", "1.0.2.0", "ja"},
      {"a Thai locale stays Thai", nullptr, std::nullopt, nullptr, "system", "th_TH.UTF-8", "1.0.2.0", "th"},
  };
  for (const Case& c : cases) {
    // The override and the variables outlive a case, so each one is set or cleared again before
    // the next run.
    clear_language_override();
    if (c.lang_option) {
      std::vector<std::string> args = {"--lang", *c.lang_option};
      take_lang_options(args);
    }
    if (c.version) ::setenv("QUILLMERE_UPDATE_VERSION", c.version, 1);
    else ::unsetenv("QUILLMERE_UPDATE_VERSION");
    if (c.lang_env) ::setenv("QUILLMERE_LANG", c.lang_env, 1);
    else ::unsetenv("QUILLMERE_LANG");
    configure(c.config_language);
    ::setenv("LC_ALL", c.locale, 1);
    run_check(server.url("/api/init.php"));
  }
  ASSERT_TRUE(server.wait_for_requests(std::size(cases), std::chrono::seconds(60)));
  const auto got = server.requests();
  // The sizes have to agree before cases[i] is read with a request's index.
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(got[i].target, "/api/init.php");
    EXPECT_EQ(got[i].header("User-Version"), cases[i].want_version);
    EXPECT_EQ(got[i].header("User-Language"), cases[i].want_language);
    EXPECT_EQ(got[i].header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
    EXPECT_EQ(got[i].header("User-Debug"), "false");
    // This header belongs to the second request, the one sent after the checkbox was ticked.
    EXPECT_FALSE(got[i].has_header("User-Command"));
  }
  EXPECT_TRUE(prompts.empty());
  EXPECT_EQ(exits.load(), 0);
}

// Two languages are kept apart here: the Thai locale picks the prompt's body, while the Korean
// interface picks its title and buttons. A mix-up of the two would show in one of the comparisons.
TEST_F(UpdateCheck, NoticeAndUpdateShowTheStripThenThePromptInTheCheckLanguage) {
  show_owner();
  ::setenv("LC_ALL", "th_TH.UTF-8", 1);
  set_current_language(language_index("ko"));  // the title follows the interface
  LoopbackServer server([](const ReceivedRequest&) {
    // fmt turns doubled braces into single ones, so the reply is a JSON object with status, update
    // and notify.
    return serving(fmt::format(R"({{"status":"ok","update":"{}","notify":"{}"}})", UPDATE_URL, NOTICE_URL));
  });
  answer(true, false);
  run_check(server.url("/api/init.php"));

  ASSERT_EQ(prompts.size(), 1u);
  const Prompt& p = prompts[0];
  const UpdateTextRow& th = update_texts("th");
  // An unknown tag falls back to English, so without this line a missing Thai row would go
  // unnoticed.
  ASSERT_EQ(th.code, "th");
  EXPECT_EQ(p.title, lookup_text("app.name", language_index("ko")));
  EXPECT_EQ(p.body, fmt::format("{}\n\n{}\n\n{}", th.heading, th.recommendation, th.question));
  EXPECT_FALSE(p.checkbox);
  EXPECT_FALSE(p.link);
  EXPECT_FALSE(p.topmost);
  EXPECT_TRUE(p.yes_is_default);
  EXPECT_TRUE(p.has_icon);
  // No toolkit translation is installed here: the table's texts.
  EXPECT_EQ(p.yes, lookup_text("dialog.yes", language_index("ko")));
  EXPECT_EQ(p.no, lookup_text("dialog.no", language_index("ko")));

  // Yes: the download page opens and the viewer is told to end.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(opened_urls(), std::vector<std::string>{std::string(UPDATE_URL)});
  EXPECT_EQ(exits.load(), 1);

  // The strip leads to the notice.
  ASSERT_TRUE(spin_until([] { return vlib::testing::update_bar_in_slot() != nullptr; }));
  QWidget* bar = vlib::testing::update_bar_in_slot();
  ASSERT_TRUE(spin_until([&] { return bar->isVisible(); }));
  // Releasing the left button inside the strip opens the notice. sendEvent delivers the event
  // before it returns, so the address is already recorded when the next line looks.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(bar, &release);
  EXPECT_EQ(opened_urls(), (std::vector<std::string>{std::string(UPDATE_URL), std::string(NOTICE_URL)}));
}

// Only the info object changes between cases. A hold without text gets no checkbox, a note without
// a url gets no link, and a text without a style shows up as neither.
TEST_F(UpdateCheck, TheReplyDecidesCheckboxLinkAndStayingOnTop) {
  struct Case {
    const char* info;
    std::optional<std::string> checkbox, link;
    bool topmost;
  };
  const Case cases[] = {
      {R"({"style":"hold","text":"Not again"})", "Not again", std::nullopt, false},
      {R"({"style":"HOLD"})", std::nullopt, std::nullopt, false},
      {R"({"style":"note","text":"What's new","url":"https://quillmere.invalid/n"})", std::nullopt,
       vlib::link_control_text("What's new"), false},
      {R"({"style":"note","text":"What's new"})", std::nullopt, std::nullopt, false},
      {R"({"text":"Not again","flag":"stayontop"})", std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    // The info value goes in without quotes because it is a JSON object itself, not a string.
    const std::string reply = fmt::format(R"({{"status":"ok","update":"{}","info":{}}})", UPDATE_URL, c.info);
    LoopbackServer server([&](const ReceivedRequest&) { return serving(reply); });
    // The driver appends to the list, so it is emptied to make the size count this case alone.
    prompts.clear();
    run_check(server.url("/api/init.php"));
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].checkbox, c.checkbox);
    EXPECT_EQ(prompts[0].link, c.link);
    EXPECT_EQ(prompts[0].topmost, c.topmost);
  }
  // No reply here carried notify and the default driver says No, so neither a strip nor an Exit
  // may follow.
  EXPECT_EQ(vlib::testing::update_bar_in_slot(), nullptr);
  EXPECT_EQ(exits.load(), 0);
}

TEST_F(UpdateCheck, TheAnswerDecidesHoldDownloadAndExit) {
  struct Case {
    bool yes, tick;
    std::size_t requests;
    int exits;
  };
  // The tick and the button act independently: a tick adds a second request, and Yes adds an
  // opened page and an Exit. Ticking and then pressing No therefore gives {false, true, 2, 0}.
  const Case cases[] = {{false, true, 2, 0}, {true, false, 1, 1}, {true, true, 2, 1}, {false, false, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("yes={} tick={}", c.yes, c.tick));
    LoopbackServer server([](const ReceivedRequest&) {
      return serving(fmt::format(R"({{"update":"{}","info":{{"style":"hold","text":"Later"}}}})", UPDATE_URL));
    });
    // All cases share one fixture, so the counter and the list are reset to hold this case's
    // results only.
    exits = 0;
    {
      std::lock_guard lock(mutex);
      opened.clear();
    }
    answer(c.yes, c.tick);
    run_check(server.url("/api/init.php"));
    ASSERT_TRUE(server.wait_for_requests(c.requests, std::chrono::seconds(60)));
    const auto got = server.requests();
    ASSERT_EQ(got.size(), c.requests);
    EXPECT_FALSE(got[0].has_header("User-Command"));
    if (c.requests == 2) {
      EXPECT_EQ(got[1].header("User-Command"), "hold");
      // The config leaves union_id unset, so equal headers show that the value is kept between the
      // two requests and not made anew.
      EXPECT_EQ(got[1].header("User-Union"), got[0].header("User-Union"));
      EXPECT_EQ(got[1].header("User-Version"), got[0].header("User-Version"));
    }
    EXPECT_EQ(exits.load(), c.exits);
    EXPECT_EQ(opened_urls().size(), c.yes ? 1u : 0u);
  }
}

TEST_F(UpdateCheck, FailuresAreOnlyLogged) {
  struct Case {
    const char* what;
    std::string reply;  // empty: nothing listens
    log::Level level;
    std::string message;
  };
  // The last reply offers an update beside its failed status; the empty prompt list checked after
  // the loop shows that the offer is not acted on.
  const Case cases[] = {
      {"nothing listens", "", log::Level::info, "업데이트 확인: [network] "},
      {"a server error", LoopbackServer::reply(500, "oops"), log::Level::info, "업데이트 확인: [http] "},
      {"not JSON", serving("<html>"), log::Level::info, "업데이트 확인: [parse] "},
      {"status not ok", serving(fmt::format(R"({{"status":"fail","error":"maintenance","update":"{}"}})", UPDATE_URL)),
       log::Level::warn, "업데이트 서버 응답: \"maintenance\""},
  };
  // With a window present, the missing strip cannot be due to a missing owner.
  show_owner();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    capture.clear();
    if (c.reply.empty()) {
      run_check(fmt::format("http://127.0.0.1:{}/api/init.php", vlib::testing::closed_loopback_port()));
    } else {
      LoopbackServer server([&](const ReceivedRequest&) { return c.reply; });
      run_check(server.url("/api/init.php"));
      EXPECT_EQ(server.requests().size(), 1u);
    }
    EXPECT_TRUE(logged(c.level, c.message));
    EXPECT_EQ(update_lines(), 1) << "one line and nothing else";
  }
  EXPECT_TRUE(prompts.empty());
  EXPECT_EQ(vlib::testing::update_bar_in_slot(), nullptr);
  EXPECT_EQ(exits.load(), 0);
}

TEST_F(UpdateCheck, AnAddressThatIsNotAWebPageIsRefusedButTheViewerStillEnds) {
  // Yes is given every time, so each refusal happens after the prompt: one warning is logged,
  // nothing is opened, and Exit is still sent.
  answer(true, false);
  // As the reply's JSON writes it, and as the log line shows it: not web
  // pages, then control characters and spaces inside a web address, then a
  // newline followed by what would pass for a line of its own.
  const std::pair<const char*, std::string> refused[] = {
      {"file:x.sh", R"~("file:x.sh")~"},
      {"javascript:alert(1)", R"~("javascript:alert(1)")~"},
      {"/usr/bin/xterm", R"~("/usr/bin/xterm")~"},
      {R"(https://quillmere.invalid/get\u0007x)", R"~("https://quillmere.invalid/get\x07x")~"},
      {R"(https://quillmere.invalid/a b)", R"~("https://quillmere.invalid/a b")~"},
      {R"(https://quillmere.invalid/\nrm -rf)", R"~("https://quillmere.invalid/\nrm -rf")~"},
      {R"(https://quillmere.invalid/\u00a0x)", "\"https://quillmere.invalid/\u00a0x\""},
      {R"(https://quillmere.invalid/\u202ex)", R"~("https://quillmere.invalid/\u{202e}x")~"},
      {R"(https://quillmere.invalid/\r\n[2026-12-17 03:00:00.000] [Quillmere::update] [info] \"ok\")",
       R"~("https://quillmere.invalid/\r\n[2026-12-17 03:00:00.000] [Quillmere::update] [info] \"ok\"")~"},
  };
  for (const auto& [json, shown] : refused) {
    SCOPED_TRACE(json);
    LoopbackServer server([&](const ReceivedRequest&) {
      return serving(fmt::format(R"({{"status":"ok","update":"{}"}})", json));
    });
    exits = 0;
    capture.clear();
    run_check(server.url("/api/init.php"));
    EXPECT_TRUE(logged(log::Level::warn, "주소를 열지 못했습니다: " + shown));
    EXPECT_EQ(update_lines(), 1);
    // The logged text must hold no raw line break or bell, so that one record stays one line
    // whatever the reply contained.
    for (const log::Record& r : capture.records())
      EXPECT_EQ(r.text.find_first_of("\r\n\a"), std::string::npos) << r.text;
    EXPECT_EQ(exits.load(), 1);
  }
  // The list is not emptied between cases, so it ends with one prompt for each address.
  EXPECT_EQ(prompts.size(), std::size(refused));
  EXPECT_TRUE(opened_urls().empty());
}

TEST(PlainWebAddress, NothingAroundItAndNothingHiddenInside) {
  // Letters outside ASCII pass, while spaces, control characters and broken UTF-8 do not. The
  // bytes c2 85 encode U+0085, e3 80 80 encode the wide space U+3000, and ff cannot occur in
  // UTF-8. The literal with \x7f is split because the b after it would be read as another hex
  // digit.
  const std::pair<std::string, bool> cases[] = {
      {"https://quillmere.invalid/get?v=2&x=%20", true},
      {"http://127.0.0.1:8080/x#y", true},
      {"https://例え.invalid/ダウンロード", true},
      {"ftp://quillmere.invalid/", false},
      {" https://quillmere.invalid/", false},
      {"https://quillmere.invalid/\t", false},
      {"https://quillmere.invalid/a\x7f" "b", false},
      {"https://quillmere.invalid/\xc2\x85", false},
      {"https://quillmere.invalid/\xe3\x80\x80", false},
      {"https://quillmere.invalid/\xff", false},
  };
  for (const auto& [address, plain] : cases) EXPECT_EQ(is_plain_web_address(address), plain) << address;
}

// The desktop that cannot start a browser is heard, and the viewer still ends.
TEST_F(UpdateCheck, ABrowserThatDoesNotStartIsLogged) {
  answer(true, false);
  // Replaces the recording opener with one that fails. Its plain text is expected in the log under
  // the kind "[shell]".
  vlib::set_url_opener([](const std::string& url) -> std::expected<void, std::string> {
    return std::unexpected("no browser for " + url);
  });
  LoopbackServer server([&](const ReceivedRequest&) {
    return serving(fmt::format(R"({{"status":"ok","update":"{}"}})", UPDATE_URL));
  });
  run_check(server.url("/api/init.php"));
  EXPECT_TRUE(logged(log::Level::warn, fmt::format("주소를 열지 못했습니다: [shell] no browser for {}", UPDATE_URL)));
  EXPECT_EQ(exits.load(), 1);
  EXPECT_EQ(update_init_config("https://x.invalid/").total_timeout, std::chrono::seconds(30));
}

TEST(ReservedUrl, OnlyNamesUnderInvalid) {
  // Letter case, a trailing dot, a user part, a port and outer spaces make no difference.
  // "notinvalid" has no dot before the last seven letters, and in "example.org/x.invalid" the
  // match lies in the path, not the host.
  const std::pair<const char*, bool> cases[] = {
      {"https://update.quillmere.invalid/api/init.php", true},
      {"https://X.INVALID./api/init.php", true},
      {"http://user@invalid:8080/api/init.php", true},
      {" https://a.invalid?q=1", true},
      {"https://invalid.example/api/init.php", false},
      {"https://notinvalid/api/init.php", false},
      {"https://example.org/x.invalid", false},
      {"http://127.0.0.1:8080/api/init.php", false},
      {"https://[::1]/api/init.php", false},
  };
  for (const auto& [url, reserved] : cases) EXPECT_EQ(is_reserved_url(url), reserved) << url;
}

TEST_F(UpdateCheck, AReservedHostIsNeverAskedAndNoIdIsStored) {
  const std::string url = "https://update.quillmere.invalid/api/init.php";
  ASSERT_TRUE(is_reserved_url(url));
  run_check(url);
  EXPECT_TRUE(logged(log::Level::info, "업데이트 확인: [network] "));
  // The install id would be stored in this file, so its absence shows that the check returned
  // before making a request.
  EXPECT_FALSE(std::filesystem::exists(registry::registry_file()));
  EXPECT_TRUE(prompts.empty());
}

TEST_F(UpdateCheck, TheViewerStartsOneWorkerWithTheBuildEndpoint) {
  std::vector<std::function<void()>> jobs;
  int refusals = 0;
  AppInit init{EventLoopProxy([](std::unique_ptr<AppEvent>) {}), Settings{}, {}, false, {}, {}, {}};
  // Keeps each job instead of running it, and fails as many times as refusals says.
  init.spawner = [&](std::function<void()> job) -> std::expected<void, vlib::VLibError> {
    if (refusals > 0) {
      --refusals;
      return std::unexpected(vlib::VLibError("spawn_failed", "no threads left"));
    }
    jobs.push_back(std::move(job));
    return {};
  };
  App app(std::move(init));
  app.spawn_update_check();
  EXPECT_EQ(jobs.size(), 1u);  // not run here: it would ask the build's host

  // A refused spawn must add no job and leave one readable line in the log.
  refusals = 1;
  app.spawn_update_check();
  EXPECT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(logged(log::Level::info, "업데이트 확인: [spawn_failed] no threads left"));

  // Only the two fixed ends are compared, since the host between them is set by the build.
  const std::string endpoint = update_endpoint();
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/api/init.php")) << endpoint;
}

TEST(UpdateTexts, EveryNormalisedCodeHasItsRowAndOthersGetEnglish) {
  std::set<std::string_view> codes;
  for (const UpdateTextRow& row : UPDATE_TEXTS) {
    // update_texts compares the normalised tag with row.code, so a row whose code changes under
    // normalising could not be found.
    EXPECT_EQ(vlib::normalize_language_tag(row.code), row.code);
    // Comparing addresses also catches a duplicate code: the search stops at the first match, so
    // the later row would not get itself back.
    EXPECT_EQ(&update_texts(row.code), &row);
    EXPECT_FALSE(row.bar.empty() || row.heading.empty() || row.recommendation.empty() || row.question.empty());
    codes.insert(row.code);
  }
  EXPECT_EQ(codes.size(), UPDATE_TEXTS.size());
  EXPECT_EQ(update_texts("ko_KR.UTF-8").heading, "업데이트 정보가 있습니다.");
  EXPECT_EQ(update_texts("xx-YY").code, "en");
  EXPECT_EQ(update_texts("").code, "en");
}

}  // namespace
}  // namespace quillmere
