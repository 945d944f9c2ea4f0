// One line of UI text to pixels, as the overlays ask for it every time a
// text changes: 40 characters of Latin, Korean and Arabic at 13 and 26 px.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "overlay-ui/ui_font.hpp"

namespace {

const quillmere::UiFont& font() {
  static const auto f = quillmere::UiFont::load_families("en", {"DejaVu Sans", "Noto Sans CJK KR"});
  return *f;
}

const char* const TEXTS[] = {
    "The quick brown fox jumps over a lazy do",                          // Latin
    "다람쥐 헌 쳇바퀴에 타고파 키스의 고유조건은 입술끼리 만나야 하고 특별한",  // Korean
    "نص حكيم له سر قاطع وذو شأن عظيم مكتوب على",                          // Arabic
};

void BM_RenderText(benchmark::State& state) {
  const char* text = TEXTS[state.range(0)];
  const auto px = static_cast<float>(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(font().render_text(text, px));
}

}  // namespace

BENCHMARK(BM_RenderText)->ArgNames({"script", "px"})->ArgsProduct({{0, 1, 2}, {13, 26}})->Unit(benchmark::kMicrosecond);
