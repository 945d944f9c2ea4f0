#pragma once

// The one way the program rewrites a file of the user's: the new text goes
// to a temporary file beside the file's final target (a symlinked file, as
// a dotfiles repository keeps it, stays a link and its target gets the
// text), with the old file's permission bits, and is renamed into place,
// so a reader never sees half of it and a failure leaves the old text.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere {

// A file that could not be written: errno and the path it concerns.
struct RewriteFailure {
  int code = 0;
  std::filesystem::path path;
  std::string text() const;  // "Permission denied: /path", the system's words
};

// The file a rewrite of `path` lands on: `path` with every symlink of its
// last component followed (relative links from the link's folder). A
// dangling link gives its missing target.
std::expected<std::filesystem::path, RewriteFailure> rewrite_target(const std::filesystem::path& path);

struct RewriteOptions {
  // Permission bits of a new file, less the umask; an old file keeps its own.
  unsigned new_mode = 0666;
  // The temporary file's name after the target's; empty: ".tmp.<pid>.<n>",
  // unique within the run. A fixed name is truncated when a stale one is left.
  std::string tmp_suffix;
  // Make missing folders above a new file.
  bool make_folders = true;
};

// New text written beside its target, not yet in place; dropped (the
// temporary file removed) when it goes unplaced.
class StagedRewrite {
 public:
  StagedRewrite() = default;
  ~StagedRewrite();
  StagedRewrite(StagedRewrite&& other) noexcept;
  StagedRewrite& operator=(StagedRewrite&& other) noexcept;
  StagedRewrite(const StagedRewrite&) = delete;
  StagedRewrite& operator=(const StagedRewrite&) = delete;

  // Renames the text into place; nothing to do once placed.
  std::expected<void, RewriteFailure> replace();
  const std::filesystem::path& target() const { return target_; }

 private:
  friend std::expected<StagedRewrite, RewriteFailure> stage_rewrite(const std::filesystem::path&, std::string_view,
                                                                   const RewriteOptions&);
  std::filesystem::path target_;
  std::filesystem::path tmp_;
};

// A file its owner may not write is the user's choice to keep: refused
// (EACCES) and left as it is.
std::expected<StagedRewrite, RewriteFailure> stage_rewrite(const std::filesystem::path& path, std::string_view text,
                                                           const RewriteOptions& options = {});
std::expected<void, RewriteFailure> rewrite_file(const std::filesystem::path& path, std::string_view text,
                                                 const RewriteOptions& options = {});

}  // namespace quillmere
