#pragma once

// Which font families UI text uses, by interface language.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// The language's own families, in order; codes compared exactly.
std::span<const std::string_view> language_font_list(std::string_view code);

// The own families, then the desktop's message font, then the families of
// ko, ja, zh-Hans, zh-Hant, ar and hi; no exact duplicates.
std::vector<std::string> ui_font_families(std::string_view code);
// The same with the message font given (absent or empty: none). The one
// above asks Qt, which needs a QGuiApplication; without one there is none.
std::vector<std::string> ui_font_families(std::string_view code, const std::optional<std::string>& message_font);

// True exactly for the tags that place on "ar".
bool is_rtl_language(std::string_view code);

}  // namespace quillmere
