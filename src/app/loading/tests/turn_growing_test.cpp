// A huge page turned onto shows its rows while it decodes, over the page
// before once the rows in view are done, and its decode takes their place
// keeping the view the user set.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "fake_window.hpp"
#include "fixtures.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace turn_growing_test {

using namespace testing_support;

// What the workers post, taken on the test's thread. While held, each wake
// a decode posts from its own thread waits there until the test lets it go:
// the decode stands still at that point.
class HeldEvents {
 public:
  void post(std::unique_ptr<AppEvent> event) {
    std::unique_lock lock(mutex_);
    const bool wake = std::holds_alternative<AppEvent::FirstImageReady>(event->value);
    queue_.push_back(std::move(event));
    if (std::holds_alternative<AppEvent::PageDecoded>(queue_.back()->value)) decoded_ = true;
    const int mine = wake ? ++wakes_ : 0;
    changed_.notify_all();
    if (!wake || std::this_thread::get_id() == test_thread_) return;
    changed_.wait(lock, [&] { return !held_ || let_go_ >= mine; });
  }
  // Until the decode has posted `n` wakes in all (true), or its answer
  // since the last take (false).
  bool wait_wakes(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return wakes_ >= n || decoded_; });
    return wakes_ >= n;
  }
  void let_go(int n) {
    std::lock_guard lock(mutex_);
    let_go_ = n;
    changed_.notify_all();
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  std::deque<std::unique_ptr<AppEvent>> take() {
    std::lock_guard lock(mutex_);
    decoded_ = false;
    return std::exchange(queue_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<AppEvent>> queue_;
  int wakes_ = 0, let_go_ = 0;
  bool held_ = true;
  bool decoded_ = false;
  const std::thread::id test_thread_ = std::this_thread::get_id();
};

struct TurnBook {
  TempDir dir;
  HeldEvents events;
  std::vector<std::function<void()>> jobs;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::unique_ptr<App> app;
  FakeLoop loop;

  explicit TurnBook(const std::vector<std::string>& entries) {
    set_current_language(0);
    AppInit init{EventLoopProxy([this](std::unique_ptr<AppEvent> e) { events.post(std::move(e)); }), Settings{}};
    init.spawner = [this](std::function<void()> job) -> std::expected<void, vlib::VLibError> {
      jobs.push_back(std::move(job));  // held: the test runs each
      return {};
    };
    app = std::make_unique<App>(std::move(init));
    app->window = window;
    app->settings.start_fit = StartFit::Original;
    Book b;
    b.kind = BookKind::Folder;
    b.location = dir.path();
    b.entries = entries;
    app->book = b;
  }
  ~TurnBook() { app->proxy.close(); }

  void deliver() {
    for (auto& e : events.take()) app->on_app_event(loop, std::move(*e), app->clock.now());
  }
  // The first page, decoded on this thread and shown.
  void show_first() {
    app->current = 0;
    app->show_current(true);
    ASSERT_EQ(jobs.size(), 1u);
    auto job = std::move(jobs.front());
    jobs.clear();
    job();
    deliver();
    ASSERT_EQ(app->page_on_screen, 0u);
  }
};

// The rows in view of a copy the toolkit paints.
std::vector<std::uint8_t> rows_in_view(std::span<const std::uint8_t> pixels, std::uint32_t image_width,
                                       std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::size_t at = (std::size_t(row - y) * image_width + std::size_t(-x)) * 4;
    out.insert(out.end(), pixels.begin() + std::ptrdiff_t(at), pixels.begin() + std::ptrdiff_t(at + std::size_t(w) * 4));
  }
  return out;
}

// Turned onto from a small page, a huge page of each format that grows
// keeps the page before on screen until the rows in view are done, then
// shows them while its decode still runs (held at that point); those pixels
// are the finished decode's, and the decode replaces the rows in place with
// the scroll the user made meanwhile kept.
TEST(TurnGrowing, ATurnShowsTheRowsInViewBeforeTheDecodeEnds) {
  struct Case {
    const char* ext;
    const char* make;  // convert's arguments before the output
  };
  const Case cases[] = {
      {"jpg", "-size 4096x4096 gradient:red-blue -quality 90"},
      {"png", "-size 4096x4096 gradient:green-yellow -define png:compression-level=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    const std::string huge = std::string("b.") + c.ext;
    TurnBook t({"a.png", huge});
    ASSERT_TRUE(run("convert -size 64x48 xc:gray " + quoted(t.dir.path() / "a.png")));
    ASSERT_TRUE(run(std::string("convert ") + c.make + " " + quoted(t.dir.path() / huge)));
    t.show_first();
    App& app = *t.app;

    app.go_to(1);
    ASSERT_EQ(t.jobs.size(), 1u) << "only the page turned onto is asked for";
    std::jthread decode(std::move(t.jobs.front()));
    t.jobs.clear();
    // However the test ends, the decode runs to its end before the app goes.
    struct Release {
      HeldEvents& events;
      std::jthread& thread;
      ~Release() {
        events.release();
        if (thread.joinable()) thread.join();
      }
    } release{t.events, decode};
    ASSERT_TRUE(t.events.wait_wakes(1)) << "the decode published no rows";  // started: no row yet
    t.deliver();
    EXPECT_EQ(app.page_on_screen, 0u) << "the page before stays until the rows in view are done";
    EXPECT_FALSE(app.growing_shown);

    t.events.let_go(1);
    ASSERT_TRUE(t.events.wait_wakes(2));  // the rows in view are done; the decode waits in this wake
    t.deliver();
    ASSERT_TRUE(app.growing_shown);
    EXPECT_FALSE(app.page_on_screen);
    EXPECT_EQ(app.image_size, (std::pair<float, float>(4096, 4096)));
    std::vector<std::uint8_t> shown;
    const auto [W, H] = t.window->size;
    t.window->on_page_paint = [&](const FallbackCopy& copy) {
      shown = rows_in_view(copy.pixels, copy.image_width, copy.x, copy.y, W, H);
    };
    app.redraw();
    t.window->on_page_paint = nullptr;
    ASSERT_FALSE(shown.empty()) << "the rows in view were not painted";
    ASSERT_TRUE(app.growing_page);
    EXPECT_FALSE(app.growing_page->ended()) << "painted only after the decode";
    EXPECT_LT(app.growing_page->rows(), 4096u);

    app.scroll_by(0, -300);
    const ViewGeometry::Kept set = app.view.keep();
    ASSERT_NE(set.pan, (std::pair<float, float>(0, 0)));
    t.events.release();
    decode.join();
    t.deliver();
    ASSERT_EQ(app.page_on_screen, 1u);
    EXPECT_FALSE(app.growing_page);
    EXPECT_FALSE(app.growing_shown);
    EXPECT_EQ(app.view.fit_mode(), set.fit_mode);
    EXPECT_NEAR(app.view.pan().first, set.pan.first, 0.5f);
    EXPECT_NEAR(app.view.pan().second, set.pan.second, 0.5f);

    // The decode on screen and a decode of its own have those very pixels.
    const std::int32_t x = std::int32_t(W / 2) - 2048, y = 0;
    ASSERT_TRUE(app.image && *app.image);
    EXPECT_TRUE(rows_in_view((*app.image)->pixels, 4096, x, y, W, H) == shown);
    auto reference = load_page(FileSource{t.dir.path() / huge}, huge, false, DecodeTarget::full());
    ASSERT_TRUE(reference);
    ASSERT_EQ(reference->width, 4096u);
    EXPECT_TRUE(rows_in_view(reference->pixels, 4096, x, y, W, H) == shown);
  }
}

// Records what the app asks of the growing upload; frames wait until the
// page in view is up.
class RowsRenderer final : public QuietRenderer {
 public:
  std::vector<bool> growing;  // each set_growing_image: given rows (or none)
  int pages = 0, frames = 0;
  bool in_view_up = false;
  void set_page_image(const SharedImage&, bool) override { ++pages; }
  void set_growing_image(const std::shared_ptr<GrowingImage>& image) override { growing.push_back(image != nullptr); }
  bool page_in_view_up(std::span<const PageQuad>) override { return in_view_up; }
  std::expected<void, FrameError> draw_frame(std::span<const PageQuad>, std::span<const Btn>, const LayerPlacement&,
                                             const LayerPlacement&, std::span<const TextPlacement>) override {
    ++frames;
    return {};
  }
};

// With the renderer up, the rows of a page turned onto are painted by the
// toolkit and the renderer's frames wait until it has their view; whatever
// ends them (the decode, a failure, a turn back before or after they show)
// leaves the right page on screen and no rows of another. The test plays
// the decoder on the rows the held decode would fill.
TEST(TurnGrowing, WhatEndsTheRowsOfATurn) {
  enum class End { Decoded, Failed, TurnedBackBefore, TurnedBackAfter, TurnedOn, Small };
  struct Case {
    const char* what;
    End end;
  };
  const Case cases[] = {
      {"decoded", End::Decoded},
      {"failed", End::Failed},
      {"turned back before they show", End::TurnedBackBefore},
      {"turned back while they show", End::TurnedBackAfter},
      {"turned on while they show", End::TurnedOn},
      {"too small to grow", End::Small},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TurnBook t({"a.png", "b.jpg", "c.jpg"});
    ASSERT_TRUE(run("convert -size 64x48 xc:gray " + quoted(t.dir.path() / "a.png")));
    t.show_first();
    App& app = *t.app;
    auto gpu = std::make_shared<RowsRenderer>();
    app.renderer = gpu;
    app.renderer_drew_page = true;
    gpu->in_view_up = true;
    app.redraw();  // the first page drawn: its neighbours are asked for
    for (auto& job : t.jobs) job();
    t.jobs.clear();
    t.deliver();
    ASSERT_FALSE(app.page_loads.loading(1)) << "b.jpg was read ahead: no turn onto it decodes";
    gpu->in_view_up = false;

    app.go_to(1);
    ASSERT_TRUE(app.growing_next);
    const std::shared_ptr<GrowingImage> rows = app.growing_next->image;
    const std::uint32_t side = c.end == End::Small ? 2048 : 4096;
    std::vector<std::uint8_t> pixels(std::size_t(side) * side * 4, 77);
    rows->start(pixels.data(), side, side);
    t.deliver();
    if (c.end == End::TurnedBackBefore) app.go_to(0);
    rows->rows_done(801);
    app.step_growing_page();  // the decode's wake
    const bool shown = c.end != End::TurnedBackBefore && c.end != End::Small;
    EXPECT_EQ(app.growing_shown, shown);
    EXPECT_EQ(gpu->growing, std::vector<bool>(shown ? 1 : 0, true));
    if (!shown) {
      EXPECT_EQ(app.page_on_screen, 0u) << "the page before stays";
      EXPECT_FALSE(app.growing_next);
      EXPECT_FALSE(app.growing_page);
      continue;
    }
    const int frames = gpu->frames;
    app.redraw();
    EXPECT_TRUE(t.window->painted_page) << "the toolkit paints the rows";
    EXPECT_EQ(gpu->frames, frames) << "the renderer's frames wait for the rows' view";

    if (c.end == End::TurnedOn) {
      // The next page's rows take the place of these once their own view is done.
      app.go_to(2);
      ASSERT_TRUE(app.growing_next);
      const std::shared_ptr<GrowingImage> later = app.growing_next->image;
      std::vector<std::uint8_t> more(pixels.size(), 99);
      later->start(more.data(), side, side);
      t.deliver();
      EXPECT_EQ(app.growing_index, 1u) << "the screen is not emptied for rows still to come";
      EXPECT_TRUE(app.growing_shown);
      later->rows_done(801);
      app.step_growing_page();
      EXPECT_EQ(app.growing_index, 2u);
      EXPECT_TRUE(app.growing_shown);
      EXPECT_EQ(gpu->growing, (std::vector<bool>{true, false, true}));
      later->end(false);
      rows->end(false);
      continue;
    }
    if (c.end == End::TurnedBackAfter) {
      app.go_to(0);
      EXPECT_EQ(app.page_on_screen, 0u);
      EXPECT_FALSE(app.growing_shown);
      EXPECT_EQ(gpu->growing, (std::vector<bool>{true, false}));
      // The decode left behind stops; its answer changes nothing.
      rows->end(false);
      app.on_app_event(t.loop, AppEvent::PageDecoded{"b.jpg", DecodeResult(std::unexpected(std::string())),
                                                     app.page_loads.generation(), 1, true},
                       app.clock.now());
      EXPECT_EQ(app.page_on_screen, 0u);
      EXPECT_FALSE(app.failed_page);
      continue;
    }
    const bool decoded = c.end == End::Decoded;
    rows->rows_done(decoded ? side : 900);
    rows->end(decoded);
    DecodeResult result = std::unexpected(std::string("bad"));
    if (decoded) {
      DecodedImage page;
      page.pixels = pixels_of(pixels);
      page.width = page.full_width = side;
      page.height = page.full_height = side;
      result = std::move(page);
    }
    app.on_app_event(t.loop, AppEvent::PageDecoded{"b.jpg", std::move(result), app.page_loads.generation(), 1, false},
                     app.clock.now());
    EXPECT_FALSE(app.growing_page);
    EXPECT_FALSE(app.growing_shown);
    if (!decoded) {
      EXPECT_EQ(gpu->growing, (std::vector<bool>{true, false}));
      EXPECT_FALSE(app.image_size);
      EXPECT_FALSE(app.page_on_screen);
      EXPECT_EQ(app.failed_page, 1u);
      continue;
    }
    EXPECT_EQ(app.page_on_screen, 1u);
    app.redraw();
    EXPECT_EQ(gpu->frames, frames) << "held until the renderer has the view";
    gpu->in_view_up = true;
    app.redraw();
    EXPECT_GT(gpu->frames, frames);
    EXPECT_FALSE(app.fallback_page_shown);
  }
}

}  // namespace turn_growing_test
}  // namespace quillmere
