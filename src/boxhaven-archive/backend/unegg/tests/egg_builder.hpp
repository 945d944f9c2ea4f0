/*
 * Turns plain structs into archive bytes through a family of `put` overloads: integers at the
 * bottom, then fields, field lists, blocks and ALZ records, with EggAlzBuilder joining them into
 * an archive. Sizes, CRCs and end markers are ordinary members, so a test can make a header
 * disagree with its data. The helper functions fill them in consistently for the normal case. The
 * builder stores its parts and build() writes them in a fixed order, whatever the order of the
 * calls between different kinds of part.
 */
#pragma once

// Writes EGG and ALZ archives byte by byte from their published layouts, so
// the tests can build every header, field and damage the reader must meet.

#include <bzlib.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec.hpp"
#include "reader.hpp"

namespace unegg_test {

using boxhaven::Bytes;
namespace sig = boxhaven::unegg::sig;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Writes the low byte first: 0x0100 in width 2 becomes 00 01. Higher bits that don't fit are
// dropped, so 70000 in width 2 is written as 4464. `width` must not exceed 8, the size of the
// value.
inline void put(Bytes& out, std::uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// `more` must be a different vector from `out`, since inserting a vector's own range into itself
// is undefined.
inline void put(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline std::uint32_t crc_of(const Bytes& data) { return boxhaven::unegg::crc32_update(0, data); }

// Raw deflate (no zlib header) at the given level.
inline Bytes raw_deflate(const Bytes& data, int level = 6) {
  // Negative window bits select raw deflate.
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // The buffer is sized for the worst case so that one deflate call with Z_FINISH can complete the
  // stream; a result other than Z_STREAM_END is thrown as an error.
  Bytes out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  // Freed before the result is tested, so the throw below doesn't leak the zlib state.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  return out;
}

inline Bytes bzip2(const Bytes& data) {
  // bzip2 may grow its input by 1% plus 600 bytes, so this leaves room to spare even for empty
  // data. `len` goes in as the capacity and comes back as the compressed size.
  Bytes out(data.size() + data.size() / 100 + 700);
  unsigned int len = static_cast<unsigned int>(out.size());
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len,
                               const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                               static_cast<unsigned int>(data.size()), 9, 0, 0) != BZ_OK) {
    throw std::runtime_error("bzip2");
  }
  out.resize(len);
  return out;
}

// Traditional PKWARE encryption whose keys run on from block to block.
class PkwareEncryptor {
 public:
  // The password sets the starting keys. Use one object per encrypted file: call header() first,
  // then encrypt() for the blocks in archive order.
  explicit PkwareEncryptor(std::string_view password)
      : keys_(boxhaven::unegg::ByteView(reinterpret_cast<const std::uint8_t*>(password.data()),
                                        password.size())) {}
  // The 12-byte header whose last plain byte is `check`.
  Bytes header(std::uint8_t check) {
    // The first eleven bytes are fixed rather than random, so the same password and check byte
    // give the same archive each time.
    Bytes plain = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, check};
    return encrypt(plain);
  }
  Bytes encrypt(const Bytes& plain) {
    Bytes out;
    out.reserve(plain.size());
    // Each call also advances the keys, so the bytes must go through one by one in order.
    for (std::uint8_t b : plain) out.push_back(keys_.encrypt(b));
    return out;
  }

 private:
  boxhaven::unegg::PkwareKeys keys_;
};

// ---- EGG -----------------------------------------------------------------

struct Field {
  std::uint32_t signature = 0;
  std::uint8_t flags = 0;  // bit 0: 4-byte size
  Bytes data;
  // Changes just the number in the header; `data` is still written in full.
  std::optional<std::uint32_t> declared_size;  // written instead of data.size()
};

// With flags 0 and three data bytes this gives 10 bytes: signature 4, flags 1, size 2, data 3. Bit
// 0 of the flags widens the size to 4 bytes; without it a larger size loses its upper half.
inline void put(Bytes& out, const Field& f) {
  put(out, f.signature, 4);
  out.push_back(f.flags);
  const std::uint64_t size = f.declared_size.value_or(static_cast<std::uint32_t>(f.data.size()));
  put(out, size, (f.flags & 1) ? 4 : 2);
  put(out, f.data);
}

// Passing `end` as false leaves the list without its END mark, so the reader meets whatever comes
// next in its place.
inline void put(Bytes& out, const std::vector<Field>& fields, bool end = true) {
  for (const Field& f : fields) put(out, f);
  if (end) put(out, sig::END, 4);
}

inline Field filename_field(const Bytes& name, std::uint8_t flags = 0, std::uint16_t locale = 949,
                            std::uint32_t parent = 0) {
  // The flags decide what precedes the name: 0x08 adds the 2-byte locale and 0x10 the 4-byte
  // parent, in that order. Without its bit, the matching argument is ignored.
  Field f{sig::FILENAME, flags, {}, std::nullopt};
  if (flags & 0x08) put(f.data, locale, 2);
  if (flags & 0x10) put(f.data, parent, 4);
  put(f.data, name);
  return f;
}
inline Field filename_field(std::string_view name) { return filename_field(bytes_of(name)); }

// FILETIME and the attribute byte; `with_attribute` false writes only 8 bytes.
inline Field windows_field(std::int64_t filetime, std::uint8_t attribute, bool with_attribute = true) {
  Field f{sig::WINDOWS_INFO, 0, {}, std::nullopt};
  put(f.data, static_cast<std::uint64_t>(filetime), 8);
  if (with_attribute) f.data.push_back(attribute);
  return f;
}

inline Field posix_field(std::uint32_t mode, std::int64_t seconds) {
  // Gives 20 data bytes: mode, two fixed 4-byte values and 8 bytes of seconds. Negative seconds
  // keep their two's complement pattern.
  Field f{sig::POSIX_INFO, 0, {}, std::nullopt};
  put(f.data, mode, 4);
  put(f.data, 1000, 4);
  put(f.data, 1000, 4);
  put(f.data, static_cast<std::uint64_t>(seconds), 8);
  return f;
}

// Method byte, the 12-byte header and the stored CRC (whose high byte checks).
inline Field encryption_field(std::uint8_t method, const Bytes& header, std::uint32_t crc) {
  // With a 12-byte header the data is 17 bytes long. The CRC is written low byte first, so its
  // high byte, the one used as check byte, comes last.
  Field f{sig::ENCRYPTION, 0, {}, std::nullopt};
  f.data.reserve(1 + header.size() + 4);  // grown in place, GCC 12 sees no overread
  f.data.push_back(method);
  put(f.data, header);
  put(f.data, crc, 4);
  return f;
}

// FILETIME counts 100 ns steps from 1601, hence ten million per second plus the distance to 1970.
// Unix second 1 becomes 116,444,736,010,000,000.
inline std::int64_t filetime_of(std::int64_t unix_seconds) {
  return unix_seconds * 10'000'000 + 116'444'736'000'000'000LL;
}

struct Block {
  // The members' order matters, because tests fill this struct by position.
  std::uint8_t method = 0;  // EGG numbering
  std::uint32_t unpacked = 0;
  std::uint32_t crc = 0;
  Bytes data;
  std::vector<Field> fields;
  std::optional<std::uint32_t> packed;  // written instead of data.size()

  // Size and CRC come from the plain bytes here and in deflated(); just the data differs between
  // the two.
  static Block stored(const Bytes& plain) { return Block{0, size32(plain), crc_of(plain), plain, {}, {}}; }
  static Block deflated(const Bytes& plain) {
    return Block{1, size32(plain), crc_of(plain), raw_deflate(plain), {}, {}};
  }
  static std::uint32_t size32(const Bytes& b) { return static_cast<std::uint32_t>(b.size()); }
};

// Without fields, 22 bytes come before the data: 18 of header and the 4-byte END, which a block
// gets even when its field list is empty.
inline void put(Bytes& out, const Block& b) {
  put(out, sig::BLOCK, 4);
  out.push_back(b.method);
  out.push_back(0);
  put(out, b.unpacked, 4);
  put(out, b.packed.value_or(static_cast<std::uint32_t>(b.data.size())), 4);
  put(out, b.crc, 4);
  put(out, b.fields);
  put(out, b.data);
}

struct EggFile {
  std::uint32_t id = 0;
  // Written as given and not derived from the blocks, so the caller has to add up their sizes.
  std::uint64_t length = 0;
  std::vector<Field> fields;
  std::vector<Block> blocks;
  bool end = true;  // END after the fields
};

// A file named `name` holding `plain` in one block of the given method.
inline EggFile egg_file(std::uint32_t id, std::string_view name, const Bytes& plain, bool deflate = false) {
  return EggFile{id, plain.size(), {filename_field(name)},
                 {deflate ? Block::deflated(plain) : Block::stored(plain)}};
}

// Differs from egg_file in having length 0, no blocks and a Windows field with attribute 0x80.
inline EggFile egg_folder(std::uint32_t id, std::string_view name) {
  return EggFile{id, 0, {filename_field(name), windows_field(filetime_of(1'600'000'000), 0x80)}, {}};
}

// ---- ALZ -----------------------------------------------------------------

struct AlzRecord {
  Bytes name;
  std::uint8_t attribute = 0x20;
  std::uint32_t dos_time = 0x5A8B6000;
  std::uint16_t descriptor = 0x0040;  // 4-byte sizes
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  // Kept apart from data.size(), so a test can shorten `data` afterwards and leave the header
  // claiming the old size.
  std::uint64_t packed = 0;
  std::uint64_t unpacked = 0;
  Bytes encryption_header;
  Bytes data;

  static AlzRecord file(std::string_view name, const Bytes& plain, std::uint16_t method = 0) {
    AlzRecord r;
    r.name = bytes_of(name);
    r.method = method;
    r.crc = crc_of(plain);
    // Method 2 alone is compressed. Other numbers keep the plain bytes under that method, which is
    // enough for tests where the method itself is refused.
    r.data = method == 2 ? raw_deflate(plain) : plain;
    r.packed = r.data.size();
    r.unpacked = plain.size();
    return r;
  }
  static AlzRecord folder(std::string_view name) {
    AlzRecord r;
    r.name = bytes_of(name);
    r.attribute = 0x10;
    // A zero descriptor makes `put` leave out the method, CRC and both sizes.
    r.descriptor = 0;
    return r;
  }
};

// The name's length comes near the start, but its bytes follow the optional size part; an
// encryption header, if set, sits between name and data.
inline void put(Bytes& out, const AlzRecord& r) {
  put(out, sig::ALZ_LOCAL, 4);
  put(out, r.name.size(), 2);
  out.push_back(r.attribute);
  put(out, r.dos_time, 4);
  put(out, r.descriptor, 2);
  if (r.descriptor != 0) {
    // Bits 4 to 7 of the descriptor give the width of both sizes in bytes: 0x0040 gives 4. Keep it
    // at 8 or less, as the integer `put` requires.
    const unsigned width = (r.descriptor >> 4) & 0xF;
    put(out, r.method, 2);
    put(out, r.crc, 4);
    put(out, r.packed, width);
    put(out, r.unpacked, width);
  }
  put(out, r.name);
  put(out, r.encryption_header);
  put(out, r.data);
}

// ---- whole archives ---------------------------------------------------------

class EggAlzBuilder {
 public:
  // The constructor is private, so an archive's kind is settled here or in alz(). Parts of the
  // other kind can still be added, but build() passes over them: records in an EGG, and files,
  // fields, solid blocks or a comment in an ALZ.
  static EggAlzBuilder egg(std::uint16_t version = 0x0100) {
    EggAlzBuilder b(false);
    b.version_ = version;
    return b;
  }
  static EggAlzBuilder alz(std::uint16_t version = 10) {
    EggAlzBuilder b(true);
    b.version_ = version;
    return b;
  }

  EggAlzBuilder& archive_field(Field f) {
    archive_fields_.push_back(std::move(f));
    return *this;
  }
  EggAlzBuilder& file(EggFile f) {
    files_.push_back(std::move(f));
    return *this;
  }
  EggAlzBuilder& solid_block(Block b) {
    solid_blocks_.push_back(std::move(b));
    return *this;
  }
  EggAlzBuilder& record(AlzRecord r) {
    records_.push_back(std::move(r));
    return *this;
  }
  // The trailing comment list of an EGG archive; off by default.
  EggAlzBuilder& comment(std::string_view text) {
    // A second call replaces the text, whereas the other setters add to what is there.
    comment_ = std::string(text);
    return *this;
  }
  // Bytes appended after everything else.
  EggAlzBuilder& tail(const Bytes& more) {
    put(tail_, more);
    return *this;
  }

  // Changes no member, so it can be called again and gives the same bytes.
  Bytes build() const {
    Bytes out;
    if (alz_) {
      put(out, sig::ALZ_ARCHIVE, 4);
      put(out, version_, 2);
      put(out, 0, 2);
      for (const AlzRecord& r : records_) put(out, r);
    } else {
      // The fixed part is 14 bytes; the archive's own field list follows and ends with END even
      // when empty.
      put(out, sig::EGG_ARCHIVE, 4);
      put(out, version_, 2);
      put(out, 0x12345678, 4);
      put(out, 0, 4);
      put(out, archive_fields_);
      for (const EggFile& f : files_) {
        put(out, sig::FILE_HEADER, 4);
        put(out, f.id, 4);
        put(out, f.length, 8);
        put(out, f.fields, f.end);
        for (const Block& b : f.blocks) put(out, b);
      }
      // Solid blocks come after all the files, so they belong to no single file header.
      for (const Block& b : solid_blocks_) put(out, b);
      // Tests whether a comment was set, not its length: an empty one still writes its field and
      // END.
      if (comment_) put(out, std::vector<Field>{Field{sig::COMMENT, 0, bytes_of(*comment_), {}}});
    }
    // Added for both kinds, after the last regular part.
    put(out, tail_);
    return out;
  }

 private:
  explicit EggAlzBuilder(bool alz) : alz_(alz) {}
  bool alz_;
  std::uint16_t version_ = 0;
  std::vector<Field> archive_fields_;
  std::vector<EggFile> files_;
  std::vector<Block> solid_blocks_;
  std::vector<AlzRecord> records_;
  std::optional<std::string> comment_;
  Bytes tail_;
};

}  // namespace unegg_test
