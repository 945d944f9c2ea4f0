// Animation frame collection over a synthetic source, and the GIF, APNG and
// WebP frame sources over real files.

#include <dlfcn.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <webp/demux.h>

#include "base/log.hpp"
#include "base/sonames.hpp"
#include "decoder-raster/animation.hpp"
#include "decoder-raster/raster.hpp"
#include "fixtures.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using test::CONVERT;
using test::pixel;
using test::read_bytes;
using test::run;
using test::ScratchDir;
using Bytes = std::vector<std::uint8_t>;

using test::q;

// Tests animation decoding on two levels. Synthetic plays scripted frames into collect_animation
// through collect(), so sizes, delays, errors and the budget can be set exactly and the reads
// counted. The later tests make real GIF, APNG and WebP files in a ScratchDir, decode them with
// decode_raster and check the result against known colours or against frames composed by other
// tools. Frame 0 is the decoded image itself and animation->frames holds those after it, which is
// why counts are compared with one added. Later frames may keep just their changed rectangle, so
// whole canvases are read back through AnimationCanvas.
struct Synthetic : FrameSource {
  struct Item {
    std::uint32_t w, h;
    std::uint32_t num = 100, den = 1;
    bool error = false;
    std::uint8_t alpha = 255;
    bool short_buffer = false;
    FrameRect changed{};  // empty: the whole canvas
  };
  std::vector<Item> items;
  // Points outside the source because collect_animation takes ownership of it; the test can still
  // read the count afterwards. The counter must outlive the source.
  std::size_t* reads;
  PixelBuffer canvas;
  Synthetic(std::vector<Item> i, std::size_t* r) : items(std::move(i)), reads(r) {}
  // Serves the items in order and describes one frame at a time; the bytes are fetched separately
  // through pixels().
  std::expected<std::optional<SourceFrame>, CodecError> next() override {
    // The end is a successful result holding an empty optional, distinct from the unexpected value
    // that reports an error.
    if (*reads >= items.size()) return std::optional<SourceFrame>{};
    // Counted before the error check, so an item that fails or is refused by the collector is a
    // read too, while the call that finds the end is not.
    const Item& it = items[(*reads)++];
    if (it.error) return std::unexpected(CodecError{"broken frame"});
    // Sides over the limit get no buffer: the collector refuses them by size alone.
    canvas.clear();
    // The product is taken in 64 bits so that large sides cannot wrap. The bound is 16,777,216
    // pixels, a buffer of 64 MiB.
    if (std::uint64_t(it.w) * it.h <= 16u << 20) {
      // White in all channels. A short buffer lacks one byte: a 4x4 frame gets 63 bytes instead of
      // 64.
      canvas.assign(std::size_t(it.w) * it.h * 4 - (it.short_buffer ? 1 : 0), 255);
      // Alpha alone is replaced, leaving colour at 255, so the pixels are unpremultiplied white at
      // the item's alpha.
      for (std::size_t i = 3; i < canvas.size(); i += 4) canvas[i] = it.alpha;
    }
    const FrameRect whole{0, 0, it.w, it.h};
    // A changed width of 0 stands for no rectangle given, and the whole canvas is reported as
    // changed.
    return SourceFrame{it.w, it.h, it.changed.width ? it.changed : whole, it.num, it.den};
  }
  // A view of the one canvas that next() refills, so it must be used before the following frame is
  // asked for.
  std::span<const std::uint8_t> pixels() const override { return canvas; }
};

// Fixed source details for the synthetic runs; the collector passes them on to the image, where
// the pixel format is checked as RGBA32.
SourceInfo gif_info() { return raster_source_info(RasterFormat::Gif, ColorType::Rgba8, {}, false); }

// Runs the collector over the items. The counter is reset on entry, so a test can pass the same
// one to several calls and read the count of the last.
auto collect(std::vector<Synthetic::Item> items, std::size_t* reads = nullptr) {
  // Static so that the pointer held by the source stays valid however long the source lives.
  static std::size_t scratch;
  scratch = 0;
  if (!reads) reads = &scratch;
  *reads = 0;
  return collect_animation(std::make_unique<Synthetic>(std::move(items), reads), gif_info());
}

// A delay is num/den milliseconds. Values under 20 ms, and a zero denominator, become 100 ms; 20
// ms itself is kept.
TEST(CollectAnimation, Delays) {
  struct Case {
    std::uint32_t num, den;
    FrameDelay want;
  };
  // Fractions survive: 41/2 is 20.5 ms, or 20500 us, and 200/3 is cut to 66,666,666 ns. 1/3 is
  // under the 20 ms floor, so it becomes 100 ms.
  const Case cases[] = {
      {0, 1, 100ms}, {10, 1, 100ms}, {19, 1, 100ms}, {20, 1, 20ms}, {50, 1, 50ms},
      {1, 3, 100ms}, {41, 2, 20500us}, {200, 3, FrameDelay(66666666)}, {5, 0, 100ms},
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalise_delay(c.num, c.den), c.want) << c.num << "/" << c.den;
}

TEST(CollectAnimation, KeepsFramesPremultiplied) {
  // The first frame is white at alpha 128 with a delay of 0, which the floor turns into 100 ms;
  // the second lasts 41/2 = 20.5 ms.
  auto r = collect({{4, 2, 0, 1, false, 128}, {4, 2, 41, 2}, {4, 2, 50, 1}});
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r);
  const DecodedImage& image = **r;
  EXPECT_EQ(image.width, 4u);
  EXPECT_EQ(image.full_height, 2u);
  // Premultiplying 255 by 128/255 gives 128, so all four channels match.
  EXPECT_EQ(pixel(image, 0, 0), (std::vector<int>{128, 128, 128, 128}));
  ASSERT_TRUE(image.animation);
  EXPECT_EQ(image.animation->first_delay, 100ms);
  ASSERT_EQ(image.animation->frames.size(), 2u);
  EXPECT_EQ(image.animation->frames[0].delay, 20500us);
  EXPECT_EQ(image.animation->frames[1].delay, 50ms);
  ASSERT_TRUE(image.info);
  EXPECT_EQ(image.info->pixel_format, "RGBA32");
}

TEST(CollectAnimation, OutcomesAndStops) {
  // Must exist before the calls below, since it can report just what is logged during its
  // lifetime.
  log::CaptureSink capture;
  // Fewer than two frames is not an animation.
  for (auto items : {std::vector<Synthetic::Item>{}, std::vector<Synthetic::Item>{{4, 4}}}) {
    // No frames and one frame both give a successful but empty result, so the caller can tell "not
    // an animation" from a failure.
    auto r = collect(items);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  // First-frame checks.
  auto huge = collect({{40000, 100}, {40000, 100}});
  // The area is a mere 4,000,000 pixels; it is the side of 40000 that is refused, and the error
  // carries that width.
  ASSERT_FALSE(huge);
  ASSERT_TRUE(std::holds_alternative<DecodeError::TooLarge>(huge.error().value));
  EXPECT_EQ(std::get<DecodeError::TooLarge>(huge.error().value).width, 40000u);
  // The buffer holds 63 bytes where 4 x 4 x 4 = 64 are needed. In the first frame this is an
  // error, not an early end.
  auto short_first = collect({{4, 4, 100, 1, false, 255, true}, {4, 4}});
  ASSERT_FALSE(short_first);
  EXPECT_TRUE(std::holds_alternative<DecodeError::PixelCount>(short_first.error().value));
  // A source error gives up the whole animation, even after good frames.
  auto broken = collect({{4, 4}, {4, 4}, {4, 4, 100, 1, true}});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(std::holds_alternative<DecodeError::Image>(broken.error().value));
  // Nothing so far may have logged the early-end message: errors and animations that are too short
  // take other ways out.
  EXPECT_FALSE(capture.contains("quillmere_decoder_raster", {"애니메이션을 여기서 끊습니다"}));

  // A frame of another size ends the animation quietly; nothing more is read.
  std::size_t reads = 0;
  // Two frames are kept, the 2x2 one is read and refused, and the last is not asked for, hence
  // three reads.
  auto resized = collect({{4, 4}, {4, 4}, {2, 2}, {4, 4}}, &reads);
  ASSERT_TRUE(resized);
  ASSERT_TRUE(*resized);
  // One stored frame plus the image itself makes the two that the log line reports as frames=2.
  EXPECT_EQ((*resized)->animation->frames.size(), 1u);
  EXPECT_EQ(reads, 3u);
  EXPECT_TRUE(capture.contains("quillmere_decoder_raster", {"애니메이션을 여기서 끊습니다", "frames=2"}));

  // A change reaching past the canvas ends the animation the same way.
  capture.clear();
  // The rectangle starts at x = 3 and is 2 wide, so it ends at 5 on a canvas 4 wide.
  auto outside = collect({{4, 4}, {4, 4}, {4, 4, 100, 1, false, 255, false, {3, 0, 2, 1}}, {4, 4}}, &reads);
  ASSERT_TRUE(outside && *outside);
  EXPECT_EQ((*outside)->animation->frames.size(), 1u);
  EXPECT_EQ(reads, 3u);
  EXPECT_TRUE(capture.contains("quillmere_decoder_raster", {"애니메이션을 여기서 끊습니다", "frames=2"}));

  // The budget weighs what is kept: a frame's change, not its canvas.
  std::vector<Synthetic::Item> dots(100, Synthetic::Item{1000, 1000, 100, 1, false, 255, false, {999, 999, 1, 1}});
  // A hundred whole canvases would be 400,000,000 bytes, far over the budget shown below. As 1x1
  // changes the later frames weigh 4 bytes each, so all hundred are kept.
  auto small = collect(dots, &reads);
  ASSERT_TRUE(small && *small);
  EXPECT_EQ((*small)->animation->frames.size() + 1, 100u);
  EXPECT_EQ((*small)->animation->frames.back().pixels.size(), 4u);

  // 4,000,000 bytes a frame: 50 fit the budget, the 51st stops the reading.
  capture.clear();
  std::vector<Synthetic::Item> big(80, Synthetic::Item{1000, 1000});
  // 50 frames make 200,000,000 bytes and fit; the 51st would bring it to 204,000,000. It has to be
  // read before it can be refused, so reads is one more than the frames kept.
  auto budget = collect(big, &reads);
  ASSERT_TRUE(budget);
  ASSERT_TRUE(*budget);
  EXPECT_EQ((*budget)->animation->frames.size() + 1, 50u);
  EXPECT_EQ(reads, 51u);
  EXPECT_TRUE(capture.contains("quillmere_decoder_raster", {"애니메이션을 여기서 끊습니다", "frames=50"}));
}

TEST(AnimatedFiles, Gif) {
  ScratchDir dir;
  const auto gif = dir / "a.gif";
  // Delays are in hundredths: 0, 10, 20 and 50 ms.
  ASSERT_TRUE(run(fmt::format("{} -size 6x4 -delay 0 xc:red -delay 1 xc:lime -delay 2 xc:blue -delay 5 xc:white "
                              "-loop 0 {}",
                              CONVERT, q(gif))));
  // The last argument marks half of a spread; false here lets the animation be collected, true
  // further down asks for a still.
  auto image = decode_raster(gif, DecodeTarget::full(), false);
  ASSERT_TRUE(image) << image.error().message();
  ASSERT_TRUE(image->animation);
  EXPECT_EQ(image->info->format, "GIF");
  EXPECT_EQ(image->info->pixel_format, "RGBA32");
  // The stored 0 and 10 ms both lie under the 20 ms floor and become 100 ms, while 20 and 50 ms
  // pass unchanged.
  EXPECT_EQ(image->animation->first_delay, 100ms);
  ASSERT_EQ(image->animation->frames.size(), 3u);
  EXPECT_EQ(image->animation->frames[0].delay, 100ms);
  EXPECT_EQ(image->animation->frames[1].delay, 20ms);
  EXPECT_EQ(image->animation->frames[2].delay, 50ms);
  EXPECT_EQ(pixel(*image, 5, 3), (std::vector<int>{255, 0, 0, 255}));
  // frames[1] is the third picture, as the first is the image itself. Byte 2 is the blue channel
  // of its first kept pixel.
  EXPECT_EQ(image->animation->frames[1].pixels[2], 255);  // blue

  // Half of a spread, or a single frame: a still image of the first frame.
  auto half = decode_raster(gif, DecodeTarget::full(), true);
  ASSERT_TRUE(half);
  EXPECT_FALSE(half->animation);
  EXPECT_EQ(pixel(*half, 0, 0), (std::vector<int>{255, 0, 0, 255}));
  const auto one = dir / "one.gif";
  // With one frame the collector has no animation to return, yet the still image must keep the GIF
  // format name.
  ASSERT_TRUE(run(fmt::format("{} -size 6x4 xc:red {}", CONVERT, q(one))));
  auto still = decode_raster(one, DecodeTarget::full(), false);
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->animation);
  EXPECT_EQ(still->info->format, "GIF");
}

// APNG written by hand from PNG frames that ImageMagick made.
struct ApngPart {
  std::string colour;
  std::uint32_t w, h, x, y;
  std::uint8_t dispose = 0, blend = 0;
};

using test::put_be32;

// Joins the payloads of all IDAT chunks, since an encoder may split one compressed stream over
// several. The walk starts past the 8-byte signature, and each chunk has 12 bytes around its data:
// length, type and CRC.
Bytes idat_of(const Bytes& png) {
  Bytes out;
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    const std::uint32_t len = std::uint32_t(png[pos]) << 24 | png[pos + 1] << 16 | png[pos + 2] << 8 | png[pos + 3];
    if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0) out.insert(out.end(), &png[pos + 8], &png[pos + 8 + len]);
    pos += 12 + len;
  }
  return out;
}

// Writes signature, IHDR, acTL, the frames and IEND. The first part must cover the whole canvas at
// (0, 0), because its data becomes the IDAT, which is decoded at the size in IHDR.
Bytes make_apng(const ScratchDir& dir, std::uint32_t cw, std::uint32_t ch, const std::vector<ApngPart>& parts) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put_be32(ihdr, cw);
  put_be32(ihdr, ch);
  // Bit depth 8, colour type 6 (RGBA), then default compression and filter and no interlacing. The
  // parts are forced to the same depth and type below, as their compressed data is reused under
  // this header.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  test::append_png_chunk(out, "IHDR", ihdr);
  Bytes actl;
  put_be32(actl, std::uint32_t(parts.size()));
  // A play count of 0 means the animation loops without end.
  put_be32(actl, 0);
  test::append_png_chunk(out, "acTL", actl);
  // One counter is shared by fcTL and fdAT chunks; IDAT carries no number. Three parts give fcTL
  // 0, fcTL 1, fdAT 2, fcTL 3, fdAT 4.
  std::uint32_t seq = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const ApngPart& p = parts[i];
    const auto file = dir / fmt::format("part{}.png", i);
    EXPECT_TRUE(run(fmt::format("{} -size {}x{} xc:{} -define png:color-type=6 -define png:bit-depth=8 {}", CONVERT,
                                p.w, p.h, p.colour, q(file))));
    Bytes fctl;
    put_be32(fctl, seq++);
    put_be32(fctl, p.w);
    put_be32(fctl, p.h);
    put_be32(fctl, p.x);
    put_be32(fctl, p.y);
    fctl.insert(fctl.end(), {0, 5, 0, 100, p.dispose, p.blend});  // 5/100 s
    test::append_png_chunk(out, "fcTL", fctl);
    const Bytes data = idat_of(read_bytes(file));
    // Stored as IDAT, the first part is both frame 0 and the default image that a plain PNG
    // decoder shows.
    if (i == 0) {
      test::append_png_chunk(out, "IDAT", data);
    } else {
      Bytes fdat;
      // An fdAT payload is the sequence number followed by the same bytes an IDAT would hold.
      put_be32(fdat, seq++);
      fdat.insert(fdat.end(), data.begin(), data.end());
      test::append_png_chunk(out, "fdAT", fdat);
    }
  }
  test::append_png_chunk(out, "IEND", {});
  return out;
}

TEST(AnimatedFiles, Apng) {
  ScratchDir dir;
  // Red canvas; a blue block at (2, 2), disposed to transparent after it is
  // shown; a half-transparent white block blended over at (6, 4).
  const Bytes apng = make_apng(dir, 8, 6,
                               {{"red", 8, 6, 0, 0}, {"blue", 4, 3, 2, 2, 1, 0}, {"'rgba(255,255,255,0.5)'", 2, 2, 6, 4, 0, 1}});
  auto image = decode_raster(apng, DecodeTarget::full(), false);
  ASSERT_TRUE(image) << image.error().message();
  ASSERT_TRUE(image->animation);
  EXPECT_EQ(image->info->format, "APNG");
  EXPECT_EQ(image->info->pixel_format, "RGBA32");
  EXPECT_EQ(image->animation->first_delay, 50ms);
  ASSERT_EQ(image->animation->frames.size(), 2u);
  // Reads a pixel from a whole canvas 8 wide; it does not suit the cropped pixels kept in
  // animation->frames.
  auto at = [&](std::span<const std::uint8_t> px, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = px.data() + (std::size_t(y) * 8 + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  AnimationCanvas canvas;
  // Copied out before frame 2 is composed, so the comparison does not depend on the old view. The
  // two ends come from separate calls, which counts on a repeated request giving the same storage.
  const Bytes second(canvas.frame(*image, 1).begin(), canvas.frame(*image, 1).end());
  const Bytes third(canvas.frame(*image, 2).begin(), canvas.frame(*image, 2).end());
  EXPECT_EQ(second.size(), 8u * 6 * 4);
  EXPECT_EQ(at(second, 3, 3), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(at(second, 0, 0), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(at(third, 3, 3), (std::vector<int>{0, 0, 0, 0}));  // disposed
  // Outside the blue block the red remains, so disposal cleared that frame's rectangle and not the
  // canvas.
  EXPECT_EQ(at(third, 0, 0), (std::vector<int>{255, 0, 0, 255}));
  // Pixel (7, 5) is in the 2x2 block at (6, 4). Green is 255 x 0.5 + 0 x 0.5, about 128, with a
  // tolerance of 1 for rounding; red and alpha stay at 255.
  const auto over = at(third, 7, 5);  // white at half alpha over red
  EXPECT_EQ(over[0], 255);
  EXPECT_NEAR(over[1], 128, 1);
  EXPECT_EQ(over[3], 255);

  // The still road sees the default image alone.
  auto half = decode_raster(apng, DecodeTarget::full(), true);
  ASSERT_TRUE(half);
  EXPECT_FALSE(half->animation);
  EXPECT_EQ(half->info->format, "PNG");
  EXPECT_EQ(pixel(*half, 3, 3), (std::vector<int>{255, 0, 0, 255}));

  // A frame region outside the canvas is a source error: the still image follows.
  log::CaptureSink capture;
  // The blue block spans x 6 to 10 and y 4 to 7 on an 8x6 canvas. Unlike the collector's own check
  // on a changed rectangle, which keeps the earlier frames, this drops the animation altogether.
  const Bytes outside = make_apng(dir, 8, 6, {{"red", 8, 6, 0, 0}, {"blue", 4, 3, 6, 4}});
  auto fallback = decode_raster(outside, DecodeTarget::full(), false);
  ASSERT_TRUE(fallback);
  EXPECT_FALSE(fallback->animation);
  EXPECT_EQ(fallback->width, 8u);
  EXPECT_TRUE(capture.contains("quillmere_decoder_raster", {"애니메이션 디코딩 실패 — 정지 이미지로 다시 시도합니다", "error="}));
}

// Every frame as shown, each composed over the one before, equals what a
// real tool says the animation shows: ImageMagick's coalesced frames of the
// GIFs it optimised into changed rectangles and disposals and of a lossy
// WebP, and the very frames apngasm, img2webp and gif2webp were given. Shown in order, looped
// back to the start, or out of order, the frames are the same.
TEST(AnimatedFiles, ComposedFramesMatchRealTools) {
  ScratchDir dir;
  // A square moving over two flat colours; a square moving over
  // transparency beside a half-transparent one.
  std::string opaque, clear;
  for (int k = 0; k < 6; ++k) {
    // The blue square is 8 wide and moves by 6, so neighbouring frames overlap by 2 columns. In
    // the transparent set the lime square reaches the half-transparent one from k = 4, where it
    // spans x 24 to 33 and the other starts at 30.
    const int x = k * 6;
    const auto o = dir / fmt::format("o{}.png", k), c = dir / fmt::format("c{}.png", k);
    ASSERT_TRUE(run(fmt::format("{} -size 48x32 xc:red -fill yellow -draw 'rectangle 0,0 23,31' -fill blue "
                                "-draw 'rectangle {},4 {},11' -define png:color-type=6 {}",
                                CONVERT, x, x + 7, q(o))));
    ASSERT_TRUE(run(fmt::format("{} -size 48x32 xc:none -fill lime -draw 'rectangle {},10 {},19' -fill '#ff000080' "
                                "-draw 'rectangle 30,{},40,{}' -define png:color-type=6 {}",
                                CONVERT, x, x + 9, k * 3, k * 3 + 6, q(c))));
    opaque += " " + q(o);
    clear += " " + q(c);
  }
  // Input for from-gif.webp, so the entry that writes background.gif must stay ahead of it in the
  // table.
  const std::string gif_background = q(dir / "background.gif");
  const auto coalesced = [&](const std::string& gif) { return fmt::format("{} {} -coalesce", CONVERT, gif); };
  struct Made {
    const char* file;
    // Goes through a second formatting pass that fills in {out}. Entries built with fmt::format
    // therefore double the braces, and those joined with + write them once.
    std::string make;       // writes {out}
    // Empty means the finished file is its own reference, coalesced by ImageMagick into full
    // canvases.
    std::string reference;  // the frames, for convert to write as raw RGBA
  };
  const Made made[] = {
      {"optimised.gif", fmt::format("{} -delay 10 {} -layers Optimize {{out}}", CONVERT, opaque), ""},
      {"background.gif", fmt::format("{} -delay 10 -dispose Background {} -layers Optimize {{out}}", CONVERT, clear), ""},
      {"previous.gif",
       fmt::format("{} -size 40x30 xc:red -dispose Previous -page +5+5 -size 8x8 xc:blue -page +20+10 xc:lime "
                   "-dispose None -page +2+20 xc:white -page +30+2 xc:blue -loop 0 {{out}}",
                   CONVERT),
       ""},
      {"opaque.png", "apngasm {out}" + opaque + " 1 10 -z1", CONVERT + opaque},
      {"clear.png", "apngasm {out}" + clear + " 1 10 -z1", CONVERT + clear},
      {"opaque.webp", "img2webp -lossless -d 100" + opaque + " -o {out}", CONVERT + opaque},
      {"clear.webp", "img2webp -lossless -d 100" + clear + " -o {out}", CONVERT + clear},
      {"from-gif.webp", "gif2webp -quiet " + gif_background + " -o {out}", coalesced(gif_background)},
      // Lossy frames with an alpha plane, as ImageMagick decodes them.
      {"lossy.webp", "img2webp -lossy -q 90 -d 100" + clear + " -o {out}", ""},
      // Frames past the canvas's edges.
      {"past-edge.gif",
       fmt::format("{} -size 40x30 xc:red -dispose None -page 40x30+34+24 -size 10x10 xc:blue -page 40x30+3+2 "
                   "-size 10x10 xc:lime -page 40x30+36+1 -size 8x6 xc:yellow -loop 0 {{out}}",
                   CONVERT),
       ""},
  };
  for (const Made& m : made) {
    SCOPED_TRACE(m.file);
    const auto out = dir / m.file, ref = dir / (std::string(m.file) + ".rgba");
    ASSERT_TRUE(run(fmt::format(fmt::runtime(m.make), fmt::arg("out", q(out)))));
    const std::string frames = m.reference.empty() ? coalesced(q(out)) : m.reference;
    ASSERT_TRUE(run(frames + " -depth 8 rgba:" + q(ref)));
    Bytes want = read_bytes(ref);
    // ImageMagick writes straight alpha while the decoder keeps premultiplied pixels, so the
    // reference is converted before comparing.
    premultiply_rgba8(want);

    auto image = decode_raster(out, DecodeTarget::full(), false);
    ASSERT_TRUE(image) << image.error().message();
    ASSERT_TRUE(image->animation);
    const std::size_t frame_bytes = std::size_t(image->width) * image->height * 4;
    const std::size_t n = want.size() / frame_bytes;
    // The raw file has no header, so a remainder here would reveal a canvas size that differs from
    // the reference.
    ASSERT_EQ(want.size(), n * frame_bytes);
    ASSERT_EQ(image->animation->frames.size() + 1, n);
    // What is kept follows what changed, never a whole canvas a frame.
    std::size_t kept = 0;
    for (const AnimationFrame& f : image->animation->frames) kept += f.pixels.size();
    // At least one kept frame must be smaller than the canvas; n - 1 full canvases would just fail
    // the test.
    EXPECT_LT(kept, (n - 1) * frame_bytes);

    AnimationCanvas canvas;
    // Compares canvas k with its slice of the reference. Giving std::equal both ends makes a wrong
    // length fail too.
    const auto same = [&](std::size_t k) {
      const auto got = canvas.frame(*image, k);
      return std::equal(got.begin(), got.end(), want.begin() + std::ptrdiff_t(k * frame_bytes),
                        want.begin() + std::ptrdiff_t((k + 1) * frame_bytes));
    };
    for (std::size_t k = 0; k < n; ++k) EXPECT_TRUE(same(k)) << "frame " << k;
    // After the last frame this loops to 0, steps to 1, jumps to the end, goes back to 2, repeats
    // it and steps to 3. Files in the table need at least four frames for index 3 to exist.
    for (std::size_t k : {std::size_t(0), std::size_t(1), n - 1, std::size_t(2), std::size_t(2), std::size_t(3)})
      EXPECT_TRUE(same(k)) << "frame " << k << " again";
  }
}

// The first 4 bytes of the `nth` chunk of `type` set to `value`, its CRC made anew.
Bytes with_chunk_word(Bytes png, const char* type, int nth, std::uint32_t value) {
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    const std::uint32_t len = std::uint32_t(png[pos]) << 24 | png[pos + 1] << 16 | png[pos + 2] << 8 | png[pos + 3];
    // nth counts from 0 and is lowered just on chunks of the wanted type, thanks to the
    // short-circuit.
    if (std::memcmp(&png[pos + 4], type, 4) == 0 && nth-- == 0) {
      for (int i = 0; i < 4; ++i) png[pos + 8 + i] = std::uint8_t(value >> (24 - 8 * i));
      // A PNG CRC covers type and data but not the length, hence 4 + len bytes from the type on.
      // With it renewed, the altered word is the sole fault a decoder can find.
      const std::uint32_t crc = test::crc32(&png[pos + 4], 4 + len);
      for (int i = 0; i < 4; ++i) png[pos + 8 + len + i] = std::uint8_t(crc >> (24 - 8 * i));
      return png;
    }
    pos += 12 + len;
  }
  // Non-fatal, because a function that returns a value cannot use the fatal form; the unchanged
  // bytes go back.
  ADD_FAILURE() << "no chunk " << type;
  return png;
}

TEST(AnimatedFiles, ApngSequenceAndFrameCountErrorsShowTheDefaultImage) {
  ScratchDir dir;
  // Sequence: fcTL 0 (with IDAT), fcTL 1, fdAT 2, fcTL 3, fdAT 4.
  const Bytes apng = make_apng(dir, 8, 6, {{"red", 8, 6, 0, 0}, {"blue", 4, 3, 2, 2}, {"lime", 2, 2, 6, 4}});
  // The untouched file must animate first, otherwise the refusals below would prove nothing about
  // the changed words.
  auto whole = decode_raster(apng, DecodeTarget::full(), false);
  ASSERT_TRUE(whole && whole->animation);
  EXPECT_EQ(whole->animation->frames.size(), 2u);
  // Each entry alters the good file. Last fdAT 4 to 5 leaves a gap, and second fcTL 1 to 0 repeats
  // a number. Giving the first fdAT 3 and the third fcTL 2 swaps them, so no number is lost but
  // the order is wrong. The acTL entries declare 4 or 2 frames where there are 3.
  const struct {
    const char* what;
    Bytes bytes;
  } broken[] = {
      {"a gap", with_chunk_word(apng, "fdAT", 1, 5)},
      {"a repeat", with_chunk_word(apng, "fcTL", 1, 0)},
      {"frame data out of order", with_chunk_word(with_chunk_word(apng, "fdAT", 0, 3), "fcTL", 2, 2)},
      {"a start past 0", with_chunk_word(apng, "fcTL", 0, 1)},
      {"more frames declared", with_chunk_word(apng, "acTL", 0, 4)},
      {"fewer frames declared", with_chunk_word(apng, "acTL", 0, 2)},
  };
  for (const auto& b : broken) {
    auto image = decode_raster(b.bytes, DecodeTarget::full(), false);
    ASSERT_TRUE(image) << b.what << ": " << image.error().message();
    EXPECT_FALSE(image->animation) << b.what;
    // (3, 3) lies under the blue block of frame 1, so red shows the default image and not a partly
    // composed canvas.
    EXPECT_EQ(pixel(*image, 3, 3), (std::vector<int>{255, 0, 0, 255})) << b.what;
    EXPECT_EQ(image->info->format, "PNG") << b.what;
  }
}

TEST(AnimatedFiles, WebP) {
  ScratchDir dir;
  std::string frames;
  const char* colours[] = {"red", "lime", "blue", "white", "yellow", "cyan"};
  for (int i = 0; i < 6; ++i) {
    const auto file = dir / fmt::format("f{}.png", i);
    ASSERT_TRUE(run(fmt::format("{} -size 16x16 plasma:{}-black {}", CONVERT, colours[i], q(file))));
    frames += " " + q(file);
  }
  const auto webp = dir / "a.webp";
  ASSERT_TRUE(run(fmt::format("img2webp -lossless -d 40 {} -o {}", frames, q(webp))));
  auto image = decode_raster(webp, DecodeTarget::full(), false);
  ASSERT_TRUE(image) << image.error().message();
  ASSERT_TRUE(image->animation);
  EXPECT_EQ(image->info->format, "WebP");
  EXPECT_EQ(image->animation->frames.size(), 5u);
  EXPECT_EQ(image->animation->frames[2].delay, 40ms);

  // Spoil the image data of the fifth frame, leaving the RIFF structure whole.
  Bytes bytes = read_bytes(webp);
  // Skips the RIFF tag, the file size and the WEBP tag, 4 bytes each.
  std::size_t pos = 12, anmf = 0;
  bool spoiled = false;
  while (pos + 8 <= bytes.size()) {
    // RIFF sizes are little-endian, unlike the PNG lengths above.
    const std::uint32_t size = bytes[pos + 4] | bytes[pos + 5] << 8 | bytes[pos + 6] << 16 | bytes[pos + 7] << 24;
    if (std::memcmp(&bytes[pos], "ANMF", 4) == 0 && ++anmf == 5) {
      // Past the 8-byte ANMF chunk header and the 16 bytes of frame position, size, duration and
      // flags.
      const std::size_t sub = pos + 8 + 16;  // the frame's image chunk
      ASSERT_EQ(std::memcmp(&bytes[sub], "VP8L", 4), 0);
      const std::uint32_t len = bytes[sub + 4] | bytes[sub + 5] << 8 | bytes[sub + 6] << 16 | bytes[sub + 7] << 24;
      // Leaves the 8-byte chunk header and the 5-byte VP8L header alone, so signature and
      // dimensions still parse and the failure comes when the pixels are decoded.
      for (std::size_t i = sub + 8 + 5; i < sub + 8 + len; ++i) bytes[i] = 0xff;
      spoiled = true;
      break;
    }
    // RIFF chunks are padded to an even length, and the size field does not count the padding
    // byte.
    pos += 8 + size + (size & 1);
  }
  ASSERT_TRUE(spoiled);
  log::CaptureSink capture;
  auto fallback = decode_raster(bytes, DecodeTarget::full(), false);
  ASSERT_TRUE(fallback) << fallback.error().message();
  // Four good frames came before the spoiled one, and still none is kept: the fallback is a still
  // image.
  EXPECT_FALSE(fallback->animation);
  EXPECT_EQ(fallback->width, 16u);
  EXPECT_TRUE(capture.contains("quillmere_decoder_raster", {"애니메이션 디코딩 실패 — 정지 이미지로 다시 시도합니다"}));
}

namespace animation_webp_blend_test {

// The canvases libwebp's own animation decoder shows, one after another, as
// unpremultiplied RGBA.
Bytes libwebp_canvases(const Bytes& file, std::uint32_t* width) {
  // The header supplies types and constants, while the functions are looked up at run time. On
  // failure the result is empty, which the calling test asserts against.
  void* lib = dlopen(soname::LIBWEBPDEMUX, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return {};
  using Init = int (*)(WebPAnimDecoderOptions*, int);
  using New = WebPAnimDecoder* (*)(const WebPData*, const WebPAnimDecoderOptions*, int);
  using Info = int (*)(const WebPAnimDecoder*, WebPAnimInfo*);
  using Next = int (*)(WebPAnimDecoder*, std::uint8_t**, int*);
  using Del = void (*)(WebPAnimDecoder*);
  // The names without Internal are inline wrappers in the header and not exported, so the symbols
  // behind them are looked up and given the ABI version by hand.
  const auto init = reinterpret_cast<Init>(dlsym(lib, "WebPAnimDecoderOptionsInitInternal"));
  const auto make = reinterpret_cast<New>(dlsym(lib, "WebPAnimDecoderNewInternal"));
  const auto info = reinterpret_cast<Info>(dlsym(lib, "WebPAnimDecoderGetInfo"));
  const auto next = reinterpret_cast<Next>(dlsym(lib, "WebPAnimDecoderGetNext"));
  const auto del = reinterpret_cast<Del>(dlsym(lib, "WebPAnimDecoderDelete"));
  Bytes out;
  WebPAnimDecoderOptions options;
  // The options must be initialised before the colour mode is set; init returns 0 when the ABI
  // version does not match.
  if (init && make && info && next && del && init(&options, WEBP_DEMUX_ABI_VERSION)) {
    options.color_mode = MODE_RGBA;
    // Borrows the bytes of file, which must stay alive until the decoder is deleted.
    const WebPData data{file.data(), file.size()};
    if (WebPAnimDecoder* dec = make(&data, &options, WEBP_DEMUX_ABI_VERSION)) {
      WebPAnimInfo ai;
      info(dec, &ai);
      *width = ai.canvas_width;
      std::uint8_t* canvas = nullptr;
      int timestamp = 0;
      // The canvas belongs to the decoder and is reused for the next frame, so it is copied at
      // once. The loop ends when the call returns 0.
      while (next(dec, &canvas, &timestamp))
        out.insert(out.end(), canvas, canvas + std::size_t(ai.canvas_width) * ai.canvas_height * 4);
      // Deleted before dlclose, as the code that frees it lives in the library.
      del(dec);
    }
  }
  dlclose(lib);
  return out;
}

}  // namespace animation_webp_blend_test

// Frames blended with partial alpha over pixels already drawn, opaque or
// not, and over a rectangle disposed to the background: each canvas equals
// the one libwebp's own animation decoder shows.
TEST(AnimatedFiles, WebPFramesBlendAsLibwebpShowsThem) {
  ScratchDir dir;
  const std::pair<const char*, std::string> pictures[] = {
      {"opaque", "-size 40x30 gradient:red-blue"},
      {"half", "-size 40x30 gradient:'rgba(255,0,0,0.7)'-'rgba(0,255,0,0.2)'"},
      {"fading", "-size 24x20 gradient:'rgba(0,0,255,0.9)'-'rgba(255,255,0,0.1)'"},
      {"noise",
       "-size 30x22 xc:'rgba(200,40,90,0.5)' -seed 5 -attenuate 2 +noise Uniform -channel A "
       "-evaluate multiply 0.6 +channel"},
  };
  for (const auto& [name, recipe] : pictures) {
    const auto png = dir / fmt::format("{}.png", name), webp = dir / fmt::format("{}.webp", name);
    ASSERT_TRUE(run(fmt::format("{} {} -define png:color-type=6 {}", CONVERT, recipe, q(png))));
    // With -exact the colour under fully transparent pixels is kept instead of being rewritten for
    // better compression.
    ASSERT_TRUE(run(fmt::format("cwebp -quiet -lossless -exact {} -o {}", q(png), q(webp))));
  }
  // A place reads as duration, x, y, dispose and blend: +100+2+2+1+b shows for 100 ms at (2, 2),
  // is then cleared to the background, and is blended over what is there. -b overwrites instead.
  // Offsets must be even, since WebP stores them halved.
  const auto frame = [&](const char* name, const char* place) {
    return fmt::format(" -frame {} {}", q(dir / fmt::format("{}.webp", name)), place);
  };
  // In the last case the first fading picture covers x 2 to 25 and y 2 to 21 and is cleared, so
  // the noise at (8, 6) blends partly over emptied pixels and partly over the first frame.
  const std::pair<const char*, std::string> cases[] = {
      {"over opaque",
       frame("opaque", "+100+0+0+0-b") + frame("fading", "+100+8+6+0+b") + frame("noise", "+100+4+2+0+b")},
      {"over partial",
       frame("half", "+100+0+0+0-b") + frame("fading", "+100+10+4+0+b") + frame("noise", "+100+6+8+0+b")},
      {"after disposal", frame("half", "+100+0+0+0-b") + frame("fading", "+100+2+2+1+b") +
                             frame("noise", "+100+8+6+0+b") + frame("fading", "+100+14+8+0+b")},
  };
  for (const auto& [what, frames] : cases) {
    SCOPED_TRACE(what);
    const auto out = dir / "anim.webp";
    ASSERT_TRUE(run("webpmux" + frames + " -o " + q(out)));
    const Bytes file = read_bytes(out);
    std::uint32_t width = 0;
    Bytes want = animation_webp_blend_test::libwebp_canvases(file, &width);
    // Also catches a library that could not be loaded, so that case fails here and does not pass
    // with nothing compared.
    ASSERT_FALSE(want.empty());
    premultiply_rgba8(want);
    auto image = decode_raster(file, DecodeTarget::full(), false);
    ASSERT_TRUE(image) << image.error().message();
    ASSERT_TRUE(image->animation);
    ASSERT_EQ(image->width, width);
    const std::size_t frame_bytes = std::size_t(image->width) * image->height * 4;
    ASSERT_EQ(want.size(), (image->animation->frames.size() + 1) * frame_bytes);
    AnimationCanvas canvas;
    for (std::size_t k = 0; k * frame_bytes < want.size(); ++k) {
      const auto got = canvas.frame(*image, k);
      ASSERT_EQ(got.size(), frame_bytes);
      std::size_t differ = 0;
      // Counting the differing bytes gives one failure per canvas with its extent, and the match
      // must be exact, with no tolerance for rounding.
      for (std::size_t i = 0; i < frame_bytes; ++i) differ += got[i] != want[k * frame_bytes + i];
      EXPECT_EQ(differ, 0u) << "frame " << k;
    }
  }
}

}  // namespace
}  // namespace quillmere
