/*
 * Provides growable byte storage on anonymous mappings, a ZIP sink that writes into that storage
 * at a movable position, and a mutex-guarded stock of spare vectors. The sink passes each write to
 * its storage, reports a failed growth as ENOMEM, and moves its position only once the bytes are
 * in. Growing may move the mapping, so a pointer or span taken earlier does not outlive a call
 * that grows.
 */
#include "backend/unzip/create_buffers.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace boxhaven {

namespace {

// Rounds up to a page multiple: with 4096-byte pages 1 gives 4096, 4096 stays as it is and 4097
// gives 8192.
std::size_t whole_pages(std::size_t bytes) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

PageBuffer::~PageBuffer() {
  if (data_) ::munmap(data_, capacity_);
}

void PageBuffer::swap(PageBuffer& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
}

bool PageBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  const std::size_t pages = whole_pages(capacity);
  void* grown = data_ ? ::mremap(data_, capacity_, pages, MREMAP_MAYMOVE)
                      : ::mmap(nullptr, pages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // A failed mremap leaves the old mapping in place, so returning before the members change keeps
  // the buffer usable.
  if (grown == MAP_FAILED) return false;
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = pages;
  return true;
}

bool PageBuffer::resize(std::size_t size) {
  // Asking for at least double keeps a long run of small appends from remapping each time.
  if (size > capacity_ && !reserve(std::max(size, capacity_ * 2))) return false;
  // Bytes once written and cut off are not zero any more.
  if (size > size_) std::memset(data_ + size_, 0, size - size_);
  size_ = size;
  return true;
}

bool PageBuffer::write_at(std::size_t position, std::span<const std::uint8_t> bytes) {
  const std::size_t end = position + bytes.size();
  if (end > capacity_ && !reserve(std::max(end, capacity_ * 2))) return false;
  // A seek may have gone past the end: with 10 bytes held and a write at 15, bytes 10 to 14 are
  // cleared.
  if (position > size_) std::memset(data_ + size_, 0, position - size_);
  if (!bytes.empty()) std::memcpy(data_ + position, bytes.data(), bytes.size());
  size_ = std::max(size_, end);
  return true;
}

IoStatus PageSink::write_all(std::span<const std::uint8_t> bytes) {
  if (!buffer_.write_at(position_, bytes)) return std::unexpected(IoError::from_errno(ENOMEM));
  position_ += bytes.size();
  return {};
}

IoStatus PageSink::seek_to(std::uint64_t offset) {
  position_ = static_cast<std::size_t>(offset);
  return {};
}

IoStatus PageSink::truncate(std::uint64_t size) {
  if (!buffer_.resize(static_cast<std::size_t>(size))) return std::unexpected(IoError::from_errno(ENOMEM));
  // Position 100 after a cut to 40 becomes 40, so the next write appends.
  position_ = std::min(position_, buffer_.size());
  return {};
}

std::vector<std::uint8_t> BufferRecycler::take(std::size_t wanted) {
  std::lock_guard lock(mutex_);
  auto best = spare_.end();
  for (auto it = spare_.begin(); it != spare_.end(); ++it) {
    // Best fit: of spares holding 10, 20 and 40 bytes, a request for 15 takes the 20 and leaves
    // the 40 for a bigger one.
    if (it->capacity() >= wanted && (best == spare_.end() || it->capacity() < best->capacity())) best = it;
  }
  if (best == spare_.end()) return {};
  std::vector<std::uint8_t> buffer = std::move(*best);
  *best = std::move(spare_.back());
  spare_.pop_back();
  spare_bytes_ -= buffer.capacity();
  return buffer;
}

void BufferRecycler::give(std::vector<std::uint8_t> buffer) {
  const std::size_t capacity = buffer.capacity();
  if (capacity == 0 || capacity > largest_) return;
  // Clearing keeps the capacity, so the figure read above is still what this spare adds to the
  // total.
  buffer.clear();
  std::lock_guard lock(mutex_);
  if (spare_bytes_ + capacity > keep_bytes_) return;  // freed as `buffer` goes
  spare_bytes_ += capacity;
  spare_.push_back(std::move(buffer));
}

}  // namespace boxhaven
