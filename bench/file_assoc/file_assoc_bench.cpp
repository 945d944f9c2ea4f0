// Select-all and clear-all of every file type in the settings page, through
// the page's own listener, in a home of its own. Wall time is the UI
// thread's (goal: under 50 ms); caches_ms is how long the background
// rebuild of the MIME and desktop caches takes after it (goal: under 1 s).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/config.hpp"
#include "app/file_assoc.hpp"
#include "app/settings_page.hpp"
#include "text-table/text_table.hpp"
#include "varnikui/events.hpp"
#include "varnikui/view.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path private_home() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("quillmere_bench_assoc_" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d / "config");
    fs::create_directories(d / "data" / "applications");
    ::setenv("HOME", d.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (d / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (d / "etc").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", "/usr/share", 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    quillmere::override_config_dir_for_tests(d);
    return d;
  }();
  return dir;
}

struct Page {
  std::unique_ptr<varnikui::DocumentHandle> handle;
  quillmere::SharedSettingsWindow state;
  varnikui::UiNode* all = nullptr;

  Page() {
    private_home();
    quillmere::set_current_language(quillmere::language_index("en"));
    handle = std::move(*varnikui::DocumentHandle::create());
    quillmere::SettingsWindow w(quillmere::EventLoopProxy([](std::unique_ptr<quillmere::AppEvent>) {}),
                                quillmere::Settings{});
    w.associations.registered = quillmere::registered_extension_set();
    w.associations.blocked = quillmere::blocked_extension_set();
    state = std::make_shared<quillmere::BorrowCell<quillmere::SettingsWindow>>(std::move(w));
    quillmere::build_settings_page(*handle, state);
    all = varnikui::get_element_by_id(handle->document(), "assoc-all", 9);
  }

  void select_all(bool on) {
    varnikui::set_checked(all, on ? 1 : 0);
    varnikui::UiEvent e;
    varnikui::init_event(&e, varnikui::UI_EVENT_CHANGE, all);
    varnikui::dispatch_event(&e);
  }
};

double caches_ms() {
  const auto start = Clock::now();
  quillmere::wait_for_association_caches();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_SelectAllThenClear(benchmark::State& state) {
  const bool select = state.range(0) == 1;
  Page page;
  page.select_all(true);  // warm: the MIME database, the page's first refresh
  caches_ms();
  page.select_all(false);
  caches_ms();
  double caches = 0;
  std::size_t types = 0;
  for (auto _ : state) {
    if (!select) {
      state.PauseTiming();
      page.select_all(true);
      caches_ms();
      state.ResumeTiming();
    }
    page.select_all(select);
    state.PauseTiming();
    caches += caches_ms();
    if (select) {
      types = page.state->borrow()->associations.registered.size();
      page.select_all(false);
      caches_ms();
    }
    state.ResumeTiming();
  }
  if (select) state.counters["extensions"] = static_cast<double>(types);
  state.counters["caches_ms"] = caches / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SelectAllThenClear)->Arg(1)->Arg(0)->ArgName("select")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The viewer's optional decoders, as the built viewer has them beside it:
  // every format it offers for association.
  ::setenv("QUILLMERE_MAGICK_DIR", QUILLMERE_VENDOR "/magick", 0);
  ::setenv("QUILLMERE_PDFIUM_DIR", QUILLMERE_VENDOR "/pdfium", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quillmere::wait_for_association_caches();
  fs::remove_all(private_home());
  return 0;
}
