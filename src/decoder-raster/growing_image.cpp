#include "decoder-raster/growing_image.hpp"

#include <algorithm>

#include "decoder-raster/decoded_image.hpp"

namespace quillmere {

void GrowingImage::start(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) {
  {
    std::lock_guard lock(mutex_);
    pixels_ = pixels;
    width_.store(width, std::memory_order_release);
    height_.store(height, std::memory_order_release);
  }
  started_.store(true, std::memory_order_release);
  wake();
}

void GrowingImage::start(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, Alpha alpha) {
  straight_ = alpha == Alpha::Straight ? pixels : nullptr;
  start(static_cast<const std::uint8_t*>(pixels), width, height);
}

void GrowingImage::rows_done(std::uint32_t rows) {
  // Rows nobody may read yet, made final before they are published; only
  // the decoding thread comes here.
  if (straight_ && std::min(rows, height()) > premultiplied_) {
    const std::uint32_t upto = std::min(rows, height());
    const std::size_t row = std::size_t(width()) * 4;
    premultiply_rgba8({straight_ + premultiplied_ * row, (upto - premultiplied_) * row});
    premultiplied_ = upto;
  }
  rows_.store(rows, std::memory_order_release);
  std::uint32_t at = wake_at_.load(std::memory_order_acquire);
  while (rows >= at) {
    if (wake_at_.compare_exchange_weak(at, UINT32_MAX, std::memory_order_acq_rel)) {
      wake();
      break;
    }
  }
}

void GrowingImage::end(bool whole) {
  {
    std::lock_guard lock(mutex_);
    whole_ = whole && started() && rows() == height();
    ended_.store(true, std::memory_order_release);
  }
  wake_at_.store(UINT32_MAX, std::memory_order_relaxed);
  wake();
}

bool GrowingImage::whole() const {
  std::lock_guard lock(mutex_);
  return whole_;
}

const std::uint8_t* GrowingImage::pixels() const {
  std::lock_guard lock(mutex_);
  return pixels_;
}

void GrowingImage::notify_at(std::uint32_t rows) {
  // Readers share the mark: the lowest asked for wakes them all, and each
  // asks again for what it still lacks.
  std::uint32_t at = wake_at_.load(std::memory_order_acquire);
  while (rows < at && !wake_at_.compare_exchange_weak(at, rows, std::memory_order_acq_rel)) {
  }
  // The rows may have come, or the decode ended, meanwhile: that wake would be lost.
  if (this->rows() < rows && !ended()) return;
  at = wake_at_.load(std::memory_order_acquire);
  while (at != UINT32_MAX && !wake_at_.compare_exchange_weak(at, UINT32_MAX, std::memory_order_acq_rel)) {
  }
  if (at != UINT32_MAX) wake();
}

std::uint32_t GrowingImage::final_rows() const {
  return straight_ ? premultiplied_ : std::min(rows(), height());
}

bool GrowingImage::ended() const { return ended_.load(std::memory_order_acquire); }

void GrowingImage::wake() {
  if (listener_) listener_();
}

GrowingImage::Reader::Reader(const GrowingImage& image) : lock_(image.mutex_) {
  live_ = !image.ended() && image.pixels_;
  if (!live_) return;
  rows_ = image.rows();
  pixels_ = {image.pixels_, std::size_t(image.width()) * image.height() * 4};
}

}  // namespace quillmere
