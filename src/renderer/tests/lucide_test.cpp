/*
 * Checks the way from SVG text to packed icon data. parse_svg yields a document, flatten_document
 * appends its line segments, and build_icon_table_from joins the icons' segments, with a
 * first/count range per icon, before bytes() lays them out. The flattening tests feed small
 * snippets through flatten_text; the table tests build from ICONS, or from broken and oversized
 * markup to provoke the errors.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/lucide.hpp"

namespace quillmere {
namespace {

// A parse failure is recorded but does not stop the test; it gives an empty vector, so callers
// assert the size before they index.
std::vector<Segment> flatten_text(const std::string& svg) {
  auto doc = parse_svg(svg);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error());
  std::vector<Segment> out;
  if (doc) flatten_document(*doc, out);
  return out;
}

// The leading comment also makes the parser accept something ahead of the root element.
std::string wrap(const std::string& body) {
  return "<!-- test --><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">" + body + "</svg>";
}

// The indices are positions in ICONS, so reordering that list breaks the test. The two strokes of
// plus give 2, the single one of minus gives 1, and the two legs of a chevron give 2.
TEST(IconTable, StraightIconsGiveOneSegmentPerLine) {
  auto table = build_icon_table_from(ICONS);
  ASSERT_TRUE(table.has_value()) << table.error();
  // plus, minus, chevron-left, chevron-right
  EXPECT_EQ(table->ranges[1].count, 2u);
  EXPECT_EQ(table->ranges[2].count, 1u);
  EXPECT_EQ(table->ranges[4].count, 2u);
  EXPECT_EQ(table->ranges[5].count, 2u);

  // Ranges follow each other and sum to the total, which fits.
  std::uint32_t next = 0;
  // next holds the index where the coming range must begin, so a gap or an overlap between two
  // icons fails here.
  for (const auto& r : table->ranges) {
    EXPECT_EQ(r.first, next);
    EXPECT_GT(r.count, 0u);
    next += r.count;
  }
  EXPECT_EQ(next, table->segments.size());
  EXPECT_LT(next, MAX_SEGS);
}

TEST(IconTable, MonitorLinesAreOneSegmentEach) {
  auto table = build_icon_table_from(ICONS);
  ASSERT_TRUE(table.has_value());
  const auto& r = table->ranges[6];
  // Keeps the unsigned r.count - 2 below from wrapping. Indexing from the end leaves the test
  // independent of how many segments the rounded corners take.
  ASSERT_GE(r.count, 2u);
  // The rounded screen comes first; the stand's two lines are the last two segments.
  const Segment a = table->segments[r.first + r.count - 2];
  const Segment b = table->segments[r.first + r.count - 1];
  EXPECT_EQ((std::vector<float>{a.x0, a.y0, a.x1, a.y1}), (std::vector<float>{8, 21, 16, 21}));
  EXPECT_EQ((std::vector<float>{b.x0, b.y0, b.x1, b.y1}), (std::vector<float>{12, 17, 12, 21}));
}

TEST(IconTable, ByteLayout) {
  auto table = build_icon_table_from(ICONS);
  ASSERT_TRUE(table.has_value());
  const auto bytes = table->bytes();
  // Eight 16-byte range entries and 512 slots of 16 bytes: 128 + 8192 = 8320. The size is fixed,
  // whatever number of slots is filled.
  ASSERT_EQ(bytes.size(), 8320u);
  // Assembles the bytes as little-endian whatever the host order. The casts come before the shifts
  // because a byte promotes to signed int, where a shift by 24 could reach the sign bit.
  auto u32 = [&](std::size_t off) {
    return std::uint32_t(bytes[off]) | std::uint32_t(bytes[off + 1]) << 8 | std::uint32_t(bytes[off + 2]) << 16 |
           std::uint32_t(bytes[off + 3]) << 24;
  };
  // An entry is first, count and two zero words, so the count of icon 1 sits at byte 1·16 + 4 =
  // 20.
  for (std::size_t i = 0; i < ICON_COUNT; ++i) {
    EXPECT_EQ(u32(i * 16), table->ranges[i].first);
    EXPECT_EQ(u32(i * 16 + 4), table->ranges[i].count);
    EXPECT_EQ(u32(i * 16 + 8), 0u);
    EXPECT_EQ(u32(i * 16 + 12), 0u);
  }
  // First segment of plus: M5 12 h14.
  const std::size_t plus = 128 + table->ranges[1].first * 16;
  float f[4];
  std::memcpy(f, bytes.data() + plus, 16);
  EXPECT_EQ((std::vector<float>{f[0], f[1], f[2], f[3]}), (std::vector<float>{5, 12, 19, 12}));
  // The tail after the last segment is zero.
  for (std::size_t off = 128 + table->segments.size() * 16; off < bytes.size(); ++off) ASSERT_EQ(bytes[off], 0) << off;
  // The default builder must pack ICONS into exactly these bytes.
  EXPECT_EQ(build_icon_table(), bytes);
}

TEST(IconTable, FailuresCarryTheirMessages) {
  // The L has no coordinates, so parsing fails before anything is flattened.
  std::vector<std::string_view> bad{"<svg><path d=\"M1 1 L\"/></svg>"};
  auto r = build_icon_table_from(bad);
  ASSERT_FALSE(r.has_value());
  // rfind from position 0 can match only at the start, which makes this a prefix test and leaves
  // the parser's own wording free.
  EXPECT_EQ(r.error().rfind("Lucide SVG: ", 0), 0u) << r.error();

  // 8 × 70 straight lines overflow the 512 slots.
  std::string many = "<svg><path d=\"M0 0";
  for (int i = 0; i < 70; ++i) many += " L" + std::to_string(i) + " 1";
  many += "\"/></svg>";
  // The views point into many, which must stay alive and unchanged until the build returns.
  std::vector<std::string_view> big(ICON_COUNT, many);
  r = build_icon_table_from(big);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Lucide 선분 560 > 512");
}

TEST(SvgFlatten, ClosingSegmentOnlyWhenNeeded) {
  struct Case {
    const char* d;
    std::size_t segments;
  };
  // In the third case both subpaths give a line and a closing segment: 2 + 2 = 4. A lone move
  // followed by Z has no distance to close and gives none.
  const Case cases[] = {
      {"M1 1 L5 1 L5 5 L1 1 Z", 3},  // ends at its start: no closing segment
      {"M1 1 L5 1 L5 5 Z", 3},       // one closing segment
      {"M1 1 L5 1 Z m2 2 l1 0 z", 4},  // relative move after close starts at the subpath start
      {"M1 1 Z", 0},
  };
  for (const auto& c : cases) {
    auto segs = flatten_text(wrap(std::string("<path d=\"") + c.d + "\"/>"));
    EXPECT_EQ(segs.size(), c.segments) << c.d;
  }
  // Beyond the count, the closing segment must run from the last point (5, 5) back to the start
  // (1, 1).
  auto segs = flatten_text(wrap("<path d=\"M1 1 L5 1 L5 5 Z\"/>"));
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ((std::vector<float>{segs[2].x0, segs[2].y0, segs[2].x1, segs[2].y1}), (std::vector<float>{5, 5, 1, 1}));
}

TEST(SvgFlatten, CurveSubdivision) {
  struct Case {
    const char* d;
    std::size_t segments;
  };
  // The count is 1.5 times the control polygon's length, rounded up and held to 1..24. In the last
  // case the first cubic has length 2, so 3 segments. S mirrors control (0, 0) about (0, 2) to (0,
  // 4), so its polygon goes up 2 and back 2: length 4, 6 segments.
  const Case cases[] = {
      {"M3 3 Q3 3 3 3", 1},     // zero-length polygon still gives one segment
      {"M0 0 Q10 0 20 0", 24},  // polygon length 20: ceil(30) clamped to 24
      {"M0 0 Q1 0 2 0", 3},     // length 2: ceil(3)
      {"M0 0 C1 0 2 0 3 0", 5}, // length 3: ceil(4.5)
      {"M0 0 C0 0 0 0 0 2 S0 2 0 2", 3 + 6},  // smooth cubic mirrors the last control
  };
  for (const auto& c : cases) {
    auto segs = flatten_text(wrap(std::string("<path d=\"") + c.d + "\"/>"));
    EXPECT_EQ(segs.size(), c.segments) << c.d;
  }
  // A NaN length must fall to the minimum and a huge one to the maximum: 3e38 times 1.5 is past
  // the largest float, about 3.4e38.
  const Point nan_poly[2] = {{0, 0}, {std::nanf(""), 0}};
  EXPECT_EQ(subdivision_count(nan_poly), 1u);
  const Point huge[2] = {{0, 0}, {3e38f, 0}};
  EXPECT_EQ(subdivision_count(huge), 24u);
}

TEST(SvgFlatten, ArcsAndCirclesBecomeCubicsOnTheCurve) {
  // A circle of radius 3 at (7, 7): every segment end lies on it.
  auto segs = flatten_text(wrap("<circle cx=\"7\" cy=\"7\" r=\"3\"/>"));
  ASSERT_GT(segs.size(), 4u);
  for (const auto& s : segs) {
    EXPECT_NEAR(std::hypot(s.x1 - 7, s.y1 - 7), 3.0, 0.01);
  }
  // The outline closes where it began, at the rightmost point, 7 + 3 = 10.
  EXPECT_FLOAT_EQ(segs.back().x1, 10);
  EXPECT_FLOAT_EQ(segs.back().y1, 7);

  // A half circle arc from (0, 5) to (10, 5) through (5, 0) with sweep 1.
  segs = flatten_text(wrap("<path d=\"M0 5 A5 5 0 0 1 10 5\"/>"));
  ASSERT_FALSE(segs.empty());
  // Tells the two half circles apart: sweep 0 would pass through (5, 10) and leave min_y near 5.
  float min_y = 100;
  for (const auto& s : segs) {
    EXPECT_NEAR(std::hypot(s.x1 - 5, s.y1 - 5), 5.0, 0.01);
    min_y = std::min(min_y, s.y1);
  }
  EXPECT_NEAR(min_y, 0, 0.05);
  EXPECT_FLOAT_EQ(segs.back().x1, 10);
}

TEST(SvgFlatten, TransformsOnGroupsAndShapes) {
  // The shape's own transform applies before its group's: x = 1 scales to 2, then moves to 12,
  // where the reverse order would give 22. One line and four rectangle sides make the 5 segments.
  auto segs = flatten_text(
      wrap("<g transform=\"translate(10 0)\"><line x1=\"0\" y1=\"0\" x2=\"1\" y2=\"0\" transform=\"scale(2)\"/></g>"
           "<rect x=\"0\" y=\"0\" width=\"2\" height=\"1\" transform=\"matrix(1 0 0 1 0 5)\"/>"));
  ASSERT_EQ(segs.size(), 5u);
  EXPECT_EQ((std::vector<float>{segs[0].x0, segs[0].y0, segs[0].x1, segs[0].y1}),
            (std::vector<float>{10, 0, 12, 0}));
  EXPECT_EQ((std::vector<float>{segs[1].x0, segs[1].y0}), (std::vector<float>{0, 5}));
  auto rot = flatten_text(wrap("<line x1=\"1\" y1=\"0\" x2=\"2\" y2=\"0\" transform=\"rotate(90)\"/>"));
  ASSERT_EQ(rot.size(), 1u);
  // A tolerance, because the cosine of 90 degrees does not come out as exactly zero in floating
  // point.
  EXPECT_NEAR(rot[0].x1, 0, 1e-6);
  EXPECT_NEAR(rot[0].y1, 2, 1e-6);
}

// The cases without a remark are an unknown transform function, a root that is not svg and an
// unquoted attribute value.
TEST(SvgParse, RejectsMalformedInput) {
  const char* bad[] = {
      "<svg><path d=\"M1 1\"></svg>",       // unclosed path
      "<svg><path d=\"L1 1\"/></svg>",       // no initial move
      "<svg><path d=\"M1 1 A1 1 0 2 1 3 3\"/></svg>",  // bad arc flag
      "<svg><g transform=\"spin(3)\"/></svg>",
      "<html/>",
      "<svg width=24></svg>",
  };
  for (const char* t : bad) EXPECT_FALSE(parse_svg(t).has_value()) << t;
}

}  // namespace
}  // namespace quillmere
