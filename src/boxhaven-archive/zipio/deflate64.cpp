// Deflate64: deflate with a 64 KiB window, length code 285 taking 16 extra
// bits over a base of 3, and distance codes 30 and 31. zlib has no such mode,
// so the decoder is ours.

#include <array>
#include <string>

#include "zipio/bit_stream.hpp"

namespace boxhaven::zipio {

namespace {

constexpr unsigned MAX_BITS = 15;

// A canonical prefix code, decoded one bit at a time.
class PrefixCode {
 public:
  // False when the lengths over-subscribe the code space.
  bool build(std::span<const std::uint8_t> lengths) {
    count_.fill(0);
    for (std::uint8_t len : lengths) ++count_[len];
    count_[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= MAX_BITS; ++len) {
      left = left * 2 - count_[len];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, MAX_BITS + 2> offset{};
    for (unsigned len = 1; len <= MAX_BITS; ++len) offset[len + 1] = offset[len] + count_[len];
    symbols_.assign(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] != 0) symbols_[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
    }
    return true;
  }
  // The symbol, or -1 for a bit pattern the code does not use.
  int decode(BitInput& in) const {
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= MAX_BITS; ++len) {
      code |= in.bits(1);
      const int count = count_[len];
      if (code - first < count) return symbols_[index + code - first];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  std::array<std::uint16_t, MAX_BITS + 1> count_{};
  std::vector<std::uint16_t> symbols_;
};

constexpr std::array<std::uint16_t, 29> LENGTH_BASE = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                                       15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> DIST_BASE = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,    49,    65,    97,    129,   193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193,  12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> DIST_EXTRA = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> CODE_LENGTH_ORDER = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

IoError bad(const char* why) { return IoError::other(std::string("invalid deflate64 data: ") + why); }

class Deflate64 final : public ByteSource {
 public:
  explicit Deflate64(std::unique_ptr<ByteSource> input) : in_(std::move(input)), window_(65536) {}

  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    if (failed_) return std::unexpected(*failed_);
    if (out.empty()) return 0;
    window_.begin(out);
    while (!window_.full()) {
      if (window_.copying()) {
        window_.continue_copy();
        continue;
      }
      if (state_ == State::Done) break;
      if (auto st = step(); !st) {
        failed_ = st.error();
        return std::unexpected(st.error());
      }
    }
    return window_.produced();
  }
  IoStatus finish() override { return in_.finish(); }

 private:
  enum class State : std::uint8_t { Header, Stored, Codes, Done };

  IoStatus step() {
    switch (state_) {
      case State::Header: return header();
      case State::Stored: {
        if (stored_left_ == 0) {
          state_ = State::Header;
          return {};
        }
        const auto b = static_cast<std::uint8_t>(in_.bits(8));
        if (in_.failed()) return std::unexpected(in_.failure());
        window_.put(b);
        --stored_left_;
        return {};
      }
      case State::Codes: return symbol();
      case State::Done: return {};
    }
    return {};
  }

  IoStatus header() {
    if (last_) {
      state_ = State::Done;
      return {};
    }
    last_ = in_.bit();
    const unsigned type = in_.bits(2);
    if (type == 0) {
      in_.align_to_byte();
      const std::uint32_t len = in_.bits(16);
      const std::uint32_t nlen = in_.bits(16);
      if (in_.failed()) return std::unexpected(in_.failure());
      if (len != (~nlen & 0xFFFF)) return std::unexpected(bad("stored block lengths do not match"));
      stored_left_ = len;
      state_ = State::Stored;
      return {};
    }
    if (type == 1) {
      std::array<std::uint8_t, 288> lit{};
      for (unsigned s = 0; s < 288; ++s) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      std::array<std::uint8_t, 32> dist{};
      dist.fill(5);
      literals_.build(lit);
      distances_.build(dist);
    } else if (type == 2) {
      if (auto st = dynamic_tables(); !st) return st;
    } else {
      if (in_.failed()) return std::unexpected(in_.failure());
      return std::unexpected(bad("unknown block type"));
    }
    if (in_.failed()) return std::unexpected(in_.failure());
    state_ = State::Codes;
    return {};
  }

  IoStatus dynamic_tables() {
    const unsigned nlit = in_.bits(5) + 257;
    const unsigned ndist = in_.bits(5) + 1;
    const unsigned ncode = in_.bits(4) + 4;
    if (nlit > 286) return std::unexpected(bad("too many length codes"));
    std::array<std::uint8_t, 19> code_lengths{};
    for (unsigned i = 0; i < ncode; ++i) code_lengths[CODE_LENGTH_ORDER[i]] = static_cast<std::uint8_t>(in_.bits(3));
    if (in_.failed()) return std::unexpected(in_.failure());
    PrefixCode lengths_code;
    if (!lengths_code.build(code_lengths)) return std::unexpected(bad("invalid code lengths"));
    std::array<std::uint8_t, 286 + 32> lengths{};
    unsigned i = 0;
    while (i < nlit + ndist) {
      const int sym = lengths_code.decode(in_);
      if (in_.failed()) return std::unexpected(in_.failure());
      if (sym < 0) return std::unexpected(bad("invalid code length code"));
      if (sym < 16) {
        lengths[i++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      std::uint8_t value = 0;
      unsigned repeat = 0;
      if (sym == 16) {
        if (i == 0) return std::unexpected(bad("repeat with no previous length"));
        value = lengths[i - 1];
        repeat = 3 + in_.bits(2);
      } else if (sym == 17) {
        repeat = 3 + in_.bits(3);
      } else {
        repeat = 11 + in_.bits(7);
      }
      if (i + repeat > nlit + ndist) return std::unexpected(bad("too many code lengths"));
      while (repeat-- > 0) lengths[i++] = value;
    }
    if (lengths[256] == 0) return std::unexpected(bad("no end-of-block code"));
    if (!literals_.build(std::span(lengths).first(nlit)) ||
        !distances_.build(std::span(lengths).subspan(nlit, ndist))) {
      return std::unexpected(bad("over-subscribed code"));
    }
    return {};
  }

  IoStatus symbol() {
    const int sym = literals_.decode(in_);
    if (in_.failed()) return std::unexpected(in_.failure());
    if (sym < 0) return std::unexpected(bad("invalid literal/length code"));
    if (sym < 256) {
      window_.put(static_cast<std::uint8_t>(sym));
      return {};
    }
    if (sym == 256) {
      state_ = State::Header;
      return {};
    }
    const unsigned l = static_cast<unsigned>(sym - 257);
    if (l >= LENGTH_BASE.size()) return std::unexpected(bad("invalid length code"));
    const std::uint32_t length = LENGTH_BASE[l] + in_.bits(LENGTH_EXTRA[l]);
    const int d = distances_.decode(in_);
    if (in_.failed()) return std::unexpected(in_.failure());
    if (d < 0) return std::unexpected(bad("invalid distance code"));
    const std::uint32_t distance = DIST_BASE[static_cast<unsigned>(d)] + in_.bits(DIST_EXTRA[static_cast<unsigned>(d)]);
    if (in_.failed()) return std::unexpected(in_.failure());
    if (!window_.start_copy(distance, length)) return std::unexpected(bad("distance too far back"));
    return {};
  }

  BitInput in_;
  LzWindow window_;
  PrefixCode literals_, distances_;
  State state_ = State::Header;
  bool last_ = false;
  std::uint32_t stored_left_ = 0;
  std::optional<IoError> failed_;
};

}  // namespace

std::unique_ptr<ByteSource> make_deflate64(std::unique_ptr<ByteSource> input) {
  return std::make_unique<Deflate64>(std::move(input));
}

}  // namespace boxhaven::zipio
