#pragma once

// Pieces every engine's extraction shares: the free name for a kept-beside
// file, and a buffered output writer that stops once the run is cancelled.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "boxhaven-archive/archive.hpp"
#include "boxhaven-archive/messages.hpp"
#include "boxhaven-archive/outfile.hpp"

namespace boxhaven {

// The path itself when nothing exists there, else "<stem> (n).<ext>" for the
// first free n from 2 to 9999 (stem "파일" when it has none), else the path.
std::filesystem::path unique_output_path(const std::filesystem::path& path);

// Where the entries of one extraction run land, for every engine: the name
// as a Linux path (sanitize_entry_path, then resolve_under_root below the
// output folder), only its last component without `keep_paths`. Two entries
// of different names never land on one file: a file whose target an earlier
// entry of the run took (a folder too) gets the first free name and a
// `NameClash` warning, whatever the policy. A file that was there before the
// run, or one the same name took earlier in it (an entry listed twice),
// meets the conflict policy: kept (`skip`), replaced, or beside it under a
// name free on disk and in the run.
class ExtractTargets {
 public:
  struct Placed {
    std::filesystem::path path;
    std::optional<OperationWarning> clash;  // subject the name it got, detail the entry's
    bool skip = false;
  };

  ExtractTargets(std::string output_dir, bool keep_paths, bool backslash_separates);
  // `unsafe_path` when the name cannot be placed below the output folder.
  // The policy is only asked for files.
  Result<Placed> place(std::string_view name, bool is_dir, ConflictPolicy policy = ConflictPolicy::Overwrite);

 private:
  struct Taker {
    std::string name;
    bool is_dir = false;
  };
  std::string output_dir_;
  bool keep_paths_;
  bool backslash_separates_;
  std::unordered_map<std::string, Taker> taken_;  // target path -> the entry that took it
  std::unordered_map<std::string, int> next_number_;  // target path -> the next "(n)" to try
};

// An entry's bytes could not be written out (a full disk, a file size
// limit, a writer that refused them): "파일을 쓰지 못했습니다: <subject>: <why>",
// the subject left out when empty. Never the archive's fault.
ArchiveError write_failed(std::string_view subject, std::string_view why);

// An 8 KiB buffered writer over an output file. With a cancel flag, every
// write first looks at it and fails with "사용자가 취소했습니다." once set.
class CancellableWriter {
 public:
  static constexpr std::size_t BUFFER_SIZE = 8192;
  static constexpr std::string_view CANCELED_TEXT = message_row(Message::UserCanceled).text;

  // Owns and closes the file.
  CancellableWriter(UniqueFd file, CancelFlag cancel);
  // Writes to a file someone else owns and closes.
  CancellableWriter(int borrowed_fd, CancelFlag cancel);
  // Writes out what is still buffered, errors ignored.
  ~CancellableWriter();
  CancellableWriter(const CancellableWriter&) = delete;
  CancellableWriter& operator=(const CancellableWriter&) = delete;

  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes);
  // Writes from the first non-empty slice only.
  std::expected<std::size_t, IoError> write_slices(std::span<const std::span<const std::uint8_t>> slices);
  IoStatus write_all(std::span<const std::uint8_t> bytes);
  IoStatus write_text(std::string_view text);
  IoStatus flush();

 private:
  IoStatus flush_buffer();

  UniqueFd owned_;
  int fd_;
  CancelFlag cancel_;
  std::vector<std::uint8_t> buf_;
};

}  // namespace boxhaven
