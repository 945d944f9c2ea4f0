/*
 * Finds the EXIF bytes inside a JPEG, PNG, WebP or HEIF-family image. find_exif_block tells the
 * container by its first 12 bytes and hands the reader to that format's walker, which seeks to its
 * own start and steps from segment, chunk or box to the next. Lengths come from the file, so they
 * are checked before use, and damaged or missing data ends in nullopt. The HEIF path reads the
 * meta box into memory, parses it with Cursor and child_boxes, then gathers the item from its
 * extents.
 */
#include "exif_block.hpp"

#include <cstring>
#include <string_view>

namespace quillmere {

namespace {

using Bytes = std::vector<std::uint8_t>;

bool read_exact(ByteReader& r, std::span<std::uint8_t> out) {
  const auto n = r.read(out);
  return n && *n == out.size();
}

// Reads `length` bytes, growing the buffer as the data arrives so that a
// length field larger than the data cannot make us allocate it.
std::optional<Bytes> read_block(ByteReader& r, std::uint64_t length) {
  constexpr std::size_t STEP = 65536;
  Bytes out;
  while (out.size() < length) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(STEP, length - out.size()));
    const std::size_t at = out.size();
    // At most 64 KiB is added ahead of each read, so a length of 1 GiB over a 10-byte file fails
    // after one step.
    out.resize(at + n);
    if (!read_exact(r, std::span(out).subspan(at, n))) return std::nullopt;
  }
  return out;
}

// Everything after `pos` that the reader still has.
std::optional<Bytes> read_to_end(ByteReader& r) {
  constexpr std::size_t STEP = 65536;
  Bytes out;
  for (;;) {
    const std::size_t at = out.size();
    out.resize(at + STEP);
    const auto n = r.read(std::span(out).subspan(at, STEP));
    if (!n) return std::nullopt;
    out.resize(at + *n);
    // A short read is taken as the end of the data; the buffer has already been cut to what
    // arrived.
    if (*n < STEP) return out;
  }
}

// Assembling the value byte by byte works at odd addresses and on hosts of either byte order.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}
bool tag_is(const std::uint8_t* p, std::string_view tag) { return std::memcmp(p, tag.data(), 4) == 0; }

// JPEG: the first APP1 segment that carries "Exif\0\0", before the scan.
std::optional<Bytes> jpeg_exif(ByteReader& r) {
  r.seek(2);
  for (;;) {
    std::uint8_t b[2];
    if (!read_exact(r, std::span(b, 1)) || b[0] != 0xFF) return std::nullopt;
    // A marker may be preceded by extra 0xFF fill bytes; the first other byte is its code.
    do {
      if (!read_exact(r, std::span(b + 1, 1))) return std::nullopt;
    } while (b[1] == 0xFF);
    const std::uint8_t marker = b[1];
    if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    // The image's end or the start of its scan data closes the search, as what follows is no
    // longer a run of segments with lengths.
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    std::uint8_t len_bytes[2];
    if (!read_exact(r, len_bytes)) return std::nullopt;
    const std::uint16_t length = std::uint16_t(len_bytes[0] << 8 | len_bytes[1]);
    // The length counts its own two bytes, so below 2 it is invalid and length - 2 would go
    // negative. Bytes 00 10 mean 16, which leaves 14 of payload.
    if (length < 2) return std::nullopt;
    if (marker == 0xE1) {
      auto payload = read_block(r, length - 2u);
      if (!payload) return std::nullopt;
      static constexpr std::uint8_t EXIF_HEADER[6] = {'E', 'x', 'i', 'f', 0, 0};
      // The six header bytes stay in the result, whereas the HEIF path returns data from the TIFF
      // header on, so the block can start either way.
      if (payload->size() >= 6 && std::memcmp(payload->data(), EXIF_HEADER, 6) == 0) return payload;
      continue;  // XMP or another APP1
    }
    r.seek(r.tell() + length - 2u);
  }
}

// PNG: the eXIf chunk, anywhere before IEND.
std::optional<Bytes> png_exif(ByteReader& r) {
  r.seek(8);
  for (;;) {
    std::uint8_t head[8];
    if (!read_exact(r, head)) return std::nullopt;
    const std::uint32_t length = be32(head);
    // PNG limits chunk lengths to 2^31 - 1; a larger value means the walk is no longer on a chunk
    // header.
    if (length > 0x7FFFFFFFu) return std::nullopt;
    if (tag_is(head + 4, "eXIf")) return read_block(r, length);
    if (tag_is(head + 4, "IEND")) return std::nullopt;
    r.seek(r.tell() + length + 4u);  // data and CRC
  }
}

// WebP: the EXIF chunk of the RIFF container.
std::optional<Bytes> webp_exif(ByteReader& r, std::uint32_t riff_size) {
  // The RIFF size leaves out the 8 bytes of tag and size before it, so the container ends at 8 +
  // riff_size.
  const std::uint64_t end = 8ull + riff_size;
  r.seek(12);
  while (r.tell() + 8 <= end) {
    std::uint8_t head[8];
    if (!read_exact(r, head)) return std::nullopt;
    const std::uint32_t length = le32(head + 4);
    if (tag_is(head, "EXIF")) return read_block(r, length);
    // RIFF chunks are padded to even length: one of 5 bytes takes up 6.
    r.seek(r.tell() + length + (length & 1u));
  }
  return std::nullopt;
}

// Bounds-checked big-endian reads over one box's bytes.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> data) : data_(data) {}
  bool ok() const { return ok_; }
  std::size_t left() const { return data_.size() - pos_; }
  // Zero bytes reads as 0 without failing, which lets optional fields share the code path of
  // present ones. A read past the end marks the cursor failed for good and moves it to the end, so
  // a caller can do several reads and test ok() once.
  std::uint64_t uint(std::size_t bytes) {
    if (bytes > left()) {
      ok_ = false;
      pos_ = data_.size();
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v = v << 8 | data_[pos_ + i];
    pos_ += bytes;
    return v;
  }
  // On overrun this returns what is left, which may be shorter than n; check ok() before reading a
  // fixed number of bytes from it.
  std::span<const std::uint8_t> take(std::size_t n) {
    if (n > left()) {
      ok_ = false;
      n = left();
    }
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

struct Box {
  std::array<std::uint8_t, 4> type{};
  std::span<const std::uint8_t> body;
};

// The child boxes of a container body; a box that overruns its parent ends the list.
std::vector<Box> child_boxes(std::span<const std::uint8_t> data) {
  std::vector<Box> boxes;
  Cursor c(data);
  while (c.left() >= 8) {
    const std::uint64_t size32 = c.uint(4);
    Box box;
    auto type = c.take(4);
    std::copy(type.begin(), type.end(), box.type.begin());
    std::uint64_t header = 8;
    std::uint64_t size = size32;
    // Size 1 means the real size follows as 64 bits, making the header 16 bytes; size 0 means the
    // box runs to the end of its parent.
    if (size32 == 1) {
      size = c.uint(8);
      header = 16;
      if (!c.ok()) break;
    } else if (size32 == 0) {
      size = header + c.left();
    }
    // The first test comes before the subtraction so that it cannot wrap, and comparing the body
    // with what is left avoids adding to a huge size.
    if (size < header || size - header > c.left()) break;
    box.body = c.take(std::size_t(size - header));
    boxes.push_back(box);
  }
  return boxes;
}

bool box_is(const Box& b, std::string_view tag) { return tag_is(b.type.data(), tag); }

bool is_image_brand(const std::uint8_t* p) {
  for (std::string_view brand : {"mif1", "msf1", "mif2", "heic", "heix", "avif"})
    if (tag_is(p, brand)) return true;
  return false;
}

struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
struct ItemLocation {
  unsigned construction_method = 0;
  std::uint64_t base_offset = 0;
  std::vector<Extent> extents;
};

std::optional<std::uint32_t> exif_item_id(std::span<const std::uint8_t> iinf) {
  Cursor c(iinf);
  const std::uint64_t version = c.uint(1);
  c.uint(3);
  c.uint(version == 0 ? 2 : 4);  // entry count; the boxes themselves say how many
  if (!c.ok()) return std::nullopt;
  // What the cursor has not yet read starts at size - left(), so this span begins right after the
  // count field.
  for (const Box& infe : child_boxes(iinf.subspan(iinf.size() - c.left()))) {
    if (!box_is(infe, "infe")) continue;
    Cursor e(infe.body);
    const std::uint64_t v = e.uint(1);
    e.uint(3);
    if (v < 2) continue;  // no item type before version 2
    // Item ids are 16 bits wide in version 2 and 32 bits in later versions.
    const std::uint64_t id = e.uint(v == 2 ? 2 : 4);
    e.uint(2);  // protection index
    auto type = e.take(4);
    // ok() must be tested first: after a short take, type may hold fewer than the four bytes
    // tag_is compares.
    if (e.ok() && tag_is(type.data(), "Exif")) return std::uint32_t(id);
  }
  return std::nullopt;
}

// Finds where the wanted item's bytes lie. Field widths vary by file and version, so entries ahead
// of the wanted one must be measured by the same widths to land on the next.
std::optional<ItemLocation> item_location(std::span<const std::uint8_t> iloc, std::uint32_t wanted) {
  Cursor c(iloc);
  const std::uint64_t version = c.uint(1);
  c.uint(3);
  const std::uint64_t sizes = c.uint(1);
  const std::uint64_t sizes2 = c.uint(1);
  // Each half byte is a field width in bytes: 0x48 means 4-byte offsets and 8-byte lengths. Width
  // 0 means the field is absent and reads as 0.
  const std::size_t offset_size = std::size_t(sizes >> 4), length_size = std::size_t(sizes & 15);
  const std::size_t base_size = std::size_t(sizes2 >> 4);
  const std::size_t index_size = (version == 1 || version == 2) ? std::size_t(sizes2 & 15) : 0;
  for (std::size_t s : {offset_size, length_size, base_size, index_size})
    if (s != 0 && s != 4 && s != 8) return std::nullopt;
  const std::uint64_t count = c.uint(version < 2 ? 2 : 4);
  // Testing ok() stops the loop when the data runs out, however large the stated count is.
  for (std::uint64_t i = 0; i < count && c.ok(); ++i) {
    ItemLocation loc;
    const std::uint64_t id = c.uint(version < 2 ? 2 : 4);
    if (version == 1 || version == 2) loc.construction_method = unsigned(c.uint(2) & 15);
    c.uint(2);  // data reference index
    loc.base_offset = c.uint(base_size);
    const std::uint64_t extents = c.uint(2);
    if (id != wanted) {
      // Passed over, not gathered: extents of no bytes each would cost an
      // item's 65535 steps for nothing, item after item.
      c.take(std::size_t(extents * (index_size + offset_size + length_size)));
      continue;
    }
    for (std::uint64_t k = 0; k < extents && c.ok(); ++k) {
      c.uint(index_size);
      Extent e;
      e.offset = c.uint(offset_size);
      e.length = c.uint(length_size);
      loc.extents.push_back(e);
    }
    if (!c.ok()) return std::nullopt;
    return loc;
  }
  return std::nullopt;
}

// HEIF: the item of type "Exif" named in the meta box.
std::optional<Bytes> heif_exif(ByteReader& r) {
  // find_exif_block has already consumed up to 12 bytes, so the walk goes back to the first box.
  r.seek(0);
  std::uint8_t head[8];
  if (!read_exact(r, head)) return std::nullopt;
  const std::uint32_t ftyp_size = be32(head);
  // At least 16 bytes guarantees a body of 8, enough for the brand read below; the upper bound
  // keeps this read small.
  if (ftyp_size < 16 || ftyp_size > 4096) return std::nullopt;
  auto ftyp = read_block(r, ftyp_size - 8u);
  if (!ftyp) return std::nullopt;
  bool image = is_image_brand(ftyp->data());
  // The main brand is at 0 and the compatible brands start at 8; bytes 4 to 7 are the minor
  // version and are passed over.
  for (std::size_t at = 8; at + 4 <= ftyp->size(); at += 4) image = image || is_image_brand(ftyp->data() + at);
  if (!image) return std::nullopt;

  // The top-level meta box, read whole; the reader's cap bounds it.
  std::optional<Bytes> meta;
  for (std::uint64_t pos = ftyp_size; !meta;) {
    r.seek(pos);
    if (!read_exact(r, head)) return std::nullopt;
    std::uint64_t size = be32(head);
    std::uint64_t header = 8;
    if (size == 1) {
      std::uint8_t large[8];
      if (!read_exact(r, large)) return std::nullopt;
      size = std::uint64_t(be32(large)) << 32 | be32(large + 4);
      header = 16;
    }
    const bool to_end = size == 0;
    if (!to_end && size < header) return std::nullopt;
    if (tag_is(head + 4, "meta")) {
      meta = to_end ? read_to_end(r) : read_block(r, size - header);
      if (!meta) return std::nullopt;
    } else {
      // A box that runs to the end has nothing after it, and a sum that wraps would send the walk
      // backwards. As size is at least 8 here, pos grows on each turn.
      if (to_end || pos + size < pos) return std::nullopt;
      pos += size;
    }
  }
  if (meta->size() < 4) return std::nullopt;
  const auto children = child_boxes(std::span<const std::uint8_t>(*meta).subspan(4));  // after version and flags

  std::optional<std::uint32_t> id;
  for (const Box& b : children)
    if (box_is(b, "iinf")) id = exif_item_id(b.body);
  if (!id) return std::nullopt;
  std::optional<ItemLocation> loc;
  std::span<const std::uint8_t> idat;
  for (const Box& b : children) {
    if (box_is(b, "iloc")) loc = item_location(b.body, *id);
    if (box_is(b, "idat")) idat = b.body;
  }
  if (!loc || loc->extents.empty()) return std::nullopt;

  // Extents that do not overlap add up to no more than the data they lie
  // in, up to the farthest byte read; more means they repeat bytes, which
  // would let a few hundred bytes gather up to the read limit.
  Bytes item;
  std::uint64_t farthest = 0;
  for (const Extent& e : loc->extents) {
    const std::uint64_t start = loc->base_offset + e.offset;
    // Unsigned addition wraps on overflow, which shows as a sum smaller than the base.
    if (start < loc->base_offset) return std::nullopt;
    // Method 0 counts offsets from the start of the file, method 1 from the start of the idat
    // body. In both, length 0 means up to the end.
    if (loc->construction_method == 0) {
      r.seek(start);
      auto part = e.length == 0 ? read_to_end(r) : read_block(r, e.length);
      if (!part || part->empty()) return std::nullopt;  // an extent past the end of the data
      item.insert(item.end(), part->begin(), part->end());
      farthest = std::max(farthest, start + part->size());
    } else if (loc->construction_method == 1) {
      // Checked before idat.size() - start is computed, which would wrap for a start past the end.
      if (start > idat.size()) return std::nullopt;
      const std::uint64_t length = e.length == 0 ? idat.size() - start : e.length;
      if (length > idat.size() - start) return std::nullopt;
      item.insert(item.end(), idat.begin() + std::ptrdiff_t(start), idat.begin() + std::ptrdiff_t(start + length));
      farthest = std::max(farthest, start + length);
    } else {
      return std::nullopt;
    }
    // Two extents that both cover bytes 0 to 99 make item 200 long while farthest stays 100, so
    // the second is refused.
    if (item.size() > EXIF_READ_LIMIT || item.size() > farthest) return std::nullopt;
  }
  // The item starts with the offset of the TIFF header after this field.
  if (item.size() < 4) return std::nullopt;
  // A field of 6 puts the TIFF header at 4 + 6 = 10, past six bytes of prefix. The sum is 64-bit,
  // so a field near the 32-bit limit cannot wrap to a small offset.
  const std::uint64_t tiff_at = 4ull + be32(item.data());
  if (tiff_at >= item.size()) return std::nullopt;
  return Bytes(item.begin() + std::ptrdiff_t(tiff_at), item.end());
}

}  // namespace

std::optional<Bytes> find_exif_block(ByteReader& r) {
  std::uint8_t head[12] = {};
  const auto n = r.read(head);
  if (!n) return std::nullopt;
  static constexpr std::uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Each test first requires enough bytes read for its signature, so a very short file matches no
  // format by way of the zero-filled rest of head.
  if (*n >= 2 && head[0] == 0xFF && head[1] == 0xD8) return jpeg_exif(r);
  if (*n >= 8 && std::memcmp(head, PNG_SIGNATURE, 8) == 0) return png_exif(r);
  if (*n >= 8 && tag_is(head + 4, "ftyp")) return heif_exif(r);
  if (*n >= 12 && tag_is(head, "RIFF") && tag_is(head + 8, "WEBP")) return webp_exif(r, le32(head + 4));
  return std::nullopt;
}

}  // namespace quillmere
