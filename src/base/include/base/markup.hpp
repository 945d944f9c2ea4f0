#pragma once

// Text put into HTML or XML markup, as element text or a quoted attribute.

#include <string>
#include <string_view>

namespace quillmere {

// "&", "<", ">" and the double quote become entities; the apostrophe stays,
// so single-quoted attributes must not be filled with it.
inline std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace quillmere
