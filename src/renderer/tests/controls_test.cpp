// The control layer's look, pixel by pixel: each row draws one element and
// compares chosen pixels with the element's formula composited over the
// background.

#include "gpu_fixture.hpp"
#include "renderer/lucide.hpp"

namespace quillmere::testing {
namespace {

class Controls : public GpuTest {};

const float IDLE = srgb_to_linear(0xCC / 255.0f);
const std::array<float, 3> RED{srgb_to_linear(0xE8 / 255.0f), srgb_to_linear(0x11 / 255.0f),
                               srgb_to_linear(0x23 / 255.0f)};
// Already linear, unlike the colours above, which are converted from sRGB bytes; blending is
// computed in linear light.
const std::array<float, 3> ACCENT{0.20f, 0.48f, 0.92f};
const float SCRIM = srgb_to_linear(0x0A / 255.0f);

// Premultiplied linear colour.
struct Pm {
  float r, g, b, a;
};
// Multiplies the value by its alpha, so grey(1, 0.25f) is 0.25 in all four channels.
Pm grey(float v, float a) { return {v * a, v * a, v * a, a}; }
// Source-over: c is a straight colour and is multiplied by its coverage ca here, while dst must
// already be premultiplied. Full coverage replaces dst entirely.
Pm over(Pm dst, std::array<float, 3> c, float ca) {
  return {c[0] * ca + dst.r * (1 - ca), c[1] * ca + dst.g * (1 - ca), c[2] * ca + dst.b * (1 - ca), ca + dst.a * (1 - ca)};
}
// Alpha 0 leaves the whole background term in run(), so a probe wanting this expects the untouched
// background.
const Pm NONE{0, 0, 0, 0};
const std::array<float, 3> WHITE{1, 1, 1}, BLACK{0, 0, 0};

struct Probe {
  std::uint32_t x, y;
  Pm want;  // before the fade
};

struct Case {
  const char* name;
  UiKind kind;
  std::uint32_t w, h;  // slot size; the slot sits at the target's top-left
  // In the cases below hover 0 is idle, 1 hovered and 2 pressed. param depends on the kind: a chip
  // style for buttons, the blend from tail to bar for the top bar, the position for the scrollbar.
  float fade, hover, glyph, line_hw, param;
  std::vector<Probe> probes;
};

// Draws the case's element on a cleared frame and checks its probes. The renderer must be 128x64,
// as the slot's conversion to clip space has that size written in. One renderer can serve many
// cases, since each call draws its own frame.
void run(Renderer& r, const Case& c) {
  Btn b;
  // Clip space is 2 units across and y points up: a 64x32 slot gets x1 = -1 + 1 = 0 and y1 = 1 - 1
  // = 0, the top-left quarter of the target.
  const float x1 = -1 + 2.0f * c.w / 128, y1 = 1 - 2.0f * c.h / 64;
  b.rect = {-1, 1, x1, y1};
  b.p = {float(c.w), float(c.h), c.fade, c.hover};
  b.kind = static_cast<std::uint32_t>(c.kind);
  b.glyph = c.glyph;
  b.line_hw = c.line_hw;
  b.param = c.param;
  // A first instance that passes the layer's fade gate, drawn nowhere.
  Btn gate = b;
  // Clip space ends at 1, so a rectangle from 2 to 3 covers no pixel.
  gate.rect = {2, 2, 3, 3};
  // Without this a case with fade 0 would be stopped by the layer's gate, and the element's own
  // fade would go untested.
  gate.p[2] = 1;
  const Btn btns[] = {gate, b};
  const auto out = draw(r, {}, btns);
  for (const auto& p : c.probes) {
    // The colour is premultiplied, so fade scales alpha as well: opaque white at fade 0.5 becomes
    // 0.5 in every channel and lets half of the background through.
    const Pm s{p.want.r * c.fade, p.want.g * c.fade, p.want.b * c.fade, p.want.a * c.fade};
    const Rgba got = pixel(out, p.x, p.y);
    // The sum is made in linear light and only then encoded to an sRGB byte; a difference of 1 is
    // allowed for rounding.
    EXPECT_NEAR(got.r, to_byte_srgb(s.r + BG_LIN * (1 - s.a)), 1) << c.name << " at " << p.x << "," << p.y;
    EXPECT_NEAR(got.g, to_byte_srgb(s.g + BG_LIN * (1 - s.a)), 1) << c.name << " at " << p.x << "," << p.y;
    EXPECT_NEAR(got.b, to_byte_srgb(s.b + BG_LIN * (1 - s.a)), 1) << c.name << " at " << p.x << "," << p.y;
  }
}

// Slot 64x64 centred at (32, 32): (32, 2) lies inside the full chip, outside
// the pressed one; (40, 32) lies on the plus icon's horizontal stroke.
const Pm CHIP_HOVERED = over(over(NONE, BLACK, 0.35f), WHITE, 0.25f);

TEST_F(Controls, Look) {
  auto r = offscreen_renderer(128, 64);
  ASSERT_TRUE(r);
  // Sampled at pixel centres, so t is 0.015625 and 0.984375, never quite 0 or 1. The tail's alpha
  // 0.72 * (1 - t)^2 is then about 0.698 in the top row and almost 0 in the bottom one.
  const float t0 = 0.5f / 32, t31 = 31.5f / 32;  // rows 0 and 31 of a 32-row slot
  // Probes sit where a wrong shape would show. The scrollbar's thumb centre runs from x = 6 to 128
  // - 6 = 122, so x = 121 is bare track at 0 and thumb at 1, while x = 64 turns from bare to
  // filled track.
  const std::vector<Case> cases = {
      {"chip hovered", UiKind::ZoomIn, 64, 64, 1, 1, 16, 0, P_BTN_CHIP, {{32, 2, CHIP_HOVERED}, {40, 32, grey(1, 1)}}},
      {"chip pressed shrinks to 0.92", UiKind::ZoomIn, 64, 64, 1, 2, 16, 0, P_BTN_CHIP,
       {{32, 2, NONE}, {32, 6, CHIP_HOVERED}, {41, 32, grey(1, 1)}}},
      {"disabled grouped: no chip, dim ink", UiKind::ZoomIn, 64, 64, 1, 1, 16, 0, P_BTN_GROUPED_DISABLED,
       {{32, 2, NONE}, {40, 32, grey(1, 0.38f)}}},
      {"active: accent chip", UiKind::ZoomIn, 64, 64, 1, 0, 16, 0, P_BTN_ACTIVE,
       {{32, 2, over(NONE, ACCENT, 0.9f)}, {40, 32, grey(1, 1)}}},
      // 64x32: the pill reaches (6, 16), a circle would not.
      {"kind 8 grouped is a pill", UiKind::Prev, 64, 32, 1, 1, 4, 0, P_BTN_GROUPED,
       {{6, 16, grey(1, 0.25f)}, {0, 0, NONE}}},
      {"kind 8 alone is a circle", UiKind::Prev, 64, 32, 1, 1, 4, 0, P_BTN_CHIP, {{6, 16, NONE}}},
      {"top bar, all tail", UiKind::TopBar, 64, 32, 1, 0, 0, 0, 0,
       {{10, 0, grey(SCRIM, 0.72f * (1 - t0) * (1 - t0))}, {10, 31, grey(SCRIM, 0.72f * (1 - t31) * (1 - t31))}}},
      {"top bar, all bar", UiKind::TopBar, 64, 32, 1, 0, 0, 0, 1,
       {{10, 0, grey(SCRIM, 0.92f + (0.72f - 0.92f) * t0)}, {10, 31, grey(SCRIM, 0.92f + (0.72f - 0.92f) * t31)}}},
      // Thumb radius 6 on a 128x16 track, track half-thickness 2.
      {"scrollbar at 0", UiKind::Scrollbar, 128, 16, 1, 0, 6, 2, 0,
       {{6, 8, over(NONE, ACCENT, 1)}, {64, 8, grey(1, 0.25f)}, {121, 8, grey(1, 0.25f)}}},
      {"scrollbar at 1", UiKind::Scrollbar, 128, 16, 1, 0, 6, 2, 1,
       {{121, 8, over(NONE, ACCENT, 1)}, {64, 8, over(grey(1, 0.25f), ACCENT, 1)}}},
      {"overview border", UiKind::OverviewBorder, 64, 64, 1, 0, 0, 4, 0,
       {{32, 0, grey(0, 0.55f)}, {32, 1, grey(0, 0.55f)}, {32, 2, grey(1, 0.45f)}, {32, 3, grey(1, 0.45f)},
        {32, 4, NONE}, {1, 32, grey(0, 0.55f)}}},
      {"overview border hovered", UiKind::OverviewBorder, 64, 64, 1, 1, 0, 4, 0,
       {{32, 2, grey(1, 0.85f)}, {32, 3, grey(1, 0.85f)}, {32, 0, grey(0, 0.55f)}}},
      {"close idle", UiKind::Close, 64, 64, 1, 0, 8, 1, 0, {{4, 32, NONE}, {32, 32, grey(IDLE, 1)}}},
      {"close hovered", UiKind::Close, 64, 64, 1, 1, 8, 1, 0,
       {{4, 32, over(NONE, RED, 1)}, {32, 32, grey(1, 1)}}},
      {"fade 0 hides everything", UiKind::ZoomIn, 64, 64, 0, 2, 16, 0, P_BTN_ACTIVE,
       {{32, 6, NONE}, {40, 32, NONE}}},
      {"half fade", UiKind::ZoomIn, 64, 64, 0.5f, 0, 16, 0, P_BTN_CHIP, {{40, 32, grey(1, 1)}}},
  };
  for (const auto& c : cases) run(*r, c);
}

TEST_F(Controls, IconWithoutSegmentsDrawsNothing) {
  static std::array<std::uint8_t, ICON_TABLE_BYTES> empty{};  // every range has count 0
  // Needed only while the renderer is created, and put back before the assertion so that an early
  // return can't leave it set for later tests. The draw below still uses the empty table.
  renderer_test::hooks().icon_table = empty.data();
  auto r = offscreen_renderer(128, 64);
  renderer_test::hooks().icon_table = nullptr;
  ASSERT_TRUE(r);
  // Grouped and not hovered, the button has no chip either, so anything found at these three
  // points would be icon ink.
  run(*r, {"no segments", UiKind::ZoomIn, 64, 64, 1, 0, 16, 0, P_BTN_GROUPED,
           {{40, 32, NONE}, {32, 32, NONE}, {24, 32, NONE}}});
}

}  // namespace
}  // namespace quillmere::testing
