#include "css/sheets.hpp"

#include "dom/document.hpp"

namespace varnikui {

// No sheet is parsed yet: the document starts with none of the three.
bool document_create_sheets(UiDocument* doc) {
    doc->ua_sheet = nullptr;
    doc->author_sheet = nullptr;
    doc->scratch_sheet = nullptr;
    return true;
}

void document_free_sheets(UiDocument* doc) {
    doc->ua_sheet = nullptr;
    doc->author_sheet = nullptr;
    doc->scratch_sheet = nullptr;
}

bool author_sheet_uses_has(const UiDocument*) { return false; }
bool author_sheet_has_structural(const UiDocument*) { return false; }

}  // namespace varnikui
