// Test-only forms of the style update's two entry points, which the library
// calls but does not define yet; this file goes when the style update is merged.
#include "core/atoms.hpp"
#include "css/sheets.hpp"
#include "dom/document.hpp"
namespace varnikui {
UiStatus document_load_css(UiDocument* doc, const char* text, size_t length) {
    style_sheet_reset(doc->author_sheet);
    UiStatus s = style_sheet_parse(doc->author_sheet, text, length);
    node_invalidate(doc->document_node, UI_DIRTY_RESTYLE);
    return s;
}
bool attribute_affects_style(UiDocument*, const char* name, size_t length) {
    return !(length >= 6 && text_equals_ci(name, 5, "data-"));
}
}
