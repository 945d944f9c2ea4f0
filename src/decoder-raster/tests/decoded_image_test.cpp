/*
 * Checks how decoded images are bounded, premultiplied, labelled and reported on failure.
 * DecodedImage::from_rgba8 must apply the size limits of check_image_limits before it compares the
 * buffer's length with width * height * 4. A failure comes back as a DecodeError whose variant
 * carries the numbers, and its text is made when message() is called. That text depends on the
 * current language, which outlives a single test, so the text tests share a fixture that resets
 * it.
 */
#include "decoder-raster/decoded_image.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

struct LimitCase {
  std::uint32_t width, height;
  bool ok;
};

TEST(DecodedImage, SizeLimits) {
  // 16385 * 16385 is 268468225, just over 2^28 = 268435456, though each side is within 32768. A
  // zero area excuses no side, so 0 x 40000 is still refused.
  const LimitCase cases[] = {
      {32768, 8192, true},   // exactly 2^28 pixels
      {32768, 1, true},      {1, 32768, true},
      {32769, 1, false},     {1, 32769, false},
      {16385, 16385, false},  // both sides fine, product too large
      {0, 0, true},          {0, 40000, false},
      {UINT32_MAX, UINT32_MAX, false},  // the product needs 64 bits
  };
  for (const LimitCase& c : cases) {
    auto r = check_image_limits(c.width, c.height);
    EXPECT_EQ(r.has_value(), c.ok) << c.width << "x" << c.height;
    if (!r) {
      auto* e = std::get_if<DecodeError::TooLarge>(&r.error().value);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->width, c.width);
      EXPECT_EQ(e->height, c.height);
    }
  }
}

TEST(DecodedImage, FromRgba8ChecksLimitsBeforeLength) {
  // 32769 x 1 with a short buffer reports the size, not the length.
  auto r = DecodedImage::from_rgba8(32769, 1, PixelBuffer(4));
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<DecodeError::TooLarge>(r.error().value));

  // 2 x 2 needs 2 * 2 * 4 = 16 bytes, so 15 is one short.
  auto short_buf = DecodedImage::from_rgba8(2, 2, PixelBuffer(15));
  ASSERT_FALSE(short_buf);
  auto* pc = std::get_if<DecodeError::PixelCount>(&short_buf.error().value);
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(pc->got, 15u);
  EXPECT_EQ(pc->want, 16u);
  EXPECT_EQ(short_buf.error().message(), "Pixel count mismatch: 15 bytes, expected 16");
}

TEST(DecodedImage, ZeroSizedImageIsEmpty) {
  for (auto [w, h] : {std::pair{0u, 0u}, {0u, 7u}, {9u, 0u}}) {
    auto r = DecodedImage::from_rgba8(w, h, {});
    ASSERT_TRUE(r) << w << "x" << h;
    EXPECT_TRUE(r->pixels.empty());
    EXPECT_EQ(r->full_width, w);
    EXPECT_EQ(r->full_height, h);
  }
}

// The expected values are colour * alpha / 255 rounded to nearest: 1 * 128 / 255 = 0.502 gives 1
// and 127 * 254 / 255 = 126.502 gives 127, where truncation would give 0 and 126.
TEST(DecodedImage, PremultipliesInPlace) {
  struct Px {
    std::uint8_t in[4], out[4];
  };
  const Px cases[] = {
      {{200, 100, 50, 255}, {200, 100, 50, 255}},
      {{255, 255, 255, 0}, {0, 0, 0, 0}},
      {{255, 128, 1, 128}, {128, 64, 1, 128}},
      {{255, 255, 255, 1}, {1, 1, 1, 1}},
      {{127, 0, 254, 254}, {127, 0, 253, 254}},
  };
  PixelBuffer buf;
  for (const Px& c : cases) buf.insert(buf.end(), c.in, c.in + 4);
  // Taken before the move, since buf can't be asked afterwards.
  const std::uint8_t* before = buf.data();
  auto r = DecodedImage::from_rgba8(std::size(cases), 1, std::move(buf));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pixels.data(), before);  // no second buffer
  for (std::size_t i = 0; i < std::size(cases); ++i)
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(r->pixels[i * 4 + ch], cases[i].out[ch]) << "pixel " << i << " ch " << ch;
  EXPECT_FALSE(r->info);
  EXPECT_FALSE(r->animation);
  EXPECT_FALSE(r->natural_size);
}

// Runs six red values against all 256 alphas. Rounding up must not lift a colour above its alpha,
// which no valid premultiplied pixel has.
TEST(DecodedImage, PremultiplyKeepsColourAtMostAlpha) {
  std::vector<std::uint8_t> buf;
  for (unsigned a = 0; a < 256; ++a)
    for (unsigned c : {0u, 1u, 127u, 128u, 254u, 255u}) buf.insert(buf.end(), {std::uint8_t(c), 0, 0, std::uint8_t(a)});
  premultiply_rgba8(buf);
  for (std::size_t i = 0; i < buf.size(); i += 4) EXPECT_LE(buf[i], buf[i + 3]);
}

TEST(DecodedImage, WithInfoReplacesTheInfo) {
  auto img = DecodedImage::from_rgba8(1, 1, {1, 2, 3, 255});
  ASSERT_TRUE(img);
  SourceInfo a{"PNG", "RGB24", false, Compression::Lossless};
  SourceInfo b{"SVG", "RGBA32", true, Compression::Unknown};
  DecodedImage out = DecodedImage::with_info(DecodedImage::with_info(std::move(*img), a), b);
  ASSERT_TRUE(out.info);
  EXPECT_EQ(*out.info, b);
}

// EnglishForms sets no language itself, so it relies on 0 being restored after a test that changed
// it.
class DecodeErrorText : public ::testing::Test {
 protected:
  void TearDown() override { set_current_language(0); }
};

TEST_F(DecodeErrorText, EnglishForms) {
  EXPECT_EQ(DecodeError::too_large(40000, 30000).message(), "The image exceeds the size limit: 40000\u00D730000");
  EXPECT_EQ(DecodeError::image("bad huffman code").message(), "Cannot decode the image: bad huffman code");
  EXPECT_EQ(DecodeError::image("bad huffman code \r\n").message(), "Cannot decode the image: bad huffman code");
  EXPECT_EQ(DecodeError::io(ENOENT).message(), "Cannot read the file: No such file or directory (os error 2)");
  EXPECT_EQ(DecodeError::pixel_count(1234567, 7654321).message(),
            "Pixel count mismatch: 1234567 bytes, expected 7654321");
}

TEST_F(DecodeErrorText, FollowsTheLanguageWhenTheTextIsMade) {
  DecodeError err = DecodeError::too_large(40000, 30000);
  // The error exists before the switch, so Korean text shows that the words are looked up in
  // message(), not stored at creation.
  set_current_language(4);
  std::string korean = err.message();
  EXPECT_EQ(korean, std::string(lookup_text("error.tooLarge", 4)) + ": 40000\u00D730000");
  // Without this, the check above would prove nothing if both languages had the same text.
  EXPECT_NE(korean, std::string(lookup_text("error.tooLarge", 0)) + ": 40000\u00D730000");
  set_current_language(1);
  EXPECT_EQ(DecodeError::pixel_count(15, 16).message().find("{got}"), std::string::npos);
}

TEST(DecodeTargetText, DebugForms) {
  EXPECT_EQ(DecodeTarget::full().debug_text(), "Full");
  EXPECT_EQ(DecodeTarget::fit(800, 600).debug_text(), "Fit { width: 800, height: 600 }");
}

}  // namespace
}  // namespace quillmere
