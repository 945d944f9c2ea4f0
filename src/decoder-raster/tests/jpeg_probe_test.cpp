// Reduced-scale JPEG, the header size probe and the EXIF thumbnail.

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "decoder-raster/jpeg_scaled.hpp"
#include "decoder-raster/probe.hpp"
#include "decoder-raster/raster.hpp"
#include "fixtures.hpp"

namespace quillmere {
namespace {

using test::pixel;
using Bytes = std::vector<std::uint8_t>;

// A TIFF structure holding only IFD0's Orientation tag.
Bytes orientation_block(std::uint16_t orientation) {
  // Little-endian TIFF: the header points to IFD0 at byte 8, which holds one entry of tag 0x0112,
  // type 3 (SHORT), count 1. Only the low byte of the orientation is stored, enough for the values
  // 1 to 8.
  return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
          std::uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// A JPEG written by libjpeg: red in the top-left 16th, gray elsewhere (or
// gray/CMYK-coded planes), with an optional EXIF block.
Bytes make_jpeg(std::uint32_t w, std::uint32_t h, J_COLOR_SPACE in = JCS_RGB, J_COLOR_SPACE coded = JCS_UNKNOWN,
                const Bytes& exif = {}) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error manager has to be in place before jpeg_create_compress, which already reports
  // through it. The standard one exits the process on a fatal error, so no return codes are
  // checked below.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0, libjpeg allocates the output itself and replaces it as it
  // grows; `out` and `size` are final only after jpeg_finish_compress.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = in == JCS_GRAYSCALE ? 1 : in == JCS_CMYK ? 4 : 3;
  c.in_color_space = in;
  // The defaults derive the coded colour space from in_color_space, so that is set before this
  // call and an explicit `coded` is applied after it.
  jpeg_set_defaults(&c);
  if (coded != JCS_UNKNOWN) jpeg_set_colorspace(&c, coded);
  jpeg_set_quality(&c, 50, TRUE);
  jpeg_start_compress(&c, TRUE);
  // libjpeg takes extra markers only between jpeg_start_compress and the first scanline. The six
  // bytes "Exif\0\0" go ahead of the TIFF structure, and one marker holds at most 65533 bytes in
  // all.
  if (!exif.empty()) {
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), exif.begin(), exif.end());
    jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
  }
  Bytes row(std::size_t(w) * c.input_components);
  // jpeg_write_scanlines advances next_scanline, so the loop has no counter of its own.
  while (c.next_scanline < h) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // A quarter of each side: for 6000 x 4000 the red patch is 1500 x 1000, placed off-centre so
      // that a turn of the picture shows.
      const bool corner = x < w / 4 && c.next_scanline < h / 4;
      for (int k = 0; k < c.input_components; ++k) {
        std::uint8_t v = 128;
        if (corner && in == JCS_RGB) v = k == 0 ? 255 : 0;
        row[std::size_t(x) * c.input_components + k] = v;
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes bytes(out, out + size);
  // The buffer came from libjpeg's malloc and jpeg_destroy_compress does not release it, so it is
  // freed here once copied.
  std::free(out);
  jpeg_destroy_compress(&c);
  return bytes;
}

// Encoded once and shared, since 24 megapixels are slow to make. The static also keeps its
// address, which the case tables store as a pointer.
const Bytes& big_jpeg() {
  static const Bytes bytes = make_jpeg(6000, 4000);
  return bytes;
}

TEST(ReducedJpeg, ScaleTable) {
  const Bytes turned = make_jpeg(6000, 4000, JCS_RGB, JCS_UNKNOWN, orientation_block(6));
  struct Case {
    const char* what;
    const Bytes* bytes;
    std::uint32_t box_w, box_h;
    std::uint32_t w, h, full_w, full_h;
  };
  // The reduced decode keeps at least twice the box. For 1000 x 700 that is 2000 x 1400: a quarter
  // (1500 x 1000) falls short, so a half is used. For 300 x 200 an eighth, 750 x 500, already
  // passes 600 x 400. The turned file's expected sizes, reduced and full, have their sides
  // swapped.
  const Case cases[] = {
      {"half", &big_jpeg(), 1000, 700, 3000, 2000, 6000, 4000},
      {"eighth", &big_jpeg(), 300, 200, 750, 500, 6000, 4000},
      {"turned", &turned, 300, 200, 500, 750, 4000, 6000},
  };
  for (const Case& c : cases) {
    auto image = decode_raster(*c.bytes, DecodeTarget::fit(c.box_w, c.box_h), false);
    ASSERT_TRUE(image) << c.what << ": " << image.error().message();
    EXPECT_EQ(image->width, c.w) << c.what;
    EXPECT_EQ(image->height, c.h) << c.what;
    EXPECT_EQ(image->full_width, c.full_w) << c.what;
    EXPECT_EQ(image->full_height, c.full_h) << c.what;
    ASSERT_TRUE(image->info);
    EXPECT_EQ(image->info->format, "JPEG");
    EXPECT_EQ(image->info->pixel_format, "RGBA32") << c.what;
    EXPECT_EQ(image->info->compression, Compression::Lossy);
  }
  // Turned clockwise, the red corner is at the top right.
  auto image = decode_raster(turned, DecodeTarget::fit(300, 200), false);
  // At an eighth the stored red patch is about 187 x 125. After the clockwise turn it covers x
  // from 375 to 499 and y from 0 to 187, so (490, 10) is red and (10, 10) is the gray 128.
  ASSERT_TRUE(image);
  EXPECT_GT(pixel(*image, 490, 10)[0], 200);
  EXPECT_LT(pixel(*image, 10, 10)[0], 160);
}

// decode_jpeg_scaled answers in two layers: an empty optional means it declined and the full
// decode should take over, while a filled one holds the result of an attempt.
TEST(ReducedJpeg, Declines) {
  const Bytes hd = make_jpeg(1920, 1080);
  const Bytes gray = make_jpeg(2400, 1600, JCS_GRAYSCALE);
  const Bytes cmyk = make_jpeg(2400, 1600, JCS_CMYK, JCS_CMYK);
  const Bytes ycck = make_jpeg(2400, 1600, JCS_CMYK, JCS_YCCK);
  const DecodeTarget box = DecodeTarget::fit(300, 200);
  // Twice the box is 2000 x 1400, more than the whole 1920 x 1080 image, so no reduction is fine
  // enough.
  EXPECT_FALSE(decode_jpeg_scaled(hd, DecodeTarget::fit(1000, 700), hd));
  EXPECT_FALSE(decode_jpeg_scaled(big_jpeg(), DecodeTarget::full(), big_jpeg()));
  EXPECT_FALSE(decode_jpeg_scaled(big_jpeg(), DecodeTarget::fit(0, 200), big_jpeg()));
  EXPECT_FALSE(decode_jpeg_scaled(cmyk, box, cmyk));
  EXPECT_FALSE(decode_jpeg_scaled(ycck, box, ycck));
  EXPECT_TRUE(decode_jpeg_scaled(gray, box, gray));

  // Declined or full, the road decodes the whole image in the codec's layout.
  struct Case {
    const char* what;
    const Bytes* bytes;
    DecodeTarget target;
    // The pixel format tells which way the image went: RGBA32 comes from the reduced decode, RGB24
    // or Gray8 from the full one.
    const char* label;
    std::uint32_t w, full_w;
  };
  // "gray scaled" sits exactly on the limit: a quarter of 2400 x 1600 is 600 x 400, twice the 300
  // x 200 box, and equality is enough.
  const Case cases[] = {
      {"hd", &hd, DecodeTarget::fit(1000, 700), "RGB24", 1920, 1920},
      {"full", &big_jpeg(), DecodeTarget::full(), "RGB24", 6000, 6000},
      {"gray full", &gray, DecodeTarget::full(), "Gray8", 2400, 2400},
      {"gray scaled", &gray, box, "RGBA32", 600, 2400},
      {"cmyk", &cmyk, box, "RGB24", 2400, 2400},
  };
  for (const Case& c : cases) {
    auto image = decode_raster(*c.bytes, c.target, false);
    ASSERT_TRUE(image) << c.what;
    EXPECT_EQ(image->info->pixel_format, c.label) << c.what;
    EXPECT_EQ(image->width, c.w) << c.what;
    EXPECT_EQ(image->full_width, c.full_w) << c.what;
  }
}

// The first look covers the box once; the page's own decode keeps twice
// the box. The first look is offered only when it is the coarser of the two.
TEST(ReducedJpeg, CoveringScaleTable) {
  const Bytes turned = make_jpeg(6000, 4000, JCS_RGB, JCS_UNKNOWN, orientation_block(6));
  const Bytes cmyk = make_jpeg(2400, 1600, JCS_CMYK, JCS_CMYK);
  struct Case {
    const char* what;
    const Bytes* bytes;
    DecodeTarget box;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;  // none: declined
    std::uint32_t scaled_w;  // decode_jpeg_scaled's width, 0 when it declines too
  };
  // For 1000 x 700 a quarter, 1500 x 1000, covers the box once, while twice the box needs a half.
  // At 1501 wide the quarter is one pixel short and the half is taken. For 300 x 200 both rules
  // end at an eighth, so the first look would gain nothing and is declined.
  const Case cases[] = {
      {"quarter against half", &big_jpeg(), DecodeTarget::fit(1000, 700), std::pair{1500u, 1000u}, 3000},
      {"half against none", &big_jpeg(), DecodeTarget::fit(2500, 1800), std::pair{3000u, 2000u}, 0},
      {"one pixel past a quarter", &big_jpeg(), DecodeTarget::fit(1501, 1000), std::pair{3000u, 2000u}, 0},
      {"eighth against quarter", &big_jpeg(), DecodeTarget::fit(600, 400), std::pair{750u, 500u}, 1500},
      {"both an eighth", &big_jpeg(), DecodeTarget::fit(300, 200), std::nullopt, 750},
      {"larger than the box at full size", &big_jpeg(), DecodeTarget::fit(6001, 4000), std::nullopt, 0},
      {"turned", &turned, DecodeTarget::fit(1000, 700), std::pair{1000u, 1500u}, 2000},
      {"not a fitted page", &big_jpeg(), DecodeTarget::full(), std::nullopt, 0},
      {"CMYK", &cmyk, DecodeTarget::fit(300, 200), std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto covering = decode_jpeg_covering(*c.bytes, c.box, *c.bytes);
    auto scaled = decode_jpeg_scaled(*c.bytes, c.box, *c.bytes);
    EXPECT_EQ(scaled ? (*scaled)->width : 0u, c.scaled_w);
    ASSERT_EQ(covering.has_value(), c.size.has_value());
    if (!covering) continue;
    ASSERT_TRUE(*covering);
    const DecodedImage& image = **covering;
    EXPECT_EQ((std::pair{image.width, image.height}), *c.size);
    // The turned file is recognised by its address. Each case that gets this far comes from a 6000
    // x 4000 source, so a covering case of another size would need its own full size here.
    const bool quarter_turn = c.bytes == &turned;
    const std::pair<std::uint32_t, std::uint32_t> full = quarter_turn ? std::pair{4000u, 6000u} : std::pair{6000u, 4000u};
    EXPECT_EQ((std::pair{image.full_width, image.full_height}), full);
    ASSERT_TRUE(image.info);
    EXPECT_EQ(image.info->format, "JPEG");
  }
}

TEST(ReducedJpeg, TruncatedStreams) {
  // Cut inside the headers: declined, and the full decode reports the error.
  const Bytes head_cut(big_jpeg().begin(), big_jpeg().begin() + 100);
  EXPECT_FALSE(decode_jpeg_scaled(head_cut, DecodeTarget::fit(300, 200), head_cut));
  auto broken = decode_raster(head_cut, DecodeTarget::fit(300, 200), false);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(std::holds_alternative<DecodeError::Image>(broken.error().value));

  // Cut mid-scan: libjpeg only warns, so the reduced decode still answers.
  const Bytes scan_cut(big_jpeg().begin(), big_jpeg().begin() + std::ptrdiff_t(big_jpeg().size() / 2));
  auto partial = decode_jpeg_scaled(scan_cut, DecodeTarget::fit(300, 200), scan_cut);
  ASSERT_TRUE(partial);
  ASSERT_TRUE(*partial);
  // The size comes from the intact headers, so it is the full eighth although half of the stream
  // is gone.
  EXPECT_EQ((*partial)->width, 750u);
}

TEST(HeaderProbe, SizesFromHeadersAlone) {
  test::ScratchDir dir;
  struct Case {
    const char* what;
    Bytes bytes;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> want;
  };
  Bytes png_zero = test::png_header(0, 10);
  std::vector<Case> cases;
  // Orientation 8 is a quarter turn and swaps the sides; orientation 3 is a half turn and leaves
  // them as stored.
  cases.push_back({"orientation 8", make_jpeg(4000, 3000, JCS_RGB, JCS_UNKNOWN, orientation_block(8)), {{3000, 4000}}});
  cases.push_back({"orientation 3", make_jpeg(4000, 3000, JCS_RGB, JCS_UNKNOWN, orientation_block(3)), {{4000, 3000}}});
  cases.push_back({"png", test::png_header(40000, 10), {{40000, 10}}});
  cases.push_back({"png width 0", png_zero, std::nullopt});
  cases.push_back({"unknown", Bytes(64, 'x'), std::nullopt});
  cases.push_back({"empty", Bytes{}, std::nullopt});
  for (Case& c : cases) {
    // Callers hand over the first 128 KiB only.
    if (c.bytes.size() > 131072) c.bytes.resize(131072);
    EXPECT_EQ(probe_size(c.bytes), c.want) << c.what;
  }
}

// An EXIF block in either byte order: IFD0 with one entry, then IFD1 with the
// given entries, then a 6-byte JPEG-looking thumbnail.
struct Entry {
  // Each entry is written with a count of 1, so `value` is the whole content of its four-byte
  // field.
  std::uint16_t tag, type;
  std::uint32_t value;
};
// With `link` false the IFD1 bytes are still written but IFD0's next pointer is 0, so a reader
// that follows the chain must not find them.
Bytes exif_block(bool big_endian, const std::vector<Entry>& ifd1, bool link = true, Bytes thumb = {0xff, 0xd8, 1, 2, 0xff, 0xd9}) {
  Bytes b;
  auto u16 = [&](std::uint32_t v) {
    if (big_endian) b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    else b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  };
  auto u32 = [&](std::uint32_t v) {
    // The halves are ordered here and the bytes within each half by u16, so 26 becomes 00 00 00 1A
    // or 1A 00 00 00.
    if (big_endian) u16(v >> 16), u16(v & 0xffff);
    else u16(v & 0xffff), u16(v >> 16);
  };
  b.insert(b.end(), big_endian ? std::initializer_list<std::uint8_t>{'M', 'M'} : std::initializer_list<std::uint8_t>{'I', 'I'});
  u16(42);
  u32(8);
  // IFD0: one entry, next IFD at 26.
  u16(1);
  u16(274), u16(3), u32(1), u16(1), u16(0);
  // IFD0 ends at 8 + 2 + 12 + 4 = 26: header, entry count, one entry and this pointer. A second
  // entry in IFD0 would move IFD1 by 12.
  u32(link ? 26 : 0);
  // IFD1 at 26.
  u16(std::uint32_t(ifd1.size()));
  for (const Entry& e : ifd1) {
    u16(e.tag), u16(e.type), u32(1);
    // A SHORT fills the first two bytes of the field in either byte order. Written as a big-endian
    // u32, 6 would land in the last two and read as 0.
    if (e.type == 3) u16(e.value), u16(0);
    else u32(e.value);
  }
  u32(0);
  b.insert(b.end(), thumb.begin(), thumb.end());
  return b;
}

TEST(ExifThumbnail, Table) {
  // IFD1 holds two entries: 26 + 2 + 24 + 4 = 56 is where the thumbnail starts.
  const std::uint32_t at = 56;
  struct Case {
    const char* what;
    Bytes block;
    bool found;
  };
  // The full block is 56 + 6 = 62 bytes; with 61 left, the claimed length runs past the end by
  // one.
  Bytes short_block = exif_block(false, {{513, 4, at}, {514, 4, 6}});
  short_block.pop_back();  // ends one byte before the thumbnail does
  const Case cases[] = {
      {"MM, LONG offset and SHORT length", exif_block(true, {{513, 4, at}, {514, 3, 6}}), true},
      {"II, both LONG", exif_block(false, {{513, 4, at}, {514, 4, 6}}), true},
      {"no IFD1", exif_block(false, {{513, 4, at}, {514, 4, 6}}, false), false},
      {"length 4", exif_block(false, {{513, 4, at}, {514, 4, 4}}), false},
      {"no FF D8", exif_block(false, {{513, 4, at}, {514, 4, 6}}, true, {0xff, 0xd9, 1, 2, 3, 4}), false},
      {"one byte short", short_block, false},
      {"513 as RATIONAL", exif_block(false, {{513, 5, at}, {514, 4, 6}}), false},
      {"not TIFF", Bytes{'X', 'X', 42, 0, 8, 0, 0, 0}, false},
      {"one byte", Bytes{'I'}, false},
      {"IFD0 past the end", Bytes{'I', 'I', 42, 0, 0xff, 0xff, 0, 0}, false},
  };
  for (const Case& c : cases) {
    const auto thumb = find_exif_thumbnail(c.block);
    EXPECT_EQ(thumb.has_value(), c.found) << c.what;
    // A wrong answer has already failed above; this guard keeps an empty result from being
    // dereferenced.
    if (thumb && c.found) {
      EXPECT_EQ(thumb->data(), c.block.data() + at) << c.what;  // a view, not a copy
      EXPECT_EQ(thumb->size(), 6u) << c.what;
    }
  }
}

// Runs the whole chain: a JPEG goes in as the thumbnail of another's EXIF block, which is then
// read back through the decoder, searched and decoded.
TEST(ExifThumbnail, DecodesTheEmbeddedJpeg) {
  const Bytes small = make_jpeg(160, 120);
  // 56 is again the thumbnail's offset behind an IFD1 of two entries. The small JPEG must stay
  // within the one marker that carries the block.
  Bytes block = exif_block(false, {{513, 4, 56}, {514, 4, std::uint32_t(small.size())}}, true, small);
  const Bytes main = make_jpeg(64, 48, JCS_RGB, JCS_UNKNOWN, block);
  auto decoder = open_decoder_for(main, std::nullopt, CodecLimits::alloc_only());
  ASSERT_TRUE(decoder);
  const auto exif = (*decoder)->exif();
  ASSERT_TRUE(exif);
  const auto thumb = find_exif_thumbnail(*exif);
  ASSERT_TRUE(thumb);
  auto raster = decode_with_limits(*thumb);
  ASSERT_TRUE(raster) << raster.error().text;
  // The outer image is 64 x 48, so these sizes can only come from the thumbnail.
  EXPECT_EQ(raster->width, 160u);
  EXPECT_EQ(raster->height, 120u);
  EXPECT_EQ(raster->color, ColorType::Rgb8);

  // Twenty bytes hold just the start marker and the JFIF segment, with no frame header to decode
  // from.
  EXPECT_FALSE(decode_with_limits(Bytes(thumb->begin(), thumb->begin() + 20)));
  // The format is fixed: a PNG is not decoded here.
  EXPECT_FALSE(decode_with_limits(test::png_header(4, 4)));
}

}  // namespace
}  // namespace quillmere
