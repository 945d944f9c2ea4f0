#include "boxhaven-archive/volumes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "boxhaven-archive/messages.hpp"
#include "path_names.hpp"

namespace boxhaven {

namespace fs = std::filesystem;

std::optional<fs::path> first_volume_base(const fs::path& path) {
  const std::string name = last_component(path);
  if (name.empty()) return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string_view digits = std::string_view(name).substr(dot + 1);
  if (digits.size() < 3) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  if (value != 1) return std::nullopt;
  return replace_last(path, name.substr(0, dot));
}

fs::path volume_path(const fs::path& base, std::uint64_t number) {
  return replace_last(base, fmt::format("{}.{:03}", last_component(base), number));
}

// VolumeWriter

VolumeWriter::VolumeWriter(fs::path base, std::uint64_t volume_size)
    : base_(std::move(base)), volume_size_(volume_size == 0 ? 1 : volume_size) {}

IoStatus VolumeWriter::open_through(std::size_t index) {
  while (volumes_.size() <= index) {
    const std::size_t i = volumes_.size();
    const fs::path name = volume_path(base_, i + 1);
    auto temp = create_temp_beside(name);
    if (!temp) return std::unexpected(IoError::other(std::move(temp.error().message)));
    UniqueFd fd = std::move(temp->file);
    VolumeFile volume{AtomicOutputFile(std::move(*temp), name), std::move(fd)};
    volume.output.file().reset();
    if (i > 0 &&
        ::ftruncate(volumes_[i - 1].file.get(), static_cast<off_t>(volume_size_)) != 0) {
      return std::unexpected(IoError::from_errno(errno));  // `volume` deletes its file
    }
    volumes_.push_back(std::move(volume));
  }
  return {};
}

std::expected<std::size_t, IoError> VolumeWriter::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  const auto fail = [&](IoError e) -> std::expected<std::size_t, IoError> {
    last_error_ = e.text;
    return std::unexpected(std::move(e));
  };
  const std::uint64_t index = position_ / volume_size_;
  const std::uint64_t offset = position_ % volume_size_;
  if (auto opened = open_through(static_cast<std::size_t>(index)); !opened) {
    return fail(std::move(opened.error()));
  }
  const int fd = volumes_[static_cast<std::size_t>(index)].file.get();
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return fail(IoError::from_errno(errno));
  }
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(volume_size_ - offset, bytes.size()));
  if (auto written = write_all_fd(fd, bytes.first(n)); !written) {
    return fail(std::move(written.error()));
  }
  position_ += n;
  return n;
}

IoStatus VolumeWriter::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = write(bytes);
    if (!n) return std::unexpected(std::move(n.error()));
    bytes = bytes.subspan(*n);
  }
  return {};
}

std::expected<std::uint64_t, IoError> VolumeWriter::seek(SeekFrom to) {
  const auto refuse = [] { return std::unexpected(IoError::other(message_text<Message::SeekOutOfRange>())); };
  using W = SeekFrom::Whence;
  if (to.whence == W::Start) {
    position_ = static_cast<std::uint64_t>(to.offset);
    return position_;
  }
  std::uint64_t from = position_;
  if (to.whence == W::End) {
    if (volumes_.empty()) {
      from = 0;
    } else {
      struct stat st {};
      std::uint64_t last = 0;
      if (::fstat(volumes_.back().file.get(), &st) == 0) last = static_cast<std::uint64_t>(st.st_size);
      from = (volumes_.size() - 1) * volume_size_ + last;
    }
  }
  std::uint64_t result;
  if (to.offset >= 0) {
    if (__builtin_add_overflow(from, static_cast<std::uint64_t>(to.offset), &result)) return refuse();
  } else {
    const std::uint64_t back = static_cast<std::uint64_t>(-(to.offset + 1)) + 1;
    if (back > from) return refuse();
    result = from - back;
  }
  position_ = result;
  return position_;
}

IoStatus VolumeWriter::set_size(std::uint64_t size) {
  if (size == 0) {
    volumes_.clear();
    return {};
  }
  const std::uint64_t last = (size - 1) / volume_size_;
  if (auto opened = open_through(static_cast<std::size_t>(last)); !opened) return opened;
  while (volumes_.size() > last + 1) volumes_.pop_back();
  if (::ftruncate(volumes_[static_cast<std::size_t>(last)].file.get(),
                  static_cast<off_t>(size - last * volume_size_)) != 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  return {};
}

Result<std::vector<fs::path>> VolumeWriter::finish() && {
  VolumeWriter self = std::move(*this);  // every path below drops the writer
  if (self.volumes_.empty()) return std::unexpected(archive_error<Message::OutputEmpty>());
  const std::size_t n = self.volumes_.size();
  std::vector<fs::path> finals;
  if (n == 1) {
    finals.push_back(self.base_);
  } else {
    for (std::size_t i = 0; i < n; ++i) finals.push_back(volume_path(self.base_, i + 1));
  }
  const fs::path stale = volume_path(self.base_, n == 1 ? 1 : n + 1);
  if (exists_no_follow(stale)) {
    return std::unexpected(archive_error<Message::StaleVolume>(stale.string()));
  }
  for (VolumeFile& v : self.volumes_) v.file.reset();
  for (std::size_t j = 0; j < n; ++j) {
    AtomicOutputFile& out = self.volumes_[j].output;
    auto renamed = rename_into_place(out.temp_, finals[j]);
    if (renamed) continue;
    for (std::size_t k = 0; k < j; ++k) {
      AtomicOutputFile& placed = self.volumes_[k].output;
      if (::rename(finals[k].c_str(), placed.temp_.c_str()) != 0) {
        placed.committed_ = true;  // stays under its final name
        unregister_pending_temp(placed.temp_);
      }
    }
    return std::unexpected(std::move(renamed.error()));
  }
  for (VolumeFile& v : self.volumes_) {
    v.output.committed_ = true;
    unregister_pending_temp(v.output.temp_);
  }
  return finals;
}

// ArchiveSink

ArchiveSink ArchiveSink::plain(AtomicOutputFile output, std::size_t buffer_size) {
  UniqueFd fd = output.take_file();
  return ArchiveSink(Plain{std::move(output), std::move(fd)}, buffer_size);
}

ArchiveSink ArchiveSink::volumes(VolumeWriter writer, std::size_t buffer_size) {
  return ArchiveSink(std::move(writer), buffer_size);
}

IoStatus ArchiveSink::flush() {
  if (buffer_.empty()) return {};
  IoStatus written;
  if (auto* plain = std::get_if<Plain>(&target_)) {
    written = write_all_fd(plain->file.get(), buffer_);
  } else {
    written = std::get<VolumeWriter>(target_).write_all(buffer_);
  }
  if (!written) return written;
  position_ += buffer_.size();
  buffer_.clear();
  return {};
}

IoStatus ArchiveSink::write_all(std::span<const std::uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > capacity_) {
    if (auto flushed = flush(); !flushed) return flushed;
  }
  if (bytes.size() >= capacity_) {
    IoStatus written;
    if (auto* plain = std::get_if<Plain>(&target_)) {
      written = write_all_fd(plain->file.get(), bytes);
    } else {
      written = std::get<VolumeWriter>(target_).write_all(bytes);
    }
    if (!written) return written;
    position_ += bytes.size();
    return {};
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

std::expected<std::uint64_t, IoError> ArchiveSink::seek(SeekFrom to) {
  if (auto flushed = flush(); !flushed) return std::unexpected(std::move(flushed.error()));
  std::expected<std::uint64_t, IoError> moved;
  if (auto* plain = std::get_if<Plain>(&target_)) {
    const int whence = to.whence == SeekFrom::Whence::Start     ? SEEK_SET
                       : to.whence == SeekFrom::Whence::Current ? SEEK_CUR
                                                                : SEEK_END;
    const off_t at = ::lseek(plain->file.get(), static_cast<off_t>(to.offset), whence);
    if (at < 0) return std::unexpected(IoError::from_errno(errno));
    moved = static_cast<std::uint64_t>(at);
  } else {
    moved = std::get<VolumeWriter>(target_).seek(to);
  }
  if (moved) position_ = *moved;
  return moved;
}

IoStatus ArchiveSink::set_size(std::uint64_t size) {
  if (auto flushed = flush(); !flushed) return flushed;
  if (auto* plain = std::get_if<Plain>(&target_)) {
    if (::ftruncate(plain->file.get(), static_cast<off_t>(size)) != 0) {
      return std::unexpected(IoError::from_errno(errno));
    }
    return {};
  }
  return std::get<VolumeWriter>(target_).set_size(size);
}

IoStatus ArchiveSink::close_file() {
  if (auto flushed = flush(); !flushed) return flushed;
  if (auto* plain = std::get_if<Plain>(&target_)) plain->file.reset();
  return {};
}

Result<std::vector<fs::path>> ArchiveSink::finish() && {
  if (auto flushed = flush(); !flushed) {
    return std::unexpected(archive_error<Message::FinishFailed>(flushed.error().text));
  }
  if (auto* plain = std::get_if<Plain>(&target_)) {
    plain->file.reset();
    fs::path target = plain->output.target_path();
    auto committed = std::move(plain->output).commit();
    if (!committed) return std::unexpected(std::move(committed.error()));
    return std::vector<fs::path>{std::move(target)};
  }
  return std::move(std::get<VolumeWriter>(target_)).finish();
}

}  // namespace boxhaven
