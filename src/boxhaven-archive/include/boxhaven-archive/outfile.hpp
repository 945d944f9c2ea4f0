#pragma once

// Every file the archive library writes goes first to a temporary file beside
// its target ("<name>.bhtmp-" + 32 hex digits) and reaches the target name by
// one rename, so a failed or abandoned output never leaves a half-written file
// under the target's name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "base/unique_fd.hpp"
#include "boxhaven-archive/archive.hpp"

namespace boxhaven {

using UniqueFd = quillmere::UniqueFd;

// Writes all bytes at the file's current offset, retrying short and
// interrupted writes.
IoStatus write_all_fd(int fd, std::span<const std::uint8_t> bytes);

struct TempFile {
  UniqueFd file;
  std::filesystem::path path;
};

// A new file "<target name>.bhtmp-<32 hex>" in the target's folder, entered in
// the process-wide set of pending temporary files. A long target name is cut
// (on a UTF-8 boundary) so the temporary name fits NAME_MAX.
Result<TempFile> create_temp_beside(const std::filesystem::path& target);
void unregister_pending_temp(const std::filesystem::path& path);
// Whether a temporary path is still pending (neither committed nor deleted).
bool is_pending_temp(const std::filesystem::path& path);
std::size_t pending_temp_count();

// Moves the temporary file over the target, replacing it; on failure the
// target is untouched and the temporary file still exists.
Status rename_into_place(const std::filesystem::path& temp, const std::filesystem::path& target);

// An archive output or volume; dropped without commit, it deletes its
// temporary file.
class AtomicOutputFile {
 public:
  AtomicOutputFile(TempFile temp, std::filesystem::path target);
  // The temporary file goes beside the file the target names (a symbolic
  // link is followed) and starts with that file's owner, group and mode.
  static Result<AtomicOutputFile> create(const std::filesystem::path& target);
  ~AtomicOutputFile();
  AtomicOutputFile(AtomicOutputFile&& other) noexcept;
  AtomicOutputFile& operator=(AtomicOutputFile&&) = delete;
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

  // The open file, absent once taken or closed.
  std::optional<UniqueFd>& file() { return file_; }
  UniqueFd take_file();
  const std::filesystem::path& temp_path() const { return temp_; }
  const std::filesystem::path& target_path() const { return target_; }

  // Closes the file, renames it over the target and consumes the output.
  Status commit() &&;

 private:
  friend class VolumeWriter;
  void release();

  std::optional<UniqueFd> file_;
  std::filesystem::path temp_;
  std::filesystem::path target_;
  bool committed_ = false;
  bool moved_from_ = false;
};

// The temporary half of a staged file: deletes it unless persisted.
class TempFileGuard {
 public:
  TempFileGuard(std::filesystem::path temp, std::filesystem::path target)
      : temp_(std::move(temp)), target_(std::move(target)) {}
  ~TempFileGuard();
  TempFileGuard(TempFileGuard&& other) noexcept;
  TempFileGuard& operator=(TempFileGuard&&) = delete;
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

  const std::filesystem::path& temp_path() const { return temp_; }
  const std::filesystem::path& target_path() const { return target_; }
  Status persist() &&;
  void discard() &&;

 private:
  void release();

  std::filesystem::path temp_;
  std::filesystem::path target_;
  bool committed_ = false;
  bool moved_from_ = false;
};

// An extracted entry on its way to its target.
class StagedFile {
 public:
  // create_temp_beside's error comes back as its message text.
  static std::expected<StagedFile, IoError> create(const std::filesystem::path& target);

  int fd() const { return file_.get(); }
  IoStatus write_all(std::span<const std::uint8_t> bytes) { return write_all_fd(file_.get(), bytes); }
  const TempFileGuard& guard() const { return guard_; }
  // Closes the file and renames it over the target.
  Status persist() &&;
  // Closes and deletes the temporary file; the target is untouched.
  void discard() &&;

 private:
  StagedFile(UniqueFd file, TempFileGuard guard) : file_(std::move(file)), guard_(std::move(guard)) {}
  UniqueFd file_;
  TempFileGuard guard_;
};

}  // namespace boxhaven
