// The chrome over time on its own: fades, the toast and the scrollbar hold.

#include <gtest/gtest.h>

#include "app/chrome_state.hpp"

namespace quillmere {
namespace chrome_state_test {

// The chrome's layout tests, in the same unit, name their fixture Chrome.
using Chrome = ::quillmere::Chrome;
using namespace std::chrono_literals;
using Instant = Chrome::Instant;

const Instant T0 = Instant{} + 1000s;

// What the idle step's last look asks for: the next frame of a fade, the
// end of the hold, the start of the toast's fade, or its frames while it
// fades; a toast whose time is over goes with one more frame.
TEST(ChromeState, TheIdleStepLearnsWhatIsDueAndWhenNext) {
  struct Case {
    const char* name;
    bool animating;
    std::optional<Instant> scrolled;
    std::optional<Instant> toast_deadline;
    Chrome::Due due;
    bool toast_stays;
  };
  const Case cases[] = {
      {"nothing", false, {}, {}, {}, false},
      {"a fade", true, {}, {}, {false, T0 + Chrome::CADENCE}, false},
      {"a hold", false, T0 - 100ms, {}, {false, T0 - 100ms + Chrome::SCROLLBAR_HOLD}, false},
      {"a hold run out", false, T0 - Chrome::SCROLLBAR_HOLD, {}, {}, false},
      {"a toast", false, {}, T0 + 2s, {false, T0 + 2s - Chrome::TOAST_FADE}, true},
      {"a fading toast", false, {}, T0 + 100ms, {true, T0 + Chrome::CADENCE}, true},
      {"a toast over", false, {}, T0, {true, std::nullopt}, false},
      {"the earliest wins", true, T0 - 100ms, T0 + 2s, {false, T0 + Chrome::CADENCE}, true},
  };
  for (const Case& c : cases) {
    Chrome chrome(T0 - 1s);
    if (c.scrolled) chrome.hold_scrollbars(*c.scrolled);
    if (c.toast_deadline) chrome.show_toast("hi", *c.toast_deadline);
    EXPECT_EQ(chrome.finish_tick(T0, c.animating), c.due) << c.name;
    EXPECT_EQ(chrome.toast().has_value(), c.toast_stays) << c.name;
    EXPECT_EQ(chrome.last_tick(), T0) << c.name;
  }
}

TEST(ChromeState, FadesStepByTheTimeSinceTheLastTickAndAPartShownAnewStartsNow) {
  Chrome chrome(T0);
  EXPECT_FALSE(chrome.step_fades(T0 + 1s)) << "the start: title and control bar shown, the rest hidden";
  HoverAlphas targets{};
  targets[std::size_t(HoverPart::Navigator)] = 1;
  chrome.set_targets(targets, T0 + 10s);  // shown anew: its fade counts from here
  EXPECT_EQ(chrome.last_tick(), T0 + 10s);
  EXPECT_TRUE(chrome.step_fades(T0 + 10s + 80ms));
  EXPECT_FLOAT_EQ(chrome.alpha(std::size_t(HoverPart::Navigator)), 0.5f);
  EXPECT_FLOAT_EQ(chrome.alpha(std::size_t(HoverPart::TitleBar)), 0.5f);
  // A long pause counts as one short step; the fade ends on its target.
  (void)chrome.finish_tick(T0 + 10s + 80ms, true);
  EXPECT_TRUE(chrome.step_fades(T0 + 20s));
  EXPECT_EQ(chrome.alpha(std::size_t(HoverPart::Navigator)), 1.0f);
  EXPECT_EQ(chrome.alpha(std::size_t(HoverPart::TitleBar)), 0.0f);
  EXPECT_FALSE(chrome.step_fades(T0 + 21s));
  // Hiding a part does not move the clock.
  const Instant tick = chrome.last_tick();
  chrome.set_target(std::size_t(HoverPart::Navigator), 0, T0 + 30s);
  EXPECT_EQ(chrome.last_tick(), tick);
}

TEST(ChromeState, TheScrollbarHoldEndsOnceAndTheToastFadesOverItsLastPart) {
  Chrome chrome(T0);
  chrome.hold_scrollbars(T0);
  EXPECT_TRUE(chrome.scrollbars_held(T0 + Chrome::SCROLLBAR_HOLD - 1ms));
  EXPECT_FALSE(chrome.end_scrollbar_hold(T0 + Chrome::SCROLLBAR_HOLD - 1ms));
  EXPECT_FALSE(chrome.scrollbars_held(T0 + Chrome::SCROLLBAR_HOLD));
  EXPECT_TRUE(chrome.end_scrollbar_hold(T0 + Chrome::SCROLLBAR_HOLD));
  EXPECT_FALSE(chrome.end_scrollbar_hold(T0 + Chrome::SCROLLBAR_HOLD));
  EXPECT_FALSE(chrome.scrollbar_hold_set());

  EXPECT_EQ(chrome.toast_fade(T0), 0.0f);
  chrome.show_toast("hello", T0 + 1s);
  EXPECT_EQ(chrome.toast_fade(T0), 1.0f);
  EXPECT_NEAR(chrome.toast_fade(T0 + 1s - Chrome::TOAST_FADE / 2), 0.5f, 1e-6);
  EXPECT_EQ(chrome.toast_fade(T0 + 1s), 0.0f);
  chrome.drop_toast();
  EXPECT_FALSE(chrome.toast());
}

}  // namespace chrome_state_test
}  // namespace quillmere
