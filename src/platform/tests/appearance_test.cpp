/*
 * Checks window placement, the dialog frame and icon conversion. The centring arithmetic is tested
 * on plain rectangles first, and the window test then relies on the same function for its expected
 * value. Icon tests read raw RGBA bytes, four to a pixel, row by row.
 */
#include "platform/appearance.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QScreen>
#include <QWindow>

#include "qt_app.hpp"

namespace quillmere {
namespace {

TEST(CenteredOrigin, TruncatesTowardZero) {
  struct Case {
    QRect area;
    int w, h;
    QPoint want;
  };
  // In the first case (1920 - 300) / 2 = 810 and (1040 - 200) / 2 = 420; the second adds 810 to
  // -1920. In the third the height gives (800 - 801) / 2 = 0, so y stays at 40. The last treats
  // the size as 0: 100 + (0 - 10) / 2 = 95.
  const Case cases[] = {
      {{0, 0, 1920, 1040}, 300, 200, {810, 420}},
      {{-1920, 0, 1920, 1040}, 300, 200, {-1110, 420}},   // a monitor left of the primary
      {{0, 40, 1000, 800}, 1301, 801, {-150, 40}},         // larger than the area: -150.5 truncates to -150
      {{100, 100, -5, -5}, 10, 10, {95, 95}},              // a degenerate area counts as empty
  };
  for (const Case& c : cases) {
    EXPECT_EQ(centered_origin(c.area, c.w, c.h), c.want) << c.area.x() << "," << c.area.width();
  }
}

TEST(CenterOnMonitor, MovesTheFrameToTheAvailableAreasCentre) {
  test::qt_app();
  QWindow window;
  window.resize(300, 200);
  center_on_monitor(window, nullptr);
  const QRect area = window.screen()->availableGeometry();
  // The window's plain size is used for the frame position, so this expects a platform that adds
  // no frame margins.
  EXPECT_EQ(window.framePosition(), centered_origin(area, 300, 200));
}

TEST(DialogFrame, TitleAndCloseOnly) {
  test::qt_app();
  QWindow window;
  set_dialog_frame(window);
  const Qt::WindowFlags f = window.flags();
  // The window type is a field of several bits, so it is masked out and compared whole rather than
  // tested as a flag.
  EXPECT_EQ(f & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(f & Qt::WindowTitleHint);
  // This hint combines the minimise and maximise bits; the check passes when neither is set.
  EXPECT_FALSE(f & Qt::WindowMinMaxButtonsHint);
}

TEST(ExeIcon, BuiltInIconAtSizeZeroIsOnePixel) {
  test::qt_app();
  const auto one = exe_icon_rgba(0);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->width, 1u);
  EXPECT_EQ(one->height, 1u);
  EXPECT_EQ(one->pixels.size(), 4u);

  const auto icon = exe_icon_rgba(32);
  ASSERT_TRUE(icon);
  ASSERT_EQ(icon->pixels.size(), 32u * 32u * 4u);
  EXPECT_EQ(icon->pixels[3], 0) << "the tile's rounded corner is transparent";
  // Row 16, column 16 of a 32-pixel-wide image; the + 3 selects the alpha byte.
  EXPECT_EQ(icon->pixels[(16 * 32 + 16) * 4 + 3], 255) << "its middle is opaque";
}

TEST(ExeIcon, ImageWithoutAlphaComesBackOpaqueWithItsColour) {
  QImage no_alpha(4, 4, QImage::Format_ARGB32);
  no_alpha.fill(qRgba(200, 10, 20, 0));  // colour bytes set, alpha all zero
  // With alpha 0 in the whole image, the alpha is taken as missing rather than as full
  // transparency. Scaling 4x4 to 2x2 leaves 4 pixels, 16 bytes.
  const auto out = icon_rgba_from_image(no_alpha, 2);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->pixels.size(), 16u);
  for (std::size_t i = 0; i < out->pixels.size(); i += 4) {
    EXPECT_EQ(out->pixels[i + 0], 200);
    EXPECT_EQ(out->pixels[i + 1], 10);
    EXPECT_EQ(out->pixels[i + 2], 20);
    EXPECT_EQ(out->pixels[i + 3], 255);
  }
}

TEST(ExeIcon, ImageWithAlphaKeepsItsTransparencyStraight) {
  QImage img(2, 2, QImage::Format_ARGB32);
  // The left column is fully transparent and the right one half transparent, so the image does
  // have an alpha channel in use.
  for (int y = 0; y < 2; ++y) {
    img.setPixel(0, y, qRgba(0, 0, 0, 0));
    img.setPixel(1, y, qRgba(200, 100, 50, 128));
  }
  const auto out = icon_rgba_from_image(img, 2);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->width, 2u);
  ASSERT_EQ(out->height, 2u);
  EXPECT_EQ(out->pixels[3], 0);
  // Straight colour: not multiplied by the alpha of 128.
  EXPECT_NEAR(out->pixels[4], 200, 2);
  // Bytes 4 to 7 are the top right pixel. Premultiplied red would be about 100 instead of 200; the
  // margin of 2 allows for rounding.
  EXPECT_NEAR(out->pixels[7], 128, 2);
}

}  // namespace
}  // namespace quillmere
