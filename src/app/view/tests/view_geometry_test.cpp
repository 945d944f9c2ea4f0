// The view's own rules, without a window: what each user step does to fit,
// zoom, rotation and pan, and a kept view put back as it was.

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "app/view_geometry.hpp"

namespace quillmere {
namespace view_geometry_test {

// A 4000 x 3000 picture at 100 % in a 1000 x 800 window.
ViewFrame large_frame() {
  ViewFrame f;
  f.window = true;
  f.width = 1000;
  f.height = 800;
  // At 100 % the pan room is half the overflow: (4000 - 1000) / 2 = 1500 across and (3000 - 800) /
  // 2 = 1100 down. These are the edge values in the table below.
  f.picture = std::make_pair(4000.0f, 3000.0f);
  return f;
}

// Compares field by field, so a failure names the part of the view that is off; the floats may
// differ by rounding only.
void expect_view(const ViewGeometry& v, const ViewGeometry::Kept& want) {
  EXPECT_EQ(v.fit_mode(), want.fit_mode);
  EXPECT_FLOAT_EQ(v.zoom(), want.zoom);
  EXPECT_EQ(v.rotation(), want.rotation);
  EXPECT_FLOAT_EQ(v.pan().first, want.pan.first);
  EXPECT_FLOAT_EQ(v.pan().second, want.pan.second);
}

TEST(ViewGeometryRules, EachStepLeavesTheViewItsRulesSay) {
  const ViewFrame f = large_frame();
  ViewFrame tall = f;
  // Three times as high as wide, which is enough to open fit to width. The scale is then 1000 /
  // 1000 = 1, and the top lies at a pan of (3000 - 800) / 2 = 1100.
  tall.picture = std::make_pair(1000.0f, 3000.0f);
  struct Case {
    const char* what;
    std::function<void(ViewGeometry&)> steps;
    // The whole view after the steps, so a step that disturbs a field it should leave alone fails
    // too.
    ViewGeometry::Kept want;
  };
  const Case cases[] = {
      {"a zoom step about the centre keeps the centre",
       [&](ViewGeometry& v) {
         v.set_fit_mode(FitMode::Original);
         // The window's centre is the fixed point, so the pan stays 0. Inside a lambda a failed
         // ASSERT leaves only the lambda, and expect_view still runs.
         ASSERT_TRUE(v.zoom_to(f, v.scale(f) * ViewGeometry::ZOOM_STEP, {500, 400}));
       },
       {FitMode::Custom, 1.25f, 0, {0, 0}}},
      {"zoom stops at its upper limit",
       [&](ViewGeometry& v) {
         // The view starts in fit to window; zoom_to turns that into Custom even when the value
         // asked for is cut to a limit.
         v.zoom_to(f, 1000, {500, 400});
       },
       {FitMode::Custom, ViewGeometry::MAX_ZOOM, 0, {0, 0}}},
      {"zoom stops at its lower limit",
       [&](ViewGeometry& v) {
         v.zoom_to(f, 0.0001f, {500, 400});
       },
       {FitMode::Custom, ViewGeometry::MIN_ZOOM, 0, {0, 0}}},
      {"zooming in about a corner pans towards it",
       [&](ViewGeometry& v) {
         v.set_fit_mode(FitMode::Original);
         // The corner lies 500 left of and 400 above the centre. Doubling the scale doubles that
         // distance in the picture, so the pan makes up 500 and 400.
         v.zoom_to(f, 2, {0, 0});  // the window's top-left point stays put
       },
       {FitMode::Custom, 2, 0, {500, 400}}},
      {"a pan stops at the picture's edge",
       [&](ViewGeometry& v) {
         v.set_fit_mode(FitMode::Original);
         // A positive x brings the left edge into view, a negative y the bottom one. The second
         // call is cut back to the same place and so reports no move.
         EXPECT_TRUE(v.pan_by(f, 1e6f, -1e6f));
         EXPECT_FALSE(v.pan_by(f, 10, -10)) << "at the edge nothing moves";
       },
       {FitMode::Original, 1, 0, {1500, -1100}}},
      {"a fit mode centres the picture",
       [&](ViewGeometry& v) {
         v.set_fit_mode(FitMode::Original);
         v.pan_by(f, 300, 200);
         // The new mode drops the pan of 300, 200 but leaves the zoom value at 1.
         v.set_fit_mode(FitMode::Width);
       },
       {FitMode::Width, 1, 0, {0, 0}}},
      {"a quarter turn centres the picture and keeps the zoom",
       [&](ViewGeometry& v) {
         v.zoom_to(f, 2, {500, 400});
         v.pan_by(f, 300, 200);
         // The sides swap and with them the room, so the old pan is given up. Rotation counts
         // quarter turns, not degrees.
         v.rotate();
       },
       {FitMode::Custom, 2, 1, {0, 0}}},
      {"four quarter turns come back upright",
       [&](ViewGeometry& v) {
         // The count runs from 0 to 3, so the fourth turn gives 0 again.
         for (int i = 0; i < 4; ++i) v.rotate();
       },
       {FitMode::Window, 1, 0, {0, 0}}},
      {"the navigator's point becomes the centre, within the room",
       [&](ViewGeometry& v) {
         v.set_fit_mode(FitMode::Original);
         // A quarter across is a quarter of 4000 from the centre, a pan of 1000. The top edge
         // would need 1500, which the room cuts to 1100.
         v.centre_on(f, 0.25f, 0.0f);
       },
       {FitMode::Original, 1, 0, {1000, 1100}}},
      {"a thumb at its track's start shows the top, at its end the right edge",
       [&](ViewGeometry& v) {
         v.set_fit_mode(FitMode::Original);
         // True is the vertical bar and false the horizontal one; 0 gives the pan +1100 and 1 the
         // pan -1500.
         v.scroll_to(f, true, 0);
         v.scroll_to(f, false, 1);
       },
       {FitMode::Original, 1, 0, {-1500, 1100}}},
      {"a new picture starts over at its top",
       [&](ViewGeometry& v) {
         v.zoom_to(f, 3, {0, 0});
         v.rotate();
         // Zoom, rotation and pan left over from the last picture are all dropped; across, the new
         // one is centred.
         v.start(f, FitMode::Original, 4000, 3000, false);
       },
       {FitMode::Original, 1, 0, {0, 1100}}},
      {"a tall picture starts fit to width at its top",
       [&](ViewGeometry& v) { v.start(tall, FitMode::Window, 1000, 3000, false); },
       {FitMode::Width, 1, 0, {0, 1100}}},
      {"a spread starts fit to the window",
       [&](ViewGeometry& v) { v.start(f, FitMode::Height, 4000, 3000, true); },
       {FitMode::Window, 1, 0, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new view for each case, so no step sees what an earlier case left.
    ViewGeometry v;
    c.steps(v);
    expect_view(v, c.want);
  }
}

TEST(ViewGeometryRules, WithoutAPictureOrWindowNothingMoves) {
  ViewFrame no_picture = large_frame();
  no_picture.picture.reset();
  ViewFrame no_window = large_frame();
  // The width and height are still filled in, so the flag alone has to stop the steps.
  no_window.window = false;
  for (const ViewFrame& f : {no_picture, no_window}) {
    // Starts in a mode other than the default, so a reset to the default would be noticed.
    ViewGeometry v(FitMode::Height);
    EXPECT_FALSE(v.zoom_to(f, 2, {0, 0}));
    EXPECT_FALSE(v.pan_by(f, 10, 10));
    EXPECT_EQ(v.pan_room(f), (std::pair<float, float>{0, 0}));
    expect_view(v, {FitMode::Height, 1, 0, {0, 0}});
  }
}

TEST(ViewGeometryRules, AKeptViewComesBackAfterAPresent) {
  const ViewFrame f = large_frame();
  ViewGeometry v;
  v.zoom_to(f, 2.5f, {100, 700});
  v.rotate();
  v.rotate();
  // The turns centred the view and dropped the pan made by the zoom. What is kept is therefore
  // zoom 2.5, two turns and a pan of (-40, 25).
  v.pan_by(f, -40, 25);
  const ViewGeometry::Kept kept = v.keep();
  v.start(f, FitMode::Window, 4000, 3000, false);  // what showing the page again does
  v.restore(kept);
  expect_view(v, kept);

  // A decode four times as large: the same size on screen.
  v.start(f, FitMode::Window, 4000, 3000, false);
  // The zoom becomes 2.5 / 4 = 0.625, since each side has four times the pixels. The pan is in
  // window pixels and stays.
  v.restore(kept, 4);
  expect_view(v, {kept.fit_mode, kept.zoom / 4, kept.rotation, kept.pan});
  v.restore(kept, 0);  // no factor known: the zoom as kept
  expect_view(v, kept);
}

TEST(ViewGeometryRules, FitWindowEnlargesASinglePagePastItsOriginalSizeOnlyWhenAsked) {
  struct Case {
    const char* what;
    float iw, ih, decoded_scale;
    std::optional<float> natural_width;
    float scale_factor;
    bool two_pages, upscale;
    // The expected scales. A 400 x 300 page would fit at 4 but is held at 1. A quarter decode may
    // reach 1 / 0.25 = 4, yet fits at 1600 / 2000 = 0.8. The vector page is 500 x 1.5 = 750 pixels
    // wide, and 750 / 2000 = 0.375 also caps the fit, which would be 0.8.
    float original, fit_window;
  };
  // A 1600 x 1200 window.
  const Case cases[] = {
      {"a small page stays at 100 %", 400, 300, 1, {}, 1, false, false, 1, 1},
      {"unless enlarging is on", 400, 300, 1, {}, 1, false, true, 1, 4},
      {"a spread is always fitted", 400, 300, 1, {}, 1, true, false, 1, 4},
      {"a quarter decode shows the full picture's pixels", 2000, 1500, 0.25f, {}, 1, false, false, 4, 0.8f},
      {"a vector page at its own size", 2000, 1000, 1, 500.0f, 1.5f, false, false, 0.375f, 0.375f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ViewFrame f;
    f.window = true;
    f.width = 1600;
    f.height = 1200;
    f.scale_factor = c.scale_factor;
    f.picture = std::make_pair(c.iw, c.ih);
    f.decoded_scale = c.decoded_scale;
    f.natural_width = c.natural_width;
    f.two_pages = c.two_pages;
    f.upscale = c.upscale;
    // A new view is in fit to window, so the first check needs no mode set.
    ViewGeometry v;
    EXPECT_FLOAT_EQ(v.scale(f), c.fit_window);
    v.set_fit_mode(FitMode::Original);
    EXPECT_FLOAT_EQ(v.scale(f), c.original);
  }
}

TEST(ViewGeometryRules, ATurnSwapsTheSidesTheFitReads) {
  ViewFrame f = large_frame();
  f.picture = std::make_pair(1000.0f, 2000.0f);
  // A square window, so only the picture's swapped sides can change the result.
  f.height = 1000;
  f.upscale = true;
  ViewGeometry v;
  EXPECT_FLOAT_EQ(v.scale(f), 0.5f);
  v.rotate();
  EXPECT_EQ(v.displayed_size(f, 1), (std::pair<float, float>{2000, 1000}));
  // Turned, the picture is 2000 x 1000. Width gives 1000 / 2000 = 0.5 and height 1000 / 1000 = 1;
  // without the swap these two would be the other way round.
  EXPECT_FLOAT_EQ(v.scale(f), 0.5f);
  v.set_fit_mode(FitMode::Width);
  EXPECT_FLOAT_EQ(v.scale(f), 0.5f);
  v.set_fit_mode(FitMode::Height);
  EXPECT_FLOAT_EQ(v.scale(f), 1.0f);
}

}  // namespace view_geometry_test
}  // namespace quillmere
