// Timing functions and interpolation against headless Chromium: the page's
// paused animations were read at set times (scripts/style-reference.sh
// animation/timing); ours run from the same sheet on a clock of the test's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "paint/paint.hpp"
#include "style/animations.hpp"
#include "support/reference_pages.hpp"
#include "support/update_fixture.hpp"

namespace varnikui::test {
namespace {

using AnimationReference = StyleUpdateTest;

// "rgb(r, g, b)" or "rgba(r, g, b, a)" as 0xAARRGGBB with alpha rounded.
bool parse_colour(const std::string& text, float channels[4]) {
    // Alpha starts at 1 because the rgb() form carries none. A failed rgba() scan stops at the
    // missing "a" and leaves this default in place.
    channels[3] = 1;
    int n = std::sscanf(text.c_str(), "rgba(%f, %f, %f, %f)", &channels[0], &channels[1], &channels[2], &channels[3]);
    // The added 1 counts the default alpha, so both forms must end at 4: rgba() reads four
    // numbers, rgb() reads three.
    if (n != 4) n = std::sscanf(text.c_str(), "rgb(%f, %f, %f)", &channels[0], &channels[1], &channels[2]) + 1;
    channels[3] *= 255;
    return n == 4;
}

// Chromium reports either "none" or the six matrix numbers; "none" becomes the identity, so both
// can be compared entry by entry.
bool parse_matrix(const std::string& text, float m[6]) {
    if (text == "none") {
        const float identity[6] = {1, 0, 0, 1, 0, 0};
        std::copy(identity, identity + 6, m);
        return true;
    }
    return std::sscanf(text.c_str(), "matrix(%f, %f, %f, %f, %f, %f)", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) == 6;
}

TEST_F(AnimationReference, TimingAndInterpolationMatchChromium) {
    const std::filesystem::path folder = std::filesystem::path(VARNIKUI_REFERENCE_DIR) / ".." / "style" / "animation";
    const auto pages = reference_pages(folder, "scripts/style-reference.sh animation/timing");
    ASSERT_EQ(pages.size(), 1u);
    const nlohmann::json& answer = pages[0].answer;
    // The clock is set before the page is styled, so the animations start at 0 and the sample
    // times can be used as they are.
    doc->event_time = 0;
    page(pages[0].text, style_text(pages[0].text));
    // One tick serves every element, so the first entry's times drive the loop. The check below
    // ends the test if another entry was sampled at a different time.
    const nlohmann::json& times = answer.begin().value()["samples"];
    int compared = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        const double t = times[i][0].get<double>();
        animations_tick(doc, t);
        for (const auto& [id, entry] : answer.items()) {
            const std::string property = entry["property"];
            const std::string expected = entry["samples"][i][1];
            ASSERT_EQ(entry["samples"][i][0].get<double>(), t);
            const ComputedStyle* s = by_id(id)->style;
            SCOPED_TRACE(id + " at " + std::to_string(t) + " ms, Chromium " + expected);
            if (property == "opacity") {
                EXPECT_NEAR(s->opacity, std::stof(expected), 0.001);
            } else if (property == "color" || property == "background-color") {
                float c[4];
                ASSERT_TRUE(parse_colour(expected, c));
                const CssColor ours = property == "color" ? s->color : s->background_color;
                // The packed 0xAARRGGBB value is unpacked in the order red, green, blue, alpha,
                // which is the order parse_colour fills.
                const float mine[4] = {float((ours >> 16) & 255), float((ours >> 8) & 255), float(ours & 255),
                                       float(ours >> 24)};
                // A difference of 1 in 255 is allowed, since our channels are whole numbers and
                // the parsed alpha is not.
                for (int k = 0; k < 4; ++k) EXPECT_NEAR(mine[k], c[k], 1.0) << "channel " << k;
            } else {
                float m[6];
                ASSERT_TRUE(parse_matrix(expected, m));
                // A zero-sized box puts the origin at 0 0, as the computed value has it.
                const DisplayMatrix d = style_transform_matrix(s, 0, 0, 0, 0);
                const float mine[6] = {d.m11, d.m12, d.m21, d.m22, d.dx, d.dy};
                for (int k = 0; k < 6; ++k) EXPECT_NEAR(mine[k], m[k], 0.001) << "entry " << k;
            }
            ++compared;
        }
    }
    // Without this, a reference with hardly any samples would pass by comparing nothing.
    EXPECT_GT(compared, 100);
}

}  // namespace
}  // namespace varnikui::test
