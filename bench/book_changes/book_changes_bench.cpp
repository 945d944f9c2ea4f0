// The look an open book takes at the disk before every page turn, whether
// anything it was listed from changed:
// - BM_ChangeCheck/<chapters>: one look at a folder book of 100 pages per
//   chapter (25, 50 and 100 chapters: the cost follows the folders, never
//   the pages, and lists nothing);
// - BM_PageTurn/<look>: a page step through a 5000-page book of 50 chapters
//   on the UI thread, decodes not run: without any look (0), with the look
//   at every folder and file the book was listed from (1), and with a look
//   at the book's own folder alone (2), all the check saw before chapters
//   were watched.
// Nanoseconds per look or step.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "app/config.hpp"
#include "app/open_book.hpp"
#include "base/log.hpp"

namespace fs = std::filesystem;
using namespace quillmere;

namespace {

const fs::path& work_dir() {
  static const fs::path d = [] {
    fs::path p = fs::temp_directory_path() / ("quillmere_bench_changes_" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return d;
}

// Chapters of 100 hard links to one file: distinct pages, one file's bytes.
fs::path chapters(int count) {
  const fs::path dir = work_dir() / ("book" + std::to_string(count));
  if (fs::exists(dir)) return dir;
  const fs::path one = work_dir() / "page.png";
  if (!fs::exists(one)) std::ofstream(one, std::ios::binary) << "not decoded here";
  for (int c = 1; c <= count; ++c) {
    char ch[16];
    std::snprintf(ch, sizeof ch, "ch%03d", c);
    fs::create_directories(dir / ch);
    for (int p = 1; p <= 100; ++p) {
      char name[16];
      std::snprintf(name, sizeof name, "%03d.png", p);
      fs::create_hard_link(one, dir / ch / name);
    }
  }
  return dir;
}

void BM_ChangeCheck(benchmark::State& state) {
  auto opened = build_book(chapters(int(state.range(0))));
  if (!opened || opened->book.page_count() != std::size_t(state.range(0)) * 100) {
    state.SkipWithError("the chapters gave no book");
    return;
  }
  for (auto _ : state) {
    if (opened->book.stamp.changed()) {
      state.SkipWithError("the book changed");
      return;
    }
  }
  state.counters["looked_at"] = double(opened->book.stamp.size());
}
BENCHMARK(BM_ChangeCheck)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kNanosecond);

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

void BM_PageTurn(benchmark::State& state) {
  const fs::path dir = chapters(50);
  AppInit init{EventLoopProxy([](std::unique_ptr<AppEvent>) {}), Settings{}};
  init.spawner = [](std::function<void()>) -> std::expected<void, vlib::VLibError> { return {}; };
  App app(std::move(init));
  app.window = std::make_shared<BenchWindow>();
  app.open_paths({dir});
  if (!app.book || app.book->page_count() != 5000) {
    state.SkipWithError("the chapters gave no book");
    return;
  }
  if (state.range(0) != 1) app.book->stamp = BookStamp{};
  if (state.range(0) == 2) app.book->stamp.take(dir);
  for (auto _ : state) {
    if (app.current + 1 >= app.book->page_count()) app.go_to(0);
    app.page_forward(app.clock.now());
  }
  if (app.chrome.toast()) state.SkipWithError("the book was read again");
}
BENCHMARK(BM_PageTurn)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
  quillmere::log::set_filter([](std::string_view) { return quillmere::log::Level::off; });
  quillmere::override_config_dir_for_tests(work_dir());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(work_dir(), ec);
}
