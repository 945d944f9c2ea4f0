// Helpers of the document operations shared with the engine's input side.
#pragma once

#include <cstddef>

namespace varnikui {

// "placeholder", "value", "src", "width" and "height" change what layout
// measures, so setting or removing them relayouts the element.
bool attribute_needs_relayout(const char* name, size_t length);

}  // namespace varnikui
