// The methods of the first PKZIP versions: Shrink (LZW with partial
// clearing), Reduce (follower sets and a run/copy layer) and Implode (LZ77 with
// Shannon-Fano trees), written from PKWARE's application note. Reduce and
// Implode carry no end mark: they stop at the declared uncompressed size.
// Their copies may reach before the start of the data, which reads as zeros:
// PKZIP 0.90 and 1.10 write such copies, and the note says so for Reduce.

#include <algorithm>
#include <array>
#include <numeric>
#include <string>

#include "zipio/bit_stream.hpp"

namespace boxhaven::zipio {

namespace {

IoError bad(const char* method, const char* why) {
  return IoError::other(std::string("invalid ") + method + " data: " + why);
}

// Common frame: sticky failure, the stop at the declared size, and the drain
// of what follows so checks over the stored bytes see them all.
class LegacyDecoder : public ByteSource {
 public:
  LegacyDecoder(std::unique_ptr<ByteSource> input, std::uint64_t size) : in_(std::move(input)), size_(size) {}
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    if (failed_) return std::unexpected(*failed_);
    if (produced_ >= size_ || out.empty()) return 0;
    out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - produced_)));
    auto n = decode(out);
    if (!n) {
      failed_ = n.error();
      return std::unexpected(n.error());
    }
    produced_ += *n;
    return *n;
  }
  IoStatus finish() override { return in_.finish(); }

 protected:
  // Fills `out` (never more than what is left of the declared size).
  virtual std::expected<std::size_t, IoError> decode(std::span<std::uint8_t> out) = 0;
  std::uint64_t left() const { return size_ - produced_; }

  BitInput in_;

 private:
  std::uint64_t size_;
  std::uint64_t produced_ = 0;
  std::optional<IoError> failed_;
};

// ---------------------------------------------------------------------------
// Shrink: codes of 9 to 13 bits; 256 escapes a control code, 1 to widen the
// codes, 2 to free every entry that is no other entry's prefix.

class Shrink final : public LegacyDecoder {
 public:
  Shrink(std::unique_ptr<ByteSource> input, std::uint64_t size) : LegacyDecoder(std::move(input), size) {
    prefix_.fill(FREE);
    for (unsigned c = 0; c < 256; ++c) {
      prefix_[c] = NONE;
      suffix_[c] = static_cast<std::uint8_t>(c);
    }
    prefix_[256] = NONE;  // reserved for the escape
  }

 private:
  static constexpr unsigned TABLE = 8192;
  static constexpr std::int16_t FREE = -2;
  static constexpr std::int16_t NONE = -1;

  std::expected<std::size_t, IoError> decode(std::span<std::uint8_t> out) override {
    std::size_t n = 0;
    while (n < out.size()) {
      if (pending_pos_ < pending_.size()) {
        const std::size_t k = std::min(out.size() - n, pending_.size() - pending_pos_);
        std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pending_pos_), k, out.begin() + static_cast<std::ptrdiff_t>(n));
        n += k;
        pending_pos_ += k;
        continue;
      }
      if (auto st = next_code(); !st) return std::unexpected(st.error());
    }
    return n;
  }

  IoStatus next_code() {
    const unsigned code = in_.bits(code_size_);
    if (in_.failed()) return std::unexpected(in_.failure());
    if (code == 256) {
      const unsigned sub = in_.bits(code_size_);
      if (in_.failed()) return std::unexpected(in_.failure());
      if (sub == 1) {
        if (code_size_ == 13) return std::unexpected(bad("shrink", "code size beyond 13 bits"));
        ++code_size_;
      } else if (sub == 2) {
        partial_clear();
      } else {
        return std::unexpected(bad("shrink", "unknown control code"));
      }
      return {};
    }
    if (prev_ < 0) {
      if (code > 255) return std::unexpected(bad("shrink", "first code is not a literal"));
      emit_string(code, std::nullopt);
      prev_ = static_cast<int>(code);
      return {};
    }
    std::optional<std::uint8_t> extra;
    unsigned from = code;
    if (prefix_[code] == FREE) {
      // The entry this very code is about to create: the previous string
      // and its own first byte.
      if (code != next_free_) return std::unexpected(bad("shrink", "code not in the table"));
      from = static_cast<unsigned>(prev_);
      extra = 0;
    }
    if (!emit_string(from, extra)) return std::unexpected(bad("shrink", "looping table entry"));
    if (extra) pending_.back() = pending_.front();
    if (next_free_ < TABLE) {
      prefix_[next_free_] = static_cast<std::int16_t>(prev_);
      suffix_[next_free_] = pending_.front();
      do {
        ++next_free_;
      } while (next_free_ < TABLE && prefix_[next_free_] != FREE);
    }
    prev_ = static_cast<int>(code);
    return {};
  }

  // Puts the string of `code` (plus one byte when `extra` is set) in pending_.
  bool emit_string(unsigned code, std::optional<std::uint8_t> extra) {
    pending_.clear();
    pending_pos_ = 0;
    for (int c = static_cast<int>(code); c >= 0; c = prefix_[static_cast<unsigned>(c)]) {
      if (pending_.size() >= TABLE) return false;
      pending_.push_back(suffix_[static_cast<unsigned>(c)]);
    }
    std::reverse(pending_.begin(), pending_.end());
    if (extra) pending_.push_back(*extra);
    return true;
  }

  void partial_clear() {
    std::array<bool, TABLE> is_prefix{};
    for (unsigned c = 257; c < TABLE; ++c) {
      if (prefix_[c] >= 0) is_prefix[static_cast<unsigned>(prefix_[c])] = true;
    }
    for (unsigned c = 257; c < TABLE; ++c) {
      if (prefix_[c] != FREE && !is_prefix[c]) prefix_[c] = FREE;
    }
    next_free_ = 257;
    while (next_free_ < TABLE && prefix_[next_free_] != FREE) ++next_free_;
  }

  std::array<std::int16_t, TABLE> prefix_{};
  std::array<std::uint8_t, TABLE> suffix_{};
  unsigned code_size_ = 9;
  unsigned next_free_ = 257;
  int prev_ = -1;
  std::vector<std::uint8_t> pending_;
  std::size_t pending_pos_ = 0;
};

// ---------------------------------------------------------------------------
// Reduce: bytes come from follower sets (the likely successors of the byte
// before), then a layer of escapes (144) that repeat earlier output.

class Reduce final : public LegacyDecoder {
 public:
  Reduce(std::unique_ptr<ByteSource> input, std::uint64_t size, unsigned factor)
      : LegacyDecoder(std::move(input), size), factor_(factor), window_(8192) {}

 private:
  static constexpr std::uint8_t DLE = 144;

  std::expected<std::size_t, IoError> decode(std::span<std::uint8_t> out) override {
    if (!sets_read_) {
      for (int j = 255; j >= 0; --j) {
        const unsigned count = in_.bits(6);
        sets_[static_cast<unsigned>(j)].resize(count);
        for (auto& b : sets_[static_cast<unsigned>(j)]) b = static_cast<std::uint8_t>(in_.bits(8));
      }
      if (in_.failed()) return std::unexpected(in_.failure());
      sets_read_ = true;
    }
    window_.begin(out);
    const unsigned mask = 0xFFu >> factor_;
    while (!window_.full()) {
      if (window_.copying()) {
        window_.continue_copy();
        continue;
      }
      const int next = next_byte();
      if (in_.failed()) return std::unexpected(in_.failure());
      if (next < 0) return std::unexpected(bad("reduce", "follower index outside its set"));
      const auto c = static_cast<std::uint8_t>(next);
      switch (state_) {
        case 0:
          if (c != DLE) {
            window_.put(c);
          } else {
            state_ = 1;
          }
          break;
        case 1:
          if (c == 0) {
            window_.put(DLE);
            state_ = 0;
          } else {
            v_ = c;
            length_ = c & mask;
            state_ = length_ == mask ? 2 : 3;
          }
          break;
        case 2:
          length_ += c;
          state_ = 3;
          break;
        default: {
          const std::uint64_t distance = ((v_ >> (8 - factor_)) << 8) + c + 1u;
          const std::uint64_t length = std::min<std::uint64_t>(length_ + 3u, left() - window_.produced());
          if (!window_.start_copy(distance, length, true)) {
            return std::unexpected(bad("reduce", "distance before the start of the data"));
          }
          state_ = 0;
          break;
        }
      }
    }
    return window_.produced();
  }

  // The next byte of the follower-set layer, or -1 for an index outside
  // its set.
  int next_byte() {
    const auto& set = sets_[last_];
    if (set.empty() || in_.bit()) {
      last_ = static_cast<std::uint8_t>(in_.bits(8));
      return last_;
    }
    unsigned width = 1;
    while ((1u << width) < set.size()) ++width;
    const unsigned index = in_.bits(width);
    if (index >= set.size()) return -1;
    last_ = set[index];
    return last_;
  }

  unsigned factor_;
  LzWindow window_;
  std::array<std::vector<std::uint8_t>, 256> sets_;
  bool sets_read_ = false;
  std::uint8_t last_ = 0;
  int state_ = 0;
  unsigned v_ = 0;
  unsigned length_ = 0;
};

// ---------------------------------------------------------------------------
// Implode: a flag bit chooses literal or copy; literals are raw bytes or come
// from a literal tree, copies take their lengths and the high distance bits
// from two more trees.

class ShannonFano {
 public:
  // Reads the tree's description from the stream; false when it is damaged.
  bool read(BitInput& in, unsigned symbols) {
    std::vector<std::uint8_t> lengths;
    const unsigned bytes = in.bits(8) + 1;
    for (unsigned i = 0; i < bytes; ++i) {
      const unsigned b = in.bits(8);
      const unsigned len = (b & 0x0F) + 1;
      const unsigned count = (b >> 4) + 1;
      if (lengths.size() + count > symbols) return false;
      lengths.insert(lengths.end(), count, static_cast<std::uint8_t>(len));
    }
    if (in.failed() || lengths.size() != symbols) return false;

    // Codes by the application note: sorted by length, the longest get the
    // smallest values, each a 16-bit left-aligned pattern.
    std::vector<unsigned> order(symbols);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return lengths[a] < lengths[b]; });
    nodes_.assign(1, Node{});
    std::uint32_t code = 0, increment = 0;
    unsigned last = 0;
    for (std::size_t k = symbols; k-- > 0;) {
      const unsigned s = order[k];
      code += increment;
      if (lengths[s] != last) {
        last = lengths[s];
        increment = 1u << (16 - last);
      }
      if (code > 0xFFFF || !insert(code, lengths[s], s)) return false;
    }
    return true;
  }

  // The symbol, or -1 for a pattern outside the tree.
  int decode(BitInput& in) const {
    int node = 0;
    for (unsigned depth = 0; depth < 16; ++depth) {
      const int next = nodes_[static_cast<unsigned>(node)].child[in.bit() ? 1 : 0];
      if (next == 0) return -1;
      if (next < 0) return -next - 1;
      node = next;
    }
    return -1;
  }

 private:
  struct Node {
    int child[2] = {0, 0};  // 0 none, > 0 an inner node, < 0 a symbol
  };

  bool insert(std::uint32_t code, unsigned len, unsigned symbol) {
    int node = 0;
    for (unsigned i = 0; i < len; ++i) {
      const unsigned b = (code >> (15 - i)) & 1;
      int& slot = nodes_[static_cast<unsigned>(node)].child[b];
      if (slot < 0) return false;
      if (i + 1 == len) {
        if (slot != 0) return false;
        slot = -static_cast<int>(symbol) - 1;
        return true;
      }
      if (slot == 0) {
        slot = static_cast<int>(nodes_.size());
        nodes_.push_back(Node{});
      }
      node = nodes_[static_cast<unsigned>(node)].child[b];
    }
    return false;
  }

  std::vector<Node> nodes_;
};

class Implode final : public LegacyDecoder {
 public:
  Implode(std::unique_ptr<ByteSource> input, std::uint64_t size, std::uint16_t flags)
      : LegacyDecoder(std::move(input), size),
        large_window_((flags & 0x0002) != 0),
        literal_tree_((flags & 0x0004) != 0),
        window_(8192) {}

 private:
  std::expected<std::size_t, IoError> decode(std::span<std::uint8_t> out) override {
    if (!trees_read_) {
      if ((literal_tree_ && !literals_.read(in_, 256)) || !lengths_.read(in_, 64) || !distances_.read(in_, 64)) {
        if (in_.failed()) return std::unexpected(in_.failure());
        return std::unexpected(bad("implode", "damaged code trees"));
      }
      trees_read_ = true;
    }
    window_.begin(out);
    const unsigned low_bits = large_window_ ? 7 : 6;
    const unsigned min_length = literal_tree_ ? 3 : 2;
    while (!window_.full()) {
      if (window_.copying()) {
        window_.continue_copy();
        continue;
      }
      if (in_.bit()) {
        int c = literal_tree_ ? literals_.decode(in_) : static_cast<int>(in_.bits(8));
        if (in_.failed()) return std::unexpected(in_.failure());
        if (c < 0) return std::unexpected(bad("implode", "invalid literal code"));
        window_.put(static_cast<std::uint8_t>(c));
        continue;
      }
      const std::uint32_t low = in_.bits(low_bits);
      const int high = distances_.decode(in_);
      int length = lengths_.decode(in_);
      if (length == 63) length += static_cast<int>(in_.bits(8));
      if (in_.failed()) return std::unexpected(in_.failure());
      if (high < 0 || length < 0) return std::unexpected(bad("implode", "invalid copy code"));
      const std::uint64_t distance = ((static_cast<std::uint64_t>(high) << low_bits) | low) + 1;
      const std::uint64_t count =
          std::min<std::uint64_t>(static_cast<unsigned>(length) + min_length, left() - window_.produced());
      if (!window_.start_copy(distance, count, true)) {
        return std::unexpected(bad("implode", "distance before the start of the data"));
      }
    }
    return window_.produced();
  }

  bool large_window_;
  bool literal_tree_;
  LzWindow window_;
  ShannonFano literals_, lengths_, distances_;
  bool trees_read_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> make_shrink(std::unique_ptr<ByteSource> input, std::uint64_t size) {
  return std::make_unique<Shrink>(std::move(input), size);
}

std::unique_ptr<ByteSource> make_reduce(std::unique_ptr<ByteSource> input, std::uint64_t size, unsigned factor) {
  return std::make_unique<Reduce>(std::move(input), size, factor);
}

std::unique_ptr<ByteSource> make_implode(std::unique_ptr<ByteSource> input, std::uint64_t size,
                                         std::uint16_t flags) {
  return std::make_unique<Implode>(std::move(input), size, flags);
}

}  // namespace boxhaven::zipio
