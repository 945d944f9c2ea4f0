#include "dom/tags.hpp"

#include "core/name_table.hpp"

namespace varnikui {
namespace {

const NameEntry TAG_NAMES[TAG_COUNT] = {
    {"a", TAG_A}, {"body", TAG_BODY}, {"br", TAG_BR}, {"button", TAG_BUTTON},
    {"caption", TAG_CAPTION}, {"col", TAG_COL}, {"colgroup", TAG_COLGROUP}, {"div", TAG_DIV},
    {"footer", TAG_FOOTER}, {"h1", TAG_H1}, {"h2", TAG_H2}, {"h3", TAG_H3}, {"h4", TAG_H4},
    {"h5", TAG_H5}, {"h6", TAG_H6}, {"head", TAG_HEAD}, {"header", TAG_HEADER}, {"hr", TAG_HR},
    {"html", TAG_HTML}, {"img", TAG_IMG}, {"input", TAG_INPUT}, {"label", TAG_LABEL},
    {"li", TAG_LI}, {"link", TAG_LINK}, {"main", TAG_MAIN}, {"meta", TAG_META}, {"nav", TAG_NAV},
    {"ol", TAG_OL}, {"option", TAG_OPTION}, {"p", TAG_P}, {"script", TAG_SCRIPT},
    {"section", TAG_SECTION}, {"select", TAG_SELECT}, {"span", TAG_SPAN}, {"style", TAG_STYLE},
    {"table", TAG_TABLE}, {"tbody", TAG_TBODY}, {"td", TAG_TD}, {"textarea", TAG_TEXTAREA},
    {"tfoot", TAG_TFOOT}, {"th", TAG_TH}, {"thead", TAG_THEAD}, {"title", TAG_TITLE},
    {"tr", TAG_TR}, {"ul", TAG_UL},
};

}  // namespace

TagId html_tag_lookup(const char* name, size_t length) {
    return static_cast<TagId>(name_table_lookup(TAG_NAMES, TAG_COUNT, name, length));
}

TagFlags tag_flags(TagId tag) {
    switch (tag) {
        case TAG_BR: case TAG_COL: case TAG_HR: case TAG_IMG: case TAG_INPUT: return TAG_VOID;
        case TAG_LINK: case TAG_META: return TAG_VOID | TAG_IN_HEAD;
        case TAG_SCRIPT: case TAG_STYLE: return TAG_RAW_TEXT | TAG_IN_HEAD;
        case TAG_TEXTAREA: return TAG_ESCAPABLE_RAW_TEXT;
        case TAG_TITLE: return TAG_ESCAPABLE_RAW_TEXT | TAG_IN_HEAD;
        default: return 0;
    }
}

}  // namespace varnikui
