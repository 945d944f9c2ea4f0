// One frame's strip layout over a 10 000-page book, with every page measured
// (the probe has finished) and with none measured, at the top, in the
// middle and at the end of the strip.
#include <benchmark/benchmark.h>

#include "app/app.hpp"

namespace {

using namespace quillmere;

class BenchWindow final : public WindowHost {
 public:
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return {1280, 800}; }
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

std::unique_ptr<App> strip_app(bool measured) {
  AppInit init{EventLoopProxy([](std::unique_ptr<AppEvent>) {}), Settings{}};
  // Decodes are not started: the layout is what is measured.
  init.spawner = [](std::function<void()>) -> std::expected<void, vlib::VLibError> { return {}; };
  auto app = std::make_unique<App>(std::move(init));
  app->window = std::make_shared<BenchWindow>();
  Book b;
  b.location = "/bench";
  for (int i = 0; i < 10000; ++i) {
    b.entries.push_back(std::string("p").append(std::to_string(i)) + ".jpg");
    if (measured) app->page_sizes[i] = {1000, std::uint32_t(1400 + i % 7)};
  }
  app->book = std::move(b);
  app->webtoon = true;
  return app;
}

void BM_StripLayout(benchmark::State& state) {
  auto app = strip_app(state.range(0) != 0);
  const std::uint64_t anchors[] = {0, 5000, 9999};
  const std::uint64_t anchor = anchors[state.range(1)];
  for (auto _ : state) {
    app->webtoon_anchor = anchor;
    app->webtoon_offset = 10;
    app->page_loads.new_generation();  // every page asked for afresh
    auto slots = app->strip_layout();
    benchmark::DoNotOptimize(slots.data());
  }
}
BENCHMARK(BM_StripLayout)->ArgsProduct({{0, 1}, {0, 1, 2}})->ArgNames({"measured", "where"});

// The strip's scrollbar sums every page height once per frame.
void BM_StripScrollbar(benchmark::State& state) {
  auto app = strip_app(true);
  app->settings.show_scrollbar = true;
  app->webtoon_anchor = 5000;
  for (auto _ : state) benchmark::DoNotOptimize(app->scrollbar_geometry(2));
}
BENCHMARK(BM_StripScrollbar);

}  // namespace

BENCHMARK_MAIN();
