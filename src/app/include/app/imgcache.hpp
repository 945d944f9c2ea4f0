#pragma once

// Decoded pages of the current book by index, least recently used out first.

#include <cstddef>
#include <cstdint>
#include <map>

#include "decoder-raster/decoded_image.hpp"

namespace quillmere {

inline constexpr std::uint64_t IMAGE_CACHE_BUDGET = 0x18000000;  // 384 MiB
inline constexpr std::size_t IMAGE_CACHE_PAGES = 64;

class ImageCache {
 public:
  ImageCache(std::uint64_t budget_bytes = IMAGE_CACHE_BUDGET, std::size_t max_pages = IMAGE_CACHE_PAGES)
      : budget_bytes_(budget_bytes), max_pages_(max_pages) {}

  std::uint64_t budget_bytes() const { return budget_bytes_; }
  std::size_t max_pages() const { return max_pages_; }
  std::size_t len() const { return entries_.size(); }
  bool contains(std::uint64_t index) const { return entries_.contains(index); }
  void clear() { entries_.clear(); }

 private:
  std::uint64_t budget_bytes_;
  std::size_t max_pages_;
  std::map<std::uint64_t, SharedImage> entries_;
};

}  // namespace quillmere
