#pragma once

// The text of one mimeapps.list and its [Default Applications] entries,
// apart from the file it lives in. Private to file_assoc_xdg.cpp.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::xdg {

// Edited in place: only the [Default Applications] entry of one type
// changes; every other line is kept as it was.
class MimeAppsText {
 public:
  explicit MimeAppsText(std::string_view text);

  // The desktop ids the list gives the type, in order; of its last entry
  // when the list repeats it.
  std::vector<std::string> defaults(std::string_view type) const;
  // The type's one entry as `ids` (none when empty); true when the text changed.
  bool set_defaults(std::string_view type, const std::vector<std::string>& ids);
  // The whole list, each line ended by a newline.
  std::string text() const;

 private:
  std::optional<std::size_t> find_group() const;
  // The type's entries in every [Default Applications] group, in order.
  std::vector<std::size_t> entries(std::string_view type) const;

  std::vector<std::string> lines_;
};

}  // namespace quillmere::xdg
