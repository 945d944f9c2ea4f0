#include "backend/unzip/create_buffers.hpp"

#include <utility>

namespace boxhaven {

std::vector<std::uint8_t> BufferRecycler::take(std::size_t wanted) {
  std::lock_guard lock(mutex_);
  auto best = spare_.end();
  for (auto it = spare_.begin(); it != spare_.end(); ++it) {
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
  buffer.clear();
  std::lock_guard lock(mutex_);
  if (spare_bytes_ + capacity > keep_bytes_) return;  // freed as `buffer` goes
  spare_bytes_ += capacity;
  spare_.push_back(std::move(buffer));
}

std::size_t BufferRecycler::spare_bytes() {
  std::lock_guard lock(mutex_);
  return spare_bytes_;
}

}  // namespace boxhaven
