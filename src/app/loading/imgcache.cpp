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
  while (bytes_ > max_bytes_ || lru_.size() > max_entries_) {
    if (!evict_one()) {
      if (bytes_ > max_bytes_)
        log::get("Quillmere::imgcache")
            .debug("보고 있는 이미지 한 장이 캐시 예산보다 큽니다", {{"bytes", bytes_}, {"budget", max_bytes_}});
      break;
    }
  }
  if (pool_ != PixelPool::Counted) return;
  // A full cache keeps blocks of this page's size ready, so that the next
  // decodes (a page turn, the prefetches it starts) reuse memory instead of
  // faulting in fresh pages; the pages that give them would be the next
  // ones out anyway.
  const std::uint64_t size = entry_bytes(*image);
  const std::size_t ready = ready_blocks(size, ahead.size());
  if (ready > 0) {
    pixel_memory::set_idle_room(ready, std::size_t(size));
    // Pages go while they leave the budget no room for that many blocks,
    // idle or taken by the decodes under way (whose pages come in next and
    // give one back each). Not a page read ahead: its block would only
    // serve to read it again.
    while (bytes_ + ready * size > max_bytes_ && evict_one(index, false)) {
    }
  }
  // Idle blocks the budget has no room for go; a cached page is worth more.
  if (bytes_ + pixel_memory::idle_bytes() > max_bytes_)
    pixel_memory::trim_idle(std::size_t(max_bytes_ > bytes_ ? max_bytes_ - bytes_ : 0));
}

std::size_t ImageCache::ready_blocks(std::uint64_t page_bytes, std::size_t ahead) const {
  if (page_bytes < pixel_memory::POOL_MIN_BYTES || page_bytes > pixel_memory::POOL_MAX_BYTES) return 0;
  // No more than the pages read ahead, which the budget bounded already.
  const std::size_t n = std::min(ready_blocks_, std::max<std::size_t>(ahead, 1));
  return std::min(n, pixel_memory::POOL_MOST_BLOCKS);
}

ImageCache::~ImageCache() {
  // The room was this cache's to make.
  if (pool_ == PixelPool::Counted) pixel_memory::set_idle_room(0, 0);
}

void ImageCache::clear() {
  lru_.clear();
  map_.clear();
  bytes_ = 0;
}

}  // namespace quillmere
