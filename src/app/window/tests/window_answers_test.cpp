// A PDF page whose drawing never ends, with real decode threads, real
// render helpers and a Qt event loop: the window keeps answering while the
// user switches book, opens one from the dialog and the book is reread, and
// every page or book that cannot be shown says why in the reader's language.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/config.hpp"
#include "app/load_page.hpp"
#include "app/startup.hpp"
#include "base/os_error.hpp"
#include "decoder-magick/magick.hpp"
#include "decoder-pdf/pdf.hpp"
#include "fake_window.hpp"
#include "fixtures.hpp"
#include "pdf_fixture.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {
namespace window_answers {

namespace fs = std::filesystem;
using namespace testing_support;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The longest an event may wait for the UI thread. A window that waited on
// the endless render would wait until its time-out (15 s); the UI thread's
// own work, under the sanitizers on a loaded machine, can take 100 ms and
// more: this bound tells the two apart whatever the machine's speed.
constexpr auto ANSWER_LIMIT = 5s;
// Only a window that waits for the endless page would reach this.
constexpr qint64 PUMP_LIMIT_MS = 60000;

QCoreApplication& qt_app() {
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  return *QCoreApplication::instance();
}

// Posts a queued event to the UI thread from a thread of its own, again and
// again, and keeps the longest any waited before the UI thread ran it.
class EventRoad {
 public:
  explicit EventRoad(QObject* target) : target_(target) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        const auto posted = real_now();
        QMetaObject::invokeMethod(
            target_,
            [this, posted] {
              const auto waited = real_now() - posted;
              auto worst = worst_.load();
              while (waited > worst && !worst_.compare_exchange_weak(worst, waited)) {
              }
              answered_.fetch_add(1);
            },
            Qt::QueuedConnection);
        std::this_thread::sleep_for(5ms);  // the probes' pace
      }
    });
  }
  ~EventRoad() {
    stop_ = true;
    thread_.join();
    // Probes still queued find their road gone.
    QCoreApplication::removePostedEvents(target_);
  }
  SteadyClock::duration worst() const { return worst_.load(); }
  int answered() const { return answered_.load(); }

 private:
  QObject* target_;
  std::atomic<bool> stop_{false};
  std::atomic<SteadyClock::duration> worst_{SteadyClock::duration::zero()};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

class WindowAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_language(0);
    override_config_dir_for_tests(dir.path());
    qt_app();
  }
  void TearDown() override {
    set_magick_decoder({});
    set_current_language(0);
    if (app) app->proxy.close();
  }
  std::unique_ptr<App> make_app() {
    AppInit init = test_init();
    QObject* ctx = &context;
    init.proxy = EventLoopProxy([ctx, this](std::unique_ptr<AppEvent> e) {
      std::shared_ptr<AppEvent> shared(std::move(e));
      QMetaObject::invokeMethod(
          ctx, [this, shared] { app->on_app_event(loop, std::move(*shared), app->clock.now()); }, Qt::QueuedConnection);
    });
    auto a = std::make_unique<App>(std::move(init));
    a->window = window;
    return a;
  }
  bool pump_until(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > PUMP_LIMIT_MS) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }
  bool on(const fs::path& location) const { return app->book && app->book->location == location; }
  // The endless page is being drawn: its decode runs in a render helper.
  bool drawing_endless() const {
    return on(shelf / "a-endless.pdf") && app->page_loads.loading(0) && pdf_render_helpers_running() > 0;
  }
  void make_shelf() {
    fs::create_directories(shelf);
    test::write_file(shelf / "a-endless.pdf", test::make_endless_pdf());
    test::write_file(shelf / "b-other.pdf", test::make_pdf({{}, {}, {}}));
  }

  TempDir dir;
  fs::path shelf = dir / "shelf";
  QObject context;
  FakeLoop loop;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::unique_ptr<App> app;
};

TEST_F(WindowAnswers, AnEndlessPageNeverHoldsTheWindow) {
  make_shelf();
  app = make_app();
  app->open_paths({shelf / "a-endless.pdf"});
  ASSERT_TRUE(pump_until([&] { return drawing_endless(); }));

  EventRoad road(&context);
  // Another document is counted at once on the UI thread itself.
  EXPECT_EQ(pdf_page_count(shelf / "b-other.pdf").value_or(0), 3u);
  // The next book, as Ctrl+PageDown asks for it.
  app->step_book(true, app->clock.now());
  ASSERT_TRUE(pump_until([&] { return on(shelf / "b-other.pdf") && app->page_on_screen == 0u; }));
  // The dialog's answer brings the endless book back, and its page is drawn again.
  app->on_app_event(loop, AppEvent::OpenPaths{{shelf / "a-endless.pdf"}}, app->clock.now());
  ASSERT_TRUE(pump_until([&] { return drawing_endless(); }));
  // Rewritten on disk meanwhile: the next step reads it again.
  test::write_file(shelf / "a-endless.pdf", test::make_endless_pdf(200001));
  app->page_forward(app->clock.now());
  ASSERT_TRUE(pump_until([&] { return !app->rereading_book && drawing_endless(); }));
  ASSERT_TRUE(app->chrome.toast());
  EXPECT_NE(app->chrome.toast()->text.find("a-endless.pdf"), std::string::npos);
  // A few more turns of the loop, with the page still drawing.
  const int seen = road.answered();
  ASSERT_TRUE(pump_until([&] { return road.answered() >= seen + 5; }));
  EXPECT_TRUE(app->page_loads.loading(0));
  EXPECT_LT(road.worst(), ANSWER_LIMIT) << std::chrono::duration_cast<std::chrono::milliseconds>(road.worst()).count()
                                        << " ms";
  // Leaving the book gives the page up: its helper goes at once.
  app->on_app_event(loop, AppEvent::OpenPaths{{shelf / "b-other.pdf"}}, app->clock.now());
  ASSERT_TRUE(pump_until([&] { return on(shelf / "b-other.pdf") && app->page_on_screen == 0u; }));
}

// A PNG whose header claims `w` x `h` pixels.
void write_png_header(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  ASSERT_TRUE(run("python3 -c \"import struct,zlib,sys\n"
                  "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
                  "ihdr=struct.pack('>IIBBBBB'," + std::to_string(w) + "," + std::to_string(h) + ",8,2,0,0,0)\n"
                  "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',ihdr)+chunk(b'IDAT',zlib.compress(b'\\0'*64))+chunk(b'IEND',b''))\" " +
                  quoted(path)));
}

// What the window's card says about a book that cannot be opened, or the
// current page that cannot be shown: its last line is the reason.
std::string card_reason(App& app) {
  const std::optional<OverlayItem> card = app.error_overlay();
  if (!card || card->lines.size() < 3) return "(no reason on the card)";
  return card->lines.back().text;
}

TEST_F(WindowAnswers, EveryFailureSaysWhyInTheReadersLanguage) {
  if (!run("command -v qpdf")) GTEST_SKIP() << "qpdf missing";
  const fs::path made = dir / "made";
  fs::create_directories(made);
  test::write_file(made / "plain.pdf", test::make_pdf({{}}));
  ASSERT_TRUE(run("qpdf --encrypt user owner 256 -- " + quoted(made / "plain.pdf") + " " + quoted(made / "locked.pdf")));
  test::write_file(made / "empty.pdf", test::make_pdf({}));
  test::write_file(made / "broken.pdf", "%PDF-1.4\nthis is no document\n");
  test::write_file(made / "endless.pdf", test::make_endless_pdf());
  fs::create_directories(made / "huge");
  write_png_header(made / "huge" / "huge.png", 20000, 15000);
  fs::create_directories(made / "heic");
  // A HEIF file's signature: only its library, not its content, is missing.
  test::write_file(made / "heic" / "photo.heic", std::string("\0\0\0\x18" "ftypheic" "\0\0\0\0" "mif1heic", 24));

  // English, then German: each text is the table's in the language current.
  for (std::size_t lang : {std::size_t(0), std::size_t(1)}) {
    set_current_language(lang);
    SCOPED_TRACE(LANGUAGE_CODES[lang]);
    struct Case {
      const char* kind;
      fs::path path;
      bool page;  // the book opens and its first page fails
      std::string text;
    };
    const std::string missing_library = "libMagickWand-6.Q16.so.6: dlopen failed (cannot open shared object file)";
    const Case cases[] = {
        {"password", made / "locked.pdf", false, std::string(tr("error.pdfPassword"))},
        {"zero pages", made / "empty.pdf", false, fmt::format("{}: page 0 of 0", tr("error.pdfDecode"))},
        {"broken", made / "broken.pdf", false, std::string(tr("error.pdfDecode"))},
        {"unreadable file", made / "gone.pdf", false, fmt::format("{}: {}", tr("error.io"), os_error_text(ENOENT))},
        {"too large", made / "huge", true, fmt::format("{}: 20000\u00D715000", tr("error.tooLarge"))},
        {"missing library", made / "heic", true, fmt::format("{}: {}", tr("error.magickLoad"), missing_library)},
        {"time-out", made / "endless.pdf", true, std::string(tr("error.timeout"))},
    };
    // ImageMagick as it answers when its library cannot be loaded.
    set_magick_decoder([&](std::span<const std::uint8_t>, std::string_view) -> DecodeResult {
      return std::unexpected(MagickError::load(missing_library).message());
    });
    for (const Case& c : cases) {
      SCOPED_TRACE(c.kind);
      app = make_app();
      app->open_paths({c.path});
      ASSERT_TRUE(pump_until([&] { return !app->book_opening.pending(); }));
      if (!c.page) {
        EXPECT_FALSE(app->book);
        EXPECT_EQ(card_reason(*app), c.text);
        // Named on the command line, read before the window shows.
        app->proxy.close();
        app = make_app();
        app->window.reset();
        // No renderer here: the window's workers are never run.
        app->spawner = [](std::function<void()>) -> std::expected<void, vlib::VLibError> { return {}; };
        window->gives_target = true;
        app->deferred_paths = {c.path};
        open_first_book(*app);
        app->on_resumed(loop, [this](App&) -> std::shared_ptr<WindowHost> { return window; });
        app->renderer_creation_done.reset();
        window->gives_target = false;
        EXPECT_FALSE(app->book);
        EXPECT_EQ(card_reason(*app), c.text) << "from the command line";
        continue;
      }
      ASSERT_TRUE(app->book);
      if (std::string(c.kind) == "time-out") {
        ASSERT_TRUE(pump_until([&] { return app->page_loads.loading(0) && pdf_render_helpers_running() > 0; }));
        app->on_idle(loop, app->clock.now() + DECODE_TIMEOUT + 1s);
      } else {
        ASSERT_TRUE(pump_until([&] { return app->failed_page == 0u; }));
      }
      EXPECT_EQ(card_reason(*app), c.text);
      EXPECT_EQ(app->error_overlay()->lines.front().text, tr("fail.cantOpenImage"));
      app->proxy.close();
    }
    set_magick_decoder({});
  }
  // The two languages say it differently.
  EXPECT_NE(lookup_text("error.pdfPassword", 0), lookup_text("error.pdfPassword", 1));
  EXPECT_NE(lookup_text("error.timeout", 0), lookup_text("error.timeout", 1));
}

}  // namespace window_answers
}  // namespace
}  // namespace quillmere
