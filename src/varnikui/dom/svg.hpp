// SVG images registered with a document: a one-pass parser of the subset the
// engine draws, giving flat lists of shapes already in the root's user space.
#pragma once

#include <cstddef>
#include <cstdint>

#include "css/values.hpp"

namespace varnikui {

enum SvgCommandKind : uint8_t {
    SVG_MOVE_TO = 0,
    SVG_LINE_TO = 1,
    SVG_CUBIC_TO = 2,
    SVG_QUADRATIC_TO = 3,
    SVG_CLOSE = 4,
};

// Up to three points (x, y pairs) in root user space: a move or line has its
// end point; a cubic two controls and its end; a quadratic its control and end.
struct SvgCommand {
    SvgCommandKind kind;
    float points[6];
};

enum : uint8_t { SVG_CAP_BUTT = 0, SVG_CAP_ROUND = 1, SVG_CAP_SQUARE = 2 };
enum : uint8_t { SVG_JOIN_MITER = 0, SVG_JOIN_ROUND = 1, SVG_JOIN_BEVEL = 2 };
enum : uint8_t { SVG_FILL_NONZERO = 0, SVG_FILL_EVENODD = 1 };

struct SvgShape {
    uint32_t first_command;
    uint32_t command_count;
    CssColor fill;  // 0 none; CSS_COLOR_CURRENT takes the item's colour
    CssColor stroke;
    float fill_opacity;  // fill-opacity times opacity
    float stroke_opacity;
    float stroke_width;  // in root user units
    uint8_t linecap;
    uint8_t linejoin;
    uint8_t fill_rule;
};

struct UiSvgImage {
    float width;  // intrinsic size in CSS px
    float height;
    float view_x, view_y, view_w, view_h;
    SvgCommand* commands;
    uint32_t command_count, command_capacity;
    SvgShape* shapes;
    uint32_t shape_count, shape_capacity;
};

// 1 when the bytes start (after a byte-order mark, blanks, declarations,
// comments and a doctype) with an svg element.
int svg_sniff(const void* bytes, size_t length);
// Null when the data is not SVG, has no svg element, or memory ran out.
UiSvgImage* svg_parse(const char* text, size_t length);
void svg_free(UiSvgImage* image);

}  // namespace varnikui
