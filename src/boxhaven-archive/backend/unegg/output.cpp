#include "output.hpp"

#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "boxhaven-archive/outfile.hpp"
#include "utf8.hpp"

namespace boxhaven::unegg {

namespace fs = std::filesystem;

IoStatus FdBufferedWriter::drain() {
  if (used_ == 0) return {};
  auto written = write_all_fd(fd_, std::span<const std::uint8_t>(buffer_.data(), used_));
  used_ = 0;
  return written;
}

IoStatus FdBufferedWriter::write_all(std::span<const std::uint8_t> bytes) {
  if (is_canceled(cancel_)) return std::unexpected(IoError::other("사용자가 취소했습니다."));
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
      if (is_canceled(cancel_)) return std::unexpected(IoError::other("사용자가 취소했습니다."));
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

fs::path unique_output_path(const fs::path& path) {
  std::error_code ec;
  const auto there = [&](const fs::path& p) { return fs::exists(fs::symlink_status(p, ec)); };
  if (!there(path)) return path;
  const fs::path folder = path.parent_path();
  std::string stem = path.stem().string();
  if (stem.empty() || !utf8::valid(stem)) stem = "파일";
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  const bool has_ext = !ext.empty() && utf8::valid(ext);
  for (int n = 2; n <= 9999; ++n) {
    fs::path candidate =
        folder / (has_ext ? fmt::format("{} ({}).{}", stem, n, ext) : fmt::format("{} ({})", stem, n));
    if (!there(candidate)) return candidate;
  }
  return path;
}

}  // namespace boxhaven::unegg
