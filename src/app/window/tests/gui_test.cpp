// The viewer's loop on a real display (Xvfb in CI).

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/main_window.hpp"
#include "app/qt_shell.hpp"
#include "app/renderer_host.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

using namespace testing_support;

// User plus system CPU time of this process, in clock ticks.
long cpu_ticks() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

class Gui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
  }
};

// The real renderer with a count of the frames it has drawn.
class CountingRenderer final : public RendererHost {
 public:
  CountingRenderer(std::shared_ptr<RendererHost> inner, std::shared_ptr<std::atomic<int>> frames)
      : r_(std::move(inner)), frames_(std::move(frames)) {}
  void set_image(const DecodedImage& image) override { r_->set_image(image); }
  void set_single_image(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) override {
    r_->set_single_image(pixels, width, height);
  }
  void retain_images(std::span<const std::uint64_t> keys) override { r_->retain_images(keys); }
  bool software() const override { return r_->software(); }
  bool device_lost() const override { return r_->device_lost(); }
  void upload_image(std::uint64_t key, std::span<const std::uint8_t> pixels, std::uint32_t width,
                    std::uint32_t height) override {
    r_->upload_image(key, pixels, width, height);
  }
  bool has_upload(std::uint64_t key) const override { return r_->has_upload(key); }
  std::expected<void, FrameError> draw_frame(std::span<const PageQuad> quads, std::span<const Btn> btns,
                                             const LayerPlacement& icon, const LayerPlacement& caption,
                                             std::span<const TextPlacement> texts) override {
    auto drawn = r_->draw_frame(quads, btns, icon, caption, texts);
    if (drawn) ++*frames_;
    return drawn;
  }
  void resize(std::uint32_t width, std::uint32_t height) override { r_->resize(width, height); }
  void reconfigure() override { r_->reconfigure(); }
  bool is_configured() const override { return r_->is_configured(); }
  std::uint32_t max_tile() const override { return r_->max_tile(); }
  Renderer* gpu() override { return r_->gpu(); }

 private:
  std::shared_ptr<RendererHost> r_;
  std::shared_ptr<std::atomic<int>> frames_;
};

TEST_F(Gui, AnIdleViewerSleeps) {
  TempDir dir;
  override_config_dir_for_tests(dir.path());
  set_current_language(0);
  QtEventLoop loop;
  App app(AppInit{loop.make_proxy(), Settings{}});
  auto frames = std::make_shared<std::atomic<int>>(0);
  app.renderer_maker = [frames](const RendererTarget& target,
                                bool software) -> std::expected<std::shared_ptr<RendererHost>, std::string> {
    auto made = make_gpu_renderer(target, software);
    if (!made) return made;
    return std::make_shared<CountingRenderer>(*made, frames);
  };

  // Start-up work (renderer creation, the first frames) may run late on a
  // busy machine: measure only once the first frame is on the screen, and
  // count what sleeping means, wake-ups of the loop, besides CPU time.
  int wakeups = 0;
  bool measuring = false;
  long start = 0, end = 0;
  // Tied to this test's lifetime: the dispatcher outlives it, and a later
  // test's wake-up must not reach these locals.
  QObject counting;
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &counting, [&] {
    if (measuring) ++wakeups;
  });
  QTimer ready;
  ready.setInterval(20);
  QObject::connect(&ready, &QTimer::timeout, [&] {
    if (!app.renderer || frames->load() == 0) return;
    ready.stop();
    // One more turn of the loop lets the frame's own follow-ups settle.
    QTimer::singleShot(100, [&] {
      start = cpu_ticks();
      measuring = true;
      QTimer::singleShot(2000, [&] {
        measuring = false;
        end = cpu_ticks();
        loop.exit();
      });
    });
  });
  ready.start();
  EXPECT_EQ(loop.run(app), 0);
  ASSERT_TRUE(app.window);
  ASSERT_GT(frames->load(), 0) << "no frame was drawn";
  // Two seconds of waiting: a timer or idle step that keeps firing wakes the
  // loop every frame (over a hundred times); a sleeping loop wakes for the
  // one timer that ends the measurement and the odd window-system event.
  EXPECT_LE(wakeups, 10) << "loop wake-ups while idle";
  // CPU time counts only work done, so a slowed process does not inflate it.
  const long hz = ::sysconf(_SC_CLK_TCK);
  EXPECT_LE(end - start, hz / 10) << "ticks used while idle";
}

// A redraw asked at once is a posted event: it is drawn by the next turn of
// the loop, not by the toolkit's update timer. A paced update asked before
// it does not stall a paced ask made after it (a fade's next step).
TEST_F(Gui, ARedrawAskedAtOnceIsDrawnByTheNextTurnOfTheLoop) {
  TempDir dir;
  override_config_dir_for_tests(dir.path());
  set_current_language(0);
  QtEventLoop loop;
  App app(AppInit{loop.make_proxy(), Settings{}});
  auto frames = std::make_shared<std::atomic<int>>(0);
  app.renderer_maker = [frames](const RendererTarget& target,
                                bool software) -> std::expected<std::shared_ptr<RendererHost>, std::string> {
    auto made = make_gpu_renderer(target, software);
    if (!made) return made;
    return std::make_shared<CountingRenderer>(*made, frames);
  };
  int goal = -1;
  QTimer ready;
  ready.setInterval(20);
  QObject::connect(&ready, &QTimer::timeout, [&] {
    if (goal >= 0) {
      if (frames->load() >= goal) loop.exit();
      return;
    }
    if (!app.renderer || frames->load() == 0) return;
    auto* window = dynamic_cast<QWindow*>(app.window.get());
    ASSERT_NE(window, nullptr);
    // Timers do not run inside this call: only posted events are handled.
    int before = frames->load();
    app.window->request_redraw_at_once();
    app.window->request_redraw_at_once();  // one frame for both
    QCoreApplication::sendPostedEvents(window, 0);
    EXPECT_EQ(frames->load(), before + 1);
    before = frames->load();
    app.window->request_redraw();
    app.window->request_redraw_at_once();
    QCoreApplication::sendPostedEvents(window, 0);
    EXPECT_EQ(frames->load(), before + 1);
    app.window->request_redraw();
    goal = before + 2;
  });
  ready.start();
  QTimer::singleShot(60000, [&] { loop.exit(); });  // a stalled update fails below, not hangs
  EXPECT_EQ(loop.run(app), 0);
  ASSERT_GE(goal, 0) << "no frame was drawn";
  EXPECT_GE(frames->load(), goal) << "the paced ask after the posted redraw was dropped";
}

TEST_F(Gui, ExitFromAWorkerEndsTheLoopAndSaves) {
  TempDir dir;
  override_config_dir_for_tests(dir.path());
  QtEventLoop loop;
  App app(AppInit{loop.make_proxy(), Settings{}});
  EventLoopProxy worker_side = app.proxy;
  std::thread([worker_side] { (void)worker_side.send(AppEvent::Exit{}); }).detach();
  EXPECT_EQ(loop.run(app), 0);
  // The exit step ran with the window alive: the placement is on disk.
  EXPECT_TRUE(std::filesystem::exists(dir / "Quillmere.toml"));
  // After the loop the proxy hands events back.
  EXPECT_FALSE(worker_side.send(AppEvent::Exit{}));
}

}  // namespace
}  // namespace quillmere
