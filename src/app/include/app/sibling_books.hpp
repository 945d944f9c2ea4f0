#pragma once

// The books beside the current one: folders, archives and PDF documents of
// the same parent folder, tried in natural order when switching books.

#include <filesystem>
#include <optional>
#include <string>

namespace quillmere {

struct BookCandidate {
  std::string name;  // the file name as text, U+FFFD for what is not UTF-8
  std::filesystem::path path;
};

// The next folder (not a link), archive or PDF document (plain files, not
// links) of a folder listing; entries that cannot be read are passed over.
std::optional<BookCandidate> next_book_candidate(std::filesystem::directory_iterator& it);

}  // namespace quillmere
