// Renders 20 pages of a 300-page document at Fit 1920x1080, the way paging
// through a PDF book does. compare.sh runs pdftoppm on the same pages.
//
//   bench_pdf_render [--make-pdf=PATH] [--pdf=PATH] [benchmark flags]

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "decoder-pdf/pdf.hpp"
#include "pdf_fixture.hpp"

namespace {

std::filesystem::path g_pdf;

std::string document() {
  std::vector<quillmere::test::PdfPage> pages;
  for (int p = 0; p < 300; ++p) {
    std::string content;
    for (int i = 0; i < 40; ++i)
      content += fmt::format("{} {} {} rg {} {} 500 12 re f\n", (i * 37 % 255) / 255.0, (p * 11 % 255) / 255.0,
                             0.5, 50 + i % 3, 60 + i * 17);
    for (int i = 0; i < 30; ++i) content += fmt::format("{} {} m {} {} l S\n", 40 + i * 15, 40, 600 - i * 9, 760);
    pages.emplace_back(612, 792, content);
  }
  return quillmere::test::make_pdf(pages);
}

void BM_RenderTwentyPages(benchmark::State& state) {
  for (auto _ : state) {
    for (std::uint32_t page = 0; page < 20; ++page) {
      auto image = quillmere::render_pdf_page(g_pdf, page, quillmere::DecodeTarget::fit(1920, 1080));
      if (!image) {
        state.SkipWithError(image.error().message().c_str());
        return;
      }
      benchmark::DoNotOptimize(image->pixels.data());
    }
  }
}
BENCHMARK(BM_RenderTwentyPages)->Unit(benchmark::kMillisecond);

// The same pages drawn in this process, as before the render helper: what
// the helper's round trip costs.
void BM_RenderTwentyPagesInProcess(benchmark::State& state) {
  auto mutex = quillmere::pdf_state();
  if (!mutex) return state.SkipWithError(mutex.error().message().c_str());
  for (auto _ : state) {
    auto lock = mutex->get().lock();
    auto doc = lock->state().open_document(g_pdf);
    if (!doc) return state.SkipWithError(doc.error().message().c_str());
    for (std::uint32_t page = 0; page < 20; ++page) {
      auto image = quillmere::render_pdf_page(lock->state(), *doc, page, quillmere::DecodeTarget::fit(1920, 1080));
      if (!image) return state.SkipWithError(image.error().message().c_str());
      benchmark::DoNotOptimize(image->pixels.data());
    }
  }
}
BENCHMARK(BM_RenderTwentyPagesInProcess)->Unit(benchmark::kMillisecond);

std::uint64_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

// A page that never ends, abandoned at its time limit: how long that takes
// past the limit, and the viewer's memory after it against before it (the
// goal: within 10 %).
void BM_EndlessPageAbandoned(benchmark::State& state) {
  quillmere::test::TempDir dir;
  const auto endless = dir / "endless.pdf";
  quillmere::test::write_file(endless, quillmere::test::make_endless_pdf());
  quillmere::RenderBounds bounds;
  bounds.time = std::chrono::milliseconds(500);
  // The book is open before its page is asked for: its document is counted.
  (void)quillmere::render_pdf_page(g_pdf, 0, quillmere::DecodeTarget::fit(1920, 1080));
  (void)quillmere::pdf_page_count(endless);
  (void)quillmere::pdf_page_size(endless, 0);
  const std::uint64_t before = resident_kib();
  for (auto _ : state) {
    auto image = quillmere::render_pdf_page(endless, 0, quillmere::DecodeTarget::fit(4096, 4096), bounds);
    if (image || !std::holds_alternative<quillmere::PdfError::TimedOut>(image.error().value))
      return state.SkipWithError("the endless page ended");
  }
  const std::uint64_t after = resident_kib();
  state.counters["rss_before_kib"] = double(before);
  state.counters["rss_after_kib"] = double(after);
  state.counters["rss_ratio"] = before ? double(after) / double(before) : 0.0;
}
BENCHMARK(BM_EndlessPageAbandoned)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--make-pdf=", 11) == 0) {
      quillmere::test::write_file(argv[i] + 11, document());
      return 0;
    }
    if (std::strncmp(argv[i], "--pdf=", 6) == 0)
      g_pdf = argv[i] + 6;
    else
      rest.push_back(argv[i]);
  }
  setenv("QUILLMERE_PDFIUM_DIR", QUILLMERE_BENCH_PDFIUM_DIR, 0);
  quillmere::test::TempDir dir;
  if (g_pdf.empty()) {
    g_pdf = dir / "book.pdf";
    quillmere::test::write_file(g_pdf, document());
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
