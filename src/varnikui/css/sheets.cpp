#include "css/sheets.hpp"

#include "css/user_agent_sheet.hpp"

#include <cstring>

#include "core/alloc.hpp"
#include "dom/document.hpp"

namespace varnikui {

void style_sheet_init(StyleSheet* sheet, AtomTable* atoms) {
    std::memset(sheet, 0, sizeof *sheet);
    arena_init(&sheet->arena, ARENA_DEFAULT_BLOCK);
    sheet->atoms = atoms;
}

void style_sheet_free(StyleSheet* sheet) {
    rule_index_free(sheet);
    ui_free(sheet->rules);
    ui_free(sheet->keyframes);
    arena_free(&sheet->arena);
    std::memset(sheet, 0, sizeof *sheet);
}

void style_sheet_reset(StyleSheet* sheet) {
    rule_index_free(sheet);
    sheet->rule_count = 0;
    sheet->keyframes_count = 0;
    sheet->font_face_count = 0;
    arena_reset(&sheet->arena);
}

bool sheet_array_reserve(void** items, uint32_t count, uint32_t* capacity, uint32_t first, size_t entry_size) {
    if (count < *capacity) return true;
    uint32_t grown_capacity = *capacity ? *capacity * 2 : first;
    void* grown = ui_realloc(*items, entry_size * grown_capacity);
    if (!grown) return false;
    *items = grown;
    *capacity = grown_capacity;
    return true;
}

bool declaration_list_push(DeclarationList* list, PropertyId property, Atom name,
                           const CssValue* value) {
    if (list->count == list->capacity) {
        uint32_t capacity = list->capacity ? list->capacity * 2u : 16u;
        if (capacity > MAX_DECLARATIONS) return false;
        auto* grown =
            static_cast<Declaration*>(ui_realloc(list->items, sizeof(Declaration) * capacity));
        if (!grown) return false;
        list->items = grown;
        list->capacity = static_cast<uint16_t>(capacity);
    }
    Declaration* d = &list->items[list->count++];
    std::memset(d, 0, sizeof *d);
    d->property = property;
    d->name = name;
    d->value = *value;
    return true;
}

void declaration_list_free(DeclarationList* list) {
    ui_free(list->items);
    std::memset(list, 0, sizeof *list);
}

Declaration* declarations_copy(StyleSheet* sheet, const DeclarationList* list, uint16_t* count) {
    *count = 0;
    if (list->count == 0) return nullptr;
    size_t bytes = sizeof(Declaration) * list->count;
    auto* copy = static_cast<Declaration*>(arena_alloc(&sheet->arena, bytes, alignof(Declaration)));
    if (!copy) return nullptr;
    std::memcpy(copy, list->items, bytes);
    *count = list->count;
    return copy;
}

static bool is_trimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void css_trim(const char** text, size_t* length) {
    const char* p = *text;
    size_t n = *length;
    while (n && is_trimmed(*p)) {
        ++p;
        --n;
    }
    while (n && is_trimmed(p[n - 1])) --n;
    *text = p;
    *length = n;
}

bool css_split_declaration(const char* text, size_t length, const char** name, size_t* name_length,
                           const char** value, size_t* value_length) {
    const char* colon = static_cast<const char*>(std::memchr(text, ':', length));
    if (!colon) return false;
    *name = text;
    *name_length = static_cast<size_t>(colon - text);
    *value = colon + 1;
    *value_length = length - *name_length - 1;
    css_trim(name, name_length);
    css_trim(value, value_length);
    return true;
}

static StyleSheet* sheet_create(UiDocument* doc) {
    auto* sheet = static_cast<StyleSheet*>(ui_malloc(sizeof(StyleSheet)));
    if (sheet) style_sheet_init(sheet, &doc->atoms);
    return sheet;
}

static void sheet_destroy(StyleSheet** sheet) {
    if (!*sheet) return;
    style_sheet_free(*sheet);
    ui_free(*sheet);
    *sheet = nullptr;
}

bool document_create_sheets(UiDocument* doc) {
    doc->ua_sheet = sheet_create(doc);
    doc->author_sheet = sheet_create(doc);
    doc->scratch_sheet = sheet_create(doc);
    // There is no partial user-agent sheet: a failed parse fails them all.
    if (doc->ua_sheet && doc->author_sheet && doc->scratch_sheet &&
        style_sheet_parse(doc->ua_sheet, USER_AGENT_SHEET, USER_AGENT_SHEET_LENGTH) == UI_OK)
        return true;
    document_free_sheets(doc);
    return false;
}

void document_free_sheets(UiDocument* doc) {
    sheet_destroy(&doc->ua_sheet);
    sheet_destroy(&doc->author_sheet);
    sheet_destroy(&doc->scratch_sheet);
}

bool author_sheet_uses_has(const UiDocument* doc) { return doc->author_sheet && doc->author_sheet->has_has; }
bool author_sheet_has_structural(const UiDocument* doc) {
    return doc->author_sheet && doc->author_sheet->has_structural;
}

}  // namespace varnikui
