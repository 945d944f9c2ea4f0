#pragma once

// The control layer's line icons: embedded SVG texts, a small SVG reader for
// what they use, and their flattening into the line segments the ui shader
// measures distances to.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// folder-open, plus, minus, rotate-cw, chevron-left, chevron-right, monitor,
// settings-2: the index is the icon number of the ui shader.
inline constexpr std::size_t ICON_COUNT = 8;
extern const std::array<std::string_view, ICON_COUNT> ICONS;

inline constexpr std::size_t MAX_SEGS = 512;
inline constexpr std::size_t ICON_TABLE_BYTES = ICON_COUNT * 16 + MAX_SEGS * 16;  // 8320

struct Point {
  float x = 0;
  float y = 0;
};

struct Segment {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// x' = sx·x + kx·y + tx, y' = ky·x + sy·y + ty
struct Transform {
  float sx = 1, ky = 0, kx = 0, sy = 1, tx = 0, ty = 0;
  Transform then(const Transform& outer) const;  // this first, then outer
  Point apply(Point p) const;
};

// A path outline with absolute coordinates; arcs are already cubic curves.
struct PathCommand {
  enum class Kind : std::uint8_t { Move, Line, Quad, Cubic, Close };
  Kind kind = Kind::Move;
  Point p[3]{};  // Line/Move: p[0]; Quad: control p[0], end p[1]; Cubic: p[0], p[1], end p[2]
};

struct SvgPath {
  Transform transform;  // to the document's coordinate system
  std::vector<PathCommand> commands;
};

// Every shape of the document as a path, in document order.
struct SvgDocument {
  std::vector<SvgPath> paths;
};

std::expected<SvgDocument, std::string> parse_svg(std::string_view text);

// Segments from a control polygon's length: clamp(ceil(1.5·L), 1, 24) in floats.
std::uint32_t subdivision_count(std::span<const Point> polygon);

// Appends the document's outlines as straight segments.
void flatten_document(const SvgDocument& doc, std::vector<Segment>& out);

struct IconRange {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

struct IconTable {
  std::array<IconRange, ICON_COUNT> ranges{};
  std::vector<Segment> segments;
  // 8 ranges of four u32, then MAX_SEGS segments of four f32, little-endian.
  std::array<std::uint8_t, ICON_TABLE_BYTES> bytes() const;
};

// The "Lucide SVG: ..." or "Lucide 선분 N > 512" message on failure.
std::expected<IconTable, std::string> build_icon_table_from(std::span<const std::string_view> texts);

// The table of the embedded icons; the program stops when they do not fit,
// which only a change of the embedded texts can cause.
std::array<std::uint8_t, ICON_TABLE_BYTES> build_icon_table();

}  // namespace quillmere
