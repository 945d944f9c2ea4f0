// PPMd (variant I, revision 1) through libarchive's ZIP reader in streaming
// mode: it reads a made-up local header followed by the entry's data as the
// layers below hand it over, already decrypted. Its CRC check is switched off
// (AE-2 entries store 0 there); the entry reader above does the check.


#include <cerrno>
#include <string>

#include "libarchive_calls.hpp"
#include "zipio/bit_stream.hpp"

namespace boxhaven::zipio {

namespace {

class Ppmd final : public ByteSource {
 public:
  Ppmd(std::unique_ptr<ByteSource> input, std::uint64_t size) : input_(std::move(input)), size_(size), buf_(65536) {}
  ~Ppmd() override {
    if (archive_) la().archive_read_free(archive_);
  }

  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    if (failed_) return std::unexpected(*failed_);
    if (done_ || out.empty()) return 0;
    if (!archive_) {
      if (auto st = start(); !st) return fail(st.error());
    }
    const la_ssize_t n = la().archive_read_data(archive_, out.data(), out.size());
    if (n < 0) return fail(library_error());
    if (n == 0) done_ = true;
    return static_cast<std::size_t>(n);
  }

  IoStatus finish() override {
    if (input_error_) return std::unexpected(*input_error_);
    return drain_and_finish(*input_);
  }

 private:
  std::unexpected<IoError> fail(IoError e) {
    failed_ = e;
    return std::unexpected(std::move(e));
  }

  IoError library_error() const {
    if (input_error_) return *input_error_;
    const char* text = archive_ ? la().archive_error_string(archive_) : nullptr;
    return IoError::other(std::string("invalid PPMd data: ") + (text ? text : "error"));
  }

  IoStatus start() {
    // Local header: version 6.3, no flags, method 98, 1980-01-01, CRC 0, the
    // sizes (ZIP64 ones in an extra field), a one-letter name.
    const std::uint64_t stored = input_->remaining().value_or(0);
    const auto put16 = [&](std::uint32_t v) {
      header_.push_back(static_cast<char>(v & 0xFF));
      header_.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    const auto put32 = [&](std::uint32_t v) {
      put16(v & 0xFFFF);
      put16(v >> 16);
    };
    put32(0x04034b50);
    put16(63);
    put16(0);
    put16(98);
    put16(0);
    put16(0x0021);
    put32(0);
    put32(0xFFFFFFFF);
    put32(0xFFFFFFFF);
    put16(1);
    put16(20);
    header_.push_back('x');
    put16(0x0001);
    put16(16);
    put32(static_cast<std::uint32_t>(size_));
    put32(static_cast<std::uint32_t>(size_ >> 32));
    put32(static_cast<std::uint32_t>(stored));
    put32(static_cast<std::uint32_t>(stored >> 32));

    if (const auto& lib = libarchive(); !lib) return std::unexpected(IoError::other(lib.error()));
    archive_ = la().archive_read_new();
    if (!archive_) return std::unexpected(IoError::other("could not start the PPMd decoder"));
    if (la().archive_read_support_format_zip_streamable(archive_) != ARCHIVE_OK ||
        la().archive_read_set_options(archive_, "zip:ignorecrc32") != ARCHIVE_OK ||
        la().archive_read_open(archive_, this, nullptr, &Ppmd::feed, nullptr) != ARCHIVE_OK) {
      return std::unexpected(library_error());
    }
    archive_entry* entry = nullptr;
    if (la().archive_read_next_header(archive_, &entry) != ARCHIVE_OK) return std::unexpected(library_error());
    return {};
  }

  static la_ssize_t feed(struct archive* a, void* self, const void** buffer) {
    auto* me = static_cast<Ppmd*>(self);
    if (!me->header_sent_) {
      me->header_sent_ = true;
      *buffer = me->header_.data();
      return static_cast<la_ssize_t>(me->header_.size());
    }
    if (me->input_ended_) return 0;
    auto n = me->input_->read(me->buf_);
    if (!n) {
      me->input_error_ = n.error();
      la().archive_set_error(a, EIO, "%s", n.error().text.c_str());
      return -1;
    }
    if (*n == 0) me->input_ended_ = true;
    *buffer = me->buf_.data();
    return static_cast<la_ssize_t>(*n);
  }

  std::unique_ptr<ByteSource> input_;
  std::uint64_t size_;
  std::vector<std::uint8_t> buf_;
  std::string header_;
  struct archive* archive_ = nullptr;
  bool header_sent_ = false;
  bool input_ended_ = false;
  bool done_ = false;
  std::optional<IoError> input_error_;
  std::optional<IoError> failed_;
};

}  // namespace

std::unique_ptr<ByteSource> make_ppmd(std::unique_ptr<ByteSource> input, std::uint64_t size) {
  return std::make_unique<Ppmd>(std::move(input), size);
}

}  // namespace boxhaven::zipio
