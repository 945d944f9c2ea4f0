/*
 * Turns SVG text into a flat array of path commands and an array of shapes, each of which covers a
 * run of those commands. svg_parse scans the text tag by tag: groups push a copy of the current
 * style that their end tags pop, some elements are skipped with their content, and the rest go to
 * svg_draw_element. That resolves the element's style, appends its commands through add_command,
 * which applies the transform, and finishes the run with svg_add_shape. The helpers share one
 * SvgParser, whose out_of_memory flag turns later additions into no-ops and makes svg_parse return
 * null. Tags and attributes are views into the caller's text, which must stay alive during the
 * parse.
 */
#include "dom/svg.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/alloc.hpp"
#include "core/ascii.hpp"
#include "css/colors.hpp"
#include "css/tokenizer.hpp"

namespace varnikui {

namespace {

// Slot 0 holds the initial style, so 31 nested groups get a slot of their own; deeper ones are
// only counted in SvgParser::overflow.
constexpr int STYLE_STACK = 32;
// Attributes past this number are still read, to find the end of the tag, but not kept.
constexpr int MAX_ATTRIBUTES = 40;
// Control distance of a cubic quarter circle of radius 1.
constexpr float KAPPA = 0.5522847f;
constexpr double PI = 3.14159265358979323846;

// Maps (x, y) to (a*x + c*y + e, b*x + d*y + f). The fields follow the argument order of SVG's
// matrix(), so svg_parse_transform can copy six numbers straight in.
struct SvgMatrix {
    float a, b, c, d, e, f;
};

constexpr SvgMatrix IDENTITY{1, 0, 0, 1, 0, 0};

// m x n: n applies first.
SvgMatrix multiply(const SvgMatrix& m, const SvgMatrix& n) {
    return SvgMatrix{m.a * n.a + m.c * n.b,       m.b * n.a + m.d * n.b,       m.a * n.c + m.c * n.d,
                     m.b * n.c + m.d * n.d,       m.a * n.e + m.c * n.f + m.e, m.b * n.e + m.d * n.f + m.f};
}

// The style in force at one nesting level. Inheritance is a plain copy of the parent's record,
// over which the element's own attributes are then applied.
struct SvgStyle {
    // A colour of 0 means no paint, for the stroke as well; svg_add_shape drops a shape when both
    // are 0.
    CssColor fill;
    CssColor stroke;
    // The product of the element's opacity and those of its enclosing groups, which svg_add_shape
    // multiplies into the fill and the stroke opacity.
    float opacity;
    float fill_opacity;
    float stroke_opacity;
    float stroke_width;
    // svg_apply_property writes this and the next two fields as bare 0, 1 or 2, so the cap, join
    // and fill-rule constants have to be numbered in the order of its keyword lists.
    uint8_t linecap;
    uint8_t linejoin;
    uint8_t fill_rule;
    SvgMatrix transform;
};

constexpr SvgStyle INITIAL_STYLE{0xFF000000, 0, 1, 1, 1, 1, SVG_CAP_BUTT, SVG_JOIN_MITER, SVG_FILL_NONZERO, IDENTITY};

struct Point {
    float x, y;
};

// Doubles out of the float range saturate instead of overflowing the cast.
float to_float(double v) { return v > FLT_MAX ? FLT_MAX : v < -FLT_MAX ? -FLT_MAX : float(v); }

struct SvgParser {
    UiSvgImage* image;
    // styles[depth] is the style that new elements start from.
    SvgStyle styles[STYLE_STACK];
    int depth;
    // Groups opened past the stack's top; their end tags pop nothing.
    uint32_t overflow;
    // Once set it stays set: add_command and svg_add_shape then do nothing, and the scanning loops
    // stop.
    bool out_of_memory;
    // Set by the first svg start tag, the one that gives the image its size. Without it the parse
    // yields no image.
    bool root_seen;
    // These three points are in the path's own coordinates, before the transform, because relative
    // commands and reflected control points are worked out there.
    Point current;
    Point subpath_start;
    Point last_control;
    char previous_curve;  // 'C', 'Q' or 0
};

// Both parts point into the source text and are not NUL-terminated, so they are usable only
// together with their lengths.
struct Attribute {
    const char* name;
    size_t name_length;
    const char* value;
    size_t value_length;
};

struct Tag {
    const char* name;
    size_t name_length;
    Attribute attributes[MAX_ATTRIBUTES];
    int count;
    bool self_closing;
};

// A cursor over one value's text.
struct Text {
    const char* p;
    const char* end;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Compares the whole word without regard to ASCII case, so "viewbox" finds "viewBox".
bool equals(const char* text, size_t length, const char* word) {
    size_t n = std::strlen(word);
    if (length != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (ascii_lower(text[i]) != ascii_lower(word[i])) return false;
    return true;
}

// Unlike equals, this is case-sensitive and compares a prefix only.
bool starts_with(const char* p, const char* end, const char* word) {
    size_t n = std::strlen(word);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

const char* skip_past(const char* p, const char* end, const char* terminator) {
    size_t n = std::strlen(terminator);
    for (; static_cast<size_t>(end - p) >= n; ++p)
        if (std::memcmp(p, terminator, n) == 0) return p + n;
    // A missing terminator consumes the rest of the text, which ends the callers' loops.
    return end;
}

// Narrows the caller's view without touching the text; a value of blanks only ends with length 0.
void trim(const char** text, size_t* length) {
    while (*length && is_blank(**text)) {
        ++*text;
        --*length;
    }
    while (*length && is_blank((*text)[*length - 1])) --*length;
}

// Skips blanks and commas, then reads one number; false when none is there.
bool svg_read_number(Text* t, float* out) {
    while (t->p < t->end && (is_blank(*t->p) || *t->p == ',')) ++t->p;
    if (t->p >= t->end) return false;
    size_t used = 0;
    float v = css_parse_number(t->p, size_t(t->end - t->p), &used);
    // A span without any digit, such as a lone sign, is not a number. The cursor then stays in
    // front of it, past the separators only.
    bool digit = false;
    for (size_t i = 0; i < used && !digit; ++i) digit = is_ascii_digit(t->p[i]);
    if (!digit) return false;
    t->p += used;
    *out = v;
    return true;
}

// One number with nothing after it but blanks and an optional "px".
bool svg_parse_length(const char* text, size_t length, float* out) {
    Text t{text, text + length};
    float v;
    if (!svg_read_number(&t, &v)) return false;
    while (t.p < t.end && is_blank(*t.p)) ++t.p;
    if (t.end - t.p >= 2 && ascii_lower(t.p[0]) == 'p' && ascii_lower(t.p[1]) == 'x') t.p += 2;
    while (t.p < t.end && is_blank(*t.p)) ++t.p;
    // Anything left over refuses the value: "50%" reads 50, stops at the "%" and fails, so a
    // caller treats it like a missing attribute.
    if (t.p != t.end) return false;
    *out = v;
    return true;
}

// When a name occurs twice, the first one is returned.
const Attribute* find_attribute(const Tag& tag, const char* name) {
    for (int i = 0; i < tag.count; ++i)
        if (equals(tag.attributes[i].name, tag.attributes[i].name_length, name)) return &tag.attributes[i];
    return nullptr;
}

bool svg_length_attribute(const Tag& tag, const char* name, float* out) {
    const Attribute* a = find_attribute(tag, name);
    return a && svg_parse_length(a->value, a->value_length, out);
}

// A missing and an unreadable value both give the fallback. Negative numbers come through, so
// callers check the range themselves.
float svg_number_attribute(const Tag& tag, const char* name, float fallback) {
    float v;
    return svg_length_attribute(tag, name, &v) ? v : fallback;
}

// Reads the tag's name and attributes from just after its "<"; returns the
// position after its ">" (or the end).
const char* svg_parse_tag(const char* p, const char* end, Tag* tag) {
    tag->name = p;
    while (p < end && !is_blank(*p) && *p != '/' && *p != '>') ++p;
    tag->name_length = size_t(p - tag->name);
    tag->count = 0;
    tag->self_closing = false;
    while (p < end) {
        char c = *p;
        if (is_blank(c)) {
            ++p;
            continue;
        }
        if (c == '>') return p + 1;
        // A slash outside a value marks the tag as self-closing wherever it stands, and reading
        // goes on to the ">".
        if (c == '/') {
            tag->self_closing = true;
            ++p;
            continue;
        }
        // A stray "=" yields an empty name here. Its value is still consumed below, so the loop
        // moves forward, and the nameless entry is dropped.
        const char* name = p;
        while (p < end && !is_blank(*p) && *p != '=' && *p != '/' && *p != '>') ++p;
        const size_t name_length = size_t(p - name);
        const char* value = p;
        size_t value_length = 0;
        // Looks ahead over blanks for the "=" with a second cursor. If there is none, p stays
        // right after the name and the attribute has an empty value.
        const char* q = p;
        while (q < end && is_blank(*q)) ++q;
        if (q < end && *q == '=') {
            ++q;
            while (q < end && is_blank(*q)) ++q;
            if (q < end && (*q == '"' || *q == '\'')) {
                // Inside quotes only the same quote ends the value, so it may contain ">" or the
                // other kind of quote.
                const char quote = *q++;
                value = q;
                while (q < end && *q != quote) ++q;
                value_length = size_t(q - value);
                if (q < end) ++q;
            } else {
                value = q;
                while (q < end && !is_blank(*q) && *q != '>') ++q;
                value_length = size_t(q - value);
            }
            p = q;
        }
        if (name_length && tag->count < MAX_ATTRIBUTES)
            tag->attributes[tag->count++] = Attribute{name, name_length, value, value_length};
    }
    return end;
}

// Writes the colour only on success. Callers ignore the result and rely on this: a paint that
// cannot be read leaves the inherited one in force.
bool svg_parse_paint(const char* text, size_t length, CssColor* out) {
    trim(&text, &length);
    if (equals(text, length, "none")) {
        *out = 0;
        return true;
    }
    CssTokenList tokens;
    if (!css_tokenize_value(text, length, &tokens)) return false;
    size_t position = 0;
    CssColor color;
    // The colour has to use up all the tokens; a value with something after it is refused.
    if (!css_parse_color(&tokens, &position, &color) || position != tokens.count) return false;
    *out = color;
    return true;
}

// The transform list's matrix; later functions apply first.
SvgMatrix svg_parse_transform(const char* text, size_t length) {
    // Reading stops at the first function without a "(" or ")", and what was gathered up to there
    // is still returned.
    SvgMatrix m = IDENTITY;
    Text t{text, text + length};
    for (;;) {
        while (t.p < t.end && (is_blank(*t.p) || *t.p == ',')) ++t.p;
        if (t.p >= t.end) break;
        const char* name = t.p;
        while (t.p < t.end && *t.p != '(' && !is_blank(*t.p) && *t.p != ',') ++t.p;
        const size_t name_length = size_t(t.p - name);
        while (t.p < t.end && is_blank(*t.p)) ++t.p;
        if (t.p >= t.end || *t.p != '(') break;
        ++t.p;
        const char* close = static_cast<const char*>(std::memchr(t.p, ')', size_t(t.end - t.p)));
        if (!close) break;
        // Arguments are read from a view that ends at the ")", so a function with too few cannot
        // take numbers from the next one.
        Text args{t.p, close};
        float v[6];
        int n = 0;
        while (n < 6 && svg_read_number(&args, &v[n])) ++n;
        t.p = close + 1;
        // A function without a readable argument is left out, and the list goes on after its ")".
        if (n == 0) continue;
        SvgMatrix r = IDENTITY;
        if (equals(name, name_length, "translate")) {
            r.e = v[0];
            r.f = n > 1 ? v[1] : 0;
        } else if (equals(name, name_length, "scale")) {
            r.a = v[0];
            // A single factor scales both axes, whereas a translate with a single number leaves y
            // alone.
            r.d = n > 1 ? v[1] : v[0];
        } else if (equals(name, name_length, "rotate")) {
            const double theta = double(v[0]) * PI / 180;
            const float cs = float(std::cos(theta)), sn = float(std::sin(theta));
            r = SvgMatrix{cs, sn, -sn, cs, 0, 0};
            // Turning about a point (x, y) is a move to the origin, the rotation and the move
            // back, folded into e and f. For "rotate(90 10 0)", e is 10 and f is -10, so (10, 0)
            // maps to (10 - 0, 10 - 10) and stays put.
            if (n >= 3) {
                r.e = v[1] - v[1] * cs + v[2] * sn;
                r.f = v[2] - v[1] * sn - v[2] * cs;
            }
        } else if (equals(name, name_length, "matrix")) {
            // Fewer than six numbers do not define a matrix, so the function is ignored.
            if (n != 6) continue;
            r = SvgMatrix{v[0], v[1], v[2], v[3], v[4], v[5]};
        } else if (equals(name, name_length, "skewX")) {
            r.c = float(std::tan(double(v[0]) * PI / 180));
        } else if (equals(name, name_length, "skewY")) {
            r.b = float(std::tan(double(v[0]) * PI / 180));
        } else {
            continue;
        }
        // Multiplying on the right makes the later function act on the point first: "translate(10)
        // scale(2)" takes x = 3 to 6 and then to 16.
        m = multiply(m, r);
    }
    return m;
}

float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Applies one property, from an attribute or a style declaration, on top of the inherited values.
// Unknown names are ignored, and a value that does not parse leaves the field as inherited.
void svg_apply_property(SvgStyle* s, const char* name, size_t name_length, const char* value, size_t value_length) {
    float v;
    auto is = [&](const char* word) { return equals(name, name_length, word); };
    if (is("fill")) {
        svg_parse_paint(value, value_length, &s->fill);
    } else if (is("stroke")) {
        svg_parse_paint(value, value_length, &s->stroke);
    } else if (is("stroke-width")) {
        if (svg_parse_length(value, value_length, &v) && v >= 0) s->stroke_width = v;
    } else if (is("opacity")) {
        // Multiplied rather than replaced, so a shape at 0.5 in a group at 0.5 ends at 0.25. The
        // two opacities below replace the inherited value instead.
        if (svg_parse_length(value, value_length, &v)) s->opacity *= clamp01(v);
    } else if (is("fill-opacity")) {
        if (svg_parse_length(value, value_length, &v)) s->fill_opacity = clamp01(v);
    } else if (is("stroke-opacity")) {
        if (svg_parse_length(value, value_length, &v)) s->stroke_opacity = clamp01(v);
    } else if (is("stroke-linecap") || is("stroke-linejoin") || is("fill-rule")) {
        // Values taken directly from attributes arrive untrimmed, and equals would fail on a
        // surrounding blank.
        trim(&value, &value_length);
        auto keyword = [&](uint8_t* field, const char* zero, const char* one, const char* two) {
            if (equals(value, value_length, zero)) *field = 0;
            else if (equals(value, value_length, one)) *field = 1;
            else if (two && equals(value, value_length, two)) *field = 2;
        };
        if (is("stroke-linecap"))
            keyword(&s->linecap, "butt", "round", "square");
        else if (is("stroke-linejoin"))
            keyword(&s->linejoin, "miter", "round", "bevel");
        else
            keyword(&s->fill_rule, "nonzero", "evenodd", nullptr);
    } else if (is("transform")) {
        // The element's own transform goes on the right, so it acts before those of the groups
        // around it.
        s->transform = multiply(s->transform, svg_parse_transform(value, value_length));
    }
}

// Splits "name: value; name: value" and hands each pair to svg_apply_property. Blanks and empty
// declarations between pairs are skipped.
void svg_apply_style_attribute(SvgStyle* s, const char* p, const char* end) {
    for (;;) {
        while (p < end && (is_blank(*p) || *p == ';')) ++p;
        if (p >= end) return;
        const char* name = p;
        while (p < end && *p != ':' && *p != ';') ++p;
        if (p >= end || *p == ';') return;
        size_t name_length = size_t(p - name);
        while (name_length && is_blank(name[name_length - 1])) --name_length;
        ++p;
        const char* value = p;
        while (p < end && *p != ';') ++p;
        size_t value_length = size_t(p - value);
        trim(&value, &value_length);
        svg_apply_property(s, name, name_length, value, value_length);
    }
}

// Every attribute is offered, including geometry such as "cx" or "d", which svg_apply_property
// does not know and ignores.
void svg_apply_attributes(SvgStyle* s, const Tag& tag) {
    for (int i = 0; i < tag.count; ++i) {
        const Attribute& a = tag.attributes[i];
        if (equals(a.name, a.name_length, "style"))
            svg_apply_style_attribute(s, a.value, a.value + a.value_length);
        else
            svg_apply_property(s, a.name, a.name_length, a.value, a.value_length);
    }
}

void svg_read_size(UiSvgImage* image, const Tag& tag) {
    bool has_view = false;
    if (const Attribute* a = find_attribute(tag, "viewBox")) {
        Text t{a->value, a->value + a->value_length};
        float v[4];
        int n = 0;
        while (n < 4 && svg_read_number(&t, &v[n])) ++n;
        // A viewBox counts only with four numbers and a positive width and height; otherwise the
        // image is treated as having none.
        if (n == 4 && v[2] > 0 && v[3] > 0) {
            image->view_x = v[0];
            image->view_y = v[1];
            image->view_w = v[2];
            image->view_h = v[3];
            has_view = true;
        }
    }
    const float w = svg_number_attribute(tag, "width", 0), h = svg_number_attribute(tag, "height", 0);
    // Written as a negation so that NaN fails as well. Unless both sizes are positive, the viewBox
    // gives the size: "0 0 16 16" without width and height makes a 16 by 16 image. With no viewBox
    // either, it is 24 by 24.
    if (!(w > 0) || !(h > 0)) {
        if (has_view) {
            image->width = image->view_w;
            image->height = image->view_h;
        } else {
            image->width = image->height = 24;
            image->view_x = image->view_y = 0;
            image->view_w = image->view_h = 24;
        }
        return;
    }
    image->width = w;
    image->height = h;
    // Without a viewBox the view equals the size, so one user unit is one unit of the image.
    if (!has_view) {
        image->view_x = image->view_y = 0;
        image->view_w = w;
        image->view_h = h;
    }
}

// Grows an array by doubling from its first capacity; false when it cannot.
template <typename T>
bool reserve_one(T** items, uint32_t count, uint32_t* capacity, uint32_t first) {
    if (count < *capacity) return true;
    // Keeps the doubled capacity, and its size in bytes, within 32 bits.
    if (*capacity > UINT32_MAX / 2 / sizeof(T)) return false;
    const uint32_t grown = *capacity ? *capacity * 2 : first;
    auto* p = static_cast<T*>(ui_realloc(*items, size_t(grown) * sizeof(T)));
    // The caller's pointer and capacity are updated only after success, so on failure they still
    // describe the old array.
    if (!p) return false;
    *items = p;
    *capacity = grown;
    return true;
}

// Adds a command whose user-space points go through the transform.
void add_command(SvgParser* ps, const SvgMatrix& m, SvgCommandKind kind, std::initializer_list<Point> points) {
    UiSvgImage* image = ps->image;
    // Lets the shape functions add commands in a row without checking each one for failure.
    if (ps->out_of_memory) return;
    if (!reserve_one(&image->commands, image->command_count, &image->command_capacity, 64)) {
        ps->out_of_memory = true;
        return;
    }
    SvgCommand& cmd = image->commands[image->command_count++];
    // The grown array is not cleared, and kinds with fewer than three points would otherwise keep
    // stray values in the rest.
    cmd = SvgCommand{};
    cmd.kind = kind;
    int i = 0;
    // Each point fills two slots. Callers pass at most three points, which is six numbers for a
    // cubic.
    for (const Point& pt : points) {
        cmd.points[i++] = m.a * pt.x + m.c * pt.y + m.e;
        cmd.points[i++] = m.b * pt.x + m.d * pt.y + m.f;
    }
}

// Turns the commands added since index first into one shape. The caller must take first before
// drawing, and nothing else may add commands in between.
void svg_add_shape(SvgParser* ps, const SvgStyle& s, uint32_t first) {
    UiSvgImage* image = ps->image;
    if (ps->out_of_memory || image->command_count == first) return;
    // With neither paint the commands would never be drawn, so the count is rolled back and the
    // next element reuses their slots.
    if (s.fill == 0 && s.stroke == 0) {
        image->command_count = first;
        return;
    }
    if (!reserve_one(&image->shapes, image->shape_count, &image->shape_capacity, 16)) {
        ps->out_of_memory = true;
        return;
    }
    SvgShape& shape = image->shapes[image->shape_count++];
    shape = SvgShape{};
    shape.first_command = first;
    shape.command_count = image->command_count - first;
    shape.fill = s.fill;
    shape.stroke = s.stroke;
    shape.fill_opacity = s.fill_opacity * s.opacity;
    shape.stroke_opacity = s.stroke_opacity * s.opacity;
    const SvgMatrix& m = s.transform;
    // The points are already transformed but the width is not, so it is scaled by the square root
    // of the area factor. Under scale(2, 8) that is sqrt(16) = 4, and a width of 1 becomes 4.
    shape.stroke_width = s.stroke_width * std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
    shape.linecap = s.linecap;
    shape.linejoin = s.linejoin;
    shape.fill_rule = s.fill_rule;
}

// Converts an arc given by its end points into centre and angles, then adds it as cubic curves. It
// starts from ps->current, which the caller must move only afterwards.
void svg_arc_to(SvgParser* ps, const SvgMatrix& m, float rx_in, float ry_in, float angle, bool large_arc, bool sweep,
                Point end) {
    const Point start = ps->current;
    if (start.x == end.x && start.y == end.y) return;
    double rx = std::fabs(double(rx_in)), ry = std::fabs(double(ry_in));
    const double phi = double(angle) * PI / 180;
    const double x1 = start.x, y1 = start.y, x2 = end.x, y2 = end.y;
    // An ellipse without a usable radius or angle degenerates to a straight line, so the path
    // still reaches its end point.
    if (!(rx > 0) || !(ry > 0) || !std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(phi)) {
        add_command(ps, m, SVG_LINE_TO, {end});
        return;
    }
    const double cs = std::cos(phi), sn = std::sin(phi);
    const double hx = (x1 - x2) / 2, hy = (y1 - y2) / 2;
    // Half the chord, turned into the ellipse's own axes, with the chord's middle as the origin.
    const double xp = cs * hx + sn * hy, yp = -sn * hx + cs * hy;
    const double lambda = xp * xp / (rx * rx) + yp * yp / (ry * ry);
    // Radii too small to span the end points are enlarged just enough. From (0, 0) to (10, 0) with
    // radius 2, lambda is 25 / 4 = 6.25, so both radii grow by 2.5 to 5.
    if (lambda > 1) {
        const double k = std::sqrt(lambda);
        rx *= k;
        ry *= k;
    }
    const double rx2 = rx * rx, ry2 = ry * ry;
    const double den = rx2 * yp * yp + ry2 * xp * xp;
    // After enlarging, the difference should be 0 but can round to slightly below it; the max
    // keeps the square root from giving NaN.
    double coef = den > 0 ? std::sqrt(std::max(0.0, (rx2 * ry2 - rx2 * yp * yp - ry2 * xp * xp) / den)) : 0;
    // Two ellipses fit the end points; the sign picks the centre that suits the two flags.
    if (large_arc == sweep) coef = -coef;
    const double cxp = coef * rx * yp / ry, cyp = -coef * ry * xp / rx;
    const double cx = cs * cxp - sn * cyp + (x1 + x2) / 2, cy = sn * cxp + cs * cyp + (y1 + y2) / 2;
    const double ux = (xp - cxp) / rx, uy = (yp - cyp) / ry;
    const double vx = (-xp - cxp) / rx, vy = (-yp - cyp) / ry;
    // The angles are measured on the unit circle, where u and v are the directions from the centre
    // to the start and the end.
    const double theta1 = std::atan2(uy, ux);
    double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    // atan2 gives the shorter turn. A full turn is added or taken away when its direction
    // disagrees with the sweep flag, which also produces the large arcs.
    if (sweep && delta < 0) delta += 2 * PI;
    if (!sweep && delta > 0) delta -= 2 * PI;
    if (!std::isfinite(theta1) || !std::isfinite(delta)) {
        add_command(ps, m, SVG_LINE_TO, {end});
        return;
    }
    // One cubic for each quarter turn begun. The small allowance keeps a half turn that rounds to
    // slightly over 2 quarters from being cut into 3 pieces.
    const int n = std::max(1, int(std::ceil(std::fabs(delta) / (PI / 2) - 0.0001)));
    const double step = delta / n;
    // Control distance for a piece of this angle. For a quarter turn it is 4/3 * tan(22.5
    // degrees), about 0.5523, which is KAPPA.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    auto at = [&](double t) {
        const double ex = rx * std::cos(t), ey = ry * std::sin(t);
        return Point{to_float(cx + cs * ex - sn * ey), to_float(cy + sn * ex + cs * ey)};
    };
    // Derivative of the point by its angle. Scaled by k, it leads from an end of the piece to its
    // control point.
    auto tangent = [&](double t) {
        const double dx = -rx * std::sin(t), dy = ry * std::cos(t);
        return Point{to_float(cs * dx - sn * dy), to_float(sn * dx + cs * dy)};
    };
    double t = theta1;
    for (int i = 0; i < n; ++i) {
        const double t2 = t + step;
        const Point p1 = at(t), d1 = tangent(t), d2 = tangent(t2);
        // The last piece ends on the exact point given, so rounding leaves no gap before the next
        // command.
        const Point p2 = i + 1 == n ? end : at(t2);
        const Point c1{to_float(p1.x + k * d1.x), to_float(p1.y + k * d1.y)};
        const Point c2{to_float(p2.x - k * d2.x), to_float(p2.y - k * d2.y)};
        add_command(ps, m, SVG_CUBIC_TO, {c1, c2, p2});
        t = t2;
    }
}

// A flag of an arc: one "0" or "1" after optional separators.
bool read_flag(Text* t, bool* out) {
    while (t->p < t->end && (is_blank(*t->p) || *t->p == ',')) ++t->p;
    // Takes one character only, because flags may be written without a separator: in "0110 10"
    // they are 0 and 1, followed by x = 10 and y = 10. A number reader would swallow "0110" whole.
    if (t->p >= t->end || (*t->p != '0' && *t->p != '1')) return false;
    *out = *t->p++ == '1';
    return true;
}

// Reads the commands of a "d" attribute until the text ends or something does not parse. What was
// drawn before that point stays in the image.
void svg_parse_path_data(SvgParser* ps, const SvgMatrix& m, const char* text, size_t length) {
    Text t{text, text + length};
    ps->current = ps->subpath_start = ps->last_control = Point{0, 0};
    ps->previous_curve = 0;
    char command = 0;
    while (!ps->out_of_memory) {
        while (t.p < t.end && (is_blank(*t.p) || *t.p == ',')) ++t.p;
        if (t.p >= t.end) return;
        // Without a new letter the last command repeats with fresh numbers. That is impossible
        // before the first letter, and after a close, which takes no numbers.
        if (is_ascii_letter(*t.p)) {
            command = *t.p++;
        } else if (!command || ascii_lower(command) == 'z') {
            return;
        }
        const bool relative = command >= 'a';
        // A copy taken before the command runs, so all its relative points are measured from the
        // same start.
        const Point cur = ps->current;
        auto absolute = [&](Point p) { return relative ? Point{p.x + cur.x, p.y + cur.y} : p; };
        float v[7];
        // All the numbers of a command are read before anything is added, so an incomplete one
        // leaves no partial segment.
        auto read = [&](int count) {
            for (int i = 0; i < count; ++i)
                if (!svg_read_number(&t, &v[i])) return false;
            return true;
        };
        char curve = 0;
        switch (ascii_lower(command)) {
            case 'm': {
                if (!read(2)) return;
                const Point p = absolute({v[0], v[1]});
                add_command(ps, m, SVG_MOVE_TO, {p});
                ps->current = ps->subpath_start = p;
                // Further pairs after a move are lines: "M0 0 10 10" moves to (0, 0) and then
                // draws to (10, 10).
                command = relative ? 'l' : 'L';
                break;
            }
            case 'l': {
                if (!read(2)) return;
                const Point p = absolute({v[0], v[1]});
                add_command(ps, m, SVG_LINE_TO, {p});
                ps->current = p;
                break;
            }
            case 'h': {
                if (!read(1)) return;
                const Point p{relative ? v[0] + cur.x : v[0], cur.y};
                add_command(ps, m, SVG_LINE_TO, {p});
                ps->current = p;
                break;
            }
            case 'v': {
                if (!read(1)) return;
                const Point p{cur.x, relative ? v[0] + cur.y : v[0]};
                add_command(ps, m, SVG_LINE_TO, {p});
                ps->current = p;
                break;
            }
            case 'c':
            case 's': {
                const bool smooth = ascii_lower(command) == 's';
                if (!read(smooth ? 4 : 6)) return;
                Point c1;
                int i = 0;
                if (smooth) {
                    // The smooth form mirrors the previous second control point about the current
                    // point: with (8, 6) and a current point of (10, 10) it is (12, 14). Unless
                    // the previous command was a cubic, the current point itself is used.
                    c1 = ps->previous_curve == 'C'
                             ? Point{2 * cur.x - ps->last_control.x, 2 * cur.y - ps->last_control.y}
                             : cur;
                } else {
                    c1 = absolute({v[0], v[1]});
                    // Skips the control point just read, so the lines below find the remaining
                    // points in both forms.
                    i = 2;
                }
                const Point c2 = absolute({v[i], v[i + 1]}), p = absolute({v[i + 2], v[i + 3]});
                add_command(ps, m, SVG_CUBIC_TO, {c1, c2, p});
                ps->last_control = c2;
                ps->current = p;
                curve = 'C';
                break;
            }
            case 'q':
            case 't': {
                const bool smooth = ascii_lower(command) == 't';
                if (!read(smooth ? 2 : 4)) return;
                Point c;
                int i = 0;
                if (smooth) {
                    c = ps->previous_curve == 'Q'
                            ? Point{2 * cur.x - ps->last_control.x, 2 * cur.y - ps->last_control.y}
                            : cur;
                } else {
                    c = absolute({v[0], v[1]});
                    i = 2;
                }
                const Point p = absolute({v[i], v[i + 1]});
                add_command(ps, m, SVG_QUADRATIC_TO, {c, p});
                // Stores the mirrored point too, so a run of "t" commands can keep reflecting from
                // one to the next.
                ps->last_control = c;
                ps->current = p;
                curve = 'Q';
                break;
            }
            case 'a': {
                bool large = false, sweep = false;
                if (!read(3) || !read_flag(&t, &large) || !read_flag(&t, &sweep) || !svg_read_number(&t, &v[3]) ||
                    !svg_read_number(&t, &v[4]))
                    return;
                // Only the end point is relative; the radii and the angle are taken as written in
                // both forms.
                const Point p = absolute({v[3], v[4]});
                svg_arc_to(ps, m, v[0], v[1], v[2], large, sweep, p);
                ps->current = p;
                break;
            }
            case 'z':
                add_command(ps, m, SVG_CLOSE, {});
                // A command that follows without a move continues from where the closed subpath
                // began.
                ps->current = ps->subpath_start;
                break;
            default:
                return;
        }
        // Left at 0 by everything but the curves, so that a smooth command after a line or an arc
        // does not reflect an outdated control point.
        ps->previous_curve = curve;
    }
}

// Four quarter curves from the rightmost point, first toward larger y. Callers make sure that both
// radii are positive.
void svg_ellipse_path(SvgParser* ps, const SvgMatrix& m, float cx, float cy, float rx, float ry) {
    const float kx = KAPPA * rx, ky = KAPPA * ry;
    add_command(ps, m, SVG_MOVE_TO, {{cx + rx, cy}});
    add_command(ps, m, SVG_CUBIC_TO, {{cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry}});
    add_command(ps, m, SVG_CUBIC_TO, {{cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy}});
    add_command(ps, m, SVG_CUBIC_TO, {{cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry}});
    add_command(ps, m, SVG_CUBIC_TO, {{cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy}});
    add_command(ps, m, SVG_CLOSE, {});
}

void svg_rect(SvgParser* ps, const SvgMatrix& m, const Tag& tag) {
    const float x = svg_number_attribute(tag, "x", 0), y = svg_number_attribute(tag, "y", 0);
    const float w = svg_number_attribute(tag, "width", 0), h = svg_number_attribute(tag, "height", 0);
    if (!(w > 0) || !(h > 0)) return;
    float rx = 0, ry = 0;
    // A negative radius counts as not given.
    const bool has_rx = svg_length_attribute(tag, "rx", &rx) && rx >= 0;
    const bool has_ry = svg_length_attribute(tag, "ry", &ry) && ry >= 0;
    // A lone radius serves for both axes; with neither, the corners are square.
    if (!has_rx) rx = has_ry ? ry : 0;
    if (!has_ry) ry = has_rx ? rx : 0;
    // At most half the side, so opposite corners never overlap: a width of 10 with rx = 8 uses 5,
    // and the straight part shrinks to nothing.
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    const float r = x + w, b = y + h;
    if (rx > 0 && ry > 0) {
        const float kx = KAPPA * rx, ky = KAPPA * ry;
        add_command(ps, m, SVG_MOVE_TO, {{x + rx, y}});
        add_command(ps, m, SVG_LINE_TO, {{r - rx, y}});
        add_command(ps, m, SVG_CUBIC_TO, {{r - rx + kx, y}, {r, y + ry - ky}, {r, y + ry}});
        add_command(ps, m, SVG_LINE_TO, {{r, b - ry}});
        add_command(ps, m, SVG_CUBIC_TO, {{r, b - ry + ky}, {r - rx + kx, b}, {r - rx, b}});
        add_command(ps, m, SVG_LINE_TO, {{x + rx, b}});
        add_command(ps, m, SVG_CUBIC_TO, {{x + rx - kx, b}, {x, b - ry + ky}, {x, b - ry}});
        add_command(ps, m, SVG_LINE_TO, {{x, y + ry}});
        add_command(ps, m, SVG_CUBIC_TO, {{x, y + ry - ky}, {x + rx - kx, y}, {x + rx, y}});
    } else {
        add_command(ps, m, SVG_MOVE_TO, {{x, y}});
        add_command(ps, m, SVG_LINE_TO, {{r, y}});
        add_command(ps, m, SVG_LINE_TO, {{r, b}});
        add_command(ps, m, SVG_LINE_TO, {{x, b}});
        add_command(ps, m, SVG_LINE_TO, {{x, y}});
    }
    add_command(ps, m, SVG_CLOSE, {});
}

void svg_points(SvgParser* ps, const SvgMatrix& m, const Tag& tag, bool polygon) {
    const Attribute* a = find_attribute(tag, "points");
    if (!a) return;
    Text t{a->value, a->value + a->value_length};
    uint32_t n = 0;
    Point p;
    // Coordinates are taken in pairs, and a last x without its y is dropped.
    while (svg_read_number(&t, &p.x) && svg_read_number(&t, &p.y)) {
        add_command(ps, m, n++ ? SVG_LINE_TO : SVG_MOVE_TO, {p});
    }
    if (polygon && n >= 2) add_command(ps, m, SVG_CLOSE, {});
}

void svg_draw_element(SvgParser* ps, const Tag& tag) {
    // Works on a copy, so the element's own attributes do not reach its siblings.
    SvgStyle s = ps->styles[ps->depth];
    svg_apply_attributes(&s, tag);
    const SvgMatrix& m = s.transform;
    const uint32_t first = ps->image->command_count;
    auto is = [&](const char* word) { return equals(tag.name, tag.name_length, word); };
    // An element that matches none of these names adds no commands, and svg_add_shape then makes
    // no shape for it.
    if (is("path")) {
        if (const Attribute* d = find_attribute(tag, "d")) svg_parse_path_data(ps, m, d->value, d->value_length);
    } else if (is("rect")) {
        svg_rect(ps, m, tag);
    } else if (is("circle")) {
        const float r = svg_number_attribute(tag, "r", 0);
        if (r > 0) svg_ellipse_path(ps, m, svg_number_attribute(tag, "cx", 0), svg_number_attribute(tag, "cy", 0), r, r);
    } else if (is("ellipse")) {
        const float rx = svg_number_attribute(tag, "rx", 0), ry = svg_number_attribute(tag, "ry", 0);
        if (rx > 0 && ry > 0)
            svg_ellipse_path(ps, m, svg_number_attribute(tag, "cx", 0), svg_number_attribute(tag, "cy", 0), rx, ry);
    } else if (is("line")) {
        add_command(ps, m, SVG_MOVE_TO, {{svg_number_attribute(tag, "x1", 0), svg_number_attribute(tag, "y1", 0)}});
        add_command(ps, m, SVG_LINE_TO, {{svg_number_attribute(tag, "x2", 0), svg_number_attribute(tag, "y2", 0)}});
        // A line has no inside to fill. Clearing the fill also lets svg_add_shape drop a line
        // without a stroke.
        s.fill = 0;
    } else if (is("polyline") || is("polygon")) {
        svg_points(ps, m, tag, is("polygon"));
    }
    svg_add_shape(ps, s, first);
}

// Elements passed over together with their content. Shapes inside them would otherwise be drawn in
// place, since svg_parse looks at each tag it meets.
constexpr const char* SKIPPED_ELEMENTS[] = {
    "defs",  "symbol", "clipPath", "mask", "marker", "pattern", "linearGradient", "radialGradient",
    "title", "desc",   "metadata", "style", "text",  "filter",  "switch",         "foreignObject",
};

bool is_skipped(const Tag& tag) {
    for (const char* name : SKIPPED_ELEMENTS)
        if (equals(tag.name, tag.name_length, name)) return true;
    return false;
}

// Name of an end tag starting just after "</".
size_t end_tag_name(const char* p, const char* end) {
    const char* q = p;
    while (q < end && !is_blank(*q) && *q != '>') ++q;
    return size_t(q - p);
}

// Past the end tag that matches an element of this name whose start tag
// ended at p; elements of the same name inside it are counted.
const char* svg_skip_element(const char* p, const char* end, const char* name, size_t name_length) {
    auto same = [&](const char* other, size_t length) {
        if (length != name_length) return false;
        for (size_t i = 0; i < length; ++i)
            if (ascii_lower(other[i]) != ascii_lower(name[i])) return false;
        return true;
    };
    // Starts at 1 for the start tag the caller has already read.
    int depth = 1;
    Tag inner;
    while (p < end) {
        // No further "<" means the element is never closed, and the rest of the text counts as its
        // content.
        p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
        if (!p) return end;
        if (starts_with(p, end, "<!--")) {
            p = skip_past(p + 4, end, "-->");
        } else if (starts_with(p, end, "</")) {
            const bool closes = same(p + 2, end_tag_name(p + 2, end));
            p = skip_past(p + 2, end, ">");
            if (closes && --depth == 0) return p;
        } else if (starts_with(p, end, "<!") || starts_with(p, end, "<?")) {
            p = skip_past(p + 2, end, ">");
        } else {
            // Parsing the whole tag, rather than searching for ">", keeps a ">" inside a quoted
            // value from ending it early. Self-closing tags have no end tag and so are not
            // counted.
            p = svg_parse_tag(p + 1, end, &inner);
            if (!inner.self_closing && same(inner.name, inner.name_length)) ++depth;
        }
    }
    return end;
}

}  // namespace

// Returns 1 when the first element is svg, after any byte order mark, blanks, declarations and
// comments, else 0. Comments are tested before "<!" because they begin with it too and may contain
// a ">".
int svg_sniff(const void* bytes, size_t length) {
    if (!bytes) return 0;
    const char* p = static_cast<const char*>(bytes);
    const char* end = p + length;
    for (;;) {
        if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
        while (p < end && is_blank(*p)) ++p;
        if (starts_with(p, end, "<?"))
            p = skip_past(p + 2, end, "?>");
        else if (starts_with(p, end, "<!--"))
            p = skip_past(p + 4, end, "-->");
        else if (starts_with(p, end, "<!"))
            p = skip_past(p + 2, end, ">");
        else
            break;
    }
    if (!starts_with(p, end, "<svg")) return 0;
    const char* after = p + 4;
    // The name has to end here, so that "<svgfoo" is not taken for an svg element.
    return after == end || is_blank(*after) || *after == '>' || *after == '/';
}

UiSvgImage* svg_parse(const char* text, size_t length) {
    if (!svg_sniff(text, length)) return nullptr;
    // Zeroed memory gives null arrays with capacity 0, which is what reserve_one grows from and
    // what lets svg_free run at any stage. The caller owns the returned image and releases it with
    // svg_free.
    auto* image = static_cast<UiSvgImage*>(ui_calloc(1, sizeof(UiSvgImage)));
    if (!image) return nullptr;
    SvgParser parser{};
    SvgParser* ps = &parser;
    ps->image = image;
    ps->styles[0] = INITIAL_STYLE;
    Tag tag;
    const char* p = text;
    const char* end = text + length;
    while (p < end && !ps->out_of_memory) {
        p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
        if (!p) break;
        // Must come before the "<!" test, which also matches comments and would stop at the first
        // ">" inside one.
        if (starts_with(p, end, "<!--")) {
            p = skip_past(p + 4, end, "-->");
            continue;
        }
        if (starts_with(p, end, "<!") || starts_with(p, end, "<?")) {
            p = skip_past(p + 2, end, ">");
            continue;
        }
        if (starts_with(p, end, "</")) {
            const size_t n = end_tag_name(p + 2, end);
            const bool group = equals(p + 2, n, "g") || equals(p + 2, n, "svg");
            p = skip_past(p + 2, end, ">");
            // Groups past the stack's top are the innermost ones and close first, so they are
            // counted down before any real level is popped. An end tag too many at depth 0 is
            // ignored.
            if (group && ps->overflow)
                --ps->overflow;
            else if (group && ps->depth > 0)
                --ps->depth;
            continue;
        }
        p = svg_parse_tag(p + 1, end, &tag);
        const bool svg = equals(tag.name, tag.name_length, "svg");
        // Only the outermost svg sets the image's size; a nested one just acts as a group.
        if (svg && !ps->root_seen) {
            ps->root_seen = true;
            svg_read_size(image, tag);
        }
        if (svg || equals(tag.name, tag.name_length, "g")) {
            // No end tag will follow, so pushing a style here would leave the stack one level too
            // deep.
            if (tag.self_closing) continue;
            if (ps->depth < STYLE_STACK - 1) {
                ps->styles[ps->depth + 1] = ps->styles[ps->depth];
                ++ps->depth;
                svg_apply_attributes(&ps->styles[ps->depth], tag);
            } else {
                // The contents of such a group are drawn with the style of the deepest level that
                // was stored.
                ++ps->overflow;
            }
        } else if (is_skipped(tag)) {
            if (!tag.self_closing) p = svg_skip_element(p, end, tag.name, tag.name_length);
        } else {
            // Only this element's own tag is used. If it has children, the loop meets them next
            // and draws them with the enclosing group's style.
            svg_draw_element(ps, tag);
        }
    }
    // A partly built image is released here, so callers get a complete one or null.
    if (ps->out_of_memory || !ps->root_seen) {
        svg_free(image);
        return nullptr;
    }
    return image;
}

void svg_free(UiSvgImage* image) {
    if (!image) return;
    ui_free(image->commands);
    ui_free(image->shapes);
    ui_free(image);
}

}  // namespace varnikui
