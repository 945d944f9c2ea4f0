// The first page on a real window (Xvfb): its rows painted by the toolkit
// before the renderer exists, then handed to the renderer's tiles with no
// frame between that lacks them, or (a failed decode) taken off the screen.

#include <atomic>
#include <future>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include "app/first_image.hpp"
#include "app/imgcache.hpp"
#include "app/main_window.hpp"
#include "app/qt_shell.hpp"
#include "app/renderer_host.hpp"
#include "base/background.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

using namespace testing_support;

// The real renderer, which notes every frame drawn while the page in view
// still lacks a tile (a frame that would show the grey where the page was).
class WatchedRenderer final : public RendererHost {
 public:
  explicit WatchedRenderer(std::shared_ptr<RendererHost> inner) : r_(std::move(inner)) {}
  int frames = 0, frames_short_of_the_view = 0;
  void set_image(const DecodedImage& image) override { r_->set_image(image); }
  void set_page_image(const SharedImage& image, bool same_page) override { r_->set_page_image(image, same_page); }
  void set_growing_image(const std::shared_ptr<GrowingImage>& image) override { r_->set_growing_image(image); }
  bool page_in_view_up(std::span<const PageQuad> quads) override { return r_->page_in_view_up(quads); }
  bool continue_upload() override { return r_->continue_upload(); }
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
    const bool page = std::any_of(quads.begin(), quads.end(), [](const PageQuad& q) { return q.key == 0; });
    if (page && !r_->page_in_view_up(quads)) ++frames_short_of_the_view;
    auto drawn = r_->draw_frame(quads, btns, icon, caption, texts);
    if (drawn) ++frames;
    return drawn;
  }
  void resize(std::uint32_t width, std::uint32_t height) override { r_->resize(width, height); }
  void reconfigure() override { r_->reconfigure(); }
  bool is_configured() const override { return r_->is_configured(); }
  std::uint32_t max_tile() const override { return r_->max_tile(); }
  Renderer* gpu() override { return r_->gpu(); }

 private:
  std::shared_ptr<RendererHost> r_;
};

class FirstPaint : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "first_paint_gui_tests";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
  }
};

// What the screen shows in the window's middle, left of the centre, where
// the software renderer's toast does not reach.
QRgb centre_of(const WindowHost& host) {
  const auto* w = dynamic_cast<const QWindow*>(&host);
  if (!w || !w->screen()) return 0;
  const QImage shot = w->screen()->grabWindow(w->winId(), w->width() / 5, w->height() / 2 + 40, 1, 1).toImage();
  return shot.isNull() ? 0 : shot.pixel(0, 0);
}

bool near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) < 8 && std::abs(qGreen(a) - qGreen(b)) < 8 && std::abs(qBlue(a) - qBlue(b)) < 8;
}

// A 4096x4096 page at original size decodes as the start-up worker would
// give it. Its rows in view, and not the rest, are painted while no renderer
// exists (the renderer's creation is held back until then). Decoded: the
// renderer takes over, and no frame of it lacks a tile in view; the screen
// shows the page throughout and at the end, its decoded copy given up on a
// CPU device (the paint of it stays meanwhile), whether the decode ends
// before the renderer comes or after. Failed: nothing of it stays.
TEST_F(FirstPaint, GrowingRowsBeforeTheRendererThenTilesOrNothing) {
  constexpr std::uint32_t SIDE = 4096;
  const QRgb PAGE = qRgb(30, 90, 200);
  enum class End { DecodedAfterRenderer, DecodedBeforeRenderer, Failed };
  for (const End end : {End::DecodedAfterRenderer, End::DecodedBeforeRenderer, End::Failed}) {
    const bool decoded = end != End::Failed;
    SCOPED_TRACE(end == End::Failed ? "failed" : end == End::DecodedAfterRenderer ? "decoded after" : "decoded before");
    TempDir dir;
    override_config_dir_for_tests(dir.path());
    set_current_language(0);
    QtEventLoop loop;
    Settings settings;
    settings.start_fit = StartFit::Original;
    App app(AppInit{loop.make_proxy(), settings});
    std::promise<void> let_renderer;
    std::shared_future<void> renderer_let = let_renderer.get_future().share();
    std::shared_ptr<WatchedRenderer> watched;
    std::atomic<bool> renderer_asked = false;
    app.renderer_maker = [&, renderer_let](const RendererTarget& target, bool software)
        -> std::expected<std::shared_ptr<RendererHost>, std::string> {
      renderer_asked = true;
      renderer_let.wait();
      auto made = make_gpu_renderer(target, software);
      if (!made) return made;
      watched = std::make_shared<WatchedRenderer>(*made);
      return watched;
    };
    Book b;
    b.entries = {"a.jpg"};
    app.book = b;
    auto [tx, rx] = first_image_channel();
    app.page_loads.begin_first_image(std::move(rx), 0, app.clock.now());
    FirstImageSender sender = std::move(tx);

    std::vector<std::uint8_t> pixels(std::size_t(SIDE) * SIDE * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = std::uint8_t(qRed(PAGE));
      pixels[i + 1] = std::uint8_t(qGreen(PAGE));
      pixels[i + 2] = std::uint8_t(qBlue(PAGE));
      pixels[i + 3] = 255;
    }
    const EventLoopProxy proxy = app.proxy;
    auto growing = std::make_shared<GrowingImage>([proxy] { (void)proxy.send(AppEvent::FirstImageReady{}); });
    bool released = false;
    auto release = [&] {
      if (!released) let_renderer.set_value();
      released = true;
    };
    auto send_decoded = [&] {
      growing->rows_done(SIDE);
      growing->end(true);
      DecodedImage page;
      page.pixels = pixels_of(pixels);
      page.width = page.full_width = page.height = page.full_height = SIDE;
      sender.send({FirstImageMessage::Decoded{"a.jpg", std::move(page), app.page_loads.generation(), 0}});
      (void)proxy.send(AppEvent::FirstImageReady{});
    };

    // Each step is polled until it answers true; the guard only ends a run
    // whose step never comes.
    std::uint32_t in_view = 0;
    bool page_lost = false, painted_early = false, shown_at_end = false;
    std::vector<std::function<bool()>> steps = {
        [&] {  // the window is up: the decode starts
          auto* w = app.window ? dynamic_cast<QWindow*>(app.window.get()) : nullptr;
          if (!w || !w->isExposed()) return false;
          sender.send({FirstImageMessage::Growing{growing, app.page_loads.generation(), 0}});
          growing->start(pixels.data(), SIDE, SIDE);
          return true;
        },
        [&] {  // shown, nothing of it painted yet: the grey
          if (!app.growing_shown || !near(centre_of(*app.window), BACKGROUND_ARGB)) return false;
          in_view = std::min<std::uint32_t>(SIDE, (app.window->inner_size().second + SIDE) / 2 + 1);
          growing->rows_done(in_view);
          return true;
        },
        [&] {  // the rows in view on screen, from the toolkit alone
          if (!near(centre_of(*app.window), PAGE)) return false;
          painted_early = !app.renderer && in_view < SIDE;
          if (!decoded) {
            growing->end(false);
            sender.send({FirstImageMessage::Decoded{"a.jpg", std::unexpected(std::string("bad data")),
                                                    app.page_loads.generation(), 0}});
            (void)proxy.send(AppEvent::FirstImageReady{});
          }
          if (end == End::DecodedBeforeRenderer) send_decoded();
          return true;
        },
        [&] {  // decoded before the renderer: the toolkit paints the decoded page
          if (end == End::DecodedBeforeRenderer && (app.page_on_screen != 0u || !near(centre_of(*app.window), PAGE)))
            return false;
          release();
          return true;
        },
        [&] {
          if (!decoded) return app.failed_page == 0u && !app.growing_page && !near(centre_of(*app.window), PAGE);
          if (!app.renderer) return false;
          page_lost = page_lost || !near(centre_of(*app.window), PAGE);
          if (end == End::DecodedAfterRenderer) send_decoded();
          return true;
        },
        [&] {  // the renderer's frame has the page
          if (!decoded) return true;
          const bool on_screen = near(centre_of(*app.window), PAGE);
          page_lost = page_lost || !on_screen;
          shown_at_end = on_screen;
          return app.renderer_drew_page;
        },
    };
    std::size_t next = 0;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      while (next < steps.size() && steps[next]()) ++next;
      if (next == steps.size()) loop.exit();
    });
    poll.start();
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { loop.exit(); });
    guard.start(120000);
    EXPECT_EQ(loop.run(app), 0);
    release();
    ASSERT_EQ(next, steps.size()) << "stopped at step " << next;
    EXPECT_TRUE(renderer_asked || !decoded);
    EXPECT_TRUE(painted_early) << "the rows in view were not painted before the renderer came";
    if (decoded) {
      ASSERT_TRUE(watched);
      EXPECT_GT(watched->frames, 0);
      EXPECT_EQ(watched->frames_short_of_the_view, 0) << "a frame lacked a tile in view";
      EXPECT_FALSE(page_lost) << "the page left the screen during the hand-over";
      EXPECT_TRUE(shown_at_end);
      ASSERT_TRUE(app.image && *app.image);
      EXPECT_TRUE(pixels_released(**app.image)) << "the decoded copy stayed beside the renderer's";
    }
  }
}

}  // namespace
}  // namespace quillmere
