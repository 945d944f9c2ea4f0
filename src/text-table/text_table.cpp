#include "text-table/text_table.hpp"

#include <mutex>
#include <set>
#include <string>

#include "vlib/language_tag.hpp"

namespace quillmere {

std::atomic<std::uint32_t> CURRENT_LANGUAGE{0};

namespace {

// Copies of unknown keys, kept for the life of the process so the returned
// view never points into a caller's buffer.
std::string_view intern_unknown(std::string_view key) {
  static std::mutex mutex;
  static auto* keys = new std::set<std::string, std::less<>>();
  std::lock_guard lock(mutex);
  auto it = keys->find(key);
  if (it == keys->end()) it = keys->emplace(key).first;
  return *it;
}

}  // namespace

std::string_view lookup_text(std::string_view key, std::size_t language) {
  for (const TextRow& row : TEXT_TABLE) {
    if (row.key.size() == key.size() && row.key == key) {
      std::string_view text = row.texts[language < LANGUAGE_COUNT ? language : 0];
      return text.empty() ? row.key : text;
    }
  }
  return intern_unknown(key);
}

std::size_t language_index(std::string_view tag) {
  std::string_view code = vlib::normalize_language_tag(tag);
  for (std::size_t i = 0; i < LANGUAGE_CODES.size(); ++i) {
    if (LANGUAGE_CODES[i] == code) return i;
  }
  return 0;
}

}  // namespace quillmere
