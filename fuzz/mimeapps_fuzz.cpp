// The mimeapps.list reader and editor: for the types the list names (and a
// few fixed ones), putting ours first, then taking it out, each reads back
// from the edited text as set, and no other type's entry moves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mimeapps_list.hpp"

namespace {

std::vector<std::string> types_named(std::string_view text) {
  std::vector<std::string> types = {"image/png", "image/jpeg", "application/vnd.comicbook+zip"};
  for (std::size_t start = 0; start < text.size() && types.size() < 12;) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (const auto eq = line.find('='); eq != std::string_view::npos) {
      line = line.substr(0, eq);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
      if (!line.empty()) types.emplace_back(line);
    }
    start = end + 1;
  }
  return types;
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
      const MimeAppsText reread(edited.text());
      if (reread.defaults(type) != wanted) std::abort();
      for (const std::string& other : types)
        if (other != type && reread.defaults(other) != original.defaults(other)) std::abort();
    }
  }
  return 0;
}
