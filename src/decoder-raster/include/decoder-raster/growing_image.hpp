#pragma once

// The rows of a page's pixels shown while its decode still runs. The decoder
// publishes its output buffer once it is allocated and the count of finished
// rows as it goes; a reader copies finished rows under the lock. The decoder
// ends it before the buffer is handed on or freed, so a reader never reads
// memory the decode no longer owns: after the end only the finished image
// (the same buffer, when the decode succeeded) is read.
//
// Only a decode whose rows are final as written grows: nothing changes its
// pixels afterwards (no colour transform, no turn upright): a codec that
// converts does so to each row before it is published. Rows of straight
// alpha are premultiplied here as they are published, as the page keeps
// them; the page then premultiplies only rows never published.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

namespace quillmere {

class GrowingImage {
 public:
  // Called on the decoding thread when the image starts, when the rows a
  // reader waits for are done, and at the end; it must not block.
  using Listener = std::function<void()>;
  explicit GrowingImage(Listener listener = {}) : listener_(std::move(listener)) {}
  GrowingImage(const GrowingImage&) = delete;
  GrowingImage& operator=(const GrowingImage&) = delete;

  // Decoder side.
  // The output buffer: `height` rows of `width` RGBA8 pixels, written top
  // to bottom in the page's final form (opaque, or premultiplied).
  void start(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height);
  // Rows whose alpha is straight: each is premultiplied as it is published.
  enum class Alpha : std::uint8_t { Final, Straight };
  void start(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, Alpha alpha);
  // Rows [0, rows) are final.
  void rows_done(std::uint32_t rows);
  // How many rows from the top are in the page's final form now: for the
  // decoder finishing the page, which need not premultiply them again.
  std::uint32_t final_rows() const;
  // The decode is over, whole or failed; waits for a read in progress.
  void end(bool whole);

  // Reader side.
  std::uint32_t width() const { return width_.load(std::memory_order_acquire); }
  std::uint32_t height() const { return height_.load(std::memory_order_acquire); }
  bool started() const { return started_.load(std::memory_order_acquire); }
  std::uint32_t rows() const { return rows_.load(std::memory_order_acquire); }
  // Whether the decode ended with every row, and where its pixels were.
  bool whole() const;
  bool ended() const;
  const std::uint8_t* pixels() const;
  // The listener is called once the finished rows reach `rows` (or the
  // decode ends); with several readers, once they reach the lowest asked for.
  void notify_at(std::uint32_t rows);

  // Holds the lock: while a Reader lives the decode cannot end, and the rows
  // below rows() may be read. False once the decode ended.
  class Reader {
   public:
    explicit Reader(const GrowingImage& image);
    explicit operator bool() const { return live_; }
    std::span<const std::uint8_t> pixels() const { return pixels_; }  // the whole buffer
    std::uint32_t rows() const { return rows_; }                     // finished when taken

   private:
    std::unique_lock<std::mutex> lock_;
    bool live_ = false;
    std::span<const std::uint8_t> pixels_;
    std::uint32_t rows_ = 0;
  };

 private:
  void wake();

  Listener listener_;
  mutable std::mutex mutex_;
  const std::uint8_t* pixels_ = nullptr;  // guarded by mutex_
  std::uint8_t* straight_ = nullptr;      // the same buffer, when its rows are premultiplied here
  std::uint32_t premultiplied_ = 0;       // rows of it premultiplied; the decoding thread's
  std::atomic<bool> ended_{false};        // set under mutex_; read without it (a Reader holds it)
  bool whole_ = false;                    // guarded by mutex_
  std::atomic<std::uint32_t> width_{0}, height_{0};
  std::atomic<bool> started_{false};
  std::atomic<std::uint32_t> rows_{0};
  // The row count a reader waits for; UINT32_MAX when none.
  std::atomic<std::uint32_t> wake_at_{UINT32_MAX};
};

}  // namespace quillmere
