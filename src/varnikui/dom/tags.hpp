// The HTML element names the engine knows, in alphabetical order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnikui {

using TagId = int16_t;

enum : TagId {
    TAG_UNKNOWN = -1,
    TAG_A = 0, TAG_BODY, TAG_BR, TAG_BUTTON, TAG_CAPTION, TAG_COL, TAG_COLGROUP, TAG_DIV,
    TAG_FOOTER, TAG_H1, TAG_H2, TAG_H3, TAG_H4, TAG_H5, TAG_H6, TAG_HEAD, TAG_HEADER, TAG_HR,
    TAG_HTML, TAG_IMG, TAG_INPUT, TAG_LABEL, TAG_LI, TAG_LINK, TAG_MAIN, TAG_META, TAG_NAV,
    TAG_OL, TAG_OPTION, TAG_P, TAG_SCRIPT, TAG_SECTION, TAG_SELECT, TAG_SPAN, TAG_STYLE,
    TAG_TABLE, TAG_TBODY, TAG_TD, TAG_TEXTAREA, TAG_TFOOT, TAG_TH, TAG_THEAD, TAG_TITLE, TAG_TR,
    TAG_UL,
    TAG_COUNT
};

using TagFlags = uint8_t;
constexpr TagFlags TAG_VOID = 1;
constexpr TagFlags TAG_RAW_TEXT = 2;
constexpr TagFlags TAG_ESCAPABLE_RAW_TEXT = 4;
constexpr TagFlags TAG_IN_HEAD = 8;

// Exact, case-sensitive: callers pass lowercased names.
TagId html_tag_lookup(const char* name, size_t length);
TagFlags tag_flags(TagId tag);

}  // namespace varnikui
