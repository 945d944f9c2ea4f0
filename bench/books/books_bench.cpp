// Books and loading on real files:
// - the image cache while paging through many A4 scans (peak cache bytes and ru_maxrss);
// - the page-size probe over a folder of 10 000 images and a CBZ of 500 members (pages/s);
// - composing one spread of two A4 pages on the worker;
// - a 24 MP JPEG at start-up: the EXIF preview against the full page.
// QUILLMERE_BENCH_PAGES changes the 500 scans paged through.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "app/compose.hpp"
#include "app/config.hpp"
#include "app/first_image.hpp"
#include "app/size_probe.hpp"
#include "base/log.hpp"

namespace fs = std::filesystem;
using namespace quillmere;

namespace {

// Made on the first call and the same for the rest of the run. The process id keeps runs apart, so
// each makes its own files and main removes them.
const fs::path& work_dir() {
  static const fs::path d = [] {
    fs::path p = fs::temp_directory_path() / ("quillmere_bench_books_" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return d;
}

bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

std::string q(const fs::path& p) { return std::string("'").append(p.string()) + "'"; }

// One picture, hard-linked under many names: the files are distinct pages
// to the viewer but cost the disk one copy.
fs::path pages(const std::string& folder, const std::string& size, const std::string& prefix, int count, int width) {
  const fs::path dir = work_dir() / folder;
  // A folder that exists is taken as it is, whatever count and size are asked for, so each folder
  // name must go with one set of arguments. The library may call a benchmark several times to
  // settle its iteration count, and later calls then find the files ready.
  if (fs::exists(dir)) return dir;
  fs::create_directories(dir);
  const fs::path one = work_dir() / (folder + ".jpg");
  if (!sh("convert -size " + size + " plasma:fractal -quality 85 " + q(one))) std::fprintf(stderr, "convert failed\n");
  for (int i = 1; i <= count; ++i) {
    char name[64];
    // width pads with zeros: 4 gives scan0001.jpg, 0 gives p1.jpg. The probe benchmarks build the
    // same names by hand, so the two must agree.
    std::snprintf(name, sizeof name, "%s%0*d.jpg", prefix.c_str(), width, i);
    fs::create_hard_link(one, dir / name);
  }
  return dir;
}

// Unset, zero, negative or not a number all give 500.
int scan_count() {
  if (const char* v = std::getenv("QUILLMERE_BENCH_PAGES"))
    if (int n = std::atoi(v); n > 0) return n;
  return 500;
}

// Takes the place of a real window: a fixed size and scale give the App the same view on every
// machine, and its requests do nothing.
class BenchWindow final : public WindowHost {
 public:
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return {1920, 1080}; }
  double scale_factor() const override { return 1; }
  bool is_fullscreen() const override { return false; }
  bool is_maximized() const override { return false; }
  void set_title(const std::string&) override {}
  void request_redraw() override {}
  void set_cursor(std::uint8_t) override {}
  void start_system_move() override {}
  void start_system_resize(ResizeEdge) override {}
  std::pair<std::int32_t, std::int32_t> screen_origin() const override { return {0, 0}; }
  std::optional<std::uint64_t> native_id() const override { return 1; }
};

// Plays the event queue: proxies append from whatever thread they are called on, and the benchmark
// takes from the front. The proxy's callback holds a plain pointer to the mailbox, so the mailbox
// must outlive every use of it.
struct Mailbox {
  std::mutex mutex;
  std::deque<AppEvent> events;
  EventLoopProxy proxy() {
    return EventLoopProxy([this](std::unique_ptr<AppEvent> e) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(*e));
    });
  }
  std::optional<AppEvent> take() {
    std::lock_guard lock(mutex);
    if (events.empty()) return std::nullopt;
    AppEvent e = std::move(events.front());
    events.pop_front();
    return e;
  }
};

class NoLoop final : public EventLoop {
 public:
  void exit() override {}
};

void BM_CacheWhilePaging(benchmark::State& state) {
  const int count = scan_count();
  const fs::path dir = pages("scans", "2480x3508", "scan", count, 4);
  for (auto _ : state) {
    // Declared before app, so that it is destroyed after it.
    Mailbox box;
    NoLoop loop;
    AppInit init{box.proxy(), Settings{}};
    App app(std::move(init));
    app.window = std::make_shared<BenchWindow>();
    app.open_paths({dir});
    if (!app.book || app.book->page_count() != std::size_t(count)) {
      state.SkipWithError("the scans gave no book");
      return;
    }
    std::uint64_t peak = 0;
    for (int i = 0; i < count; ++i) {
      if (i) app.go_to(std::uint64_t(i));
      // Until the page is shown and its prefetches have answered.
      while (app.page_on_screen != std::uint64_t(i) || app.page_loads.loading_any()) {
        // Events are handed to the app on this thread, as its event loop would do; when the
        // mailbox is empty the thread sleeps 1 ms rather than spin.
        if (auto e = box.take()) app.on_app_event(loop, std::move(*e), app.clock.now());
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        peak = std::max(peak, app.page_loads.cache().bytes());
      }
    }
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_cache_MiB"] = double(peak) / 1048576.0;
    state.counters["budget_MiB"] = double(app.page_loads.cache().budget_bytes()) / 1048576.0;
    // ru_maxrss is in KiB on Linux, and is the peak of the whole process since its start, not of
    // this benchmark alone.
    state.counters["maxrss_MiB"] = double(ru.ru_maxrss) / 1024.0;
    state.counters["pages"] = count;
    app.proxy.close();
  }
}
// Real time, since the loop waits for its pages and CPU time would not count the waits.
BENCHMARK(BM_CacheWhilePaging)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void probe(benchmark::State& state, std::vector<ProbeItem> items) {
  std::size_t sized = 0;
  for (auto _ : state) {
    Mailbox box;
    // The worker is called on this thread, and once it returns an empty mailbox is taken as the
    // end of its answers. items is copied into each job, as the next iteration needs it again.
    size_probe_worker(SizeProbeJob{box.proxy(), items, std::make_shared<std::atomic<bool>>(false), 1});
    sized = 0;
    while (auto e = box.take())
      if (auto* s = std::get_if<AppEvent::PageSizes>(&e->value)) sized += s->sizes.size();
  }
  if (sized != items.size()) state.SkipWithError("some pages got no size");
  // The library multiplies by the iterations and divides by the time: 500 items over 10 iterations
  // in 2 s give 2500 pages/s.
  state.counters["pages_per_s"] = benchmark::Counter(double(items.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ProbeFolder10000(benchmark::State& state) {
  const fs::path dir = pages("folder", "1600x2400", "p", 10000, 0);
  std::vector<ProbeItem> items;
  for (std::uint64_t i = 0; i < 10000; ++i)
    items.push_back({i, FileSource{dir / (std::string("p").append(std::to_string(i + 1)) + ".jpg")}});
  probe(state, std::move(items));
}
BENCHMARK(BM_ProbeFolder10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProbeCbz500(benchmark::State& state) {
  const fs::path dir = pages("cbz", "1600x2400", "m", 500, 3);
  const fs::path cbz = work_dir() / "book.cbz";
  // zip stores the JPEGs uncompressed (-0). It runs inside the folder so that members get bare
  // names such as m001.jpg, the ones asked for below.
  if (!fs::exists(cbz) && !sh("cd " + q(dir) + " && zip -q -0 " + q(cbz) + " *.jpg")) {
    state.SkipWithError("zip failed");
    return;
  }
  std::vector<ProbeItem> items;
  for (std::uint64_t i = 0; i < 500; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%03d.jpg", int(i + 1));
    items.push_back({i, ArchiveMemberSource{cbz, name}});
  }
  probe(state, std::move(items));
}
BENCHMARK(BM_ProbeCbz500)->Unit(benchmark::kMillisecond)->UseRealTime();

SharedImage a4_page(std::uint8_t shade) {
  auto img = std::make_shared<DecodedImage>();
  img->width = img->full_width = 2480;
  img->height = img->full_height = 3508;
  // Four bytes a pixel: 2480 x 3508 x 4 is 34,799,360 bytes. All channels take the one shade.
  img->pixels.assign(std::size_t(2480) * 3508 * 4, shade);
  return img;
}

void BM_ComposeWorkerTwoA4(benchmark::State& state) {
  const SharedImage left = a4_page(200), right = a4_page(90);
  for (auto _ : state) {
    Mailbox box;
    compose_worker(ComposeJob{box.proxy(), left, right, 1, 0, 0.85f, 0.002f, DualMode::DualLtr});
    auto e = box.take();
    auto* done = e ? std::get_if<AppEvent::SpreadComposed>(&e->value) : nullptr;
    if (!done || !done->image) {
      state.SkipWithError("the spread was not composed");
      return;
    }
  }
}
BENCHMARK(BM_ComposeWorkerTwoA4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstImage24MP(benchmark::State& state) {
  const fs::path photo = work_dir() / "photo24.jpg";
  const fs::path thumb = work_dir() / "thumb.jpg";
  // The order matters: the photo is made first, then the small picture, which exiftool writes into
  // the photo as the thumbnail that serves as its preview.
  if (!fs::exists(photo) &&
      !(sh("convert -size 6000x4000 plasma:fractal -quality 90 " + q(photo)) &&
        sh("convert -size 160x107 plasma:fractal " + q(thumb)) &&
        sh("exiftool -q -overwrite_original '-ThumbnailImage<=" + thumb.string() + "' " + q(photo)))) {
    state.SkipWithError("convert or exiftool failed");
    return;
  }
  double preview_ms = 0, full_ms = 0;
  for (auto _ : state) {
    using C = std::chrono::steady_clock;
    std::mutex m;
    std::vector<C::time_point> wakes;
    EventLoopProxy proxy([&](std::unique_ptr<AppEvent>) {
      std::lock_guard lock(m);
      wakes.push_back(C::now());
    });
    // rx is not read, but stays in scope so that the channel has both ends while the worker sends.
    auto [tx, rx] = first_image_channel();
    const auto start = C::now();
    first_image_worker(FirstImageJob{std::move(tx), proxy, "photo24.jpg", photo, FileSource{photo}, 0, 0,
                                     DecodeTarget::fit(1920, 1080), false});
    // One wake is expected for the preview and one for the full page, in that order; any other
    // number is taken as no preview.
    if (wakes.size() != 2) {
      state.SkipWithError("no preview came first");
      return;
    }
    preview_ms = std::chrono::duration<double, std::milli>(wakes[0] - start).count();
    full_ms = std::chrono::duration<double, std::milli>(wakes[1] - start).count();
  }
  // Both times are from the last iteration, not a mean.
  state.counters["preview_ms"] = preview_ms;
  state.counters["full_ms"] = full_ms;
}
BENCHMARK(BM_FirstImage24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  quillmere::log::set_filter([](std::string_view) { return quillmere::log::Level::off; });
  // Opening books records recent files: keep them out of the build tree.
  quillmere::override_config_dir_for_tests(work_dir());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // With an error code, a failed removal is not thrown after the results are out.
  fs::remove_all(work_dir(), ec);
}
