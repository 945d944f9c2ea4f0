#include "css/colors.hpp"

#include <cmath>
#include <cstring>

#include "core/ascii.hpp"
#include "core/atoms.hpp"
#include "css/tokenizer.hpp"

namespace varnikui {
namespace {

struct NamedColor {
    const char* name;
    uint32_t rgb;
};

// The named colours of CSS, sorted by name for binary search.
constexpr NamedColor NAMED_COLORS[] = {
    {"aliceblue", 0xF0F8FF},
    {"antiquewhite", 0xFAEBD7},
    {"aqua", 0x00FFFF},
    {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF},
    {"beige", 0xF5F5DC},
    {"bisque", 0xFFE4C4},
    {"black", 0x000000},
    {"blanchedalmond", 0xFFEBCD},
    {"blue", 0x0000FF},
    {"blueviolet", 0x8A2BE2},
    {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887},
    {"cadetblue", 0x5F9EA0},
    {"chartreuse", 0x7FFF00},
    {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50},
    {"cornflowerblue", 0x6495ED},
    {"cornsilk", 0xFFF8DC},
    {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B},
    {"darkcyan", 0x008B8B},
    {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xA9A9A9},
    {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B},
    {"darkolivegreen", 0x556B2F},
    {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC},
    {"darkred", 0x8B0000},
    {"darksalmon", 0xE9967A},
    {"darkseagreen", 0x8FBC8F},
    {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F},
    {"darkslategrey", 0x2F4F4F},
    {"darkturquoise", 0x00CED1},
    {"darkviolet", 0x9400D3},
    {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222},
    {"floralwhite", 0xFFFAF0},
    {"forestgreen", 0x228B22},
    {"fuchsia", 0xFF00FF},
    {"gainsboro", 0xDCDCDC},
    {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700},
    {"goldenrod", 0xDAA520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xADFF2F},
    {"grey", 0x808080},
    {"honeydew", 0xF0FFF0},
    {"hotpink", 0xFF69B4},
    {"indianred", 0xCD5C5C},
    {"indigo", 0x4B0082},
    {"ivory", 0xFFFFF0},
    {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA},
    {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00},
    {"lemonchiffon", 0xFFFACD},
    {"lightblue", 0xADD8E6},
    {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF},
    {"lightgoldenrodyellow", 0xFAFAD2},
    {"lightgray", 0xD3D3D3},
    {"lightgreen", 0x90EE90},
    {"lightgrey", 0xD3D3D3},
    {"lightpink", 0xFFB6C1},
    {"lightsalmon", 0xFFA07A},
    {"lightseagreen", 0x20B2AA},
    {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xB0C4DE},
    {"lightyellow", 0xFFFFE0},
    {"lime", 0x00FF00},
    {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6},
    {"magenta", 0xFF00FF},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66CDAA},
    {"mediumblue", 0x0000CD},
    {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB},
    {"mediumseagreen", 0x3CB371},
    {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A},
    {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1},
    {"moccasin", 0xFFE4B5},
    {"navajowhite", 0xFFDEAD},
    {"navy", 0x000080},
    {"oldlace", 0xFDF5E6},
    {"olive", 0x808000},
    {"olivedrab", 0x6B8E23},
    {"orange", 0xFFA500},
    {"orangered", 0xFF4500},
    {"orchid", 0xDA70D6},
    {"palegoldenrod", 0xEEE8AA},
    {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE},
    {"palevioletred", 0xDB7093},
    {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9},
    {"peru", 0xCD853F},
    {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xFF0000},
    {"rosybrown", 0xBC8F8F},
    {"royalblue", 0x4169E1},
    {"saddlebrown", 0x8B4513},
    {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460},
    {"seagreen", 0x2E8B57},
    {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D},
    {"silver", 0xC0C0C0},
    {"skyblue", 0x87CEEB},
    {"slateblue", 0x6A5ACD},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xFFFAFA},
    {"springgreen", 0x00FF7F},
    {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C},
    {"teal", 0x008080},
    {"thistle", 0xD8BFD8},
    {"tomato", 0xFF6347},
    {"turquoise", 0x40E0D0},
    {"violet", 0xEE82EE},
    {"wheat", 0xF5DEB3},
    {"white", 0xFFFFFF},
    {"whitesmoke", 0xF5F5F5},
    {"yellow", 0xFFFF00},
    {"yellowgreen", 0x9ACD32},
};
static_assert(sizeof NAMED_COLORS / sizeof NAMED_COLORS[0] == 148);

constexpr size_t MAX_COLOR_NAME = 23;

bool lookup_named(const char* text, size_t length, CssColor* out) {
    if (length > MAX_COLOR_NAME) return false;
    char lowered[MAX_COLOR_NAME + 1];
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        lowered[i] = ascii_lower(c);
    }
    lowered[length] = 0;
    size_t lo = 0, hi = sizeof NAMED_COLORS / sizeof NAMED_COLORS[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int order = std::strcmp(NAMED_COLORS[mid].name, lowered);
        if (order == 0) {
            *out = 0xFF000000u | NAMED_COLORS[mid].rgb;
            return true;
        }
        if (order < 0) lo = mid + 1;
        else hi = mid;
    }
    return false;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse_hex(const CssToken* token, CssColor* out) {
    size_t n = token->text_length;
    if (n != 3 && n != 4 && n != 6 && n != 8) return false;
    int digits[8];
    for (size_t i = 0; i < n; ++i)
        if ((digits[i] = hex_digit(token->text[i])) < 0) return false;
    uint32_t channel[4] = {0, 0, 0, 0xFF};
    if (n <= 4) {
        for (size_t i = 0; i < n; ++i) channel[i] = static_cast<uint32_t>(digits[i] * 17);
    } else {
        for (size_t i = 0; i < n / 2; ++i) channel[i] = static_cast<uint32_t>(digits[2 * i] * 16 + digits[2 * i + 1]);
    }
    *out = channel[3] << 24 | channel[0] << 16 | channel[1] << 8 | channel[2];
    return true;
}

// Rounds by adding a half and truncating, within 0..255; NaN gives 0.
uint32_t channel_byte(double value) {
    if (!(value > 0)) return 0;
    if (value >= 255) return 255;
    return static_cast<uint32_t>(value + 0.5) > 255 ? 255 : static_cast<uint32_t>(value + 0.5);
}

uint32_t alpha_byte(double alpha) {
    if (!(alpha > 0)) return 0;
    if (alpha > 1) alpha = 1;
    return channel_byte(alpha * 255.0);
}

CssColor pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

struct Component {
    uint32_t kind;  // CssTokenKind
    float value;
};

// The components up to the next ")"; returns their count (3 or 4) or 0, and
// the index after the ")".
size_t read_components(const CssTokenList* tokens, size_t start, bool hsl, Component out[4], size_t* next) {
    size_t count = 0;
    for (size_t i = start; i < tokens->count; ++i) {
        const CssToken* token = &tokens->tokens[i];
        if (token->kind == CSS_TOKEN_CLOSE_PAREN) {
            if (count < 3) return 0;
            *next = i + 1;
            return count;
        }
        if (token->kind == CSS_TOKEN_COMMA ||
            (token->kind == CSS_TOKEN_DELIMITER && token->delimiter == '/'))
            continue;
        bool accepted = token->kind == CSS_TOKEN_NUMBER || token->kind == CSS_TOKEN_PERCENTAGE ||
                        (hsl && count == 0 && token->kind == CSS_TOKEN_DIMENSION &&
                         text_equals_ci(token->text, token->text_length, "deg"));
        if (!accepted || count == 4) return 0;
        out[count++] = {token->kind, token->number};
    }
    return 0;
}

double alpha_of(const Component& c) {
    return c.kind == CSS_TOKEN_PERCENTAGE ? c.value / 100.0 : c.value;
}

CssColor rgb_color(const Component* c, size_t count) {
    uint32_t channel[3];
    for (int i = 0; i < 3; ++i) {
        double v = c[i].kind == CSS_TOKEN_PERCENTAGE ? c[i].value * 255.0 / 100.0 : c[i].value;
        channel[i] = channel_byte(v);
    }
    uint32_t alpha = count == 4 ? alpha_byte(alpha_of(c[3])) : 255;
    return pack(alpha, channel[0], channel[1], channel[2]);
}

CssColor hsl_color(const Component* c, size_t count) {
    double h = c[0].kind == CSS_TOKEN_PERCENTAGE ? c[0].value / 100.0 : c[0].value;
    double s = c[1].value / 100.0;
    double l = c[2].value / 100.0;
    if (!std::isfinite(h)) h = 0;
    // Exact in floating point for any magnitude, so the sextant below always
    // fits an int.
    h = std::fmod(h, 360.0);
    if (h < 0) h += 360.0;
    s = std::fmin(1.0, std::fmax(0.0, s));
    l = std::fmin(1.0, std::fmax(0.0, l));
    double chroma = (1.0 - std::fabs(2.0 * l - 1.0)) * s;
    double sextant = h / 60.0;
    if (!(sextant >= 0 && sextant <= 6)) sextant = 0;
    double x = chroma * (1.0 - std::fabs(std::fmod(sextant, 2.0) - 1.0));
    double m = l - chroma / 2.0;
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(sextant)) {
        case 0: r = chroma; g = x; break;
        case 1: r = x; g = chroma; break;
        case 2: g = chroma; b = x; break;
        case 3: g = x; b = chroma; break;
        case 4: r = x; b = chroma; break;
        default: r = chroma; b = x; break;
    }
    uint32_t alpha = count == 4 ? alpha_byte(alpha_of(c[3])) : 255;
    return pack(alpha, channel_byte((r + m) * 255.0), channel_byte((g + m) * 255.0),
                channel_byte((b + m) * 255.0));
}

bool parse_color_at(const CssTokenList* tokens, size_t* position, CssColor* out);

bool parse_color_mix(const CssTokenList* tokens, size_t* position, CssColor* out) {
    size_t i = *position + 1;
    if (i + 1 >= tokens->count || !css_token_is(&tokens->tokens[i], "in") ||
        !css_token_is(&tokens->tokens[i + 1], "srgb"))
        return false;
    i += 2;
    CssColor colors[2];
    float percents[2];
    bool given[2];
    for (int k = 0; k < 2; ++k) {
        if (i < tokens->count && tokens->tokens[i].kind == CSS_TOKEN_COMMA) ++i;
        if (i >= tokens->count || !parse_color_at(tokens, &i, &colors[k])) return false;
        given[k] = i < tokens->count && tokens->tokens[i].kind == CSS_TOKEN_PERCENTAGE;
        percents[k] = given[k] ? tokens->tokens[i++].number : 0;
    }
    if (i >= tokens->count || tokens->tokens[i].kind != CSS_TOKEN_CLOSE_PAREN) return false;
    ++i;
    double p1 = percents[0], p2 = percents[1];
    if (!given[0] && !given[1]) p1 = p2 = 50;
    else if (!given[0]) p1 = 100 - p2;
    else if (!given[1]) p2 = 100 - p1;
    if (!(p1 + p2 > 0)) return false;
    double w1 = p1 / (p1 + p2), w2 = p2 / (p1 + p2);
    double a1 = (colors[0] >> 24) / 255.0, a2 = (colors[1] >> 24) / 255.0;
    double alpha = w1 * a1 + w2 * a2;
    uint32_t channel[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
        int shift = 16 - 8 * c;
        double c1 = (colors[0] >> shift) & 0xFF, c2 = (colors[1] >> shift) & 0xFF;
        channel[c] = alpha > 0 ? channel_byte((c1 * a1 * w1 + c2 * a2 * w2) / alpha) : 0;
    }
    *out = pack(channel_byte(alpha * 255.0), channel[0], channel[1], channel[2]);
    *position = i;
    return true;
}

bool parse_color_at(const CssTokenList* tokens, size_t* position, CssColor* out) {
    if (*position >= tokens->count) return false;
    const CssToken* token = &tokens->tokens[*position];
    switch (token->kind) {
        case CSS_TOKEN_FUNCTION: {
            if (text_equals_ci(token->text, token->text_length, "color-mix"))
                return parse_color_mix(tokens, position, out);
            bool rgb = text_equals_ci(token->text, token->text_length, "rgb") ||
                       text_equals_ci(token->text, token->text_length, "rgba");
            bool hsl = text_equals_ci(token->text, token->text_length, "hsl") ||
                       text_equals_ci(token->text, token->text_length, "hsla");
            if (!rgb && !hsl) return false;
            Component components[4];
            size_t next = 0;
            size_t count = read_components(tokens, *position + 1, hsl, components, &next);
            if (count == 0) return false;
            *out = rgb ? rgb_color(components, count) : hsl_color(components, count);
            *position = next;
            return true;
        }
        case CSS_TOKEN_HASH:
            if (!parse_hex(token, out)) return false;
            ++*position;
            return true;
        case CSS_TOKEN_IDENT:
            if (css_token_is(token, "currentcolor")) *out = CSS_COLOR_CURRENT;
            else if (css_token_is(token, "transparent")) *out = CSS_COLOR_TRANSPARENT;
            else if (!lookup_named(token->text, token->text_length, out)) return false;
            ++*position;
            return true;
        default: return false;
    }
}

}  // namespace

bool css_parse_color(const CssTokenList* tokens, size_t* position, CssColor* out) {
    size_t at = *position;
    CssColor color;
    if (!parse_color_at(tokens, &at, &color)) return false;
    *out = color;
    *position = at;
    return true;
}

}  // namespace varnikui
