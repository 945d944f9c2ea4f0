// Interim forms of interface-half operations the document core calls. Each
// gives way to the real one when that part of the engine lands.
#include <cstdlib>
#include <cstring>

#include "core/alloc.hpp"
#include "dom/document.hpp"
#include "dom/node.hpp"
#include "events/animation.hpp"
#include "events/events.hpp"
#include "paint/svg.hpp"
#include "style/computed_style.hpp"

namespace varnikui {

void animate_style_change(UiDocument*, UiNode*, const ComputedStyle*, const ComputedStyle*) {}

void node_free_animations(UiNode* element) { element->animation = nullptr; }

// Nothing animates yet.
int animations_tick(UiDocument*, double) { return 0; }

namespace {

bool starts_with(const char* p, const char* end, const char* word) {
    size_t n = std::strlen(word);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

const char* skip_past(const char* p, const char* end, const char* terminator) {
    size_t n = std::strlen(terminator);
    for (; static_cast<size_t>(end - p) >= n; ++p)
        if (std::memcmp(p, terminator, n) == 0) return p + n;
    return end;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Position of "<svg" after a byte-order mark, blanks, declarations and comments.
const char* find_svg_start(const char* p, const char* end) {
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
    if (!starts_with(p, end, "<svg")) return nullptr;
    const char* after = p + 4;
    if (after == end || is_blank(*after) || *after == '>' || *after == '/') return after;
    return nullptr;
}

// A plain number attribute of the root tag; 0 when absent or not a number.
float read_number_attribute(const char* tag, const char* tag_end, const char* name) {
    size_t n = std::strlen(name);
    for (const char* p = tag; p + n < tag_end; ++p) {
        if (!is_blank(p[-1]) || std::memcmp(p, name, n) != 0) continue;
        const char* q = p + n;
        while (q < tag_end && is_blank(*q)) ++q;
        if (q >= tag_end || *q != '=') continue;
        ++q;
        while (q < tag_end && is_blank(*q)) ++q;
        if (q >= tag_end || (*q != '"' && *q != '\'')) continue;
        char quote = *q++;
        const char* v_end = static_cast<const char*>(std::memchr(q, quote, tag_end - q));
        if (!v_end) return 0;
        char buffer[64];
        size_t len = static_cast<size_t>(v_end - q);
        if (len >= sizeof buffer) return 0;
        std::memcpy(buffer, q, len);
        buffer[len] = '\0';
        char* parsed_end;
        double v = std::strtod(buffer, &parsed_end);
        if (parsed_end == buffer) return 0;
        if (std::strcmp(parsed_end, "px") != 0 && *parsed_end != '\0') return 0;
        return static_cast<float>(v);
    }
    return 0;
}

}  // namespace

int svg_sniff(const void* bytes, size_t length) {
    const char* p = static_cast<const char*>(bytes);
    return find_svg_start(p, p + length) != nullptr;
}

// Only the root's size for now; 24 x 24 when it gives none.
UiSvgImage* svg_parse(const char* text, size_t length) {
    const char* end = text + length;
    const char* tag = find_svg_start(text, end);
    if (!tag) return nullptr;
    const char* tag_end = static_cast<const char*>(std::memchr(tag, '>', end - tag));
    if (!tag_end) tag_end = end;
    auto* image = static_cast<UiSvgImage*>(ui_calloc(1, sizeof(UiSvgImage)));
    if (!image) return nullptr;
    float w = read_number_attribute(tag, tag_end, "width");
    float h = read_number_attribute(tag, tag_end, "height");
    if (!(w > 0) || !(h > 0)) {
        w = 24;
        h = 24;
    }
    image->width = w;
    image->height = h;
    return image;
}

void svg_free(UiSvgImage* image) { ui_free(image); }

}  // namespace varnikui
