#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillmere {

inline constexpr std::size_t LANGUAGE_COUNT = 22;
inline constexpr std::size_t TEXT_ROWS = 156;

// Column order of TEXT_TABLE; codes are compared exactly, with their case.
inline constexpr std::array<std::string_view, LANGUAGE_COUNT> LANGUAGE_CODES = {
    "en", "de", "ja", "fr", "ko", "zh-Hans", "zh-Hant", "nl", "sv", "da", "nb",
    "es", "it", "pt-BR", "pt-PT", "ar", "pl", "tr", "id", "vi", "hi", "ru"};

struct TextRow {
  std::string_view key;
  std::array<std::string_view, LANGUAGE_COUNT> texts;
};

extern const std::array<TextRow, TEXT_ROWS> TEXT_TABLE;

// The process-wide interface language (a column index). Written by the shell
// at start-up and by the settings window, read by every lookup on any thread.
extern std::atomic<std::uint32_t> CURRENT_LANGUAGE;

inline std::size_t current_language() { return CURRENT_LANGUAGE.load(std::memory_order_relaxed); }
inline void set_current_language(std::size_t index) {
  CURRENT_LANGUAGE.store(static_cast<std::uint32_t>(index), std::memory_order_relaxed);
}

// The key's text in a language (index below LANGUAGE_COUNT), valid for the
// rest of the process. An unknown key, or an empty text, yields the key.
std::string_view lookup_text(std::string_view key, std::size_t language);

// lookup_text in CURRENT_LANGUAGE.
inline std::string_view tr(std::string_view key) { return lookup_text(key, current_language()); }

// The column for a language tag or locale name ("ko-KR", "zh_TW"); 0 when
// the table has no column for it.
std::size_t language_index(std::string_view tag);

}  // namespace quillmere
