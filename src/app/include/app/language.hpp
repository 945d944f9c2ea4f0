#pragma once

// Choosing the interface language at start-up.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// Removes every "--lang" (ASCII case-insensitive) and its value from the
// arguments; the last value given, normalised, becomes the override.
void take_lang_options(std::vector<std::string>& args);

std::optional<std::string> language_override();
void clear_language_override();

// The explicit choice when given, else the configured language unless "system".
std::optional<std::string> resolve_language_setting(const std::optional<std::string>& explicit_choice);

// "--lang", then QUILLMERE_LANG, then the configuration, then the locale;
// sets CURRENT_LANGUAGE and returns its index.
std::size_t choose_language(std::string_view system_locale);

}  // namespace quillmere
