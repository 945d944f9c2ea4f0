#pragma once

// What a book's listing was read from, and whether any of it changed since:
// every folder walked, every archive and document listed, every file picked.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/file_stamp.hpp"

namespace quillmere {

class ChangeWatch;

class BookStamp {
 public:
  // Looks at a path before it is read: its state now, and a watch that sees
  // a later change even when the file system's clock has not ticked since.
  // The state, or the errno of the failed look.
  std::expected<FileStamp, int> take(const std::filesystem::path& path);
  // Whether anything taken is no longer as it was: the one comparison for
  // every kind of book. Lists nothing; looks at the paths taken on their own
  // and at those no watch covers.
  bool changed() const;
  // Our own change of a taken path (a page sent to the trash) becomes its
  // state; changes elsewhere still count.
  void retake(const std::filesystem::path& path);

  bool empty() const { return seen_.empty(); }
  std::size_t size() const { return seen_.size(); }

 private:
  struct Seen {
    std::filesystem::path path;
    std::optional<FileStamp> state;  // none: could not be looked at
    int watch = -1;
    bool watched_inside = false;  // its watch and its folder's stand for its look
  };
  std::vector<Seen> seen_;
  std::unordered_set<std::string> watched_folders_;
  // Shared by copies of the book; a change seen by one is seen by all.
  std::shared_ptr<ChangeWatch> watch_;
};

}  // namespace quillmere
