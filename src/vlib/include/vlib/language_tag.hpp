#pragma once

#include <string_view>

namespace vlib {

// Maps any language tag or locale name ("ko-KR", "zh_TW", " de ") to one of
// 23 fixed codes; anything unrecognised becomes "en". The result is static.
std::string_view normalize_language_tag(std::string_view tag);

}  // namespace vlib
