#include "style/custom_properties.hpp"

#include <cstring>

#include "css/backgrounds.hpp"
#include "dom/document.hpp"
#include "style/cascade_context.hpp"
#include "style/computed_style.hpp"

namespace varnikui {

namespace {

constexpr uint32_t MAX_VAR_DEPTH = 8;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

size_t skip_blanks(const char* text, size_t at, size_t length) {
    while (at < length && is_blank(text[at])) ++at;
    return at;
}

// The position of the next "var(" at or after `at`, else `length`.
size_t find_var(const char* text, size_t at, size_t length) {
    for (; at + 4 <= length; ++at)
        if (std::memcmp(text + at, "var(", 4) == 0) return at;
    return length;
}

bool append(UiDocument* doc, size_t* out_length, const char* bytes, size_t count) {
    if (count == 0) return true;
    char* buffer = document_scratch_reserve(doc, *out_length + count);
    if (!buffer) return false;
    std::memcpy(buffer + *out_length, bytes, count);
    *out_length += count;
    return true;
}

const CustomProperty* custom_property_find(const ComputedStyle* style, Atom name) {
    for (uint16_t i = style->custom_property_count; i > 0; --i)
        if (style->custom_properties[i - 1].name == name) return &style->custom_properties[i - 1];
    return nullptr;
}

}  // namespace

bool custom_property_add(CascadeContext* context, Atom name, const char* text, size_t length) {
    ComputedStyle* style = context->style;
    if (length > UINT16_MAX || style->custom_property_count == UINT16_MAX) return false;
    if (context->inline_declarations) {
        // The style attribute's text lives in a sheet the next element reuses.
        auto* copy = static_cast<char*>(style_arena_alloc(context, length ? length : 1, 1));
        if (!copy) return false;
        std::memcpy(copy, text, length);
        text = copy;
    }
    uint16_t count = style->custom_property_count;
    auto* list = static_cast<CustomProperty*>(
        style_arena_alloc(context, sizeof(CustomProperty) * (count + 1u), alignof(CustomProperty)));
    if (!list) return false;
    if (count) std::memcpy(list, style->custom_properties, sizeof(CustomProperty) * count);
    list[count] = CustomProperty{name, text, static_cast<uint16_t>(length)};
    style->custom_properties = list;
    style->custom_property_count = static_cast<uint16_t>(count + 1);
    return true;
}

bool var_substitute(CascadeContext* context, const char* text, size_t length, size_t* out_length,
                    uint32_t depth) {
    if (depth > MAX_VAR_DEPTH) return false;
    UiDocument* doc = context->document;
    size_t at = 0;
    while (at < length) {
        size_t next = find_var(text, at, length);
        if (!append(doc, out_length, text + at, next - at)) return false;
        if (next == length) break;
        at = skip_blanks(text, next + 4, length);
        size_t name_start = at;
        while (at < length && !is_blank(text[at]) && text[at] != ',' && text[at] != ')') ++at;
        size_t name_end = at;
        at = skip_blanks(text, at, length);
        if (at >= length) return false;
        const char* fallback = nullptr;
        size_t fallback_length = 0;
        if (text[at] == ',') {
            at = skip_blanks(text, at + 1, length);
            size_t fallback_start = at;
            uint32_t open = 0;
            for (; at < length; ++at) {
                if (text[at] == '(') {
                    ++open;
                } else if (text[at] == ')') {
                    if (open == 0) break;
                    --open;
                }
            }
            if (at >= length) return false;
            fallback = text + fallback_start;
            fallback_length = at - fallback_start;
        } else if (text[at] != ')') {
            return false;
        }
        ++at;  // past the reference's ")"
        const CustomProperty* found = nullptr;
        Atom name = atom_find(&doc->atoms, text + name_start, name_end - name_start);
        if (name) found = custom_property_find(context->style, name);
        if (found) {
            if (!var_substitute(context, found->value, found->length, out_length, depth + 1)) return false;
        } else if (fallback) {
            if (!var_substitute(context, fallback, fallback_length, out_length, depth + 1)) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace varnikui
