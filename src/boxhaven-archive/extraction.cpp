#include "boxhaven-archive/extraction.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "boxhaven-archive/messages.hpp"
#include "path_names.hpp"
#include "utf8.hpp"

namespace boxhaven {

namespace fs = std::filesystem;

fs::path unique_output_path(const fs::path& path) {
  if (!exists_no_follow(path)) return path;
  const fs::path folder = path.parent_path();
  std::string stem = path.stem().string();
  if (stem.empty() || !utf8::valid(stem)) stem = message_row(Message::DefaultStem).text;
  std::string ext = path.has_extension() ? path.extension().string().substr(1) : std::string();
  const bool has_ext = !ext.empty() && utf8::valid(ext);
  for (int n = 2; n <= 9999; ++n) {
    std::string name = stem + " (" + std::to_string(n) + ")";
    if (has_ext) name += "." + ext;
    fs::path candidate = folder.empty() ? fs::path(name) : folder / name;
    if (!exists_no_follow(candidate)) return candidate;
  }
  return path;
}

CancellableWriter::CancellableWriter(UniqueFd file, CancelFlag cancel)
    : owned_(std::move(file)), fd_(owned_.get()), cancel_(std::move(cancel)) {
  buf_.reserve(BUFFER_SIZE);
}

CancellableWriter::CancellableWriter(int borrowed_fd, CancelFlag cancel)
    : fd_(borrowed_fd), cancel_(std::move(cancel)) {
  buf_.reserve(BUFFER_SIZE);
}

CancellableWriter::~CancellableWriter() { (void)flush_buffer(); }

IoStatus CancellableWriter::flush_buffer() {
  if (buf_.empty()) return {};
  auto st = write_all_fd(fd_, buf_);
  buf_.clear();
  return st;
}

std::expected<std::size_t, IoError> CancellableWriter::write(std::span<const std::uint8_t> bytes) {
  if (is_canceled(cancel_)) return std::unexpected(IoError::other(std::string(CANCELED_TEXT)));
  if (buf_.size() + bytes.size() <= BUFFER_SIZE) {
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  if (auto st = flush_buffer(); !st) return std::unexpected(st.error());
  if (bytes.size() >= BUFFER_SIZE) {
    for (;;) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
      if (is_canceled(cancel_)) return std::unexpected(IoError::other(std::string(CANCELED_TEXT)));
    }
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  return bytes.size();
}

std::expected<std::size_t, IoError> CancellableWriter::write_slices(
    std::span<const std::span<const std::uint8_t>> slices) {
  for (const auto& slice : slices) {
    if (!slice.empty()) return write(slice);
  }
  return write({});
}

IoStatus CancellableWriter::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = write(bytes);
    if (!n) {
      if (n.error().interrupted()) continue;
      return std::unexpected(n.error());
    }
    if (*n == 0) return std::unexpected(IoError::other("failed to write whole buffer"));
    bytes = bytes.subspan(*n);
  }
  return {};
}

IoStatus CancellableWriter::write_text(std::string_view text) {
  return write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

IoStatus CancellableWriter::flush() { return flush_buffer(); }

bool entry_is_selected(std::string_view display_name, const std::vector<std::string>& selected) {
  if (selected.empty()) return true;
  for (const std::string& s : selected) {
    std::string wanted = s;
    std::replace(wanted.begin(), wanted.end(), '\\', '/');
    if (display_name == wanted) return true;
    if (display_name.size() > wanted.size() && display_name.starts_with(wanted) &&
        display_name[wanted.size()] == '/') {
      return true;
    }
  }
  return false;
}

}  // namespace boxhaven
