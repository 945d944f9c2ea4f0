#include "app/imgcache.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace quillmere {

std::uint64_t ImageCache::entry_bytes(const DecodedImage& image) {
  std::uint64_t n = image.pixels.size();
  if (image.animation)
    for (const AnimationFrame& f : image.animation->frames) n += f.pixels.size();
  return n;
}

SharedImage without_pixels(const DecodedImage& image) {
  auto record = std::make_shared<DecodedImage>();
  record->width = image.width;
  record->height = image.height;
  record->full_width = image.full_width;
  record->full_height = image.full_height;
  record->natural_size = image.natural_size;
  record->info = image.info;
  return record;
}

std::optional<SharedImage> ImageCache::get(std::uint64_t index) {
  auto it = map_.find(index);
  if (it == map_.end() || pixels_released(*it->second)) return std::nullopt;
  touch(index);
  return it->second;
}

void ImageCache::touch(std::uint64_t index) {
  std::erase(lru_, index);
  lru_.push_back(index);
}

void ImageCache::insert(std::uint64_t index, SharedImage image, std::span<const std::uint64_t> protected_pages,
                        std::span<const std::uint64_t> ahead) {
  if (!image) return;
  auto it = map_.find(index);
  if (it != map_.end()) {
    bytes_ -= entry_bytes(*it->second);
    it->second = image;
  } else {
    map_.emplace(index, image);
  }
  bytes_ += entry_bytes(*image);
  touch(index);
  auto is_protected = [&](std::uint64_t i) {
    return std::find(protected_pages.begin(), protected_pages.end(), i) != protected_pages.end();
  };
  auto is_ahead = [&](std::uint64_t i) { return std::find(ahead.begin(), ahead.end(), i) != ahead.end(); };
  // False when every page left is protected (or is the one kept as well).
  auto evict_one = [&](std::optional<std::uint64_t> keep = std::nullopt, bool or_ahead = true) {
    auto victim = std::find_if(lru_.begin(), lru_.end(),
                               [&](std::uint64_t i) { return !is_protected(i) && i != keep && !is_ahead(i); });
    for (auto a = ahead.rbegin(); or_ahead && victim == lru_.end() && a != ahead.rend(); ++a)
      if (!is_protected(*a) && *a != keep) victim = std::find(lru_.begin(), lru_.end(), *a);
    if (victim == lru_.end()) return false;
    const std::uint64_t gone = *victim;
    lru_.erase(victim);
    if (auto m = map_.find(gone); m != map_.end()) {
      bytes_ -= entry_bytes(*m->second);
      map_.erase(m);  // its buffer goes back to the pool when nobody else holds it
    }
    return true;
  };
  const bool counted = pool_ == PixelPool::Counted;
  auto idle = [&]() -> std::uint64_t { return counted ? pixel_memory::idle_bytes() : 0; };
  while (bytes_ + idle() > max_bytes_ || lru_.size() > max_entries_) {
    if (bytes_ <= max_bytes_ && lru_.size() <= max_entries_) {
      // Over only through idle blocks: a cached page is worth more than they are.
      pixel_memory::release_idle();
      break;
    }
    if (!evict_one()) {
      if (bytes_ > max_bytes_)
        log::get("Quillmere::imgcache")
            .debug("보고 있는 이미지 한 장이 캐시 예산보다 큽니다", {{"bytes", bytes_}, {"budget", max_bytes_}});
      break;
    }
  }
  // A full cache keeps one block of this page's size ready, so the next
  // decode (a page turn, the next prefetch) reuses memory instead of faulting
  // in fresh pages; the page that gives it would be the next one out anyway.
  const std::uint64_t size = entry_bytes(*image);
  if (counted && size >= pixel_memory::POOL_MIN_BYTES && size <= pixel_memory::POOL_MAX_BYTES)
    // Not a page read ahead: its block would only serve to read it again.
    while (pixel_memory::idle_blocks() == 0 && bytes_ + size > max_bytes_ && evict_one(index, false)) {
    }
}

void ImageCache::clear() {
  lru_.clear();
  map_.clear();
  bytes_ = 0;
}

}  // namespace quillmere
