#pragma once

// Entries of a solid archive decoded ahead of their reads, kept for a book
// that holds the archive: by normalised name, least recently used out first,
// never more bytes than the book's budget, all of it gone once the file's
// stamp changes.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "boxhaven-archive/archive.hpp"
#include "boxhaven-archive/held.hpp"

namespace boxhaven::sz {

class KeptPages {
 public:
  // A hit counts as a use.
  std::shared_ptr<const Bytes> find(const FileStamp& stamp, const std::string& name);
  // Keeps the page, then drops the least recently used ones until within
  // `budget`; a page bigger than the budget is not kept.
  void store(const FileStamp& stamp, const std::string& name, std::shared_ptr<const Bytes> page,
             std::uint64_t budget);
  // Whether this state of the file was found to have no solid blocks.
  bool plain(const FileStamp& stamp);
  void mark_plain(const FileStamp& stamp);
  std::uint64_t bytes() const;
  std::size_t count() const;

  // Held across one decoding pass, so two reads of the same block decode it once.
  std::mutex pass;

 private:
  using Page = std::pair<std::string, std::shared_ptr<const Bytes>>;
  void follow(const FileStamp& stamp);

  mutable std::mutex mutex_;
  std::optional<FileStamp> stamp_;
  std::list<Page> pages_;  // front: most recently used
  std::unordered_map<std::string, std::list<Page>::iterator> by_name_;
  std::uint64_t bytes_ = 0;
  bool plain_ = false;
};

}  // namespace boxhaven::sz
