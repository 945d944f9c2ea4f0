#pragma once

// Shared pieces of our own decoders: an LSB-first bit reader over the layer
// below, and an output window that LZ77 copies read back from.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zipio/streams.hpp"

namespace boxhaven::zipio {

inline IoError truncated_stream() { return IoError::other("unexpected end of compressed data"); }

// Reads what is left through a layer and finishes it, so a check over the
// whole stored data (the AES authentication code) still sees every byte.
inline IoStatus drain_and_finish(ByteSource& input) {
  std::uint8_t scratch[4096];
  for (;;) {
    auto n = input.read(scratch);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
  }
  return input.finish();
}

// Bits in the order every ZIP method packs them: least significant first.
// Past the end of the input it hands out zeros and remembers that it did, so
// decoders check `failed()` once per symbol instead of after every read.
class BitInput {
 public:
  explicit BitInput(std::unique_ptr<ByteSource> input) : input_(std::move(input)), buf_(65536) {}

  std::uint32_t bits(unsigned n) {  // n <= 32
    while (count_ < n) {
      acc_ |= static_cast<std::uint64_t>(next_byte()) << count_;
      count_ += 8;
    }
    const auto v = static_cast<std::uint32_t>(acc_ & ((std::uint64_t{1} << n) - 1));
    acc_ >>= n;
    count_ -= n;
    return v;
  }
  bool bit() { return bits(1) != 0; }
  void align_to_byte() {
    acc_ >>= count_ % 8;
    count_ -= count_ % 8;
  }

  bool failed() const { return overrun_ || error_.has_value(); }
  IoError failure() const { return error_ ? *error_ : truncated_stream(); }

  IoStatus finish() {
    if (error_) return std::unexpected(*error_);
    return drain_and_finish(*input_);
  }

 private:
  std::uint8_t next_byte() {
    if (pos_ == len_) {
      len_ = 0;
      pos_ = 0;
      if (!overrun_ && !error_) {
        auto n = input_->read(buf_);
        if (!n) {
          error_ = n.error();
        } else {
          len_ = *n;
        }
      }
      if (len_ == 0) {
        overrun_ = true;
        return 0;
      }
    }
    return buf_[pos_++];
  }

  std::unique_ptr<ByteSource> input_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, len_ = 0;
  std::uint64_t acc_ = 0;
  unsigned count_ = 0;
  bool overrun_ = false;
  std::optional<IoError> error_;
};

// The last `size` bytes produced (a power of two), and a copy in progress that
// may span several reads.
class LzWindow {
 public:
  explicit LzWindow(std::size_t size) : win_(size), mask_(size - 1) {}

  void begin(std::span<std::uint8_t> out) {
    out_ = out;
    n_ = 0;
  }
  std::size_t produced() const { return n_; }
  bool full() const { return n_ == out_.size(); }
  std::uint64_t total() const { return total_; }

  void put(std::uint8_t b) {
    win_[total_ & mask_] = b;
    ++total_;
    out_[n_++] = b;
  }
  // False when the distance reaches before the start of the output, unless
  // `zeros_before` lets it read zeros there.
  bool start_copy(std::uint64_t distance, std::uint64_t length, bool zeros_before = false) {
    if (distance == 0 || distance > win_.size() || (distance > total_ && !zeros_before)) return false;
    dist_ = distance;
    left_ = length;
    continue_copy();
    return true;
  }
  void continue_copy() {
    while (left_ > 0 && n_ < out_.size()) {
      put(win_[(total_ - dist_) & mask_]);
      --left_;
    }
  }
  bool copying() const { return left_ > 0; }

 private:
  std::vector<std::uint8_t> win_;
  std::size_t mask_;
  std::uint64_t total_ = 0;
  std::span<std::uint8_t> out_;
  std::size_t n_ = 0;
  std::uint64_t dist_ = 0, left_ = 0;
};

// Our own decoders for the methods zlib, bzip2 and liblzma do not cover.
std::unique_ptr<ByteSource> make_deflate64(std::unique_ptr<ByteSource> input);
std::unique_ptr<ByteSource> make_shrink(std::unique_ptr<ByteSource> input, std::uint64_t size);
std::unique_ptr<ByteSource> make_reduce(std::unique_ptr<ByteSource> input, std::uint64_t size, unsigned factor);
std::unique_ptr<ByteSource> make_implode(std::unique_ptr<ByteSource> input, std::uint64_t size,
                                         std::uint16_t flags);
std::unique_ptr<ByteSource> make_ppmd(std::unique_ptr<ByteSource> input, std::uint64_t size);

}  // namespace boxhaven::zipio
