// The mimeapps.list reader and editor: for the types the list names (and a
// few fixed ones), putting ours first, then taking it out. Each must read
// back from the edited text as set, with no other type's entry moved; and
// the edited text must leave the type no second entry in any
// [Default Applications] group, which another reader could take instead.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mimeapps_list.hpp"

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A type as callers name one: no spaces, controls or key-file syntax.
bool is_type_name(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return c > ' ' && c < 0x7F && c != '=' && c != ';' && c != '[' && c != ']' && c != '#';
  });
}

std::vector<std::string> types_named(std::string_view text) {
  std::vector<std::string> types = {"image/png", "image/jpeg", "application/vnd.comicbook+zip"};
  for (std::string_view line : lines_of(text)) {
    if (types.size() >= 12) break;
    if (const auto eq = line.find('='); eq != std::string_view::npos) {
      const std::string_view key = trimmed(line.substr(0, eq));
      if (is_type_name(key)) types.emplace_back(key);
    }
  }
  return types;
}

// How many entries every [Default Applications] group of the text holds for the type.
std::size_t entries_for(std::string_view text, std::string_view type) {
  std::size_t n = 0;
  bool in_group = false;
  for (std::string_view line : lines_of(text)) {
    line = trimmed(line);
    if (line.starts_with("[")) {
      in_group = line == "[Default Applications]";
      continue;
    }
    const auto eq = line.find('=');
    if (in_group && eq != std::string_view::npos && trimmed(line.substr(0, eq)) == type) ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quillmere::xdg::MimeAppsText;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> types = types_named(text);
  const MimeAppsText original(text);
  for (const std::string& type : types) {
    std::vector<std::string> ids = original.defaults(type);
    std::erase(ids, "quillmere.desktop");
    std::vector<std::string> ours = {"quillmere.desktop"};
    ours.insert(ours.end(), ids.begin(), ids.end());
    for (const std::vector<std::string>& wanted : {ours, std::vector<std::string>{}}) {
      MimeAppsText edited(text);
      edited.set_defaults(type, wanted);
      const std::string out = edited.text();
      const MimeAppsText reread(out);
      if (reread.defaults(type) != wanted) std::abort();
      // Taken out, an entry that lists nothing may stay.
      const std::size_t entries = entries_for(out, type);
      if (entries > 1 || (!wanted.empty() && entries != 1)) std::abort();
      for (const std::string& other : types)
        if (other != type && reread.defaults(other) != original.defaults(other)) std::abort();
    }
  }
  return 0;
}
