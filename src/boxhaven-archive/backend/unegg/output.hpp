#pragma once

// Output helpers of the EGG/ALZ engine's extraction.

#include <array>
#include <cstdint>

#include "boxhaven-archive/archive.hpp"

namespace boxhaven::unegg {

// An 8 KiB buffered writer over a file descriptor it does not own. With a
// cancel flag, every write first looks at it and fails once it is set, so a
// cancel stops a long entry mid-way. Nothing is written on destruction: the
// callers flush explicitly and discard the file otherwise.
class FdBufferedWriter final : public EntryWriter {
 public:
  static constexpr std::size_t BUFFER = 8192;
  FdBufferedWriter(int fd, CancelFlag cancel) : fd_(fd), cancel_(std::move(cancel)) {}

  IoStatus write_all(std::span<const std::uint8_t> bytes) override;
  IoStatus flush() override;

 private:
  IoStatus drain();

  int fd_;
  CancelFlag cancel_;
  std::array<std::uint8_t, BUFFER> buffer_{};
  std::size_t used_ = 0;
};

}  // namespace boxhaven::unegg
