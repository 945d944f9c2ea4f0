#include "output.hpp"

#include <cstring>

#include "boxhaven-archive/messages.hpp"
#include "boxhaven-archive/outfile.hpp"

namespace boxhaven::unegg {

IoStatus FdBufferedWriter::drain() {
  if (used_ == 0) return {};
  auto written = write_all_fd(fd_, std::span<const std::uint8_t>(buffer_.data(), used_));
  used_ = 0;
  return written;
}

IoStatus FdBufferedWriter::write_all(std::span<const std::uint8_t> bytes) {
  if (is_canceled(cancel_)) return std::unexpected(IoError::other(message_text<Message::UserCanceled>()));
  if (bytes.size() <= BUFFER - used_) {
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
  }
  if (auto drained = drain(); !drained) return drained;
  if (bytes.size() >= BUFFER) {
    // Large chunks go straight to the file, a buffer's worth at a time so a
    // cancel is seen during a long stored block too.
    while (!bytes.empty()) {
      if (is_canceled(cancel_)) return std::unexpected(IoError::other(message_text<Message::UserCanceled>()));
      const std::size_t n = std::min<std::size_t>(bytes.size(), 1 << 20);
      if (auto written = write_all_fd(fd_, bytes.first(n)); !written) return written;
      bytes = bytes.subspan(n);
    }
    return {};
  }
  std::memcpy(buffer_.data(), bytes.data(), bytes.size());
  used_ = bytes.size();
  return {};
}

IoStatus FdBufferedWriter::flush() { return drain(); }

}  // namespace boxhaven::unegg
