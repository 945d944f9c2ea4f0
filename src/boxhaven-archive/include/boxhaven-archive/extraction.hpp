#pragma once

// Pieces every engine's extraction shares: the free name for a kept-beside
// file, and a buffered output writer that stops once the run is cancelled.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "boxhaven-archive/archive.hpp"
#include "boxhaven-archive/messages.hpp"
#include "boxhaven-archive/outfile.hpp"

namespace boxhaven {

// The path itself when nothing exists there, else "<stem> (n).<ext>" for the
// first free n from 2 to 9999 (stem "파일" when it has none), else the path.
std::filesystem::path unique_output_path(const std::filesystem::path& path);

// Whether an entry's display name is selected: every entry when `selected`
// is empty, else a name equal to a selected one or below it as a folder
// (a '\' in selected names counts as '/').
bool entry_is_selected(std::string_view display_name, const std::vector<std::string>& selected);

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
