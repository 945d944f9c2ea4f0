#include "style/custom_properties.hpp"

#include <algorithm>
#include <cstring>

#include "core/alloc.hpp"

#include "css/backgrounds.hpp"
#include "css/lengths.hpp"
#include "css/sheets.hpp"
#include "css/shorthands.hpp"
#include "css/values.hpp"
#include "dom/document.hpp"
#include "style/cascade_context.hpp"
#include "style/apply.hpp"
#include "style/computed_style.hpp"

namespace varnikui {

namespace {

constexpr uint32_t MAX_VAR_DEPTH = 8;
// A substituted value may not outgrow what a raw value may hold.
constexpr size_t MAX_SUBSTITUTED = 0xFFFF;
// Memoised texts of one element beyond this are substituted again each time.
constexpr uint32_t MAX_MEMO_TEXT = 1u << 20;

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
    if (*out_length + count > MAX_SUBSTITUTED) return false;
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

template <typename T>
bool copy_records(CascadeContext* context, const void* from, size_t count, const void** to) {
    *to = nullptr;
    if (!from || count == 0) return true;
    void* copy = style_arena_alloc(context, sizeof(T) * count, alignof(T));
    if (!copy) return false;
    std::memcpy(copy, from, sizeof(T) * count);
    *to = copy;
    return true;
}

}  // namespace

bool css_value_copy_to_style(CascadeContext* context, const CssValue* value, CssValue* out) {
    *out = *value;
    const void* from = value->pointer;
    switch (value->kind) {
        case CSS_VALUE_TRANSFORMS:
            return copy_records<TransformFn>(context, from, value->count, &out->pointer);
        case CSS_VALUE_TRANSITIONS:
            return copy_records<TransitionSpec>(context, from, value->count, &out->pointer);
        case CSS_VALUE_ANIMATIONS:
            return copy_records<AnimationSpec>(context, from, value->count, &out->pointer);
        case CSS_VALUE_TRACKS:
            return copy_records<TrackSize>(context, from, value->count, &out->pointer);
        case CSS_VALUE_SHADOWS:
            return copy_records<ShadowSpec>(context, from, value->count, &out->pointer);
        case CSS_VALUE_FILTERS:
            return copy_records<FilterFn>(context, from, value->count, &out->pointer);
        case CSS_VALUE_GRADIENT:
            return copy_records<GradientSpec>(context, from, 1, &out->pointer);
        case CSS_VALUE_CALC:
            return copy_records<CalcExpr>(context, from, 1, &out->pointer);
        case CSS_VALUE_BACKGROUND_LAYERS: {
            if (!copy_records<BackgroundLayer>(context, from, value->count, &out->pointer)) return false;
            auto* layers = const_cast<BackgroundLayer*>(static_cast<const BackgroundLayer*>(out->pointer));
            for (uint16_t i = 0; layers && i < value->count; ++i) {
                const void* gradient = nullptr;
                if (!copy_records<GradientSpec>(context, layers[i].gradient, 1, &gradient)) return false;
                layers[i].gradient = static_cast<const GradientSpec*>(gradient);
            }
            return true;
        }
        case CSS_VALUE_GRID_AREAS: {
            // The column count, then rows x columns atoms.
            if (!from) return true;
            int32_t columns = *static_cast<const int32_t*>(from);
            size_t size = sizeof(int32_t) + sizeof(Atom) * size_t(value->count) * size_t(columns > 0 ? columns : 0);
            void* copy = style_arena_alloc(context, size, alignof(int32_t));
            if (!copy) return false;
            std::memcpy(copy, from, size);
            out->pointer = copy;
            return true;
        }
        default:
            return true;
    }
}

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
    const uint16_t count = style->custom_property_count;
    CustomProperty* list = context->custom_owned;
    if (list != style->custom_properties || count >= context->custom_capacity) {
        // The inherited list (or an outgrown one of ours) is copied once
        // into room for twice as many, so n additions copy O(n) in all.
        const uint32_t capacity = std::min<uint32_t>(UINT16_MAX, std::max<uint32_t>(8, 2u * (count + 1u)));
        list = static_cast<CustomProperty*>(
            style_arena_alloc(context, sizeof(CustomProperty) * capacity, alignof(CustomProperty)));
        if (!list) return false;
        if (count) std::memcpy(list, style->custom_properties, sizeof(CustomProperty) * count);
        context->custom_owned = list;
        context->custom_capacity = capacity;
    }
    list[count] = CustomProperty{name, text, static_cast<uint16_t>(length)};
    style->custom_properties = list;
    style->custom_property_count = static_cast<uint16_t>(count + 1);
    return true;
}

struct VarMemoEntry {
    const CustomProperty* property;
    uint32_t offset;  // into the document's memo text
    uint32_t length;
    uint32_t height;  // levels of var() its text nests
};

namespace {

// The memo of this element's substituted custom properties: each one is
// substituted once, so references to it do not multiply. Null when there is
// no memo for this context.
UiDocument* memo_for(CascadeContext* context) {
    UiDocument* doc = context->document;
    if (!context->var_memo_id) return nullptr;
    if (doc->var_memo_id != context->var_memo_id || doc->var_memo_list != context->style->custom_properties) {
        doc->var_memo_id = context->var_memo_id;
        doc->var_memo_list = context->style->custom_properties;
        doc->var_memo_count = 0;
        doc->var_memo_text_length = 0;
    }
    return doc;
}

const VarMemoEntry* memo_find(CascadeContext* context, const CustomProperty* property) {
    UiDocument* doc = memo_for(context);
    if (!doc) return nullptr;
    for (uint32_t i = 0; i < doc->var_memo_count; ++i)
        if (doc->var_memo[i].property == property) return &doc->var_memo[i];
    return nullptr;
}

void memo_store(CascadeContext* context, const CustomProperty* property, size_t from, size_t to, uint32_t height) {
    UiDocument* doc = memo_for(context);
    if (!doc) return;
    size_t length = to - from;
    if (doc->var_memo_text_length + length > MAX_MEMO_TEXT) return;
    if (doc->var_memo_count == doc->var_memo_capacity) {
        uint32_t capacity = doc->var_memo_capacity ? doc->var_memo_capacity * 2 : 16;
        auto* grown = static_cast<VarMemoEntry*>(ui_realloc(doc->var_memo, sizeof(VarMemoEntry) * capacity));
        if (!grown) return;
        doc->var_memo = grown;
        doc->var_memo_capacity = capacity;
    }
    if (doc->var_memo_text_length + length > doc->var_memo_text_capacity) {
        uint32_t capacity = doc->var_memo_text_capacity ? doc->var_memo_text_capacity : 256;
        while (capacity < doc->var_memo_text_length + length) capacity *= 2;
        auto* grown = static_cast<char*>(ui_realloc(doc->var_memo_text, capacity));
        if (!grown) return;
        doc->var_memo_text = grown;
        doc->var_memo_text_capacity = capacity;
    }
    if (length) std::memcpy(doc->var_memo_text + doc->var_memo_text_length, doc->scratch + from, length);
    doc->var_memo[doc->var_memo_count++] =
        VarMemoEntry{property, doc->var_memo_text_length, static_cast<uint32_t>(length), height};
    doc->var_memo_text_length += static_cast<uint32_t>(length);
}

// `*height` receives the levels of var() the text nests, which decide
// whether a memoised result also holds at another depth.
bool substitute(CascadeContext* context, const char* text, size_t length, size_t* out_length, uint32_t depth,
                uint32_t* height) {
    *height = 0;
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
        uint32_t below = 0;
        if (found) {
            if (const VarMemoEntry* memo = memo_find(context, found)) {
                // Fails where substituting it again would fail for depth.
                if (depth + 1 + memo->height > MAX_VAR_DEPTH) return false;
                if (!append(doc, out_length, doc->var_memo_text + memo->offset, memo->length)) return false;
                below = memo->height;
            } else {
                size_t from = *out_length;
                if (!substitute(context, found->value, found->length, out_length, depth + 1, &below)) return false;
                memo_store(context, found, from, *out_length, below);
            }
        } else if (fallback) {
            if (!substitute(context, fallback, fallback_length, out_length, depth + 1, &below)) return false;
        } else {
            return false;
        }
        if (below + 1 > *height) *height = below + 1;
    }
    return true;
}

}  // namespace

bool var_substitute(CascadeContext* context, const char* text, size_t length, size_t* out_length,
                    uint32_t depth) {
    uint32_t height = 0;
    return substitute(context, text, length, out_length, depth, &height);
}

namespace {

// The declaration's raw text substituted into the document's buffer and
// NUL-terminated; null when substitution fails.
const char* substitute_declaration(CascadeContext* context, const Declaration* declaration, size_t* length) {
    *length = 0;
    if (declaration->value.kind != CSS_VALUE_RAW || !context->document) return nullptr;
    if (!var_substitute(context, declaration->value.text, declaration->value.count, length, 0)) return nullptr;
    char* text = document_scratch_reserve(context->document, *length + 1);
    if (text) text[*length] = '\0';
    return text;
}

}  // namespace

bool declaration_color(CascadeContext* context, const Declaration* declaration, uint32_t* out) {
    PropertyId id = declaration->property;
    if (id != PROP_COLOR && id != PROP_BACKGROUND_COLOR) return false;
    CssValue value = declaration->value;
    if (value.kind == CSS_VALUE_RAW) {
        size_t length = 0;
        const char* text = substitute_declaration(context, declaration, &length);
        std::memset(&value, 0, sizeof value);
        if (!text || !css_parse_value_text(context->document->scratch_sheet, id, text, length, &value)) return false;
    }
    if (value.kind != CSS_VALUE_COLOR) return false;
    *out = value.color == CSS_COLOR_CURRENT ? context->style->color : value.color;
    return true;
}

bool var_apply(CascadeContext* context, const Declaration* declaration) {
    UiDocument* doc = context->document;
    size_t length = 0;
    const char* text = substitute_declaration(context, declaration, &length);
    if (!text) return false;
    StyleSheet* sheet = doc->scratch_sheet;
    if (declaration->property == PROP_SHORTHAND_VAR) {
        const char* name = atom_str(&doc->atoms, declaration->name);
        if (!name) return false;
        Declaration* longhands = nullptr;
        uint16_t count = 0;
        if (!shorthand_expand_substituted(sheet, name, std::strlen(name), text, length, &longhands, &count))
            return false;
        for (uint16_t i = 0; i < count; ++i) {
            Declaration copy = longhands[i];
            if (!css_value_copy_to_style(context, &longhands[i].value, &copy.value)) return false;
            cascade_apply_declaration(context, &copy);
        }
        return true;
    }
    CssValue parsed;
    std::memset(&parsed, 0, sizeof parsed);
    if (!css_parse_value_text(sheet, declaration->property, text, length, &parsed)) return false;
    if (parsed.kind == CSS_VALUE_RAW) return false;
    CssValue copy;
    if (!css_value_copy_to_style(context, &parsed, &copy)) return false;
    property_apply(context, declaration->property, &copy);
    return true;
}

void cascade_apply_declaration(CascadeContext* context, const Declaration* declaration) {
    PropertyId id = declaration->property;
    if (id == PROP_CUSTOM) {
        if (context->pass == 2 && declaration->value.kind == CSS_VALUE_RAW)
            custom_property_add(context, declaration->name, declaration->value.text, declaration->value.count);
        return;
    }
    bool takes = context->pass == 1 ? id == PROP_FONT_SIZE || id == PROP_DIRECTION
                                    : context->pass == 0 && id != PROP_FONT_SIZE;
    if (!takes) return;
    if (id == PROP_SHORTHAND_VAR || declaration->value.kind == CSS_VALUE_RAW)
        var_apply(context, declaration);
    else
        property_apply(context, id, &declaration->value);
}

}  // namespace varnikui
