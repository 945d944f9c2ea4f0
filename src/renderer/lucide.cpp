/*
 * Turns the embedded SVG icon texts into one flat list of line segments plus a first/count range
 * per icon, and packs both into the byte table that the renderer uploads as a uniform buffer.
 * XmlReader walks the markup and carries transforms and skipping down the element tree;
 * shape_outline and PathBuilder turn a shape into absolute path commands; flatten_document applies
 * the transform and cuts curves into straight pieces. The readers share a text and a position that
 * they advance past what they consumed, so calls must follow the order of the grammar. Bad input
 * travels up as an error string until build_icon_table, which prints it and aborts.
 */
#include "renderer/lucide.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "lucide_texts.inc"
#include "base/ascii.hpp"

namespace quillmere {

// The position in this array is the icon's index in the table: the ranges entry i describes the
// text at i, so reordering the texts renumbers the icons.
const std::array<std::string_view, ICON_COUNT> ICONS = embedded::LUCIDE_TEXTS;

// Composes two affine maps so that this one applies first and o second. Scaling by 2 and then
// moving by 3 sends x = 1 to 5; in the other order it would give 8.
Transform Transform::then(const Transform& o) const {
  Transform r;
  r.sx = o.sx * sx + o.kx * ky;
  r.ky = o.ky * sx + o.sy * ky;
  r.kx = o.sx * kx + o.kx * sy;
  r.sy = o.ky * kx + o.sy * sy;
  r.tx = o.sx * tx + o.kx * ty + o.tx;
  r.ty = o.ky * tx + o.sy * ty + o.ty;
  return r;
}

Point Transform::apply(Point p) const {
  return {sx * p.x + kx * p.y + tx, ky * p.x + sy * p.y + ty};
}

namespace {

using Error = std::string;

// A fixed set, unlike std::isspace, which follows the C locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads one SVG number (sign, digits, fraction, exponent) at pos.
std::optional<double> read_number(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && (is_space(s[pos]) || s[pos] == ',')) ++pos;
  // From here on pos moves only on success. After a failure it has passed the separators alone, so
  // the position in the error message points at the offending character.
  std::size_t start = pos, i = pos;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Digits on either side of the point count, so "5." and ".5" are numbers while "-" and "." are
  // not.
  bool digits = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
  }
  if (!digits) return std::nullopt;
  // An exponent is taken only when a digit follows the e. From "2em" this reads 2 and leaves "em",
  // which length_attr then refuses as a unit.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      i = j;
    }
  }
  // strtod needs a terminated string, and the view usually runs on past the number. From "1.5.5"
  // the copy holds "1.5", and the next call starts at ".5".
  std::string buf(s.substr(start, i - start));
  pos = i;
  return std::strtod(buf.c_str(), nullptr);
}

// Takes a single character rather than a number, because arc flags may be written without
// separators: in "a1 1 0 011 1" the run "011" is flag 0, flag 1 and then x = 1.
std::optional<bool> read_flag(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && (is_space(s[pos]) || s[pos] == ',')) ++pos;
  if (pos < s.size() && (s[pos] == '0' || s[pos] == '1')) return s[pos++] == '1';
  return std::nullopt;
}

// Collects commands in absolute coordinates. cur is the end of the last command, needed for
// relative coordinates and for arcs; start is where the current subpath began, needed by close.
struct PathBuilder {
  std::vector<PathCommand> cmds;
  Point cur{}, start{};

  void move_to(Point p) {
    cmds.push_back({PathCommand::Kind::Move, {p}});
    cur = start = p;
  }
  void line_to(Point p) {
    cmds.push_back({PathCommand::Kind::Line, {p}});
    cur = p;
  }
  void quad_to(Point c, Point p) {
    cmds.push_back({PathCommand::Kind::Quad, {c, p}});
    cur = p;
  }
  void cubic_to(Point c1, Point c2, Point p) {
    cmds.push_back({PathCommand::Kind::Cubic, {c1, c2, p}});
    cur = p;
  }
  void close() {
    cmds.push_back({PathCommand::Kind::Close, {}});
    // A relative command that follows a close is measured from the start of the subpath, not from
    // the last point drawn.
    cur = start;
  }

  // Elliptical arc as cubic curves, one per piece of at most 90 degrees.
  void arc_to(double rx, double ry, double angle_deg, bool large, bool sweep, Point end) {
    const double x1 = cur.x, y1 = cur.y, x2 = end.x, y2 = end.y;
    // With equal ends the centre is not determined, and SVG draws nothing. A full circle therefore
    // can't be a single arc; shape_outline builds it from four.
    if (x1 == x2 && y1 == y2) return;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    // SVG turns an arc with a zero radius into a straight line. The early return also keeps the
    // divisions by the radii below from dividing by zero.
    if (rx == 0 || ry == 0) {
      line_to(end);
      return;
    }
    const double phi = angle_deg * std::numbers::pi / 180.0;
    const double cphi = std::cos(phi), sphi = std::sin(phi);
    // Conversion from end points to a centre: half the chord, turned by -phi into the axes of the
    // ellipse.
    const double dx = (x1 - x2) / 2, dy = (y1 - y2) / 2;
    const double x1p = cphi * dx + sphi * dy, y1p = -sphi * dx + cphi * dy;
    const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    // Above 1 the radii are too small to reach both ends, and both grow by the same factor until
    // they just fit. Radius 1 with ends 4 apart gives lambda 4, so the radius becomes 2.
    if (lambda > 1) {
      rx *= std::sqrt(lambda);
      ry *= std::sqrt(lambda);
    }
    const double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
    const double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    // When the radii just fit, num is zero in theory and may come out slightly negative by
    // rounding; the max keeps the square root from giving NaN.
    double coef = den == 0 ? 0 : std::sqrt(std::max(num / den, 0.0));
    // Two ellipses of this size pass through both ends, with centres on opposite sides of the
    // chord. The sign picks the one whose arc matches both flags.
    if (large == sweep) coef = -coef;
    const double cxp = coef * rx * y1p / ry, cyp = -coef * ry * x1p / rx;
    const double cx = cphi * cxp - sphi * cyp + (x1 + x2) / 2;
    const double cy = sphi * cxp + cphi * cyp + (y1 + y2) / 2;
    // The signed angle from u to v, between -pi and pi, from their cross and dot products.
    auto angle = [](double ux, double uy, double vx, double vy) {
      return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
    const double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
    double theta = angle(1, 0, ux, uy);
    double delta = angle(ux, uy, vx, vy);
    // atan2 gives the short way round, so a full turn is added or taken away until the direction
    // agrees with sweep. A delta of -90 degrees with sweep set becomes 270 degrees, drawn in three
    // pieces.
    if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
    if (sweep && delta < 0) delta += 2 * std::numbers::pi;
    // The small subtraction keeps a quarter turn that rounding pushed just above 90 degrees from
    // being split in two. The minimum of 1 keeps step from dividing by zero.
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - 1e-9)));
    const double step = delta / pieces;
    // Handle length for a cubic that follows an arc of angle step, as a factor on the derivative;
    // for 90 degrees it is about 0.5523. A negative step makes k negative too, so the same
    // formulas serve both directions.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    auto on = [&](double t) {
      return std::pair{cx + rx * std::cos(t) * cphi - ry * std::sin(t) * sphi,
                       cy + rx * std::cos(t) * sphi + ry * std::sin(t) * cphi};
    };
    // Derivative of on(t) by t, the tangent along which the control points are placed.
    auto deriv = [&](double t) {
      return std::pair{-rx * std::sin(t) * cphi - ry * std::cos(t) * sphi,
                       -rx * std::sin(t) * sphi + ry * std::cos(t) * cphi};
    };
    for (int i = 0; i < pieces; ++i) {
      const double t0 = theta + step * i, t1 = t0 + step;
      auto [px0, py0] = on(t0);
      auto [px1, py1] = on(t1);
      auto [dx0, dy0] = deriv(t0);
      auto [dx1, dy1] = deriv(t1);
      Point c1{static_cast<float>(px0 + k * dx0), static_cast<float>(py0 + k * dy0)};
      Point c2{static_cast<float>(px1 - k * dx1), static_cast<float>(py1 - k * dy1)};
      // The last piece ends on the requested point itself rather than on a computed one. Rounding
      // then can't open a gap to the next command, and a circle closes without an extra segment.
      Point p = i + 1 == pieces ? end : Point{static_cast<float>(px1), static_cast<float>(py1)};
      cubic_to(c1, c2, p);
    }
  }
};

// One pass of the loop handles one command with one set of arguments, and the letter stays in
// force for further sets: "M1 2 3 4" gives a move to (1, 2) and a line to (3, 4). An empty text
// yields an empty list, and an error discards what was collected.
std::expected<std::vector<PathCommand>, Error> parse_path_data(std::string_view d) {
  PathBuilder b;
  std::size_t pos = 0;
  char cmd = 0;
  // The last control point of the previous curve, in absolute coordinates. It has a meaning only
  // if prev names the kind of curve that set it, which S and T check before use.
  Point last_ctrl{};
  char prev = 0;
  bool have_start = false;
  auto num = [&]() -> std::expected<double, Error> {
    auto v = read_number(d, pos);
    if (!v) return std::unexpected(fmt::format("invalid number in path data at {}", pos));
    return *v;
  };
  while (true) {
    while (pos < d.size() && (is_space(d[pos]) || d[pos] == ',')) ++pos;
    if (pos >= d.size()) break;
    char c = d[pos];
    // Without a new letter the arguments belong to the last command again. Z takes no arguments,
    // so after it a letter must follow.
    if (std::strchr("MmLlHhVvCcSsQqTtAaZz", c)) {
      cmd = c;
      ++pos;
    } else if (cmd == 0 || cmd == 'Z' || cmd == 'z') {
      return std::unexpected(fmt::format("unexpected '{}' in path data", c));
    }
    const char up = quillmere::ascii_upper(cmd);
    const bool rel = up != cmd;
    if (!have_start && up != 'M') return std::unexpected(std::string("path data must start with a move"));
    // Reads x and then y. The builder's current point does not move until the command is complete,
    // so in "c1 0 2 0 3 0" from x = 10 the points are 11, 12 and 13, all measured from the same
    // origin.
    auto pt = [&]() -> std::expected<Point, Error> {
      auto x = num();
      if (!x) return std::unexpected(x.error());
      auto y = num();
      if (!y) return std::unexpected(y.error());
      Point p{static_cast<float>(*x), static_cast<float>(*y)};
      if (rel) p = {b.cur.x + p.x, b.cur.y + p.y};
      return p;
    };
// Leaves parse_path_data on the first error. It expands to a declaration and an if, so it needs a
// block around it and can't be the body of an unbraced if.
#define QM_TRY(var, expr)                          \
  auto var = (expr);                               \
  if (!var) return std::unexpected(var.error())
    switch (up) {
      case 'M': {
        QM_TRY(p, pt());
        b.move_to(*p);
        have_start = true;
        cmd = rel ? 'l' : 'L';  // further pairs are lines
        break;
      }
      case 'L': {
        QM_TRY(p, pt());
        b.line_to(*p);
        break;
      }
      case 'H': {
        QM_TRY(x, num());
        b.line_to({rel ? b.cur.x + static_cast<float>(*x) : static_cast<float>(*x), b.cur.y});
        break;
      }
      case 'V': {
        QM_TRY(y, num());
        b.line_to({b.cur.x, rel ? b.cur.y + static_cast<float>(*y) : static_cast<float>(*y)});
        break;
      }
      case 'C': {
        QM_TRY(c1, pt());
        QM_TRY(c2, pt());
        QM_TRY(p, pt());
        b.cubic_to(*c1, *c2, *p);
        last_ctrl = *c2;
        break;
      }
      case 'S': {
        Point c1 = b.cur;
        // The first control point mirrors the previous one about the current point, which keeps
        // the join smooth: control (3, 1) at point (4, 0) gives (5, -1). After any other kind of
        // command it is the current point itself.
        if (prev == 'C' || prev == 'S') c1 = {2 * b.cur.x - last_ctrl.x, 2 * b.cur.y - last_ctrl.y};
        QM_TRY(c2, pt());
        QM_TRY(p, pt());
        b.cubic_to(c1, *c2, *p);
        last_ctrl = *c2;
        break;
      }
      case 'Q': {
        QM_TRY(c1, pt());
        QM_TRY(p, pt());
        b.quad_to(*c1, *p);
        last_ctrl = *c1;
        break;
      }
      case 'T': {
        Point c1 = b.cur;
        if (prev == 'Q' || prev == 'T') c1 = {2 * b.cur.x - last_ctrl.x, 2 * b.cur.y - last_ctrl.y};
        QM_TRY(p, pt());
        b.quad_to(c1, *p);
        // Keeps the mirrored point, so that a chain of T commands goes on mirroring from one curve
        // to the next.
        last_ctrl = c1;
        break;
      }
      case 'A': {
        QM_TRY(rx, num());
        QM_TRY(ry, num());
        QM_TRY(rot, num());
        auto large = read_flag(d, pos);
        auto sweep = read_flag(d, pos);
        if (!large || !sweep) return std::unexpected(std::string("invalid arc flag in path data"));
        QM_TRY(p, pt());
        b.arc_to(*rx, *ry, *rot, *large, *sweep, *p);
        break;
      }
      case 'Z':
        b.close();
        break;
    }
#undef QM_TRY
    // Records the command just executed. After a move this is 'M', although cmd has already been
    // changed to a line.
    prev = up;
  }
  return b.cmds;
}

// Parses a transform list into one map; an empty list gives the default Transform. "translate(10)
// scale(2)" sends x = 1 to 12, since the scale applies first.
std::expected<Transform, Error> parse_transform(std::string_view s) {
  Transform total;
  std::size_t pos = 0;
  while (true) {
    while (pos < s.size() && (is_space(s[pos]) || s[pos] == ',')) ++pos;
    if (pos >= s.size()) break;
    std::size_t name_end = pos;
    while (name_end < s.size() && std::isalpha(static_cast<unsigned char>(s[name_end]))) ++name_end;
    std::string_view name = s.substr(pos, name_end - pos);
    pos = name_end;
    while (pos < s.size() && is_space(s[pos])) ++pos;
    if (pos >= s.size() || s[pos] != '(') return std::unexpected(fmt::format("invalid transform '{}'", s));
    ++pos;
    std::vector<double> args;
    // Ends at the closing bracket. If the text runs out first, read_number finds no digits, so a
    // missing bracket is reported as an error.
    while (true) {
      while (pos < s.size() && (is_space(s[pos]) || s[pos] == ',')) ++pos;
      if (pos < s.size() && s[pos] == ')') {
        ++pos;
        break;
      }
      auto v = read_number(s, pos);
      if (!v) return std::unexpected(fmt::format("invalid transform '{}'", s));
      args.push_back(*v);
    }
    // Does no range check, so it may be called only after n has been compared with the index used.
    auto f = [&](std::size_t i) { return static_cast<float>(args[i]); };
    // The branches that set one or two fields rely on a default Transform being the identity.
    Transform t;
    const std::size_t n = args.size();
    if (name == "matrix" && n == 6) {
      // SVG's argument order is the same as the field order: sx, ky, kx, sy, tx, ty.
      t = {f(0), f(1), f(2), f(3), f(4), f(5)};
    } else if (name == "translate" && (n == 1 || n == 2)) {
      t.tx = f(0);
      t.ty = n == 2 ? f(1) : 0;
    } else if (name == "scale" && (n == 1 || n == 2)) {
      t.sx = f(0);
      // A single factor scales both axes, while a single translate argument above leaves y alone.
      t.sy = n == 2 ? f(1) : f(0);
    } else if (name == "rotate" && (n == 1 || n == 3)) {
      const double a = args[0] * std::numbers::pi / 180.0;
      Transform r{static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)),
                  static_cast<float>(-std::sin(a)), static_cast<float>(std::cos(a)), 0, 0};
      // Rotating about a point means moving it to the origin, rotating and moving back. rotate(90
      // 1 0) sends (2, 0) to (1, 0), then to (0, 1), and finally to (1, 1).
      if (n == 3) {
        Transform to{1, 0, 0, 1, f(1), f(2)}, back{1, 0, 0, 1, -f(1), -f(2)};
        r = back.then(r).then(to);
      }
      t = r;
    } else if (name == "skewX" && n == 1) {
      t.kx = static_cast<float>(std::tan(args[0] * std::numbers::pi / 180.0));
    } else if (name == "skewY" && n == 1) {
      t.ky = static_cast<float>(std::tan(args[0] * std::numbers::pi / 180.0));
    } else {
      return std::unexpected(fmt::format("invalid transform '{}'", s));
    }
    // Later entries of the list apply first.
    total = t.then(total);
  }
  return total;
}

struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;

  // The first attribute with this name wins. The view points into the element, so it must not be
  // kept longer than the element.
  std::optional<std::string_view> attr(std::string_view key) const {
    for (const auto& [k, v] : attrs)
      if (k == key) return std::string_view(v);
    return std::nullopt;
  }
};

// A missing attribute gives the fallback, while one that is present but unreadable is an error.
// "12" and "12px" both give 12; "12em" and "50%" are refused, because only px equals the unit used
// here.
std::expected<float, Error> length_attr(const Element& e, std::string_view key, float fallback) {
  auto v = e.attr(key);
  if (!v) return fallback;
  std::size_t pos = 0;
  auto n = read_number(*v, pos);
  if (!n) return std::unexpected(fmt::format("invalid {} on <{}>", key, e.name));
  std::string_view rest = v->substr(pos);
  if (!rest.empty() && rest != "px") return std::unexpected(fmt::format("unsupported unit in {} on <{}>", key, e.name));
  return static_cast<float>(*n);
}

// The outline of one shape element, or nothing for elements that draw nothing.
std::expected<std::optional<std::vector<PathCommand>>, Error> shape_outline(const Element& e) {
// Declares a float named var and a helper var_r, and returns from shape_outline on a bad value.
// Names must therefore differ within a block.
#define QM_LEN(var, key, fb)                  \
  auto var##_r = length_attr(e, key, fb);     \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  float var = *var##_r
  PathBuilder b;
  if (e.name == "path") {
    auto d = e.attr("d");
    // The two layers of the result differ: the empty optional means there is nothing to draw, and
    // the unexpected value means the input is bad.
    if (!d) return std::optional<std::vector<PathCommand>>{};
    auto cmds = parse_path_data(*d);
    if (!cmds) return std::unexpected(cmds.error());
    return std::optional{std::move(*cmds)};
  }
  if (e.name == "line") {
    QM_LEN(x1, "x1", 0);
    QM_LEN(y1, "y1", 0);
    QM_LEN(x2, "x2", 0);
    QM_LEN(y2, "y2", 0);
    b.move_to({x1, y1});
    b.line_to({x2, y2});
    return std::optional{std::move(b.cmds)};
  }
  if (e.name == "circle") {
    QM_LEN(cx, "cx", 0);
    QM_LEN(cy, "cy", 0);
    QM_LEN(r, "r", 0);
    if (!(r > 0)) return std::optional<std::vector<PathCommand>>{};
    b.move_to({cx + r, cy});
    // Four quarter arcs, since arc_to drops an arc that ends where it starts. The last one returns
    // exactly to the first point, so the close adds no segment.
    b.arc_to(r, r, 0, false, true, {cx, cy + r});
    b.arc_to(r, r, 0, false, true, {cx - r, cy});
    b.arc_to(r, r, 0, false, true, {cx, cy - r});
    b.arc_to(r, r, 0, false, true, {cx + r, cy});
    b.close();
    return std::optional{std::move(b.cmds)};
  }
  if (e.name == "rect") {
    QM_LEN(x, "x", 0);
    QM_LEN(y, "y", 0);
    QM_LEN(w, "width", 0);
    QM_LEN(h, "height", 0);
    if (!(w > 0) || !(h > 0)) return std::optional<std::vector<PathCommand>>{};
    const bool has_rx = e.attr("rx").has_value(), has_ry = e.attr("ry").has_value();
    QM_LEN(rx0, "rx", 0);
    QM_LEN(ry0, "ry", 0);
    // If just one of the two radii is given, it serves for both axes.
    float rx = has_rx ? rx0 : ry0, ry = has_ry ? ry0 : rx0;
    // A radius can't exceed half its side, or the corners would overlap: with width 10, an rx of 8
    // becomes 5 and the straight part of the top edge shrinks to nothing.
    rx = std::min(std::max(rx, 0.0f), w / 2);
    ry = std::min(std::max(ry, 0.0f), h / 2);
    if (rx == 0 || ry == 0) {
      b.move_to({x, y});
      b.line_to({x + w, y});
      b.line_to({x + w, y + h});
      b.line_to({x, y + h});
      b.close();
    } else {
      // Starts behind the top left corner, then takes edges and corners in turn, each ending where
      // the next begins.
      b.move_to({x + rx, y});
      b.line_to({x + w - rx, y});
      b.arc_to(rx, ry, 0, false, true, {x + w, y + ry});
      b.line_to({x + w, y + h - ry});
      b.arc_to(rx, ry, 0, false, true, {x + w - rx, y + h});
      b.line_to({x + rx, y + h});
      b.arc_to(rx, ry, 0, false, true, {x, y + h - ry});
      b.line_to({x, y + ry});
      b.arc_to(rx, ry, 0, false, true, {x + rx, y});
      b.close();
    }
    return std::optional{std::move(b.cmds)};
  }
#undef QM_LEN
  // Other element names, such as title, give no outline and no error.
  return std::optional<std::vector<PathCommand>>{};
}

// A minimal XML reader: elements, attributes, comments, processing
// instructions and a doctype; text content is ignored.
class XmlReader {
 public:
  // Keeps a view, so the text must outlive the reader. The position is not reset, so a reader
  // serves for one run.
  explicit XmlReader(std::string_view s) : s_(s) {}

  std::expected<SvgDocument, Error> run() {
    SvgDocument doc;
    // An element whose end tag is still to come. transform already includes those of its
    // ancestors, and skipped means that nothing inside it is drawn.
    struct Open {
      std::string name;
      Transform transform;
      bool skipped;
    };
    std::vector<Open> stack;
    bool seen_root = false;
    while (pos_ < s_.size()) {
      std::size_t lt = s_.find('<', pos_);
      if (lt == std::string_view::npos) break;
      pos_ = lt;
      // Must be tested before the general "<!" case, which would match as well and stop at the
      // first '>' inside the comment.
      if (starts("<!--")) {
        std::size_t e = s_.find("-->", pos_ + 4);
        if (e == std::string_view::npos) return fail("unterminated comment");
        pos_ = e + 3;
        continue;
      }
      if (starts("<?")) {
        std::size_t e = s_.find("?>", pos_ + 2);
        if (e == std::string_view::npos) return fail("unterminated processing instruction");
        pos_ = e + 2;
        continue;
      }
      if (starts("<!")) {
        std::size_t e = s_.find('>', pos_ + 2);
        if (e == std::string_view::npos) return fail("unterminated declaration");
        pos_ = e + 1;
        continue;
      }
      if (starts("</")) {
        pos_ += 2;
        std::string name = read_name();
        skip_space();
        if (pos_ >= s_.size() || s_[pos_] != '>') return fail("malformed end tag");
        ++pos_;
        // End tags must close the innermost open element, so "<g><path></g>" is refused.
        if (stack.empty() || stack.back().name != name) return fail(fmt::format("unexpected end tag </{}>", name));
        stack.pop_back();
        continue;
      }
      ++pos_;
      Element e;
      e.name = read_name();
      if (e.name.empty()) return fail("malformed start tag");
      bool self_closing = false;
      while (true) {
        skip_space();
        if (pos_ >= s_.size()) return fail("unterminated start tag");
        if (s_[pos_] == '>') {
          ++pos_;
          break;
        }
        if (starts("/>")) {
          pos_ += 2;
          self_closing = true;
          break;
        }
        std::string key = read_name();
        if (key.empty()) return fail(fmt::format("malformed attribute in <{}>", e.name));
        skip_space();
        if (pos_ >= s_.size() || s_[pos_] != '=') return fail(fmt::format("attribute {} without value", key));
        ++pos_;
        skip_space();
        if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return fail("unquoted attribute value");
        char q = s_[pos_++];
        // Searches for the same quote that opened the value, so the other kind may appear inside
        // it.
        std::size_t end = s_.find(q, pos_);
        if (end == std::string_view::npos) return fail("unterminated attribute value");
        e.attrs.emplace_back(std::move(key), std::string(s_.substr(pos_, end - pos_)));
        pos_ = end + 1;
      }
      if (!seen_root) {
        if (e.name != "svg") return fail("the root element is not <svg>");
        seen_root = true;
      } else if (stack.empty()) {
        return fail("content after the root element");
      }
      Transform parent = stack.empty() ? Transform{} : stack.back().transform;
      bool skipped = !stack.empty() && stack.back().skipped;
      Transform own;
      // Read for skipped elements too, so a malformed transform anywhere fails the whole document.
      if (auto t = e.attr("transform")) {
        auto parsed = parse_transform(*t);
        if (!parsed) return std::unexpected(parsed.error());
        own = *parsed;
      }
      // The element's own transform applies first and the ancestors' after it; swapping them would
      // scale a child's offset wrongly.
      Transform full = own.then(parent);
      const bool container = e.name == "svg" || e.name == "g";
      if (!skipped && !container) {
        auto outline = shape_outline(e);
        if (!outline) return std::unexpected(outline.error());
        if (*outline) doc.paths.push_back({full, std::move(**outline)});
      }
      // A self-closing element has no end tag to pop it, so it is not pushed. The skipped flag is
      // inherited, so shapes inside an element other than svg or g stay undrawn however deep they
      // are.
      if (!self_closing) stack.push_back({e.name, full, skipped || !container});
    }
    if (!seen_root) return fail("no <svg> element");
    if (!stack.empty()) return fail(fmt::format("unclosed <{}>", stack.back().name));
    return doc;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;

  // substr stops at the end of the text, so a prefix that would run past it compares unequal.
  bool starts(std::string_view p) const { return s_.substr(pos_, p.size()) == p; }
  void skip_space() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  }
  // Returns an empty string if no name character is at the position. Start tags and attributes
  // test for that; an end tag then fails to match the open element.
  std::string read_name() {
    std::size_t b = pos_;
    while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '-' ||
                                s_[pos_] == '_' || s_[pos_] == ':' || s_[pos_] == '.'))
      ++pos_;
    return std::string(s_.substr(b, pos_ - b));
  }
  std::unexpected<Error> fail(std::string m) const { return std::unexpected(std::move(m)); }
};

}  // namespace

std::expected<SvgDocument, std::string> parse_svg(std::string_view text) { return XmlReader(text).run(); }

// Chooses the number of straight pieces for a curve from the length of its control polygon, which
// is at least as long as the curve: 1.5 pieces per unit, rounded up and kept within 1 to 24. A
// length of 4 gives 6 pieces, and 20 gives 24 instead of 30.
std::uint32_t subdivision_count(std::span<const Point> poly) {
  float len = 0;
  for (std::size_t i = 1; i < poly.size(); ++i) {
    const float dx = poly[i].x - poly[i - 1].x, dy = poly[i].y - poly[i - 1].y;
    len += std::sqrt(dx * dx + dy * dy);
  }
  const float n = std::ceil(1.5f * len);
  // Saturating conversion: NaN and negatives are 0, huge values the maximum.
  std::uint32_t count = 0;
  // Converting a float outside the target's range is undefined in C++, so the range is tested
  // before the cast. NaN fails both comparisons and leaves 0, which the clamp raises to 1.
  if (n >= 4294967295.0f) {
    count = std::numeric_limits<std::uint32_t>::max();
  } else if (n > 0) {
    count = static_cast<std::uint32_t>(n);
  }
  return std::clamp<std::uint32_t>(count, 1, 24);
}

// Appends to out without clearing it, so that several icons can share one list. Points are
// transformed before curves are cut, which is valid because an affine map of a Bézier curve is the
// curve of the mapped points; the piece count thus follows the final size.
void flatten_document(const SvgDocument& doc, std::vector<Segment>& out) {
  for (const SvgPath& path : doc.paths) {
    const Transform& t = path.transform;
    Point cur{}, start{};
    auto emit = [&](Point a, Point b) { out.push_back({a.x, a.y, b.x, b.y}); };
    for (const PathCommand& c : path.commands) {
      switch (c.kind) {
        case PathCommand::Kind::Move:
          cur = start = t.apply(c.p[0]);
          break;
        case PathCommand::Kind::Line: {
          Point p = t.apply(c.p[0]);
          emit(cur, p);
          cur = p;
          break;
        }
        case PathCommand::Kind::Quad: {
          const Point c1 = t.apply(c.p[0]), p = t.apply(c.p[1]);
          const Point poly[3] = {cur, c1, p};
          const std::uint32_t n = subdivision_count(poly);
          Point prev = cur;
          for (std::uint32_t k = 1; k <= n; ++k) {
            // At k = n, s is exactly 1 and r is 0, so the last piece ends on p and the next
            // command joins without a gap.
            const float s = static_cast<float>(k) / static_cast<float>(n), r = 1 - s;
            Point b{r * r * cur.x + 2 * r * s * c1.x + s * s * p.x, r * r * cur.y + 2 * r * s * c1.y + s * s * p.y};
            emit(prev, b);
            prev = b;
          }
          cur = p;
          break;
        }
        case PathCommand::Kind::Cubic: {
          const Point c1 = t.apply(c.p[0]), c2 = t.apply(c.p[1]), p = t.apply(c.p[2]);
          const Point poly[4] = {cur, c1, c2, p};
          const std::uint32_t n = subdivision_count(poly);
          Point prev = cur;
          for (std::uint32_t k = 1; k <= n; ++k) {
            const float s = static_cast<float>(k) / static_cast<float>(n), r = 1 - s;
            // The weights of the four points, which add up to 1; halfway along they are 1/8, 3/8,
            // 3/8 and 1/8.
            const float a = r * r * r, b3 = 3 * r * r * s, c3 = 3 * r * s * s, d = s * s * s;
            Point b{a * cur.x + b3 * c1.x + c3 * c2.x + d * p.x, a * cur.y + b3 * c1.y + c3 * c2.y + d * p.y};
            emit(prev, b);
            prev = b;
          }
          cur = p;
          break;
        }
        case PathCommand::Kind::Close:
          // NaN compares unequal, so a broken point still closes.
          if (!(cur.x == start.x) || !(cur.y == start.y)) emit(cur, start);
          cur = start;
          break;
      }
    }
  }
}

// Layout: ICON_COUNT records of 16 bytes holding first, count and 8 zero bytes, then 16 bytes per
// segment holding x0, y0, x1 and y1. The 16-byte step agrees with the std140 array stride for
// uniform blocks. The shader that reads the table depends on these offsets.
std::array<std::uint8_t, ICON_TABLE_BYTES> IconTable::bytes() const {
  std::array<std::uint8_t, ICON_TABLE_BYTES> out{};
  // Shifting writes the low byte first whatever the host's byte order: 0x01020304 is stored as 04
  // 03 02 01.
  auto put_u32 = [&](std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // Copies the bit pattern and does not convert the value: 1.0 becomes 0x3F800000.
  auto put_f32 = [&](std::size_t off, float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    put_u32(off, v);
  };
  for (std::size_t i = 0; i < ICON_COUNT; ++i) {
    put_u32(i * 16, ranges[i].first);
    put_u32(i * 16 + 4, ranges[i].count);
  }
  const std::size_t base = ICON_COUNT * 16;
  for (std::size_t i = 0; i < segments.size() && i < MAX_SEGS; ++i) {
    put_f32(base + i * 16, segments[i].x0);
    put_f32(base + i * 16 + 4, segments[i].y0);
    put_f32(base + i * 16 + 8, segments[i].x1);
    put_f32(base + i * 16 + 12, segments[i].y1);
  }
  return out;
}

// Texts beyond ICON_COUNT are ignored, and with fewer texts the remaining ranges keep their
// default. One bad text fails the whole table.
std::expected<IconTable, std::string> build_icon_table_from(std::span<const std::string_view> texts) {
  IconTable table;
  for (std::size_t i = 0; i < texts.size() && i < ICON_COUNT; ++i) {
    auto doc = parse_svg(texts[i]);
    if (!doc) return std::unexpected(fmt::format("Lucide SVG: {}", doc.error()));
    // The list is shared, so its size before an icon is that icon's first index. If the first icon
    // makes 12 segments, the second one's range starts at 12.
    const auto before = static_cast<std::uint32_t>(table.segments.size());
    flatten_document(*doc, table.segments);
    table.ranges[i] = {before, static_cast<std::uint32_t>(table.segments.size()) - before};
  }
  // The limit covers the sum over the icons. Without this check bytes() would leave out the
  // surplus segments while the ranges still pointed at them.
  if (table.segments.size() > MAX_SEGS)
    return std::unexpected(fmt::format("Lucide 선분 {} > {}", table.segments.size(), MAX_SEGS));
  return table;
}

// The texts are compiled into the program, so an error here can't be caused by a user's data, and
// there is no table to go on with.
std::array<std::uint8_t, ICON_TABLE_BYTES> build_icon_table() {
  auto table = build_icon_table_from(ICONS);
  if (!table) {
    std::fprintf(stderr, "%s\n", table.error().c_str());
    std::abort();
  }
  return table->bytes();
}

}  // namespace quillmere
