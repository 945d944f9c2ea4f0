// Slices of the archive and the decoders of the compression methods.

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <expected>
#include <string>
#include <cstring>
#include <vector>

#include "base/lazy_library.hpp"
#include "zipio/bit_stream.hpp"

namespace boxhaven::zipio {

namespace {

// libbz2 is opened with the first bzip2 member, not at every start.
#define BZIP2_CALLS(X) X(BZ2_bzDecompressInit) X(BZ2_bzDecompress) X(BZ2_bzDecompressEnd)
struct LibBzip2 {
  QM_LIBRARY_CALLS(BZIP2_CALLS)
};
constinit const quillmere::LazyLibrary<LibBzip2> libbz2{quillmere::soname::LIBBZ2};

constexpr std::size_t INPUT_CHUNK = 65536;
// Dictionaries beyond this are refused rather than allocated.
constexpr std::uint64_t LZMA_MEMORY_LIMIT = 1ull << 30;

class Slice final : public ByteSource {
 public:
  Slice(BufferedReader& reader, std::uint64_t offset, std::uint64_t length)
      : reader_(reader), pos_(offset), left_(length) {}
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    if (left_ == 0 || out.empty()) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_));
    auto n = reader_.read_at(pos_, out.first(want));
    if (!n) return n;
    if (*n == 0) return std::unexpected(IoError::other("unexpected end of file"));
    pos_ += *n;
    left_ -= *n;
    return *n;
  }
  std::optional<std::uint64_t> remaining() const override { return left_; }

 private:
  BufferedReader& reader_;
  std::uint64_t pos_;
  std::uint64_t left_;
};

// Common input side of the streaming decoders.
class Decoder : public ByteSource {
 public:
  explicit Decoder(std::unique_ptr<ByteSource> input) : input_(std::move(input)), buf_(INPUT_CHUNK) {}
  IoStatus finish() override { return drain_and_finish(*input_); }

 protected:
  // Makes input available; false at the end of the input.
  std::expected<bool, IoError> fill() {
    if (pos_ < len_) return true;
    if (eof_) return false;
    auto n = input_->read(buf_);
    if (!n) return std::unexpected(n.error());
    pos_ = 0;
    len_ = *n;
    if (len_ == 0) eof_ = true;
    return len_ > 0;
  }
  const std::uint8_t* in() const { return buf_.data() + pos_; }
  std::size_t avail() const { return len_ - pos_; }
  void consume(std::size_t n) { pos_ += n; }

  std::unique_ptr<ByteSource> input_;
  bool done_ = false;

 private:
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
};

class Stored final : public ByteSource {
 public:
  explicit Stored(std::unique_ptr<ByteSource> input) : input_(std::move(input)) {}
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    return input_->read(out);
  }
  IoStatus finish() override { return input_->finish(); }

 private:
  std::unique_ptr<ByteSource> input_;
};

class Inflate final : public Decoder {
 public:
  explicit Inflate(std::unique_ptr<ByteSource> input) : Decoder(std::move(input)) {
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
  }
  ~Inflate() override {
    if (ok_) inflateEnd(&z_);
  }
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    if (!ok_) return std::unexpected(IoError::other("could not start the deflate decoder"));
    if (done_ || out.empty()) return 0;
    for (;;) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      z_.next_in = const_cast<Bytef*>(in());
      z_.avail_in = static_cast<uInt>(avail());
      z_.next_out = out.data();
      z_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), 1u << 30));
      const int rc = inflate(&z_, Z_NO_FLUSH);
      consume(avail() - z_.avail_in);
      const std::size_t produced = out.size() - z_.avail_out;
      if (rc == Z_STREAM_END) {
        done_ = true;
        return produced;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return std::unexpected(IoError::other(std::string("invalid deflate data: ") +
                                              (z_.msg ? z_.msg : "error")));
      }
      if (produced > 0) return produced;
      if (!*more) return std::unexpected(truncated_stream());
    }
  }

 private:
  z_stream z_;
  bool ok_ = false;
};

class Bunzip final : public Decoder {
 public:
  explicit Bunzip(std::unique_ptr<ByteSource> input) : Decoder(std::move(input)) {
    std::memset(&s_, 0, sizeof s_);
    if (library_) bz_ = *library_;
    ok_ = bz_ && bz_->BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK;
  }
  ~Bunzip() override {
    if (ok_) bz_->BZ2_bzDecompressEnd(&s_);
  }
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    if (!library_) return std::unexpected(IoError::other(library_.error()));
    if (!ok_) return std::unexpected(IoError::other("could not start the bzip2 decoder"));
    if (done_ || out.empty()) return 0;
    for (;;) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      s_.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in()));
      s_.avail_in = static_cast<unsigned>(avail());
      s_.next_out = reinterpret_cast<char*>(out.data());
      s_.avail_out = static_cast<unsigned>(std::min<std::size_t>(out.size(), 1u << 30));
      const int rc = bz_->BZ2_bzDecompress(&s_);
      consume(avail() - s_.avail_in);
      const std::size_t produced = out.size() - s_.avail_out;
      if (rc == BZ_STREAM_END) {
        done_ = true;
        return produced;
      }
      if (rc != BZ_OK) return std::unexpected(IoError::other("invalid bzip2 data"));
      if (produced > 0) return produced;
      if (!*more) return std::unexpected(truncated_stream());
    }
  }

 private:
  const std::expected<const LibBzip2*, std::string>& library_ = libbz2.get();
  const LibBzip2* bz_ = nullptr;
  bz_stream s_;
  bool ok_ = false;
};

// LZMA (14) through liblzma's .lzma decoder with a header made from the
// entry's properties, and XZ (95) through the .xz decoder.
class Xz final : public Decoder {
 public:
  Xz(std::unique_ptr<ByteSource> input, bool zip_lzma, std::uint64_t size, bool eos_marker)
      : Decoder(std::move(input)), zip_lzma_(zip_lzma), size_(size), eos_marker_(eos_marker) {}
  ~Xz() override {
    if (started_) lzma_end(&s_);
  }
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    if (done_ || out.empty()) return 0;
    if (!started_) {
      if (auto st = start(); !st) return std::unexpected(st.error());
    }
    for (;;) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      s_.next_in = in();
      s_.avail_in = avail();
      s_.next_out = out.data();
      s_.avail_out = out.size();
      const lzma_ret rc = lzma_code(&s_, *more ? LZMA_RUN : LZMA_FINISH);
      consume(avail() - s_.avail_in);
      const std::size_t produced = out.size() - s_.avail_out;
      if (rc == LZMA_STREAM_END) {
        done_ = true;
        return produced;
      }
      if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) return std::unexpected(error(rc));
      if (produced > 0) return produced;
      if (!*more) return std::unexpected(truncated_stream());
    }
  }

 private:
  static IoError error(lzma_ret rc) {
    switch (rc) {
      case LZMA_MEMLIMIT_ERROR:
      case LZMA_MEM_ERROR: return IoError::other("LZMA dictionary too large");
      case LZMA_FORMAT_ERROR: return IoError::other("invalid LZMA stream header");
      case LZMA_OPTIONS_ERROR: return IoError::other("unsupported LZMA options");
      default: return IoError::other("invalid LZMA data");
    }
  }

  IoStatus start() {
    s_ = LZMA_STREAM_INIT;
    if (!zip_lzma_) {
      if (lzma_stream_decoder(&s_, LZMA_MEMORY_LIMIT, 0) != LZMA_OK) {
        return std::unexpected(IoError::other("could not start the XZ decoder"));
      }
      started_ = true;
      return {};
    }
    // Version (2 bytes), properties size (2), properties (lc/lp/pb, dictionary).
    std::uint8_t head[4];
    if (auto st = take(head); !st) return st;
    const std::size_t props_size = head[2] | (head[3] << 8);
    if (props_size != 5) return std::unexpected(IoError::other("unsupported LZMA properties"));
    std::uint8_t props[5];
    if (auto st = take(props); !st) return st;
    unsigned d = props[0];
    if (d >= 9 * 5 * 5) return std::unexpected(IoError::other("unsupported LZMA properties"));
    std::memset(&options_, 0, sizeof options_);
    options_.lc = d % 9;
    d /= 9;
    options_.lp = d % 5;
    options_.pb = d / 5;
    const std::uint32_t dict = props[1] | (props[2] << 8) | (props[3] << 16) |
                               (static_cast<std::uint32_t>(props[4]) << 24);
    if (dict > LZMA_MEMORY_LIMIT) return std::unexpected(error(LZMA_MEMLIMIT_ERROR));
    options_.dict_size = std::max<std::uint32_t>(dict, LZMA_DICT_SIZE_MIN);
    // 7-Zip shrinks the dictionary to the data, which the .lzma decoder
    // refuses; the raw decoder takes any size.
    options_.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    const std::uint64_t size = eos_marker_ ? LZMA_VLI_UNKNOWN : size_;
    options_.ext_size_low = static_cast<std::uint32_t>(size);
    options_.ext_size_high = static_cast<std::uint32_t>(size >> 32);
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options_}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (const lzma_ret rc = lzma_raw_decoder(&s_, filters); rc != LZMA_OK) return std::unexpected(error(rc));
    started_ = true;
    return {};
  }

  IoStatus take(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(truncated_stream());
      const std::size_t n = std::min(avail(), out.size() - got);
      std::memcpy(out.data() + got, in(), n);
      consume(n);
      got += n;
    }
    return {};
  }

  lzma_stream s_ = LZMA_STREAM_INIT;
  lzma_options_lzma options_{};
  bool started_ = false;
  bool zip_lzma_;
  std::uint64_t size_;
  bool eos_marker_;
};

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(crc32_z(crc, bytes.data(), bytes.size()));
}

std::unique_ptr<ByteSource> make_slice(BufferedReader& reader, std::uint64_t offset,
                                       std::uint64_t length) {
  return std::make_unique<Slice>(reader, offset, length);
}

ZipResult<std::unique_ptr<ByteSource>> make_decoder(std::uint16_t method,
                                                    std::unique_ptr<ByteSource> input,
                                                    std::uint64_t uncompressed_size,
                                                    std::uint16_t flags) {
  switch (method) {
    case 0: return std::make_unique<Stored>(std::move(input));
    case 8: return std::make_unique<Inflate>(std::move(input));
    case 12: return std::make_unique<Bunzip>(std::move(input));
    case 14:
      return std::make_unique<Xz>(std::move(input), true, uncompressed_size, (flags & 0x0002) != 0);
    case 95: return std::make_unique<Xz>(std::move(input), false, uncompressed_size, false);
    case 1: return make_shrink(std::move(input), uncompressed_size);
    case 2:
    case 3:
    case 4:
    case 5: return make_reduce(std::move(input), uncompressed_size, method - 1u);
    case 6: return make_implode(std::move(input), uncompressed_size, flags);
    case 9: return make_deflate64(std::move(input));
    case 98: return make_ppmd(std::move(input), uncompressed_size);
    default: return std::unexpected(ZipError::bad_method(method));
  }
}

}  // namespace boxhaven::zipio
