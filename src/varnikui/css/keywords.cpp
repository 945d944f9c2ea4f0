#include "css/keywords.hpp"

#include "core/ascii.hpp"
#include "core/atoms.hpp"
#include "core/name_table.hpp"
#include "css/tokenizer.hpp"

namespace varnikui {
namespace {

// Sorted by name in byte order; three names appear twice.
const NameEntry KEYWORDS[] = {
    {"-webkit-box", KW_WEBKIT_BOX},
    {"absolute", KW_ABSOLUTE},
    {"alias", KW_ALIAS},
    {"all", KW_ALL},
    {"all-scroll", KW_ALL_SCROLL},
    {"alternate", KW_ALTERNATE},
    {"anywhere", KW_ANYWHERE},
    {"auto", KW_AUTO},
    {"baseline", KW_BASELINE},
    {"block", KW_BLOCK},
    {"bold", KW_BOLD},
    {"bolder", KW_BOLDER},
    {"border-box", KW_BORDER_BOX},
    {"both", KW_BOTH},
    {"bottom", KW_BOTTOM},
    {"break-all", KW_BREAK_ALL},
    {"break-word", KW_BREAK_WORD},
    {"capitalize", KW_CAPITALIZE},
    {"cell", KW_CELL},
    {"center", KW_CENTER},
    {"circle", KW_CIRCLE},
    {"clip", KW_CLIP},
    {"col-resize", KW_COL_RESIZE},
    {"collapse", KW_COLLAPSE},
    {"column", KW_COLUMN},
    {"column-reverse", KW_COLUMN_REVERSE},
    {"contain", KW_CONTAIN},
    {"content-box", KW_CONTENT_BOX},
    {"context-menu", KW_CONTEXT_MENU},
    {"copy", KW_COPY},
    {"cover", KW_COVER},
    {"crosshair", KW_CROSSHAIR},
    {"dashed", KW_DASHED},
    {"dashed", KW_DASHED},
    {"decimal", KW_DECIMAL},
    {"default", KW_DEFAULT},
    {"disc", KW_DISC},
    {"dotted", KW_DOTTED},
    {"dotted", KW_DOTTED},
    {"double", KW_DOUBLE},
    {"double", KW_DOUBLE},
    {"e-resize", KW_E_RESIZE},
    {"ease", KW_EASE},
    {"ease-in", KW_EASE_IN},
    {"ease-in-out", KW_EASE_IN_OUT},
    {"ease-out", KW_EASE_OUT},
    {"ellipsis", KW_ELLIPSIS},
    {"end", KW_END},
    {"ew-resize", KW_EW_RESIZE},
    {"fill", KW_FILL},
    {"fixed", KW_FIXED},
    {"flex", KW_FLEX},
    {"flex-end", KW_FLEX_END},
    {"flex-start", KW_FLEX_START},
    {"flow-root", KW_FLOW_ROOT},
    {"forwards", KW_FORWARDS},
    {"grab", KW_GRAB},
    {"grabbing", KW_GRABBING},
    {"grid", KW_GRID},
    {"help", KW_HELP},
    {"hidden", KW_HIDDEN},
    {"infinite", KW_INFINITE},
    {"inherit", KW_INHERIT},
    {"initial", KW_INITIAL},
    {"inline", KW_INLINE},
    {"inline-block", KW_INLINE_BLOCK},
    {"inline-flex", KW_INLINE_FLEX},
    {"inline-grid", KW_INLINE_GRID},
    {"inline-table", KW_INLINE_TABLE},
    {"inside", KW_INSIDE},
    {"isolate", KW_ISOLATE},
    {"italic", KW_ITALIC},
    {"keep-all", KW_KEEP_ALL},
    {"left", KW_LEFT},
    {"lighter", KW_LIGHTER},
    {"line-through", KW_LINE_THROUGH},
    {"linear", KW_LINEAR},
    {"list-item", KW_LIST_ITEM},
    {"lower-alpha", KW_LOWER_ALPHA},
    {"lower-roman", KW_LOWER_ROMAN},
    {"lowercase", KW_LOWERCASE},
    {"ltr", KW_LTR},
    {"middle", KW_MIDDLE},
    {"move", KW_MOVE},
    {"n-resize", KW_N_RESIZE},
    {"nesw-resize", KW_NESW_RESIZE},
    {"no-drop", KW_NO_DROP},
    {"no-repeat", KW_NO_REPEAT},
    {"none", KW_NONE},
    {"normal", KW_NORMAL},
    {"not-allowed", KW_NOT_ALLOWED},
    {"nowrap", KW_NOWRAP},
    {"ns-resize", KW_NS_RESIZE},
    {"nwse-resize", KW_NWSE_RESIZE},
    {"outside", KW_OUTSIDE},
    {"plaintext", KW_PLAINTEXT},
    {"pointer", KW_POINTER},
    {"pre", KW_PRE},
    {"pre-line", KW_PRE_LINE},
    {"pre-wrap", KW_PRE_WRAP},
    {"progress", KW_PROGRESS},
    {"relative", KW_RELATIVE},
    {"repeat", KW_REPEAT},
    {"repeat-x", KW_REPEAT_X},
    {"repeat-y", KW_REPEAT_Y},
    {"right", KW_RIGHT},
    {"row", KW_ROW},
    {"row-resize", KW_ROW_RESIZE},
    {"row-reverse", KW_ROW_REVERSE},
    {"rtl", KW_RTL},
    {"s-resize", KW_S_RESIZE},
    {"scroll", KW_SCROLL},
    {"self-end", KW_SELF_END},
    {"self-start", KW_SELF_START},
    {"separate", KW_SEPARATE},
    {"solid", KW_SOLID},
    {"space-around", KW_SPACE_AROUND},
    {"space-between", KW_SPACE_BETWEEN},
    {"space-evenly", KW_SPACE_EVENLY},
    {"square", KW_SQUARE},
    {"stable", KW_STABLE},
    {"start", KW_START},
    {"static", KW_STATIC},
    {"sticky", KW_STICKY},
    {"stretch", KW_STRETCH},
    {"sub", KW_SUB},
    {"super", KW_SUPER},
    {"table", KW_TABLE},
    {"table-caption", KW_TABLE_CAPTION},
    {"table-cell", KW_TABLE_CELL},
    {"table-column", KW_TABLE_COLUMN},
    {"table-column-group", KW_TABLE_COLUMN_GROUP},
    {"table-footer-group", KW_TABLE_FOOTER_GROUP},
    {"table-header-group", KW_TABLE_HEADER_GROUP},
    {"table-row", KW_TABLE_ROW},
    {"table-row-group", KW_TABLE_ROW_GROUP},
    {"text", KW_TEXT},
    {"text-bottom", KW_TEXT_BOTTOM},
    {"text-top", KW_TEXT_TOP},
    {"top", KW_TOP},
    {"transparent", KW_TRANSPARENT},
    {"underline", KW_UNDERLINE},
    {"unset", KW_UNSET},
    {"upper-alpha", KW_UPPER_ALPHA},
    {"upper-roman", KW_UPPER_ROMAN},
    {"uppercase", KW_UPPERCASE},
    {"vertical-text", KW_VERTICAL_TEXT},
    {"visible", KW_VISIBLE},
    {"w-resize", KW_W_RESIZE},
    {"wait", KW_WAIT},
    {"wrap", KW_WRAP},
    {"wrap-reverse", KW_WRAP_REVERSE},
    {"zoom-in", KW_ZOOM_IN},
    {"zoom-out", KW_ZOOM_OUT},};

constexpr size_t MAX_KEYWORD = 23;

}  // namespace

KeywordId css_lookup_keyword(const char* text, size_t length) {
    int32_t id = name_table_lookup(KEYWORDS, sizeof KEYWORDS / sizeof KEYWORDS[0], text, length);
    return static_cast<KeywordId>(id < 0 ? KW_NOT_KEYWORD : id);
}

KeywordId css_token_keyword(const CssToken* token) {
    if (token->kind != CSS_TOKEN_IDENT || token->text_length > MAX_KEYWORD) return KW_NOT_KEYWORD;
    char lowered[MAX_KEYWORD + 1];
    for (size_t i = 0; i < token->text_length; ++i) {
        char c = token->text[i];
        lowered[i] = ascii_lower(c);
    }
    return css_lookup_keyword(lowered, token->text_length);
}

bool css_token_is(const CssToken* token, const char* name) {
    return token->kind == CSS_TOKEN_IDENT && text_equals_ci(token->text, token->text_length, name);
}

}  // namespace varnikui
