#pragma once

// Decoded pages of the current book by index, least recently used out first.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "decoder-raster/decoded_image.hpp"

namespace quillmere {

inline constexpr std::uint64_t IMAGE_CACHE_BUDGET = 0x18000000;  // 384 MiB
inline constexpr std::size_t IMAGE_CACHE_PAGES = 64;

// A page record whose pixels were let go (what is known of the page stays:
// sizes, format); its pixels come back only from a fresh decode.
inline bool pixels_released(const DecodedImage& image) {
  return image.pixels.empty() && image.width != 0 && image.height != 0;
}
// The same record without its pixels.
SharedImage without_pixels(const DecodedImage& image);

class ImageCache {
 public:
  // Counted: the idle blocks of the pixel-buffer pool share the byte budget
  // (the viewer's own cache); their memory then stays within it, and the
  // cache keeps blocks ready for the next decodes instead of its oldest pages.
  enum class PixelPool : std::uint8_t { Ignored, Counted };

  ImageCache(std::uint64_t budget_bytes = IMAGE_CACHE_BUDGET, std::size_t max_pages = IMAGE_CACHE_PAGES,
             PixelPool pool = PixelPool::Ignored)
      : max_bytes_(budget_bytes), max_entries_(max_pages), pool_(pool) {}
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // A counted cache keeps an idle block of a page's size ready for each of
  // this many decodes (those that may run at once), but for no more decodes
  // than there are pages read ahead: every decode of a held key then writes
  // memory the kernel handed over before. Pages larger than the pool's own
  // limit get none.
  void set_ready_blocks(std::size_t blocks) { ready_blocks_ = std::max<std::size_t>(blocks, 1); }
  // The blocks kept ready for pages of `page_bytes` with `ahead` pages read ahead.
  std::size_t ready_blocks(std::uint64_t page_bytes, std::size_t ahead) const;

  // Pixel bytes of the image and of its further animation frames.
  static std::uint64_t entry_bytes(const DecodedImage& image);

  // Pages whose pixels were let go are kept for what is known of them
  // (`peek`) and are misses everywhere else: whoever needs their pixels
  // asks for a decode, as for a page never read.
  // A hit counts as a use.
  std::optional<SharedImage> get(std::uint64_t index);
  void touch(std::uint64_t index);
  // Stores the image, then evicts least recently used pages until within the
  // limits; the protected pages (those in view) are never evicted, the pages
  // the next turns show (`ahead`, in the order they are read, the farthest
  // ahead last) only once no other is left, and the farthest first.
  void insert(std::uint64_t index, SharedImage image, std::span<const std::uint64_t> protected_pages,
              std::span<const std::uint64_t> ahead = {});
  void clear();

  bool contains(std::uint64_t index) const {
    auto it = map_.find(index);
    return it != map_.end() && !pixels_released(*it->second);
  }
  // A look that does not count as a use; null when absent.
  const DecodedImage* peek(std::uint64_t index) const {
    auto it = map_.find(index);
    return it == map_.end() ? nullptr : it->second.get();
  }
  // The same, sharing the image.
  std::optional<SharedImage> share(std::uint64_t index) const {
    auto it = map_.find(index);
    if (it == map_.end() || pixels_released(*it->second)) return std::nullopt;
    return it->second;
  }
  std::size_t len() const { return map_.size(); }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t budget_bytes() const { return max_bytes_; }
  std::size_t max_pages() const { return max_entries_; }
  const std::vector<std::uint64_t>& lru() const { return lru_; }

 private:
  std::vector<std::uint64_t> lru_;  // front: least recently used
  std::unordered_map<std::uint64_t, SharedImage> map_;
  std::uint64_t bytes_ = 0;
  std::uint64_t max_bytes_;
  std::size_t max_entries_;
  PixelPool pool_;
  std::size_t ready_blocks_ = 1;
};

}  // namespace quillmere
