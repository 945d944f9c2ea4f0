/*
 * Turns the bytes of one EGG or ALZ archive into a list of entries, picking the parser from the
 * first four bytes. A ByteCursor walks the records in order; both parsers first collect raw
 * records, then refuse split or solid archives, and build the entries last. Names, times and
 * encryption headers are copied out, while data blocks keep offsets into the caller's buffer,
 * which must stay around for decoding. For EGG, the extra fields of a file are gathered into a map
 * by signature, and name, time, folder flag and encryption are derived from that map.
 */
#include "reader.hpp"

#include <array>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>
#include <iconv.h>

#include "boxhaven-archive/messages.hpp"
#include "boxhaven-archive/time_text.hpp"
#include "utf8.hpp"

namespace boxhaven::unegg {

namespace {


// Does no bounds check: the caller must know that four bytes exist at `at`. Lowest byte first, so
// 41 4C 5A 01 gives 0x015A4C41. The casts come before the shifts so that a high top byte is not
// shifted into the sign bit of an int.
std::uint32_t le32(ByteView bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint64_t le64(ByteView bytes, std::size_t at) {
  return static_cast<std::uint64_t>(le32(bytes, at)) |
         static_cast<std::uint64_t>(le32(bytes, at + 4)) << 32;
}

// Runs on decoded UTF-8, where the byte 0x5C can be nothing but a backslash; in raw UTF-16 it
// could be half of another character. Stored names and looked-up names both pass through here, so
// they compare equal.
void slashes(std::string& name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
}

// One ALZ local file record as stored.
struct AlzRecord {
  // A view into the archive bytes, still undecoded.
  ByteView name;
  std::uint8_t attribute = 0;
  std::uint32_t dos_time = 0;
  // Zero means that no method, CRC or sizes are stored. Bit 0 marks encryption, bit 3 picks the
  // source of the password check byte, and bits 4 to 7 give the width of the two size fields.
  std::uint16_t descriptor = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t packed = 0;
  std::uint64_t unpacked = 0;
  ByteView encryption_header;
  std::uint64_t offset = 0;
};

// One file header with its fields and blocks, held until the whole container has been read and
// entries can be built.
struct EggFile {
  std::uint32_t id = 0;
  std::uint64_t length = 0;
  ExtraFieldMap fields;
  std::vector<DataBlock> blocks;
};

Result<std::vector<EggEntry>> parse_alz(ByteCursor& cur) {
  if (auto s = cur.read_u32(); !s) return std::unexpected(s.error());
  auto version = cur.read_u16();
  if (!version) return std::unexpected(version.error());
  if (auto ignored = cur.read_u16(); !ignored) return std::unexpected(ignored.error());
  if (*version != 10) {
    return std::unexpected(
        archive_error<Message::AlzVersionUnsupported>(*version));
  }

  std::vector<AlzRecord> records;
  // Peeking leaves the cursor in place, so the loop ends quietly at the first other signature.
  // With under four bytes left the peek is empty, which also compares unequal.
  while (cur.peek_u32() == sig::ALZ_LOCAL) {
    if (records.size() >= MAX_ENTRIES) return std::unexpected(archive_error<Message::TooManyFiles>());
    AlzRecord r;
    cur.read_u32();
    auto name_len = cur.read_u16();
    if (!name_len) return std::unexpected(name_len.error());
    auto attribute = cur.read_u8();
    if (!attribute) return std::unexpected(attribute.error());
    auto dos = cur.read_u32();
    if (!dos) return std::unexpected(dos.error());
    auto descriptor = cur.read_u16();
    if (!descriptor) return std::unexpected(descriptor.error());
    r.attribute = *attribute;
    r.dos_time = *dos;
    r.descriptor = *descriptor;
    if (r.descriptor != 0) {
      // A descriptor of 0x20 gives width 2, so both sizes take two bytes. A nonzero descriptor
      // with these bits clear gives width 0 and is refused, as is 3.
      const unsigned width = (r.descriptor >> 4) & 0xF;
      if (width != 1 && width != 2 && width != 4 && width != 8) {
        return std::unexpected(archive_error<Message::BadSizeWidthFlags>(width, r.descriptor));
      }
      auto method = cur.read_u16();
      if (!method) return std::unexpected(method.error());
      auto crc = cur.read_u32();
      if (!crc) return std::unexpected(crc.error());
      auto packed = cur.read_sized(width);
      if (!packed) return std::unexpected(packed.error());
      auto unpacked = cur.read_sized(width);
      if (!unpacked) return std::unexpected(unpacked.error());
      r.method = *method;
      r.crc = *crc;
      r.packed = *packed;
      r.unpacked = *unpacked;
    }
    auto name = cur.read_bytes(*name_len);
    if (!name) return std::unexpected(name.error());
    r.name = *name;
    // The 12 header bytes lie between name and data and are not part of `packed`, so the offset
    // below has to be taken after they are read.
    if (r.descriptor & 0x1) {
      auto header = cur.read_bytes(12);
      if (!header) return std::unexpected(header.error());
      r.encryption_header = *header;
    }
    r.offset = cur.position();
    // Compared with what remains instead of adding to the position, because an eight-byte size
    // could overflow the sum.
    const bool runs_past = r.packed > cur.remaining();
    records.push_back(r);
    // Without a valid end of this record no later one can be located, so the walk stops here. A
    // record declaring 500 bytes with 300 left is still listed, with a packed size of 500.
    if (runs_past) {
      // Kept with its declared size; decoding it reports the damage.
      cur.set_position(cur.size());
      break;
    }
    cur.set_position(cur.position() + static_cast<std::size_t>(r.packed));
  }

  // Looks at the last four bytes of the whole archive, wherever the cursor stopped. The minimum
  // length also keeps `size() - 4` from wrapping.
  const ByteView data = cur.data();
  if (data.size() >= 16 && le32(data, data.size() - 4) == sig::ALZ_SPLIT_END) {
    return std::unexpected(archive_error<Message::SplitAlzUnsupported>());
  }

  std::vector<EggEntry> entries;
  entries.reserve(records.size());
  for (const AlzRecord& r : records) {
    EggEntry e;
    e.name = decode_legacy_name(r.name);
    slashes(e.name);
    e.modified = dos_datetime_text(r.dos_time);
    // 0x10 is the directory bit of a DOS attribute byte.
    e.is_dir = (r.attribute & 0x10) != 0;
    e.crc = r.crc;
    e.size = r.unpacked;
    e.packed_size = r.packed;
    // A folder gets no block even if its record carried data. A file with a zero descriptor gets
    // one stored block of zero bytes.
    if (!e.is_dir) {
      e.blocks.push_back(DataBlock{r.offset, r.packed, r.unpacked, r.crc, alz_method(r.method),
                                   r.method});
    }
    if (r.descriptor & 0x1) {
      // The byte that a decrypted header is compared with: the top byte of the CRC, or the high
      // byte of the DOS time word. A CRC of 0x12345678 gives 0x12; with bit 3 set, a time of
      // 0x5A8B6000 gives 0x60.
      const std::uint8_t check = (r.descriptor & 0x8)
                                     ? static_cast<std::uint8_t>(r.dos_time >> 8)
                                     : static_cast<std::uint8_t>(r.crc >> 24);
      e.encryption = EntryEncryption{
          0, Bytes(r.encryption_header.begin(), r.encryption_header.end()), check};
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// Appends blocks until another signature comes up, which is left unread for the caller. The limit
// counts what is already in `blocks`.
Status read_blocks(ByteCursor& cur, std::vector<DataBlock>& blocks) {
  while (cur.peek_u32() == sig::BLOCK) {
    if (blocks.size() >= MAX_BLOCKS) return std::unexpected(archive_error<Message::TooManyBlocks>());
    auto block = read_block_header(cur);
    if (!block) return std::unexpected(block.error());
    blocks.push_back(*block);
  }
  return {};
}

// Reads the container to its end before refusing a solid or split archive, so a damaged one
// reports its damage first.
Result<std::vector<EggEntry>> parse_egg(ByteCursor& cur) {
  if (auto s = cur.read_u32(); !s) return std::unexpected(s.error());
  auto version = cur.read_u16();
  if (!version) return std::unexpected(version.error());
  if (auto id = cur.read_u32(); !id) return std::unexpected(id.error());
  if (auto reserved = cur.read_u32(); !reserved) return std::unexpected(reserved.error());
  if (*version > 0x0100) {
    return std::unexpected(
        archive_error<Message::EggVersionUnsupported>(*version));
  }
  auto archive_fields = read_extra_fields(cur);
  if (!archive_fields) return std::unexpected(archive_fields.error());
  const bool solid = archive_fields->contains(sig::SOLID);

  std::vector<EggFile> files;
  while (cur.peek_u32() == sig::FILE_HEADER) {
    if (files.size() >= MAX_ENTRIES) return std::unexpected(archive_error<Message::TooManyFiles>());
    EggFile f;
    cur.read_u32();
    auto id = cur.read_u32();
    if (!id) return std::unexpected(id.error());
    auto length = cur.read_u64();
    if (!length) return std::unexpected(length.error());
    auto fields = read_extra_fields(cur);
    if (!fields) return std::unexpected(fields.error());
    f.id = *id;
    f.length = *length;
    f.fields = std::move(*fields);
    // Blocks follow their own file header in a normal archive. In a solid one they come after all
    // the headers and are read further down.
    if (!solid) {
      if (auto read = read_blocks(cur, f.blocks); !read) return std::unexpected(read.error());
    }
    files.push_back(std::move(f));
  }
  if (solid) {
    // The solid stream belongs to no single entry.
    std::vector<DataBlock> solid_blocks;
    // The blocks are dropped again; reading them moves the cursor to the trailing fields and
    // brings out any damage.
    if (auto read = read_blocks(cur, solid_blocks); !read) return std::unexpected(read.error());
  }
  // One to three leftover bytes are ignored. Four or more have to start a field list that is
  // closed by END.
  if (cur.remaining() >= 4) {
    if (auto trailing = read_extra_fields(cur); !trailing) {
      return std::unexpected(trailing.error());
    }
  }

  if (solid) return std::unexpected(archive_error<Message::SolidEggUnsupported>());
  if (archive_fields->contains(sig::SPLIT)) {
    return std::unexpected(archive_error<Message::SplitEggUnsupported>());
  }

  std::vector<EggEntry> entries;
  entries.reserve(files.size());
  for (EggFile& f : files) {
    EggEntry e;
    e.name = egg_file_name(f.fields, f.id);
    slashes(e.name);
    e.modified = egg_modified_text(f.fields);
    e.is_dir = egg_is_folder(f.fields);
    e.encryption = egg_encryption(f.fields);
    e.size = f.length;
    // Cannot overflow: at most 65,536 blocks of under 2^32 bytes each stay below 2^48.
    std::uint64_t packed = 0;
    for (const DataBlock& b : f.blocks) packed += b.packed;
    e.packed_size = packed;
    // The entry shows the CRC of its first block, and none when it has no blocks. This and the sum
    // above must come before the blocks are moved away.
    if (!f.blocks.empty()) e.crc = f.blocks.front().crc;
    e.blocks = std::move(f.blocks);
    entries.push_back(std::move(e));
  }
  return entries;
}

// WHATWG's EUC-KR index (lead 0x81-0xFE, trail 0x41-0xFE), taken once from
// the system's code page 949 converter; 0 marks a pointer without a code point.
constexpr std::size_t EUC_KR_POINTERS = 126 * 190;

// Filled once, on first use; other threads wait in call_once until it is done. If the converter
// cannot be opened the table stays zero, which turns every two-byte character into a replacement
// mark, and the attempt is not repeated.
const std::array<char32_t, EUC_KR_POINTERS>& euc_kr_index() {
  static std::array<char32_t, EUC_KR_POINTERS> table{};
  static std::once_flag once;
  std::call_once(once, [] {
    iconv_t cd = iconv_open("UTF-32LE", "CP949");
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    for (std::size_t p = 0; p < EUC_KR_POINTERS; ++p) {
      // Pointer 0 is the pair 81 41, 189 is 81 FE and 190 is 82 41.
      char in[2] = {static_cast<char>(0x81 + p / 190), static_cast<char>(0x41 + p % 190)};
      unsigned char out[8] = {};
      char* in_ptr = in;
      char* out_ptr = reinterpret_cast<char*>(out);
      std::size_t in_left = 2;
      std::size_t out_left = sizeof(out);
      // Puts the converter back in its initial state, so a rejected pair cannot affect the next
      // one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      const std::size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
      // Accepts a pair only if both bytes were consumed and exactly one UTF-32 unit came out.
      // Other pointers keep their 0.
      if (rc == static_cast<std::size_t>(-1) || in_left != 0 || sizeof(out) - out_left != 4) {
        continue;
      }
      const char32_t cp = static_cast<char32_t>(out[0]) | static_cast<char32_t>(out[1]) << 8 |
                          static_cast<char32_t>(out[2]) << 16 | static_cast<char32_t>(out[3]) << 24;
      if (cp >= 0x80) table[p] = cp;
    }
    iconv_close(cd);
  });
  return table;
}

// Walks the bytes with one piece of state: `lead` holds a first byte waiting for its partner, or
// 0.
std::string decode_euc_kr(ByteView bytes) {
  const auto& index = euc_kr_index();
  std::string out;
  // Two stored bytes mostly become three in UTF-8 for Hangul, so 10 bytes reserve 15. The string
  // can still grow.
  out.reserve(bytes.size() * 3 / 2);
  std::uint8_t lead = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t b = bytes[i];
    if (lead != 0) {
      const std::uint8_t l = lead;
      lead = 0;
      char32_t cp = 0;
      // `l` is within 0x81 to 0xFE, as no other value is stored in `lead`, so the largest index is
      // 125 * 190 + 189, the last slot. The pair B0 A1 gives 47 * 190 + 96 = 9026, which is
      // U+AC00.
      if (b >= 0x41 && b <= 0xFE) cp = index[(l - 0x81) * 190 + (b - 0x41)];
      if (cp != 0) {
        utf8::append(out, cp);
        continue;
      }
      // A failed pair gives one mark. B0 2F becomes the mark followed by '/', so a path separator
      // is not swallowed; a failed trail of 0x80 or above is dropped with its lead.
      utf8::append(out, utf8::REPLACEMENT);
      if (b < 0x80) out.push_back(static_cast<char>(b));  // an ASCII trail is read again
      continue;
    }
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else if (b >= 0x81 && b <= 0xFE) {
      lead = b;
    } else {
      utf8::append(out, utf8::REPLACEMENT);
    }
  }
  // The name ended in the middle of a pair.
  if (lead != 0) utf8::append(out, utf8::REPLACEMENT);
  return out;
}

// The pointer refers into the map and holds as long as that element stays there.
const ExtraField* field(const ExtraFieldMap& fields, std::uint32_t signature) {
  auto it = fields.find(signature);
  return it == fields.end() ? nullptr : &it->second;
}

}  // namespace

// read_extra_fields uses this to judge whether a field could end at a given place, so END and the
// header signatures count besides the field signatures.
bool is_known_signature(std::uint32_t v) {
  switch (v) {
    case sig::FILE_HEADER:
    case sig::BLOCK:
    case sig::END:
    case sig::FILENAME:
    case sig::COMMENT:
    case sig::WINDOWS_INFO:
    case sig::POSIX_INFO:
    case sig::ENCRYPTION:
    case sig::SPLIT:
    case sig::SOLID:
      return true;
    default:
      return false;
  }
}

// The message takes the position first, the reverse of this function's parameters.
ArchiveError truncated_error(std::uint64_t count, std::size_t position) {
  return archive_error<Message::Truncated>(position, count);
}

// Expects a width of at most 8, since a larger one would shift by 64 bits or more. The bytes 34 12
// read with width 2 give 0x1234.
Result<std::uint64_t> ByteCursor::read_le(unsigned width) {
  if (remaining() < width) return std::unexpected(truncated_error(width, pos_));
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
  pos_ += width;
  return v;
}

namespace {
// The cast loses nothing, because the callers below read exactly as many bytes as T holds.
template <class T>
Result<T> narrow(Result<std::uint64_t> v) {
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<T>(*v);
}
}  // namespace

Result<std::uint8_t> ByteCursor::read_u8() { return narrow<std::uint8_t>(read_le(1)); }
Result<std::uint16_t> ByteCursor::read_u16() { return narrow<std::uint16_t>(read_le(2)); }
Result<std::uint32_t> ByteCursor::read_u32() { return narrow<std::uint32_t>(read_le(4)); }
Result<std::uint64_t> ByteCursor::read_u64() { return read_le(8); }

// Compares in 64 bits before narrowing, so a huge count cannot wrap into a small one. The result
// is a view of the archive bytes, not a copy.
Result<ByteView> ByteCursor::read_bytes(std::uint64_t count) {
  if (count > remaining()) return std::unexpected(truncated_error(count, pos_));
  const ByteView view = data_.subspan(pos_, static_cast<std::size_t>(count));
  pos_ += static_cast<std::size_t>(count);
  return view;
}

Result<std::uint64_t> ByteCursor::read_sized(unsigned width) {
  if (width != 1 && width != 2 && width != 4 && width != 8) {
    return std::unexpected(archive_error<Message::BadSizeWidth>(width));
  }
  return read_le(width);
}

std::optional<std::uint32_t> ByteCursor::peek_u32() const {
  if (remaining() < 4) return std::nullopt;
  return le32(data_, pos_);
}

// An unlisted number is not an error here: the archive still lists, and the block keeps the stored
// number in `raw_method`.
EggMethod alz_method(std::uint16_t stored) {
  switch (stored) {
    case 0: return EggMethod::Store;
    case 1: return EggMethod::AlzBzip2;
    case 2: return EggMethod::Deflate;
    default: return EggMethod::Unknown;
  }
}

// The numbering differs from ALZ, where 2 is Deflate, and from the enum, where Lzma and Azo are
// swapped, so the stored value must not be cast.
EggMethod egg_method(std::uint8_t stored) {
  switch (stored) {
    case 0: return EggMethod::Store;
    case 1: return EggMethod::Deflate;
    case 2: return EggMethod::Bzip2;
    case 3: return EggMethod::Azo;
    case 4: return EggMethod::Lzma;
    default: return EggMethod::Unknown;
  }
}

Result<std::vector<EggEntry>> parse_egg_alz(ByteView bytes) {
  if (bytes.size() < 4) return std::unexpected(archive_error<Message::NotEggAlz>());
  ByteCursor cur(bytes);
  switch (le32(bytes, 0)) {
    case sig::ALZ_ARCHIVE: return parse_alz(cur);
    case sig::EGG_ARCHIVE: return parse_egg(cur);
    default: return std::unexpected(archive_error<Message::NotEggAlz>());
  }
}

// Rewrites just the wanted name, as the parsers have done the same to the entries. The returned
// pointer is valid while the vector is unchanged.
Result<const EggEntry*> find_egg_entry(const std::vector<EggEntry>& entries, std::string_view name) {
  std::string wanted(name);
  slashes(wanted);
  for (const EggEntry& e : entries) {
    if (!e.is_dir && e.name == wanted) return &e;
  }
  return std::unexpected(
      archive_error<Message::EntryNotFound>());
}

Result<ExtraFieldMap> read_extra_fields(ByteCursor& cur) {
  ExtraFieldMap fields;
  std::size_t count = 0;
  for (;;) {
    if (cur.remaining() < 4) {
      return std::unexpected(archive_error<Message::FieldsUnended>(cur.position()));
    }
    const std::uint32_t signature = *cur.read_u32();
    if (signature == sig::END) return fields;
    auto flags = cur.read_u8();
    if (!flags) return std::unexpected(flags.error());
    std::uint64_t size = 0;
    if (*flags & 0x1) {
      auto s = cur.read_u32();
      if (!s) return std::unexpected(s.error());
      size = *s;
    } else {
      auto s = cur.read_u16();
      if (!s) return std::unexpected(s.error());
      size = *s;
    }
    // A size of at least 7 is needed, or the subtraction would wrap.
    if (signature == sig::ENCRYPTION && size > 6) {
      // Some writers count 7 bytes too many here; trust whichever end is
      // followed by a known signature.
      const ByteView data = cur.data();
      const std::uint64_t end = cur.position() + size;
      const auto known_at = [&](std::uint64_t at) {
        return at + 4 <= data.size() && is_known_signature(le32(data, static_cast<std::size_t>(at)));
      };
      // With a declared size of 24, nothing known at its end and a known signature 7 bytes
      // earlier, the field is read as 17 bytes. A known signature at the declared end wins.
      if (!known_at(end) && known_at(end - 7)) size -= 7;
    }
    if (size > MAX_FIELD_SIZE) {
      return std::unexpected(archive_error<Message::FieldTooLarge>(size));
    }
    auto data = cur.read_bytes(size);
    if (!data) return std::unexpected(data.error());
    // Counted before the duplicate check, so repeated fields use up the limit too.
    if (++count > MAX_FIELDS) return std::unexpected(archive_error<Message::TooManyFields>());
    if (!fields.contains(signature)) {
      fields.emplace(signature, ExtraField{signature, *flags, Bytes(data->begin(), data->end())});
    }
  }
}

Result<DataBlock> read_block_header(ByteCursor& cur) {
  const std::size_t at = cur.position();
  auto signature = cur.read_u32();
  if (!signature) return std::unexpected(signature.error());
  if (*signature != sig::BLOCK) {
    return std::unexpected(archive_error<Message::NotBlockSignature>(at));
  }
  auto method = cur.read_u8();
  if (!method) return std::unexpected(method.error());
  if (auto hint = cur.read_u8(); !hint) return std::unexpected(hint.error());
  auto unpacked = cur.read_u32();
  if (!unpacked) return std::unexpected(unpacked.error());
  auto packed = cur.read_u32();
  if (!packed) return std::unexpected(packed.error());
  auto crc = cur.read_u32();
  if (!crc) return std::unexpected(crc.error());
  // Read to get past them; the data offset is the position right after their END.
  if (auto fields = read_extra_fields(cur); !fields) return std::unexpected(fields.error());
  DataBlock block;
  block.offset = cur.position();
  block.packed = *packed;
  block.unpacked = *unpacked;
  block.crc = *crc;
  block.method = egg_method(*method);
  block.raw_method = *method;
  // Steps over the data without keeping it. A block cut short fails the whole parse, unlike a cut
  // ALZ record.
  if (auto data = cur.read_bytes(*packed); !data) return std::unexpected(data.error());
  return block;
}

std::string decode_legacy_name(ByteView b) {
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    return utf8::from_bytes_lossy(b.subspan(3));
  }
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return utf8::from_utf16(b.subspan(2), false);
  if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) return utf8::from_utf16(b.subspan(2), true);
  return decode_euc_kr(b);
}

std::string dos_datetime_text(std::uint32_t v) {
  if (v == 0) return {};
  const unsigned month = (v >> 21) & 15;
  const unsigned day = (v >> 16) & 31;
  if (month < 1 || month > 12 || day == 0) return {};
  // Seconds are stored halved, so 30 and 31 would give 60 and 62 and are held at 59. As a whole,
  // 0x5A8B6000 reads as 2025-04-11 12:00:00.
  const unsigned second = std::min(2 * (v & 31), 59u);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", 1980 + (v >> 25), month, day,
                     (v >> 11) & 31, (v >> 5) & 63, second);
}

std::string egg_file_name(const ExtraFieldMap& fields, std::uint32_t file_id) {
  const ExtraField* f = field(fields, sig::FILENAME);
  if (f == nullptr) return message_text<Message::UnnamedEntry>(file_id);
  // With both flags set the name starts at byte 6. The locale flag also decides the decoding:
  // legacy rules with it, UTF-8 without.
  std::size_t prefix = 0;
  if (f->flags & 0x08) prefix += 2;  // locale
  if (f->flags & 0x10) prefix += 4;  // parent id
  if (f->data.size() < prefix) return {};
  const ByteView name = ByteView(f->data).subspan(prefix);
  if (f->flags & 0x08) return decode_legacy_name(name);
  return utf8::from_bytes_lossy(name);
}

bool egg_is_folder(const ExtraFieldMap& fields) {
  // Windows data wins when it is long enough; otherwise POSIX data is tried. The attribute byte
  // sits right behind the eight-byte time that egg_modified_text reads.
  if (const ExtraField* w = field(fields, sig::WINDOWS_INFO); w && w->data.size() >= 9) {
    return (w->data[8] & 0x80) != 0;
  }
  if (const ExtraField* p = field(fields, sig::POSIX_INFO); p && p->data.size() >= 4) {
    return (le32(p->data, 0) & 0x4000) != 0;
  }
  return false;
}

std::string egg_modified_text(const ExtraFieldMap& fields) {
  if (const ExtraField* w = field(fields, sig::WINDOWS_INFO); w && w->data.size() >= 8) {
    const auto filetime = static_cast<std::int64_t>(le64(w->data, 0));
    if (filetime <= 0) return {};
    // A FILETIME counts 100 ns steps from 1601, so the 1970 offset is taken off and the rest
    // divided down to seconds: 116444736010000000 gives 1.
    return format_unix_time_local((filetime - 116444736000000000LL) / 10000000);
  }
  if (const ExtraField* p = field(fields, sig::POSIX_INFO); p && p->data.size() >= 20) {
    return format_unix_time_local(static_cast<std::int64_t>(le64(p->data, 12)));
  }
  return {};
}

std::optional<EntryEncryption> egg_encryption(const ExtraFieldMap& fields) {
  const ExtraField* f = field(fields, sig::ENCRYPTION);
  // The layout is the method in byte 0, the header in bytes 1 to 12 and four more bytes, the last
  // of which is the check byte. Hence the minimum of 17.
  if (f == nullptr || f->data.size() < 17) return std::nullopt;
  return EntryEncryption{f->data[0], Bytes(f->data.begin() + 1, f->data.begin() + 13), f->data[16]};
}

}  // namespace boxhaven::unegg
