#pragma once

// Our own ZIP reader: end of central directory and ZIP64 lookup, the central
// directory, entry names, local headers, raw entry access, the decoders of the
// methods below, PKWARE traditional and WinZip AES decryption, and the CRC-32
// (or AES authentication code) check at the end of an entry's data.
//
// Listing touches only the central directory; a local header is read when its
// entry is opened, so big comic archives list in one pass over the directory.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "boxhaven-archive/archive.hpp"

namespace boxhaven::zipio {

// Compression methods this reader decodes (method 99 is WinZip AES around one
// of the others).
inline constexpr std::array<std::uint16_t, 14> DECODABLE_METHODS = {0, 1, 2, 3, 4, 5, 6, 8, 9, 12, 14, 95, 98, 99};
bool method_decodable(std::uint16_t method);

inline constexpr std::string_view PASSWORD_REQUIRED_TEXT = "Password required to decrypt file";

struct ZipError {
  enum class Kind : std::uint8_t {
    Io,                 // text: the I/O error's text
    InvalidArchive,     // text: our explanation
    Unsupported,        // text: the unsupported feature
    FileNotFound,
    InvalidPassword,
    UnsupportedMethod,  // method
    Refused,            // text: why the archive is not read at all (a bomb)
  };
  Kind kind = Kind::Io;
  std::string text;
  std::uint16_t method = 0;

  static ZipError io(IoError e) { return {Kind::Io, std::move(e.text), 0}; }
  static ZipError invalid(std::string_view why) { return {Kind::InvalidArchive, std::string(why), 0}; }
  static ZipError unsupported(std::string_view what) {
    return {Kind::Unsupported, std::string(what), 0};
  }
  static ZipError bad_method(std::uint16_t m) { return {Kind::UnsupportedMethod, {}, m}; }
  static ZipError bad_password() { return {Kind::InvalidPassword, {}, 0}; }
  static ZipError refused(std::string_view why) { return {Kind::Refused, std::string(why), 0}; }
  // One line of English, as error texts of the reader read.
  std::string describe() const;
};

template <class T>
using ZipResult = std::expected<T, ZipError>;

// Random-access bytes under the reader: a file or, for tests and fuzzing, memory.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Up to out.size() bytes at `offset`; fewer only at the end.
  virtual std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                                      std::span<std::uint8_t> out) = 0;
};

// An open file (read-only, shared with other openers); a regular file only.
std::expected<std::unique_ptr<Source>, IoError> open_file_source(const std::filesystem::path& path);
std::unique_ptr<Source> memory_source(std::vector<std::uint8_t> bytes);

// An 8 KiB read buffer in front of a Source; larger reads go straight through.
class BufferedReader {
 public:
  static constexpr std::size_t BUFFER_SIZE = 8192;
  explicit BufferedReader(std::unique_ptr<Source> source) : source_(std::move(source)) {}
  std::uint64_t size() const { return source_->size(); }
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> out);
  // Exactly out.size() bytes, else an InvalidArchive "unexpected end" error.
  ZipResult<void> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out);

 private:
  std::unique_ptr<Source> source_;
  std::array<std::uint8_t, BUFFER_SIZE> buf_{};
  std::uint64_t buf_start_ = 0;
  std::size_t buf_len_ = 0;
};

// WinZip AES extra field (0x9901) of an entry.
struct AesInfo {
  std::uint16_t vendor_version = 0;  // 1 = AE-1, 2 = AE-2
  std::uint8_t strength = 0;         // 1, 2, 3 = 128, 192, 256 bit
  std::uint16_t method = 0;          // the compression method inside
};

// One central-directory record.
struct ZipEntryInfo {
  std::string raw_name;  // stored name bytes
  std::string name;      // the reader's name text (UTF-8)
  std::string extra;     // central extra fields
  std::string comment;
  std::uint16_t version_made_by = 0;
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  bool dos_valid = false;  // date and time form a real date (1980..2107)
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t header_offset = 0;  // of the local header, archive offset applied
  std::uint32_t external_attributes = 0;
  bool encrypted = false;
  std::optional<AesInfo> aes;

  // Made where '\\' separates folders (MS-DOS, OS/2 HPFS, NTFS, VFAT, by the
  // host numbers of Info-ZIP and 7-Zip); elsewhere it is a character of a name.
  bool dos_names() const {
    const unsigned host = version_made_by >> 8;
    return host == 0 || host == 6 || host == 11 || host == 14;
  }
  bool is_dir() const;
};

// Where an entry's stored bytes are, from its local header.
struct RawEntry {
  std::uint64_t data_offset = 0;
  std::uint64_t compressed_size = 0;
  std::uint16_t flags = 0;
  std::uint16_t local_dos_time = 0;
  std::string local_extra;
  std::string central_extra;
};

bool dos_datetime_valid(std::uint16_t date, std::uint16_t time);
// Positions of the 0x5C bytes of a legacy (not UTF-8) name that are the trail
// byte of a Shift-JIS character, read character by character from the start:
// after a Shift-JIS lead byte, whatever came before. Those are no folder
// separators. None for a name that is well-formed EUC-KR (KS X 1001 pairs
// only), whose backslashes stay separators.
std::vector<std::size_t> shift_jis_trail_backslashes(std::string_view raw_name);
// The reader's name text rule: a matching Unicode Path field, else UTF-8 when
// flag bit 11 is set, else code page 437.
std::string reader_name_text(std::string_view raw_name, std::uint16_t flags, std::string_view extra);
// The name of an Info-ZIP Unicode Path field (0x7075) whose CRC matches the
// stored name.
std::optional<std::string> unicode_path_name(std::string_view raw_name, std::string_view extra);
// Code page 437 to UTF-8 (bytes below 0x80 unchanged).
std::string cp437_to_utf8(std::string_view bytes);
// The body of the first field `id` in a block of extra fields.
std::optional<std::string_view> find_extra_field(std::string_view extra, std::uint16_t id);

// Decompressed (and decrypted) bytes of one entry. The CRC-32 is checked once
// the data ends (AE-2 entries: the authentication code instead); a mismatch
// is a read error.
class EntryReader {
 public:
  virtual ~EntryReader() = default;
  // 0 at the end of the data.
  virtual std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) = 0;
};

class ZipArchive {
 public:
  static ZipResult<ZipArchive> open(std::unique_ptr<Source> source);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  std::size_t size() const;
  // The entry's central-directory record, or why it cannot be used.
  ZipResult<const ZipEntryInfo*> entry(std::size_t index) const;
  std::string_view comment() const;

  // Decoding reader over the entry; the archive must outlive it, and only one
  // reader should be in use at a time.
  ZipResult<std::unique_ptr<EntryReader>> open_entry(std::size_t index, const Password& password);

  // Raw access for copying an entry as it is stored.
  ZipResult<RawEntry> raw_entry(std::size_t index);
  std::expected<std::size_t, IoError> read_raw(std::uint64_t offset, std::span<std::uint8_t> out);

 private:
  struct State;
  explicit ZipArchive(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The stretch of the archive one entry's stored bytes take: its local header
// and its compressed data.
struct StoredExtent {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::string_view name;
};
// Two entries sharing stored bytes, which only a crafted archive does (one
// small entry listed many times inflates without bound): the one overlap
// check, over whichever engine's records.
std::optional<ZipError> overlapping_entries(std::vector<StoredExtent> extents);

// Why no engine may read the ZIP data in `source`: records sharing stored
// bytes, in the directory this reader uses or in any other the end
// structures can be read to name, as other tools find one. None when nothing
// is to be refused (the data may still be unreadable).
std::optional<ZipError> zip_refusal(std::unique_ptr<Source> source);

}  // namespace boxhaven::zipio
