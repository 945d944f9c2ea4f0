#pragma once

// Entries of a solid archive decoded ahead of their reads, kept for a book
// that holds the archive: by normalised name, least recently used out first,
// never more bytes than the book's budget, all of it gone once the file's
// stamp changes. One pass at a time runs on a thread of the book's own, so
// the read that started it returns as soon as its own entry is out.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "boxhaven-archive/archive.hpp"
#include "boxhaven-archive/held.hpp"

namespace boxhaven::sz {

class KeptPages {
 public:
  KeptPages() = default;
  // Stops a running pass and waits for its thread.
  ~KeptPages();
  KeptPages(const KeptPages&) = delete;
  KeptPages& operator=(const KeptPages&) = delete;

  // A hit counts as a use.
  std::shared_ptr<const Bytes> find(const FileStamp& stamp, const std::string& name);
  // Keeps the page, then drops the least recently used ones until within
  // `budget`; a page bigger than the budget, or of another state of the file
  // than the one last asked about, is not kept.
  void store(const FileStamp& stamp, const std::string& name, std::shared_ptr<const Bytes> page,
             std::uint64_t budget);
  // Whether this state of the file was found to have no solid blocks.
  bool plain(const FileStamp& stamp);
  void mark_plain(const FileStamp& stamp);
  std::uint64_t bytes() const;
  std::size_t count() const;

  // Waits while a running pass over this state of the file has `name` still
  // to come; then true when no pass is running.
  bool await(const FileStamp& stamp, const std::string& name);
  // Runs `pass` on the book's thread as the pass that brings out `names`,
  // unless one is running already (false). The pass calls settle() for each
  // name it is done with and must stop soon once its cancel flag is set.
  bool start(const FileStamp& stamp, std::set<std::string> names, std::function<void(CancelFlag)> pass);
  void settle(const std::string& name);

 private:
  using Page = std::pair<std::string, std::shared_ptr<const Bytes>>;
  void follow(const FileStamp& stamp);

  mutable std::mutex mutex_;
  std::condition_variable settled_;
  std::optional<FileStamp> stamp_;
  std::list<Page> pages_;  // front: most recently used
  std::unordered_map<std::string, std::list<Page>::iterator> by_name_;
  std::uint64_t bytes_ = 0;
  bool plain_ = false;

  bool running_ = false;
  std::optional<FileStamp> pass_stamp_;
  std::set<std::string> pending_;
  CancelFlag stop_;
  std::thread worker_;
};

}  // namespace boxhaven::sz
