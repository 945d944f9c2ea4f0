// The settings window from the action to its painted first frame, and the
// stretches that make it up: the page's text, building the document, the
// first frame of the view, and a bare window of the same size.
//   bench/settings_open/run.sh [build-dir]   (scale 1 and 2 under Xvfb)

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>

#include "app/config.hpp"
#include "app/qt_shell.hpp"
#include "app/settings_page.hpp"
#include "text-table/text_table.hpp"
#include "varnikui/view.hpp"
#include "window/host_renderer.hpp"
#include "window/host_window.hpp"
#include "window/qt_window.hpp"
#include "window/view.hpp"

namespace {

using namespace quillmere;

App* the_app = nullptr;
QtEventLoop* the_loop = nullptr;

bool spin(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

// Like `spin`, but the loop waits for events in between, as the viewer's
// own loop does: the viewer's idle turns run only then.
bool wait_idle(const std::function<bool()>& done) {
  QEventLoop waiting;
  QTimer poll;
  QElapsedTimer timer;
  timer.start();
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done() || timer.elapsed() > 20000) waiting.quit();
  });
  poll.start(10);
  waiting.exec();
  return done();
}

QWindow* view_window() {
  if (!the_app->settings_window || !the_app->settings_window->window) return nullptr;
  return the_app->settings_window->window->findChild<QWindow*>();
}

// The action, until the view has drawn a frame into its exposed window.
void BM_OpenToPainted(benchmark::State& state) {
  double first = -1;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    the_app->run_action(*the_loop, UiAction{7}, the_app->clock.now());
    const bool painted = spin([] {
      QWindow* view = view_window();
      if (!view || !view->isExposed() || !the_app->settings_window->window->isExposed()) return false;
      return varnikui::host_window_frame_count(the_app->settings_window->page->view()->host_window) > 0;
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    // The first opening of the process: what the viewer's idle turns after
    // its first frame did not make ready (goal: 0.2 s at scale 1, 0.3 s at 2).
    if (first < 0) first = seconds;
    if (!painted) {
      state.SkipWithError("the settings window was not painted");
      break;
    }
    state.PauseTiming();
    the_app->settings_window->window->close();
    spin([] { return !the_app->settings_window; });
    // The next opening starts from a quiet loop.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    state.ResumeTiming();
  }
  state.counters["scale"] = qApp->devicePixelRatio();
  state.counters["first_ms"] = first * 1000;
}
BENCHMARK(BM_OpenToPainted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A window of the same size, shown until the server exposes it.
void BM_BareWindowShown(benchmark::State& state) {
  for (auto _ : state) {
    QWindow window;
    window.resize(int(SETTINGS_WIDTH), int(SETTINGS_HEIGHT));
    window.show();
    spin([&] { return window.isExposed(); });
  }
}
BENCHMARK(BM_BareWindowShown)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PageText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(settings_page_html());
}
BENCHMARK(BM_PageText)->Unit(benchmark::kMicrosecond);

SharedSettingsWindow fresh_state() {
  return std::make_shared<BorrowCell<SettingsWindow>>(
      SettingsWindow(EventLoopProxy([](std::unique_ptr<AppEvent>) {}), Settings{}));
}

void BM_BuildPage(benchmark::State& state) {
  for (auto _ : state) {
    auto page = varnikui::DocumentHandle::create();
    build_settings_page(**page, fresh_state());
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_BuildPage)->Unit(benchmark::kMillisecond);

// Style, layout, paint and raster of the first frame, off screen.
void BM_FirstFrame(benchmark::State& state) {
  const float scale = float(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto page = varnikui::DocumentHandle::create();
    build_settings_page(**page, fresh_state());
    varnikui::UiView* view = (*page)->view();
    varnikui::view_attach_offscreen(view, int(SETTINGS_WIDTH * scale), int(SETTINGS_HEIGHT * scale), scale);
    varnikui::host_window_use_renderer(view->host_window);
    state.ResumeTiming();
    varnikui::view_frame(view);
  }
}
BENCHMARK(BM_FirstFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path home = std::filesystem::temp_directory_path() / ("quillmere-settings-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home / "config");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  override_config_dir_for_tests(home);
  QApplication qt(argc, argv);
  benchmark::Initialize(&argc, argv);
  set_current_language(language_index("en"));
  QtEventLoop loop;
  App app(AppInit{loop.make_proxy(), Settings{}});
  the_app = &app;
  the_loop = &loop;
  int code = 0;
  QTimer::singleShot(0, [&] {
    // As a user meets it: the viewer up, its first frame drawn and the
    // idle turns after it taken.
    const auto settled = [&] {
      auto* w = dynamic_cast<QWindow*>(app.window.get());
      return w && w->isExposed() && app.renderer && !app.first_frame.font_due() && app.ui_font && !app.settings_warm_due;
    };
    if (!wait_idle(settled)) {
      code = 1;
    } else {
      benchmark::RunSpecifiedBenchmarks();
    }
    loop.exit();
  });
  loop.run(app);
  benchmark::Shutdown();
  std::filesystem::remove_all(home);
  return code;
}
