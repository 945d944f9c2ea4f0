#pragma once

// The EGG/ALZ container reader: the complete bytes of one archive in, its
// ordered entry list out. It never touches the file system and never copies
// compressed data; blocks are offsets into the caller's buffer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "boxhaven-archive/archive.hpp"

namespace boxhaven::unegg {

using ByteView = std::span<const std::uint8_t>;

namespace sig {
inline constexpr std::uint32_t ALZ_ARCHIVE = 0x015A4C41;
inline constexpr std::uint32_t ALZ_LOCAL = 0x015A4C42;
inline constexpr std::uint32_t ALZ_SPLIT_END = 0x035A4C43;
inline constexpr std::uint32_t EGG_ARCHIVE = 0x41474745;
inline constexpr std::uint32_t FILE_HEADER = 0x0A8590E3;
inline constexpr std::uint32_t BLOCK = 0x02B50C13;
inline constexpr std::uint32_t END = 0x08E28222;
inline constexpr std::uint32_t FILENAME = 0x0A8591AC;
inline constexpr std::uint32_t COMMENT = 0x04C63672;
inline constexpr std::uint32_t WINDOWS_INFO = 0x2C86950B;
inline constexpr std::uint32_t POSIX_INFO = 0x1EE922E5;
inline constexpr std::uint32_t ENCRYPTION = 0x08D1470F;
inline constexpr std::uint32_t SPLIT = 0x24F5A262;
inline constexpr std::uint32_t SOLID = 0x24E5A060;
}  // namespace sig

// The EGG signatures from the file header down to the solid field.
bool is_known_signature(std::uint32_t value);

inline constexpr std::size_t MAX_ENTRIES = 1'000'000;
inline constexpr std::size_t MAX_BLOCKS = 65'536;
inline constexpr std::size_t MAX_FIELDS = 100;
inline constexpr std::uint64_t MAX_FIELD_SIZE = 16'777'216;
// The reader takes an archive whole, in memory: a larger one is refused
// before it is read.
inline constexpr std::uint64_t MAX_ARCHIVE_SIZE = 1'073'741'824;  // 1 GiB

// "아카이브가 잘렸습니다(...)": a read of `count` bytes at `position` ran past the end.
ArchiveError truncated_error(std::uint64_t count, std::size_t position);

// Little-endian reads over the archive bytes; a failed read does not move.
class ByteCursor {
 public:
  explicit ByteCursor(ByteView data, std::size_t position = 0) : data_(data), pos_(position) {}

  ByteView data() const { return data_; }
  std::size_t size() const { return data_.size(); }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  void set_position(std::size_t position) { pos_ = position; }

  Result<std::uint8_t> read_u8();
  Result<std::uint16_t> read_u16();
  Result<std::uint32_t> read_u32();
  Result<std::uint64_t> read_u64();
  Result<ByteView> read_bytes(std::uint64_t count);
  // 1, 2, 4 or 8 bytes widened to u64.
  Result<std::uint64_t> read_sized(unsigned width);
  std::optional<std::uint32_t> peek_u32() const;

 private:
  Result<std::uint64_t> read_le(unsigned width);

  ByteView data_;
  std::size_t pos_ = 0;
};

struct ExtraField {
  std::uint32_t signature = 0;
  std::uint8_t flags = 0;
  Bytes data;
};
// Keyed by signature; the first of duplicate fields wins.
using ExtraFieldMap = std::unordered_map<std::uint32_t, ExtraField>;

// The engine's own method numbers, independent of either format's.
enum class EggMethod : std::uint16_t {
  Store = 0,
  Deflate = 1,
  Bzip2 = 2,
  Lzma = 3,
  Azo = 4,
  AlzBzip2 = 5,
  Unknown = 6,
};
EggMethod alz_method(std::uint16_t stored);
EggMethod egg_method(std::uint8_t stored);

struct DataBlock {
  std::uint64_t offset = 0;  // of the first data byte in the archive bytes
  std::uint64_t packed = 0;
  std::uint64_t unpacked = 0;
  std::uint32_t crc = 0;  // 0: not checked
  EggMethod method = EggMethod::Store;
  std::uint16_t raw_method = 0;
  bool operator==(const DataBlock&) const = default;
};

// Traditional PKWARE encryption when `method` is 0; anything else is refused
// when decoding.
struct EntryEncryption {
  std::uint8_t method = 0;
  Bytes header;  // the 12 bytes before the data
  std::uint8_t check = 0;
  bool operator==(const EntryEncryption&) const = default;
};

struct EggEntry {
  std::string name;      // '/' separated; an ALZ folder keeps its trailing '/'
  std::string modified;  // "YYYY-MM-DD hh:mm:ss" or empty
  std::vector<DataBlock> blocks;
  std::optional<EntryEncryption> encryption;
  std::optional<std::uint32_t> crc;
  std::uint64_t size = 0;
  std::uint64_t packed_size = 0;
  bool is_dir = false;
};

// The whole archive in, every entry out; no partial result on failure.
Result<std::vector<EggEntry>> parse_egg_alz(ByteView bytes);

// The first file (never a folder) named exactly `name`, backslashes read as '/'.
Result<const EggEntry*> find_egg_entry(const std::vector<EggEntry>& entries, std::string_view name);

// One extra-field list, the cursor left behind its END.
Result<ExtraFieldMap> read_extra_fields(ByteCursor& cursor);

// One EGG block header; the cursor left behind the block's data.
Result<DataBlock> read_block_header(ByteCursor& cursor);

// UTF-8 or UTF-16 behind a byte-order mark, else EUC-KR (with the code page
// 949 extensions); never fails.
std::string decode_legacy_name(ByteView bytes);

// A DOS date-time as text, without any time-zone conversion; empty for 0 or an
// impossible date.
std::string dos_datetime_text(std::uint32_t value);

std::string egg_file_name(const ExtraFieldMap& fields, std::uint32_t file_id);
bool egg_is_folder(const ExtraFieldMap& fields);
std::string egg_modified_text(const ExtraFieldMap& fields);
std::optional<EntryEncryption> egg_encryption(const ExtraFieldMap& fields);

}  // namespace boxhaven::unegg
