#pragma once

// Plain text replacement, as placeholders such as "{name}" are filled.

#include <string>
#include <string_view>

namespace quillmere {

// Every occurrence of `from`, left to right; the replacement text is not
// searched again. An empty `from` changes nothing.
inline void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

inline std::string replace_all_copy(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  replace_all(out, from, to);
  return out;
}

}  // namespace quillmere
