#include "support/computed_values.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "css/keywords.hpp"
#include "css/lengths.hpp"
#include "style/computed_style.hpp"

namespace varnikui::test {

namespace {

std::string computed_number(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", v);
    return buffer;
}

std::string length(const CssLength& l) {
    switch (l.unit) {
        case UNIT_PX: return computed_number(l.value) + "px";
        case UNIT_PERCENT: return computed_number(l.value) + "%";
        case UNIT_AUTO: return "auto";
        case UNIT_NONE: return "none";
        default: return "<unit " + std::to_string(l.unit) + ">";
    }
}

std::string color(CssColor c) {
    unsigned a = c >> 24, r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
    std::string rgb = std::to_string(r) + ", " + std::to_string(g) + ", " + std::to_string(b);
    if (a == 255) return "rgb(" + rgb + ")";
    return "rgba(" + rgb + ", " + computed_number(std::round(a / 255.0 * 1000) / 1000) + ")";
}

std::string display(uint8_t d) {
    static const char* names[] = {"none", "block", "flex", "grid", "inline", "inline-block", "inline-flex",
                                  "inline-grid", "table", "inline-table", "table-row-group", "table-row",
                                  "table-cell", "table-caption", "table-column"};
    return d < std::size(names) ? names[d] : "<display>";
}

std::string keyword(uint8_t k) {
    switch (k) {
        case KW_NORMAL: return "normal";
        case KW_LTR: return "ltr";
        case KW_RTL: return "rtl";
        case KW_ISOLATE: return "isolate";
        case KW_PLAINTEXT: return "plaintext";
        case KW_ITALIC: return "italic";
        case KW_STATIC: return "static";
        case KW_ABSOLUTE: return "absolute";
        case KW_FIXED: return "fixed";
        case KW_RELATIVE: return "relative";
        case KW_NONE: return "none";
        case KW_LEFT: return "left";
        case KW_RIGHT: return "right";
        case KW_SOLID: return "solid";
        default: return "<keyword " + std::to_string(k) + ">";
    }
}

int side_of(const std::string& property, const std::string& prefix, const std::string& suffix) {
    static const char* sides[] = {"top", "right", "bottom", "left"};
    for (int i = 0; i < 4; ++i)
        if (property == prefix + sides[i] + suffix) return i;
    return -1;
}

// Words and numbers of a value, so "rgb(1, 2, 3)" and "16px" compare by computed_number.
std::vector<std::string> split_values(const std::string& v) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : v) {
        if (c == ' ' || c == ',' || c == '(' || c == ')') {
            if (!current.empty()) parts.push_back(current);
            if (c == '(' || c == ')') parts.push_back(std::string(1, c));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

}  // namespace

std::string computed_value(const ComputedStyle& s, const std::string& p) {
    int side;
    if (p == "display") return display(s.display);
    if (p == "position") return keyword(s.position);
    if (p == "float") return keyword(s.float_);
    if (p == "font-size") return computed_number(s.font_size) + "px";
    if (p == "font-weight") return computed_number(s.font_weight);
    if (p == "font-style") return keyword(s.font_style);
    if (p == "color") return color(s.color);
    if (p == "background-color") return color(s.background_color);
    if (p == "direction") return keyword(s.direction);
    if (p == "unicode-bidi") return keyword(s.unicode_bidi);
    if (p == "opacity") return computed_number(s.opacity);
    if (p == "width") return length(s.width);
    if (p == "height") return length(s.height);
    if (p == "border-top-style") return keyword(s.border_style);
    if ((side = side_of(p, "margin-", "")) >= 0) return length(s.margin[side]);
    if ((side = side_of(p, "padding-", "")) >= 0) return length(s.padding[side]);
    if ((side = side_of(p, "border-", "-color")) >= 0) return color(s.border_color[side]);
    if ((side = side_of(p, "border-", "-width")) >= 0) return computed_number(s.border_width[side]) + "px";
    static const char* corners[] = {"top-left", "top-right", "bottom-right", "bottom-left"};
    for (int i = 0; i < 4; ++i)
        if (p == std::string("border-") + corners[i] + "-radius") return length(s.border_radius[i]);
    return "<unsupported>";
}

bool computed_values_agree(const std::string& a, const std::string& b, double tolerance) {
    std::vector<std::string> x = split_values(a), y = split_values(b);
    if (x.size() != y.size()) return false;
    bool alpha = x.size() == 7 && x[0] == "rgba";
    for (size_t i = 0; i < x.size(); ++i) {
        char* end_x;
        char* end_y;
        double vx = std::strtod(x[i].c_str(), &end_x), vy = std::strtod(y[i].c_str(), &end_y);
        bool numeric = end_x != x[i].c_str() && end_y != y[i].c_str();
        if (!numeric || std::string(end_x) != end_y) {
            if (x[i] != y[i]) return false;
            continue;
        }
        double allowed = alpha && i == 5 ? 1.0 / 255 + 1e-6 : tolerance;
        if (std::fabs(vx - vy) > allowed) return false;
    }
    return true;
}

}  // namespace varnikui::test
