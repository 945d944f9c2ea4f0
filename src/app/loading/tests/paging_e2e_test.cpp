// Paging through a real archive with real decode threads and a Qt event
// loop: the cache stays within its budget apart from the pages in view.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/config.hpp"
#include "fake_window.hpp"
#include "fixtures.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

constexpr std::uint64_t PAGE_BYTES = 300 * 400 * 4;

QCoreApplication& qt_app() {
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  return *QCoreApplication::instance();
}

class PagingEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!run("command -v convert") || !run("command -v zip"))
      GTEST_SKIP() << "convert or zip missing";
    set_current_language(0);
    override_config_dir_for_tests(dir.path());
    qt_app();
    fs::create_directories(dir / "src");
    ASSERT_TRUE(run("cd " + quoted(dir / "src") +
                    " && convert -size 300x400 xc:red -duplicate 19 +adjoin p%02d.png && zip -q -0 ../book.cbz p*.png"));
  }
  void TearDown() override {
    // Detached threads may outlive the test; they must find the loop closed.
    if (app) app->proxy.close();
  }
  // Events reach the App on the Qt thread, as in the viewer.
  std::unique_ptr<App> make_app(PageLoadLimits limits) {
    AppInit init = test_init();
    init.limits = limits;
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
      if (t.elapsed() > 20000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }
  // Over budget only while every page held is a page in view.
  bool within_budget() const {
    if (app->page_loads.cache().bytes() <= app->page_loads.cache().budget_bytes()) return true;
    const auto visible = app->visible_pages();
    for (std::uint64_t i : app->page_loads.cache().lru())
      if (std::find(visible.begin(), visible.end(), i) == visible.end()) return false;
    return true;
  }
  TempDir dir;
  QObject context;
  FakeLoop loop;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::unique_ptr<App> app;
};

TEST_F(PagingEndToEnd, TheCacheStaysWithinItsBudget) {
  struct Case {
    DualMode mode;
    std::uint64_t budget;
  };
  // Three pages fit; in two-page view not even one spread does.
  for (const Case& c : {Case{DualMode::Single, 3 * PAGE_BYTES}, Case{DualMode::DualLtr, 3 * PAGE_BYTES / 2}}) {
    SCOPED_TRACE(int(c.mode));
    app = make_app(PageLoadLimits().with_cache(c.budget, 64));
    app->dual_mode = c.mode;
    app->open_paths({dir / "book.cbz"});
    app->settle_book_opening();
    ASSERT_TRUE(app->book);
    ASSERT_EQ(app->book->page_count(), 20u);
    const std::uint64_t step = c.mode == DualMode::Single ? 1 : 2;
    for (std::uint64_t i = 0; i < 20; i += step) {
      if (i) app->go_to(i);
      ASSERT_TRUE(pump_until([&] { return app->page_on_screen == i; })) << "page " << i;
      EXPECT_TRUE(within_budget()) << "page " << i;
      ASSERT_TRUE(pump_until([&] { return !app->page_loads.loading_any(); })) << "page " << i;
      EXPECT_TRUE(within_budget()) << "page " << i;
      EXPECT_EQ(app->page_on_screen, i);
      EXPECT_FALSE(app->failed_page);
    }
    // Let the last threads answer before the App goes.
    pump_until([&] { return !app->page_loads.loading_any(); });
    QCoreApplication::processEvents();
  }
}

}  // namespace
}  // namespace quillmere
