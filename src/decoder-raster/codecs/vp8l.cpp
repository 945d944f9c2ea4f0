/*
 * Turns a VP8L stream, the lossless coding of WebP, into the caller's RGBA rows. The decoder reads
 * the header, then the transforms, then the prefix codes of the main image, each step taking bits
 * from one shared reader, so the order of the reads is the format itself. Block images and
 * palettes go through the same pixel loop as the main image, without transforms. Main pixels land
 * in a sliding window that serves back references; each finished row is copied out, run through
 * the inverse transforms in reverse order and written. Rows must leave in order, top to bottom,
 * because the predictor keeps the row above between calls.
 */
#include "vp8l.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere::codec::vp8l {

namespace {

// The green code's alphabet holds three ranges in this order: literals 0 to 255, copy lengths 256
// to 279, and colour cache slots from 280 on.
constexpr std::uint32_t NUM_LITERALS = 256;
constexpr std::uint32_t NUM_LENGTH_CODES = 24;
constexpr std::uint32_t NUM_DISTANCE_CODES = 40;
constexpr std::uint32_t MAX_CACHE_BITS = 11;
// 256 + 24 + 2048 = 2328, the largest alphabet any code here has; the fixed arrays for lengths and
// sorted symbols are sized by it.
constexpr std::uint32_t MAX_ALPHABET = NUM_LITERALS + NUM_LENGTH_CODES + (1u << MAX_CACHE_BITS);
// The top length prefix is 23: 10 extra bits, offset 3 << 10 = 3072, so at most 3072 + 1023 + 1 =
// 4096 pixels.
constexpr std::uint32_t MAX_COPY = 4096;
// The farthest a distance code reaches: its largest prefix value less the
// 120 codes of the neighbourhood; those reach 7 rows and 8 pixels back.
constexpr std::uint64_t MAX_LINEAR_DISTANCE = 1048576 - 120;
// Codes of up to 8 bits resolve in one lookup of at most 256 entries; longer ones, up to 15 bits,
// take a second lookup.
constexpr int ROOT_BITS = 8;
// Lies above the bits 16 to 23 that hold a length or an index width, and a symbol or offset fits
// the low 16, so the flag cannot clash with either.
constexpr std::uint32_t LINK = 1u << 24;
// Rows published to the caller at a time.
constexpr std::uint32_t PROGRESS_ROWS = 16;

// The number of pixels behind the current one that any distance code can name. For widths the
// header can express, up to 16384, the neighbourhood term is at most 114696, so the linear
// distance decides.
std::uint64_t window_pixels(std::uint32_t xsize) {
  return std::max<std::uint64_t>(MAX_LINEAR_DISTANCE, std::uint64_t(xsize) * 7 + 8);
}

// The pixels the decode window holds: the farthest reach and room for the
// longest copy, and a stretch more so that it slides seldom.
std::uint64_t window_capacity(std::uint32_t xsize, std::uint32_t ysize) {
  const std::uint64_t reach = window_pixels(xsize);
  // A small image fits whole, and then the window does not slide. Otherwise about twice the reach
  // is held, so each slide moves one reach of pixels and is paid for by nearly as many newly
  // decoded ones.
  return std::min<std::uint64_t>(std::uint64_t(xsize) * ysize, reach + std::max<std::uint64_t>(reach, MAX_COPY));
}

// The second argument is a power of two's exponent, not the divisor: 10 pixels with bits 2 give
// (10 + 3) >> 2 = 3 blocks.
std::uint32_t div_round_up(std::uint32_t n, std::uint32_t bits) { return (n + (1u << bits) - 1) >> bits; }

// The elements are left uninitialised, and failure gives a null pointer instead of an exception,
// so each caller must test the result and fill what it reads before writing.
template <class T>
std::unique_ptr<T[]> take(std::size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

// Least significant bit first, as the format packs them. Past the end it
// reads zeros and remembers that it did.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) { refill(); }

  // At least 56 bits in hand afterwards.
  void refill() {
    // The fast path loads eight bytes whatever is needed, and counts just the whole bytes that
    // fit. With 10 bits in hand, (63 - 10) >> 3 = 6 bytes are passed, and 10 | 56 = 58 bits are
    // held. Bits of the next byte may already sit above the count; a later refill ORs the same
    // bits over them, which changes nothing.
    if (pos_ + 8 <= size_) [[likely]] {
      std::uint64_t word;
      std::memcpy(&word, data_ + pos_, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      value_ |= word << bits_;
      pos_ += (63 - bits_) >> 3;
      bits_ |= 56;
      return;
    }
    // The last bytes come one by one, since an eight-byte load would run past the data. Each
    // missing byte adds eight zero bits and is counted in zeros_, so decoding can go on until a
    // caller checks ended().
    while (bits_ < 56) {
      std::uint64_t byte = 0;
      if (pos_ < size_)
        byte = data_[pos_++];
      else
        zeros_ += 8;
      value_ |= byte << bits_;
      bits_ += 8;
    }
  }
  // Hands out the held bits without taking them; the caller must have refilled enough for what it
  // goes on to skip.
  std::uint64_t peek() const { return value_; }
  // Does not refill, so n must not exceed the bits in hand; otherwise the unsigned count would
  // wrap around.
  void skip(unsigned n) {
    value_ >>= n;
    bits_ -= n;
  }
  // n up to 32.
  std::uint32_t read(unsigned n) {
    if (bits_ < n) refill();
    const std::uint32_t v = std::uint32_t(value_ & ((std::uint64_t(1) << n) - 1));
    skip(n);
    return v;
  }
  // Whether bits past the end have been taken.
  bool ended() const { return zeros_ > bits_; }
  // The bytes wholly behind the reader.
  std::size_t consumed() const {
    // Padding zeros are left out of the held bits, so near the end the unread real bytes alone are
    // subtracted from the position.
    const std::size_t held = std::size_t(bits_ > zeros_ ? bits_ - zeros_ : 0) / 8;
    return pos_ > held ? pos_ - held : 0;
  }

 private:
  // The bytes are borrowed and must outlive the reader.
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint64_t value_ = 0;
  unsigned bits_ = 0;
  std::uint64_t zeros_ = 0;
};

// A canonical prefix code as a lookup table: a root of up to ROOT_BITS bits
// and second-level tables for the longer codes. An entry is the symbol, its
// length (past the root for a second-level entry) at bit 16, or for a link
// the second-level table's offset and index bits, with LINK set.
struct Code {
  const std::uint32_t* table = nullptr;
  // Stored as an index because the shared vector may move its memory while later codes are
  // appended; `table` is set from it once the vector has its final size.
  std::uint32_t offset = 0;  // into the tables, until they stop growing
  std::uint32_t mask = 0;
  std::uint32_t root = 0;
  std::uint32_t longest = 0;  // bits of its longest code
  // Root and mask are 0 here, so every lookup hits entry 0, which holds the bare symbol with
  // length 0, and no bits are skipped.
  bool single = false;  // one symbol of no bits
};

// Decodes one symbol by lookup without refilling, so the caller must hold up to 15 bits. The root
// bits index the first table; for a link, the bits after them index the second-level table, whose
// offset counts from the start of this code's own table.
inline std::uint32_t read_symbol(const Code& code, BitReader& br) {
  const std::uint64_t v = br.peek();
  std::uint32_t e = code.table[v & code.mask];
  if (e & LINK) [[unlikely]] {
    const std::uint32_t sub = (e >> 16) & 0xff;
    e = code.table[(e & 0xffff) + ((v >> code.root) & ((1u << sub) - 1))];
    br.skip(code.root + ((e >> 16) & 0xff));
  } else {
    br.skip((e >> 16) & 0xff);
  }
  return e & 0xffff;
}

// Canonical codes are numbered from their first bit as the highest, while the reader has the first
// bit lowest. Code 110 of length 3 becomes 011.
std::uint32_t reverse_bits(std::uint32_t code, std::uint32_t length) {
  std::uint32_t r = 0;
  for (std::uint32_t i = 0; i < length; ++i, code >>= 1) r = r << 1 | (code & 1);
  return r;
}

// The code of these lengths, appended to `tables`; false when the lengths
// make no code (none at all, over-subscribed or incomplete). A single symbol
// of any length takes no bits.
bool build_code(const std::uint8_t* lengths, std::uint32_t n, int root_bits, std::vector<std::uint32_t>& tables,
                Code& code) {
  // The count of codes for each length, 1 to 15; lengths of 0 mean an unused symbol and are not
  // counted.
  std::array<std::uint32_t, 16> count{};
  std::uint32_t symbols = 0, only = 0;
  for (std::uint32_t i = 0; i < n; ++i)
    if (lengths[i]) {
      ++count[lengths[i]];
      ++symbols;
      only = i;
    }
  if (symbols == 0) return false;
  const std::size_t start = tables.size();
  code.offset = std::uint32_t(start);
  if (symbols == 1) {
    code.root = 0;
    code.mask = 0;
    code.single = true;
    tables.push_back(only);
    return true;
  }
  // Free codes left at each length. Lengths 1, 2, 2 give 1 * 2 - 1 = 1, then 1 * 2 - 2 = 0:
  // complete. Below zero there are more codes than room; above zero at the end some bit patterns
  // would have no entry in the table.
  std::int32_t left = 1;
  for (int len = 1; len <= 15; ++len) {
    left = left * 2 - std::int32_t(count[len]);
    if (left < 0) return false;
  }
  if (left != 0) return false;
  int max_len = 15;
  while (count[max_len] == 0) --max_len;
  // A code whose longest word is short gets a smaller root table and no second level.
  const std::uint32_t root = std::uint32_t(std::min(root_bits, max_len));
  code.longest = std::uint32_t(max_len);

  // Where each length's symbols begin in the sorted list. A counting sort follows, by length and
  // then by symbol, which is the order in which canonical codes are handed out.
  std::array<std::uint32_t, 17> next{};
  for (int len = 1; len < 16; ++len) next[len + 1] = next[len] + count[len];
  std::array<std::uint16_t, MAX_ALPHABET> sorted;
  for (std::uint32_t i = 0; i < n; ++i)
    if (lengths[i]) sorted[next[lengths[i]]++] = std::uint16_t(i);

  code.root = root;
  code.mask = (1u << root) - 1;
  // Entries are reached by index from here on, since each resize may move the vector.
  tables.resize(start + (std::size_t(1) << root));
  std::array<std::uint32_t, 16> remaining = count;
  std::uint32_t canonical = 0, index = 0;
  std::uint32_t open_prefix = UINT32_MAX, sub_start = 0, sub_bits = 0;
  // Going to the next length doubles the running code, which appends a 0 bit; within a length it
  // goes up by one.
  for (std::uint32_t len = 1; len <= std::uint32_t(max_len); ++len, canonical <<= 1) {
    for (std::uint32_t k = 0; k < count[len]; ++k, ++canonical) {
      const std::uint32_t symbol = sorted[index++];
      const std::uint32_t rev = reverse_bits(canonical, len);
      if (len <= root) {
        // The bits above a short code belong to whatever follows it, so its entry is repeated for
        // all their values. With a root of 3 bits, the reversed code 01 fills entries 1 and 5.
        for (std::uint32_t i = rev; i < (1u << root); i += 1u << len) tables[start + i] = symbol | len << 16;
      } else {
        // Canonical order keeps codes with the same first root bits next to each other, so one
        // open second-level table at a time is enough.
        const std::uint32_t prefix = rev & code.mask;
        if (prefix != open_prefix) {
          // A second-level table wide enough for the codes under this prefix.
          sub_bits = len - root;
          std::int32_t room = 1 << sub_bits;
          // Widens the table until the remaining codes fill it. With root 8, one 9-bit and two
          // 10-bit codes left: at 1 bit there is room for 2, less one is 1; doubled that is 2 at 2
          // bits, the longest length, so the table gets 4 entries.
          while (sub_bits + root < std::uint32_t(max_len)) {
            room -= std::int32_t(remaining[sub_bits + root]);
            if (room <= 0) break;
            ++sub_bits;
            room <<= 1;
          }
          sub_start = std::uint32_t(tables.size() - start);
          // A link keeps the offset in its low 16 bits, so a table that ends past them is refused.
          if (sub_start + (1u << sub_bits) > 0xffff) return false;
          tables.resize(tables.size() + (std::size_t(1) << sub_bits));
          tables[start + prefix] = sub_start | sub_bits << 16 | LINK;
          open_prefix = prefix;
        }
        for (std::uint32_t i = rev >> root; i < (1u << sub_bits); i += 1u << (len - root))
          tables[start + sub_start + i] = symbol | (len - root) << 16;
      }
      // Counted down after the code is placed, so the sizing above still includes the code that
      // opens a table.
      --remaining[len];
    }
  }
  return true;
}

// The five codes that a block of pixels is read with. The flags are worked out by read_codes once
// all the tables are in place.
struct Group {
  Code green, red, blue, alpha, distance;
  // Red, blue and alpha of no bits: a literal is its green and these.
  bool fixed_rba = false;
  std::uint32_t rba = 0;
  // A literal's four codes fit the bits one refill gives.
  bool one_refill = false;
};

// The codes of one image: the colour cache's size, the meta codes' block
// map (compact group numbers) and the groups.
struct Codes {
  std::uint32_t cache_bits = 0;
  std::uint32_t meta_bits = 0;
  std::uint32_t meta_xsize = 0;
  std::unique_ptr<std::uint32_t[]> meta;
  std::vector<Group> groups;
  std::vector<std::uint32_t> tables;

  // Finds the group for a pixel from its block. Without a block map one group serves the whole
  // image. The coordinates must lie inside the image, as the map is not checked.
  const Group* at(std::uint32_t x, std::uint32_t y) const {
    if (!meta) return groups.data();
    return &groups[meta[std::size_t(y >> meta_bits) * meta_xsize + (x >> meta_bits)]];
  }
};

// The values are the two bits the stream holds, so each value read is one of these four.
enum Type : std::uint32_t { PREDICTOR = 0, CROSS_COLOR = 1, SUBTRACT_GREEN = 2, COLOR_INDEXING = 3 };

// One inverse step for a row. `bits` is the block size's exponent for the two block transforms,
// and for colour indexing the exponent of how many pixels share one coded pixel.
struct Transform {
  Type type = PREDICTOR;
  std::uint32_t bits = 0;
  std::uint32_t xsize = 0;  // the width of its output
  std::uint32_t data_xsize = 0;
  std::unique_ptr<std::uint32_t[]> data;  // block image, or the palette of 256
  std::unique_ptr<std::uint32_t[]> above;  // the predictor's output row above, and one more
};

// Adds each channel modulo 256. Alternate channels are summed in two groups, so a carry falls into
// the empty byte beside it and is masked off.
inline std::uint32_t add_pixels(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t ag = (a & 0xff00ff00u) + (b & 0xff00ff00u);
  const std::uint32_t rb = (a & 0x00ff00ffu) + (b & 0x00ff00ffu);
  return (ag & 0xff00ff00u) | (rb & 0x00ff00ffu);
}
// The mean of each channel, rounded down, without a wider type: shared bits plus half the
// differing ones. For 5 and 8 that is 0 + (12 >> 1) = 6. The mask keeps a channel's low bit from
// shifting into its neighbour.
inline std::uint32_t average2(std::uint32_t a, std::uint32_t b) { return (((a ^ b) & 0xfefefefeu) >> 1) + (a & b); }
inline int channel(std::uint32_t v, int shift) { return int((v >> shift) & 0xff); }
inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

#if defined(__SSE2__)
// The pixel's four channels as bytes of a vector, and back.
inline __m128i bytes_of(std::uint32_t v) { return _mm_cvtsi32_si128(int(v)); }
inline __m128i words_of(std::uint32_t v) { return _mm_unpacklo_epi8(bytes_of(v), _mm_setzero_si128()); }
// Packing saturates each signed word to 0..255, which does the clamping for the sums and
// differences made in words.
inline std::uint32_t pixel_of(__m128i words) {
  return std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}
#endif

// The channel distances of T and L to TL: the one nearer its estimate.
inline std::uint32_t select(std::uint32_t l, std::uint32_t t, std::uint32_t tl) {
#if defined(__SSE2__)
  // The estimate is L + T - TL, so its distance to L is |T - TL| and its distance to T is |L -
  // TL|: each sum is made from the other pixel. A tie goes to T.
  const int pl = _mm_cvtsi128_si32(_mm_sad_epu8(bytes_of(t), bytes_of(tl)));
  const int pt = _mm_cvtsi128_si32(_mm_sad_epu8(bytes_of(l), bytes_of(tl)));
#else
  int pl = 0, pt = 0;
  for (int s = 0; s < 32; s += 8) {
    pl += std::abs(channel(t, s) - channel(tl, s));
    pt += std::abs(channel(l, s) - channel(tl, s));
  }
#endif
  return pl < pt ? l : t;
}
inline std::uint32_t clamp_full(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
#if defined(__SSE2__)
  return pixel_of(_mm_sub_epi16(_mm_add_epi16(words_of(a), words_of(b)), words_of(c)));
#else
  std::uint32_t out = 0;
  for (int s = 0; s < 32; s += 8)
    out |= std::uint32_t(clamp255(channel(a, s) + channel(b, s) - channel(c, s))) << s;
  return out;
#endif
}
// a + (a - b) / 2 for each channel, the halving towards zero.
inline std::uint32_t clamp_half(std::uint32_t a, std::uint32_t b) {
#if defined(__SSE2__)
  const __m128i wa = words_of(a);
  const __m128i d = _mm_sub_epi16(wa, words_of(b));
  // An arithmetic shift rounds down, so negative differences first get 1 added: -3 becomes (-3 +
  // 1) >> 1 = -1, the same as -3 / 2 in the scalar branch.
  const __m128i half = _mm_srai_epi16(_mm_add_epi16(d, _mm_srli_epi16(d, 15)), 1);
  return pixel_of(_mm_add_epi16(wa, half));
#else
  std::uint32_t out = 0;
  for (int s = 0; s < 32; s += 8) {
    const int ca = channel(a, s);
    out |= std::uint32_t(clamp255(ca + (ca - channel(b, s)) / 2)) << s;
  }
  return out;
#endif
}

template <int Mode>
inline std::uint32_t predict(std::uint32_t l, const std::uint32_t* top) {
  // top points at T: TL is top[-1], TR top[1].
  if constexpr (Mode == 1) return l;
  else if constexpr (Mode == 2) return top[0];
  else if constexpr (Mode == 3) return top[1];
  else if constexpr (Mode == 4) return top[-1];
  else if constexpr (Mode == 5) return average2(average2(l, top[1]), top[0]);
  else if constexpr (Mode == 6) return average2(l, top[-1]);
  else if constexpr (Mode == 7) return average2(l, top[0]);
  else if constexpr (Mode == 8) return average2(top[-1], top[0]);
  else if constexpr (Mode == 9) return average2(top[0], top[1]);
  else if constexpr (Mode == 10) return average2(average2(l, top[-1]), average2(top[0], top[1]));
  else if constexpr (Mode == 11) return select(l, top[0], top[-1]);
  else if constexpr (Mode == 12) return clamp_full(l, top[0], top[-1]);
  else if constexpr (Mode == 13) return clamp_half(average2(l, top[0]), top[-1]);
  else return 0xff000000u;  // 0, and 14 and 15 as 0
}

// Restores pixels x to end with one mode, adding the prediction to the residual in place. It must
// go left to right and start at x of 1 or more, since each prediction may read the restored pixel
// to the left.
template <int Mode>
void predict_run(std::uint32_t* row, const std::uint32_t* top, std::uint32_t x, std::uint32_t end) {
#if defined(__SSE2__)
  // The modes that mix channels of the left pixel keep it in a vector from
  // one pixel to the next: each pixel waits on the one before.
  if constexpr (Mode >= 11 && Mode <= 13) {
    const __m128i zero = _mm_setzero_si128();
    __m128i l = bytes_of(row[x - 1]);
    for (; x < end; ++x) {
      const __m128i t = bytes_of(top[x]), tl = bytes_of(top[x - 1]);
      __m128i p;
      if constexpr (Mode == 11) {
        // Just the lowest lane carries the comparison. In the other lanes both sums are zero, the
        // mask is clear and T's zeros are taken, so the upper bytes of `l` stay zero for the next
        // round.
        const __m128i nearer_l = _mm_cmplt_epi32(_mm_sad_epu8(t, tl), _mm_sad_epu8(l, tl));
        p = _mm_or_si128(_mm_and_si128(nearer_l, l), _mm_andnot_si128(nearer_l, t));
      } else if constexpr (Mode == 12) {
        const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(tl, zero));
        p = _mm_packus_epi16(_mm_add_epi16(_mm_unpacklo_epi8(l, zero), d), zero);
      } else {
        const __m128i a = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(t, zero)), 1);
        const __m128i d = _mm_sub_epi16(a, _mm_unpacklo_epi8(tl, zero));
        p = _mm_packus_epi16(_mm_add_epi16(a, _mm_srai_epi16(_mm_add_epi16(d, _mm_srli_epi16(d, 15)), 1)), zero);
      }
      l = _mm_add_epi8(p, bytes_of(row[x]));
      row[x] = std::uint32_t(_mm_cvtsi128_si32(l));
    }
    return;
  }
#endif
  for (; x < end; ++x) row[x] = add_pixels(row[x], predict<Mode>(row[x - 1], top + x));
}

using PredictRun = void (*)(std::uint32_t*, const std::uint32_t*, std::uint32_t, std::uint32_t);
// Indexed by four bits from the stream, so all 16 slots are filled and no value needs a range
// check.
constexpr PredictRun PREDICT_RUNS[16] = {
    predict_run<0>,  predict_run<1>,  predict_run<2>,  predict_run<3>, predict_run<4>,  predict_run<5>,
    predict_run<6>,  predict_run<7>,  predict_run<8>,  predict_run<9>, predict_run<10>, predict_run<11>,
    predict_run<12>, predict_run<13>, predict_run<0>,  predict_run<0>};

void inverse_predictor(Transform& t, std::uint32_t* row, std::uint32_t y) {
  const std::uint32_t w = t.xsize;
  std::uint32_t* top = t.above.get();
  // The first row has no row above: its first pixel is predicted as opaque black and the others
  // from the left, whatever the block image says. This also means `above` needs no initial
  // content.
  if (y == 0) {
    row[0] = add_pixels(row[0], 0xff000000u);
    for (std::uint32_t x = 1; x < w; ++x) row[x] = add_pixels(row[x], row[x - 1]);
  } else {
    // The first column is predicted from the pixel above. It must be finished before the copy into
    // top[w], which is why `above` holds one entry more than the width.
    row[0] = add_pixels(row[0], top[0]);
    // The rightmost pixel's top-right is the row's first.
    top[w] = row[0];
    const std::uint32_t* modes = t.data.get() + std::size_t(y >> t.bits) * t.data_xsize;
    for (std::uint32_t x = 1; x < w;) {
      // Cuts the row into runs within one block, so the mode is looked up once for each. With bits
      // 2 and width 10 the runs are 1 to 4, 4 to 8 and 8 to 10.
      const std::uint32_t end = std::min(w, ((x >> t.bits) + 1) << t.bits);
      PREDICT_RUNS[(modes[x >> t.bits] >> 8) & 0xf](row, top, x, end);
      x = end;
    }
  }
  // Kept before the later inverse steps touch the row: the next row's predictions need this step's
  // output, not the final colours.
  std::memcpy(top, row, std::size_t(w) * 4);
}

// Both factors are signed and the multiplier counts in 32nds: 16 * 20 >> 5 = 10, half of the
// channel. A green of 200 counts as -56.
inline std::int32_t delta(std::int8_t t, std::int8_t c) { return (std::int32_t(t) * c) >> 5; }

void inverse_cross_color(const Transform& t, std::uint32_t* row, std::uint32_t y) {
  const std::uint32_t* blocks = t.data.get() + std::size_t(y >> t.bits) * t.data_xsize;
  for (std::uint32_t x = 0; x < t.xsize;) {
    const std::uint32_t m = blocks[x >> t.bits];
    const auto g2r = std::int8_t(m & 0xff), g2b = std::int8_t((m >> 8) & 0xff), r2b = std::int8_t((m >> 16) & 0xff);
    const std::uint32_t end = std::min(t.xsize, ((x >> t.bits) + 1) << t.bits);
    for (; x < end; ++x) {
      const std::uint32_t argb = row[x];
      const auto green = std::int8_t((argb >> 8) & 0xff);
      std::int32_t red = std::int32_t((argb >> 16) & 0xff), blue = std::int32_t(argb & 0xff);
      red = (red + delta(g2r, green)) & 0xff;
      blue = (blue + delta(g2b, green)) & 0xff;
      // Uses the red just restored, not the coded one, so red has to be done first.
      blue = (blue + delta(r2b, std::int8_t(red))) & 0xff;
      row[x] = (argb & 0xff00ff00u) | std::uint32_t(red) << 16 | std::uint32_t(blue);
    }
  }
}

// Copies green into the places of red and blue and adds both at once; carries land in the masked
// bytes.
void add_green(std::uint32_t* row, std::uint32_t w) {
  for (std::uint32_t x = 0; x < w; ++x) {
    const std::uint32_t argb = row[x];
    const std::uint32_t green = (argb >> 8) & 0xff;
    const std::uint32_t rb = ((argb & 0x00ff00ffu) + (green << 16 | green)) & 0x00ff00ffu;
    row[x] = (argb & 0xff00ff00u) | rb;
  }
}

// From the packed indices to the colours, in place from the right: a packed
// pixel lies at or left of every pixel it unpacks into.
void inverse_color_indexing(const Transform& t, std::uint32_t* row) {
  const std::uint32_t* palette = t.data.get();
  // One index for each pixel, in the green channel. An index is at most 255 and the palette has
  // 256 entries, so no check is needed.
  if (t.bits == 0) {
    for (std::uint32_t x = 0; x < t.xsize; ++x) row[x] = palette[(row[x] >> 8) & 0xff];
    return;
  }
  // `per` is the bits of one index. With bits 2, a coded pixel holds four 2-bit indices; output
  // pixel 5 takes coded pixel 1, shifts its green by (5 & 3) * 2 = 2 and masks with 3.
  const std::uint32_t per = 8 >> t.bits, mask = (1u << per) - 1, within = (1u << t.bits) - 1;
  for (std::uint32_t x = t.xsize; x-- > 0;)
    row[x] = palette[((row[x >> t.bits] >> 8) >> ((x & within) * per)) & mask];
}

// Turns a prefix symbol and its extra bits into a length or distance code, at least 1. Prefixes 0
// to 3 are 1 to 4; prefix 5 has one extra bit and offset 3 << 1 = 6, so it gives 7 or 8.
inline std::uint32_t prefix_value(std::uint32_t prefix, BitReader& br) {
  if (prefix < 4) return prefix + 1;
  const std::uint32_t extra = (prefix - 2) >> 1;
  const std::uint32_t offset = (2 + (prefix & 1)) << extra;
  return offset + br.read(extra) + 1;
}

// The (column, row) back of the 120 short distance codes.
constexpr std::int8_t NEAR[120][2] = {
    {0, 1},  {1, 0},  {1, 1},  {-1, 1}, {0, 2},  {2, 0},  {1, 2},  {-1, 2}, {2, 1},  {-2, 1}, {2, 2},  {-2, 2},
    {0, 3},  {3, 0},  {1, 3},  {-1, 3}, {3, 1},  {-3, 1}, {2, 3},  {-2, 3}, {3, 2},  {-3, 2}, {0, 4},  {4, 0},
    {1, 4},  {-1, 4}, {4, 1},  {-4, 1}, {3, 3},  {-3, 3}, {2, 4},  {-2, 4}, {4, 2},  {-4, 2}, {0, 5},  {3, 4},
    {-3, 4}, {4, 3},  {-4, 3}, {5, 0},  {1, 5},  {-1, 5}, {5, 1},  {-5, 1}, {2, 5},  {-2, 5}, {5, 2},  {-5, 2},
    {4, 4},  {-4, 4}, {3, 5},  {-3, 5}, {5, 3},  {-5, 3}, {0, 6},  {6, 0},  {1, 6},  {-1, 6}, {6, 1},  {-6, 1},
    {2, 6},  {-2, 6}, {6, 2},  {-6, 2}, {4, 5},  {-4, 5}, {5, 4},  {-5, 4}, {3, 6},  {-3, 6}, {6, 3},  {-6, 3},
    {0, 7},  {7, 0},  {1, 7},  {-1, 7}, {5, 5},  {-5, 5}, {7, 1},  {-7, 1}, {4, 6},  {-4, 6}, {6, 4},  {-6, 4},
    {2, 7},  {-2, 7}, {7, 2},  {-7, 2}, {3, 7},  {-3, 7}, {7, 3},  {-7, 3}, {5, 6},  {-5, 6}, {6, 5},  {-6, 5},
    {8, 0},  {4, 7},  {-4, 7}, {7, 4},  {-7, 4}, {8, 1},  {8, 2},  {6, 6},  {-6, 6}, {8, 3},  {5, 7},  {-5, 7},
    {7, 5},  {-7, 5}, {8, 4},  {6, 7},  {-6, 7}, {7, 6},  {-7, 6}, {8, 5},  {7, 7},  {-7, 7}, {8, 6},  {8, 7}};

// Codes above 120 are plain distances in scan order; the rest name a nearby pixel. At width 100,
// code 3 is (1, 1), or 101 back, and code 4 is (-1, 1), or 99. In a very narrow image the sum can
// fall below 1 and is raised to 1.
inline std::uint64_t plane_distance(std::uint32_t code, std::uint32_t xsize) {
  if (code > 120) return code - 120;
  const std::int64_t d = std::int64_t(NEAR[code - 1][0]) + std::int64_t(NEAR[code - 1][1]) * xsize;
  return d < 1 ? 1 : std::uint64_t(d);
}

// Holds the state of one decode and serves a single run(). It keeps a reference to the output
// description, which has to outlive it.
class Decoder {
 public:
  Decoder(std::span<const std::uint8_t> stream, const Output& out)
      : stream_(stream), out_(out), br_(stream.data(), stream.size()) {}

  Status run() {
    const auto header = read_header(stream_);
    if (!header) return Status::Bitstream;
    width_ = header->width;
    height_ = header->height;
    // Passes the 40 bits read_header has already examined. The constructor's refill gave at least
    // 56, so no refill is needed between the skips.
    br_.skip(8), br_.skip(28), br_.skip(4);  // signature, size, alpha hint and version

    // The width of the coded image. Colour indexing packs pixels and shrinks it, and whatever is
    // read afterwards, later transforms and the main image alike, uses the smaller width.
    std::uint32_t xsize = width_;
    while (br_.read(1)) {
      if (auto s = read_transform(xsize); s != Status::Ok) return s;
      if (br_.ended()) return Status::Bitstream;
    }
    Codes codes;
    if (auto s = read_codes(xsize, height_, true, codes); s != Status::Ok) return s;

    coded_xsize_ = xsize;
    const std::uint64_t capacity = window_capacity(xsize, height_);
    window_ = take<std::uint32_t>(capacity);
    row_ = take<std::uint32_t>(width_);
    if (!window_ || !row_) return Status::OutOfMemory;
    return decode_pixels<true>(codes, xsize, height_, window_.get(), capacity);
  }

 private:
  Status read_transform(std::uint32_t& xsize) {
    const auto type = Type(br_.read(2));
    // Each type may appear once, which also ends the transform loop after at most four rounds.
    if (seen_ & (1u << type)) return Status::Bitstream;
    seen_ |= 1u << type;
    Transform t;
    t.type = type;
    t.xsize = xsize;
    switch (type) {
      case PREDICTOR:
      case CROSS_COLOR: {
        // Blocks of 4 to 512 pixels a side.
        t.bits = br_.read(3) + 2;
        t.data_xsize = div_round_up(xsize, t.bits);
        if (auto s = decode_sub_image(t.data_xsize, div_round_up(height_, t.bits), t.data); s != Status::Ok) return s;
        if (type == PREDICTOR) {
          t.above = take<std::uint32_t>(std::size_t(xsize) + 1);
          if (!t.above) return Status::OutOfMemory;
        }
        break;
      }
      case SUBTRACT_GREEN: break;
      case COLOR_INDEXING: {
        const std::uint32_t colors = br_.read(8) + 1;
        // Up to 2 colours pack eight pixels into one, up to 4 pack four, up to 16 pack two; more
        // are not packed.
        t.bits = colors > 16 ? 0 : colors > 4 ? 1 : colors > 2 ? 2 : 3;
        std::unique_ptr<std::uint32_t[]> deltas;
        if (auto s = decode_sub_image(colors, 1, deltas); s != Status::Ok) return s;
        // Indices past the table are transparent black.
        t.data = take<std::uint32_t>(256);
        if (!t.data) return Status::OutOfMemory;
        std::fill_n(t.data.get(), 256, 0u);
        t.data[0] = deltas[0];
        // The palette is stored as differences, each entry added by channel to the one before it,
        // so the entries are summed in order.
        for (std::uint32_t i = 1; i < colors; ++i) t.data[i] = add_pixels(deltas[i], t.data[i - 1]);
        // Changed after t.xsize has taken the unpacked width, which is the width this step must
        // give back.
        xsize = div_round_up(xsize, t.bits);
        break;
      }
    }
    transforms_.push_back(std::move(t));
    return Status::Ok;
  }

  // Decodes a block image, a palette or a group map whole into `out`. Its codes may not have a
  // group map of their own, so the recursion ends here.
  Status decode_sub_image(std::uint32_t xsize, std::uint32_t ysize, std::unique_ptr<std::uint32_t[]>& out) {
    Codes codes;
    if (auto s = read_codes(xsize, ysize, false, codes); s != Status::Ok) return s;
    const std::size_t pixels = std::size_t(xsize) * ysize;
    out = take<std::uint32_t>(pixels);
    if (!out) return Status::OutOfMemory;
    return decode_pixels<false>(codes, xsize, ysize, out.get(), pixels);
  }

  // Reads the optional colour cache size, the optional group map of the main image, then five
  // prefix codes for each group. The group map is itself a coded image and must be read completely
  // before the codes that follow it.
  Status read_codes(std::uint32_t xsize, std::uint32_t ysize, bool main, Codes& codes) {
    if (br_.read(1)) {
      codes.cache_bits = br_.read(4);
      if (codes.cache_bits < 1 || codes.cache_bits > MAX_CACHE_BITS) return Status::Bitstream;
    }
    std::uint32_t groups = 1;
    std::vector<std::int32_t> compact;  // group number -> kept group, -1 for a group no block uses
    if (main && br_.read(1)) {
      codes.meta_bits = br_.read(3) + 2;
      codes.meta_xsize = div_round_up(xsize, codes.meta_bits);
      const std::size_t blocks = std::size_t(codes.meta_xsize) * div_round_up(ysize, codes.meta_bits);
      if (auto s = decode_sub_image(codes.meta_xsize, div_round_up(ysize, codes.meta_bits), codes.meta);
          s != Status::Ok)
        return s;
      std::uint32_t most = 0;
      for (std::size_t i = 0; i < blocks; ++i) {
        // The group number lies in the red and green channels of the map's pixels.
        codes.meta[i] = (codes.meta[i] >> 8) & 0xffff;
        most = std::max(most, codes.meta[i]);
      }
      groups = most + 1;
      // Only the groups some block uses are kept: the others are read and
      // let go, so a file cannot make tables no pixel reads.
      compact.assign(groups, -1);
      std::int32_t kept = 0;
      for (std::size_t i = 0; i < blocks; ++i) {
        // Numbers the groups in order of first use. Blocks with 7, 7, 2 give groups = 8, and the
        // map becomes 0, 0, 1; all eight groups are still read, as their bits stand in the way of
        // what follows.
        std::int32_t& c = compact[codes.meta[i]];
        if (c < 0) c = kept++;
        codes.meta[i] = std::uint32_t(c);
      }
      codes.groups.resize(std::size_t(kept));
    } else {
      codes.groups.resize(1);
    }
    const std::uint32_t cache_size = codes.cache_bits ? 1u << codes.cache_bits : 0;
    const std::uint32_t alphabets[5] = {NUM_LITERALS + NUM_LENGTH_CODES + cache_size, NUM_LITERALS, NUM_LITERALS,
                                        NUM_LITERALS, NUM_DISTANCE_CODES};
    for (std::uint32_t g = 0; g < groups; ++g) {
      const bool keep = compact.empty() || compact[g] >= 0;
      const std::size_t mark = codes.tables.size();
      Group scratch;
      // A group no block uses is still parsed in full, and a broken code in it fails the image;
      // its tables are cut off again at `mark`.
      Group& group = keep ? codes.groups[compact.empty() ? 0 : std::size_t(compact[g])] : scratch;
      Code* parts[5] = {&group.green, &group.red, &group.blue, &group.alpha, &group.distance};
      for (int i = 0; i < 5; ++i)
        if (auto s = read_code(alphabets[i], codes.tables, *parts[i]); s != Status::Ok) return s;
      if (!keep) codes.tables.resize(mark);
      // Checked after each group, so growth stops at most one group past the budget, which is in
      // bytes.
      if (std::uint64_t(codes.tables.size()) * 4 > out_.table_budget) return Status::TooMuchWork;
    }
    // The table vector has stopped growing, so pointers into it now hold.
    for (Group& group : codes.groups) {
      for (Code* c : {&group.green, &group.red, &group.blue, &group.alpha, &group.distance})
        c->table = codes.tables.data() + c->offset;
      group.fixed_rba = group.red.single && group.blue.single && group.alpha.single;
      // A single-symbol code counts 0 bits. Four codes of 15 bits would need 60, more than the 56
      // that a refill promises.
      group.one_refill = group.green.longest + group.red.longest + group.blue.longest + group.alpha.longest <= 56;
      if (group.fixed_rba)
        group.rba = group.alpha.table[0] << 24 | group.red.table[0] << 16 | group.blue.table[0];
    }
    return Status::Ok;
  }

  Status read_code(std::uint32_t alphabet, std::vector<std::uint32_t>& tables, Code& code) {
    std::array<std::uint8_t, MAX_ALPHABET> lengths{};
    if (br_.read(1)) {
      // One or two symbols of the literal range; one past the alphabet counts for none.
      const std::uint32_t symbols = br_.read(1) + 1;
      // The first symbol has 1 or 8 bits, as the flag before it says. If the second equals the
      // first, one length is set and build_code makes a code of no bits.
      const std::uint32_t first = br_.read(br_.read(1) ? 8 : 1);
      if (first < alphabet) lengths[first] = 1;
      if (symbols == 2) {
        const std::uint32_t second = br_.read(8);
        if (second < alphabet) lengths[second] = 1;
      }
    } else {
      // Code lengths are themselves prefix coded, and the lengths of that code come in this order;
      // those not sent stay 0.
      static constexpr std::uint8_t ORDER[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
      std::array<std::uint8_t, 19> length_lengths{};
      const std::uint32_t count = br_.read(4) + 4;
      for (std::uint32_t i = 0; i < count; ++i) length_lengths[ORDER[i]] = std::uint8_t(br_.read(3));
      std::vector<std::uint32_t> length_table;
      Code length_code;
      // These lengths have three bits, so at most 7, and a 7-bit root holds every code without a
      // second level.
      if (!build_code(length_lengths.data(), 19, 7, length_table, length_code)) return Status::Bitstream;
      length_code.table = length_table.data();
      // Limits how many length symbols are read, not how many lengths they set: a repeat counts as
      // one. Lengths past the stop stay 0.
      std::uint32_t max_symbol = alphabet;
      if (br_.read(1)) {
        const std::uint32_t bits = 2 + 2 * br_.read(3);
        max_symbol = 2 + br_.read(bits);
        if (max_symbol > alphabet) return Status::Bitstream;
      }
      // What a repeat copies when no nonzero length has come before it.
      std::uint8_t previous = 8;
      for (std::uint32_t symbol = 0; symbol < alphabet;) {
        if (max_symbol-- == 0) break;
        br_.refill();
        const std::uint32_t c = read_symbol(length_code, br_);
        if (c < 16) {
          lengths[symbol++] = std::uint8_t(c);
          if (c) previous = std::uint8_t(c);
        } else {
          static constexpr std::uint8_t EXTRA[3] = {2, 3, 7}, OFFSET[3] = {3, 3, 11};
          // Symbol 16 repeats the last nonzero length 3 to 6 times; 17 writes 3 to 10 zeros and 18
          // writes 11 to 138.
          const std::uint32_t repeat = br_.read(EXTRA[c - 16]) + OFFSET[c - 16];
          if (symbol + repeat > alphabet) return Status::Bitstream;
          std::fill_n(lengths.begin() + symbol, repeat, c == 16 ? previous : 0);
          symbol += repeat;
        }
        if (br_.ended()) return Status::Bitstream;
      }
    }
    if (br_.ended()) return Status::Bitstream;
    if (!build_code(lengths.data(), alphabet, ROOT_BITS, tables, code)) return Status::Bitstream;
    return Status::Ok;
  }

  // The pixels of an image in scan order into `buf`: for a sub-image all of
  // them; for the main image a window that slides along, every row sent
  // through the transforms as it is finished.
  template <bool Main>
  Status decode_pixels(const Codes& codes, std::uint32_t xsize, std::uint32_t ysize, std::uint32_t* buf,
                       std::uint64_t capacity) {
    const std::uint64_t total = std::uint64_t(xsize) * ysize;
    const std::uint64_t reach = window_pixels(xsize);
    std::unique_ptr<std::uint32_t[]> cache;
    // The hash's top cache_bits bits are the slot: with 10 bits the shift is 22 and slots run from
    // 0 to 1023. Without a cache the shift is 32 and is not used.
    const std::uint32_t cache_shift = 32 - codes.cache_bits;
    if (codes.cache_bits) {
      cache = take<std::uint32_t>(std::size_t(1) << codes.cache_bits);
      if (!cache) return Status::OutOfMemory;
      std::fill_n(cache.get(), std::size_t(1) << codes.cache_bits, 0u);
    }
    // Without a map the mask is all ones, so the group is looked up at the start of a row instead
    // of at each block.
    const std::uint32_t block_mask = codes.meta ? (1u << codes.meta_bits) - 1 : UINT32_MAX;
    std::uint64_t pos = 0, base = 0;  // buf[i] holds pixel base + i
    std::uint32_t x = 0, y = 0, emitted = 0;
    const Group* group = codes.at(0, 0);

    // Checks for the end of the data before a row goes out, so rows made of padding zeros are not
    // handed to the caller.
    auto rows_finished = [&]() -> Status {
      if (br_.ended()) return Status::Bitstream;
      if constexpr (Main)
        for (; emitted < y; ++emitted) emit_row(buf + (std::uint64_t(emitted) * xsize - base), emitted);
      return Status::Ok;
    };

    while (pos < total) {
      if constexpr (Main) {
        // Makes room for the longest copy before reading the next symbol, so no write below needs
        // its own check. More than `reach` pixels are held at this point, so keep_from lies past
        // base, and the unfinished row, shorter than the reach, is kept too.
        if (capacity < total && pos - base + MAX_COPY > capacity) {
          const std::uint64_t keep_from = pos - reach;
          std::memmove(buf, buf + (keep_from - base), std::size_t(pos - keep_from) * 4);
          base = keep_from;
        }
      }
      if ((x & block_mask) == 0) group = codes.at(x, y);
      br_.refill();
      const std::uint32_t g = read_symbol(group->green, br_);
      std::uint32_t argb;
      if (g < NUM_LITERALS) {
        if (group->fixed_rba) {
          argb = group->rba | g << 8;
        } else {
          const std::uint32_t r = read_symbol(group->red, br_);
          // Green and red take at most 30 bits, so the first refill covers them, and this one
          // covers blue and alpha.
          if (!group->one_refill) br_.refill();
          const std::uint32_t b = read_symbol(group->blue, br_);
          const std::uint32_t a = read_symbol(group->alpha, br_);
          argb = a << 24 | r << 16 | g << 8 | b;
        }
      } else if (g < NUM_LITERALS + NUM_LENGTH_CODES) {
        const std::uint32_t length = prefix_value(g - NUM_LITERALS, br_);
        br_.refill();
        const std::uint32_t code = prefix_value(read_symbol(group->distance, br_), br_);
        const std::uint64_t dist = plane_distance(code, xsize);
        // After a slide at least `reach` pixels remain, so the first test fails just for sources
        // before the image's first pixel. The second keeps a copy from running past the last
        // pixel.
        if (dist > pos - base || total - pos < length) return Status::Bitstream;
        std::uint32_t* dst = buf + (pos - base);
        const std::uint32_t* src = dst - dist;
        // An overlapping copy must go forward one pixel at a time, since it reads what it has just
        // written: distance 1 and length 5 repeat the last pixel five times.
        if (dist >= length)
          std::memcpy(dst, src, std::size_t(length) * 4);
        else
          for (std::uint32_t i = 0; i < length; ++i) dst[i] = src[i];
        // Copied pixels enter the cache in scan order as well, or later cache symbols would name
        // other colours.
        if (cache)
          for (std::uint32_t i = 0; i < length; ++i) cache[(0x1e35a7bdu * dst[i]) >> cache_shift] = dst[i];
        pos += length;
        x += length;
        if (x >= xsize) {
          // A copy may finish several rows at once: x = 250 at width 100 moves down 2 rows to
          // column 50.
          y += x / xsize;
          x %= xsize;
          if (auto s = rows_finished(); s != Status::Ok) return s;
        }
        // Landing inside a block skips the lookup at the loop's top, so it is done here. A copy
        // that ends the image leaves x at 0, so the map is not read past its last row.
        if (x & block_mask) group = codes.at(x, y);
        continue;
      } else {
        // Symbols from 280 on are in the alphabet just when a cache exists, and the alphabet ends
        // with its last slot, so neither the pointer nor the index needs a check.
        argb = cache[g - (NUM_LITERALS + NUM_LENGTH_CODES)];
      }
      if (cache) cache[(0x1e35a7bdu * argb) >> cache_shift] = argb;
      buf[pos - base] = argb;
      ++pos;
      if (++x == xsize) {
        x = 0;
        ++y;
        if (auto s = rows_finished(); s != Status::Ok) return s;
      }
    }
    if (br_.ended()) return Status::Bitstream;
    // Reports the full height at the end; when the height is a multiple of 16, emit_row has
    // already reported it once.
    if constexpr (Main)
      if (out_.progress) out_.progress(height_, br_.consumed());
    return Status::Ok;
  }

  // A coded row through the inverse transforms, last read first, into the
  // caller's RGBA.
  void emit_row(const std::uint32_t* coded, std::uint32_t y) {
    std::uint32_t* row = row_.get();
    // Works on a copy, because later back references need the coded pixels in the window as they
    // were. The copy may be narrower than the row; colour indexing widens it in place.
    std::memcpy(row, coded, std::size_t(coded_xsize_) * 4);
    for (auto t = transforms_.rbegin(); t != transforms_.rend(); ++t) {
      switch (t->type) {
        case PREDICTOR: inverse_predictor(*t, row, y); break;
        case CROSS_COLOR: inverse_cross_color(*t, row, y); break;
        case SUBTRACT_GREEN: add_green(row, t->xsize); break;
        case COLOR_INDEXING: inverse_color_indexing(*t, row); break;
      }
    }
    // ARGB to the bytes R, G, B, A: red and blue change places.
    std::uint8_t* o = out_.rgba + std::size_t(y) * out_.stride;
    const std::uint32_t alpha = out_.opaque ? 0xff000000u : 0;
    for (std::uint32_t x = 0; x < width_; ++x, o += 4) {
      const std::uint32_t v = row[x];
      // 0x80112233 becomes 0x80332211, which lies in little-endian memory as 11 22 33 80. An
      // opaque output has its alpha bits forced on.
      std::uint32_t rgba = (v & 0xff00ff00u) | ((v >> 16) & 0xff) | ((v & 0xff) << 16) | alpha;
      if constexpr (std::endian::native == std::endian::big) rgba = __builtin_bswap32(rgba);
      std::memcpy(o, &rgba, 4);
    }
    if (out_.progress && (y + 1) % PROGRESS_ROWS == 0) out_.progress(y + 1, br_.consumed());
  }

  std::span<const std::uint8_t> stream_;
  const Output& out_;
  BitReader br_;
  std::uint32_t width_ = 0, height_ = 0;
  std::uint32_t seen_ = 0;
  // The packed width of the rows in the window; width_ is that of the rows given out.
  std::uint32_t coded_xsize_ = 0;
  std::vector<Transform> transforms_;
  std::unique_ptr<std::uint32_t[]> window_, row_;
};

}  // namespace

// Reads the five leading bytes: a signature byte, then 14 bits each for width and height less one,
// an alpha hint and a 3-bit version. Stored sizes of 0 and 16383 mean 1 and 16384 pixels, so
// neither side can be zero.
std::optional<Header> read_header(std::span<const std::uint8_t> stream) {
  if (stream.size() < 5 || stream[0] != 0x2f) return std::nullopt;
  const std::uint32_t bits = std::uint32_t(stream[1]) | std::uint32_t(stream[2]) << 8 |
                             std::uint32_t(stream[3]) << 16 | std::uint32_t(stream[4]) << 24;
  if (bits >> 29) return std::nullopt;  // a version other than 0
  return Header{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1, ((bits >> 28) & 1) != 0};
}

// Adds up the decoder's working memory in 32-bit units and turns it into bytes. The prefix code
// tables are not in the sum; they are held down by table_budget during decoding.
std::uint64_t work_bytes(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t blocks = std::uint64_t(div_round_up(width, 2)) * div_round_up(height, 2);
  return (window_capacity(width, height)  // the window
          + std::uint64_t(width) * 2 + 1  // the working row and the predictor's row above
          + 3 * blocks                     // predictor, cross-colour and entropy images, at their finest
          + 256 + (1u << MAX_CACHE_BITS)   // the palette and a colour cache
          + 65536) * 4;                   // the groups' numbering
}

Status decode(std::span<const std::uint8_t> stream, const Output& out) {
  // The pixel buffers report failure through null pointers; this catches the vectors, which throw
  // when they cannot grow.
  try {
    return Decoder(stream, out).run();
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;
  }
}

}  // namespace quillmere::codec::vp8l
