// The sheet parser, the inline-declaration parser and the selector parser
// over the same bytes, then the bytes as the author sheet of a fixed page
// that is styled and searched with them as a selector.
#include <cstdint>
#include <cstring>

#include "css/selectors.hpp"
#include "css/sheets.hpp"
#include "dom/document.hpp"
#include "html/parser.hpp"
#include "style/update.hpp"

namespace {

constexpr char PAGE[] =
    "<html dir=ltr><head><title>t</title></head><body class='b ui'>"
    "<div id=main class='panel a'><p lang=en>text <span class=k data-x=1>span</span> <a href='#x'>link</a></p>"
    "<ul><li>one</li><li class=sel>two</li><li><input type=checkbox checked><label>three</label></li></ul>"
    "<div style='display:flex'><button disabled>b</button><select><option selected>o</option></select>"
    "<textarea>t</textarea><img src=i alt=x></div>"
    "<table><tr><td>1</td><td colspan=2>2</td></tr></table><i></i><b></b><i></i></div></body></html>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnikui;
    const char* text = reinterpret_cast<const char*>(data);
    UiDocument* doc = document_create();
    if (!doc) return 0;
    StyleSheet sheet;
    style_sheet_init(&sheet, &doc->atoms);
    (void)style_sheet_parse(&sheet, text, size);
    style_sheet_reset(&sheet);
    Declaration* declarations = nullptr;
    uint16_t count = 0;
    (void)style_sheet_parse_inline(&sheet, text, size, &declarations, &count);
    uint16_t selectors = 0;
    (void)selector_list_parse(&sheet, text, size, &selectors);
    style_sheet_free(&sheet);

    if (html_parse(doc, PAGE, sizeof PAGE - 1) == UI_OK) {
        (void)document_load_css(doc, text, size);
        doc->viewport_width = 640;
        doc->viewport_height = 480;
        document_update_styles(doc);
        if (size) {
            UiNode* found[8];
            (void)query_selector_all(doc, text, size, found, 8);
        }
    }
    document_destroy(doc);
    return 0;
}
