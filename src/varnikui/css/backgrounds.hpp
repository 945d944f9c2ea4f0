// Background layers, gradients and two-dimensional positions.
#pragma once

#include <cstddef>

#include "css/values.hpp"

namespace varnikui {

struct CssToken;
struct CssTokenList;
struct StyleSheet;
struct CascadeContext;
struct BackgroundLayer;
struct GradientSpec;

// Index of the ")" closing the function or "(" token at `open`, counting
// nested ones; the list's count when there is none.
size_t css_matching_paren(const CssTokenList* tokens, size_t open);

// Tokens used from `first`; 0 when there is no position there.
size_t css_parse_position(const CssTokenList* tokens, size_t first, CssLength* x, CssLength* y);
BackgroundLayer background_default_layer();
// Tokens used; 0 when there is no image at `position`.
size_t background_image_parse(StyleSheet* sheet, const CssTokenList* tokens, size_t position,
                              BackgroundLayer* layer);
// `open` is the gradient's function token, `close` its ")".
bool css_parse_gradient(StyleSheet* sheet, const CssTokenList* tokens, size_t open, size_t close,
                        const GradientSpec** out);
size_t background_size_parse(const CssTokenList* tokens, size_t position, BackgroundLayer* layer);
bool background_repeat_keyword(const CssToken* token, BackgroundLayer* layer);
bool background_longhand_parse(StyleSheet* sheet, PropertyId id, const CssTokenList* tokens, CssValue* out);
bool background_shorthand_parse(StyleSheet* sheet, const CssTokenList* tokens, CssValue* layers,
                                CssValue* color, bool* color_given);
// transform-origin and object-position: one position using every token.
bool css_parse_position_value(StyleSheet* sheet, const CssTokenList* tokens, CssValue* out);

void background_layers_apply(CascadeContext* context, PropertyId id, const CssValue* value);
void position_apply(CascadeContext* context, PropertyId id, const CssValue* value);

// The arena that styles being computed allocate their list copies in.
void* style_arena_alloc(CascadeContext* context, size_t size, size_t align);

}  // namespace varnikui
