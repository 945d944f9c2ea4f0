#pragma once

// Our own push-style ZIP writer: start an entry, write its bytes, start the
// next or finish. Entries are stored or raw-deflated; a local header is
// written first and patched by seeking back once the CRC and sizes are known
// (an encrypted entry ends with a data descriptor instead). Entries of another
// archive can be copied as they are stored. ZIP64 records are written where an
// entry asks for them or sizes, offsets and counts need them.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zipio/encryption.hpp"
#include "zipio/zip_reader.hpp"

namespace boxhaven::zipio {

// A seekable byte sink under the writer.
class ZipSink {
 public:
  virtual ~ZipSink() = default;
  virtual IoStatus write_all(std::span<const std::uint8_t> bytes) = 0;
  // Moves the write position to an absolute offset.
  virtual IoStatus seek_to(std::uint64_t offset) = 0;
  // Cuts the output to `size` bytes (an abandoned entry's bytes go).
  virtual IoStatus truncate(std::uint64_t size) = 0;
};

// Bytes in memory, for archives built before they are copied elsewhere.
class MemorySink final : public ZipSink {
 public:
  IoStatus write_all(std::span<const std::uint8_t> bytes) override;
  IoStatus seek_to(std::uint64_t offset) override;
  IoStatus truncate(std::uint64_t size) override;
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

enum class Method : std::uint8_t { Stored, Deflate };

struct DosDateTime {
  std::uint16_t date = 0x0021;  // 1980-01-01
  std::uint16_t time = 0;
  bool operator==(const DosDateTime&) const = default;
};

struct EntryOptions {
  Method method = Method::Stored;
  std::optional<std::uint8_t> level;  // deflate level 1 to 9; absent for stored
  DosDateTime modified;
  bool large_file = false;  // ZIP64 sizes from the start
  // Traditional PKWARE encryption keyed by these bytes; none when absent.
  std::optional<std::string> password;
  // The source's st_mode, whose permission bits the entry keeps; 0 when
  // unknown (FILE_MODE or FOLDER_MODE then).
  std::uint32_t mode = 0;
  bool operator==(const EntryOptions&) const = default;
};

inline constexpr std::uint32_t FILE_MODE = 0100644;
inline constexpr std::uint32_t FOLDER_MODE = 040755;
// The most an entry without the large-file option holds.
inline constexpr std::uint64_t SMALL_ENTRY_LIMIT = 0xFFFFFFFE;
inline constexpr std::string_view LARGE_FILE_TEXT = "Large file option has not been set";

// Whether an entry of `size` bytes, written as `options` say, may need more
// than `limit` bytes: deflate's worst case (zlib's bound for the stream the
// writer opens) plus the header of traditional encryption.
bool may_outgrow(std::uint64_t size, const EntryOptions& options, std::uint64_t limit = SMALL_ENTRY_LIMIT);

// The current time in UTC; 1980-01-01 00:00:00 when the year lies outside
// what a DOS stamp holds (1980 to 2107).
DosDateTime default_stamp();

// The Unix mode a copied entry gets: its own permission bits under the type
// of a regular file or folder, or what its system's attributes imply.
std::uint32_t copied_mode(const ZipEntryInfo& entry);

class ZipWriter {
 public:
  // `sink` must outlive the writer; the writer starts at offset 0 of it.
  // Entries without the large-file option hold at most `small_entry_limit`
  // bytes (a smaller one stands in for 4 GiB in tests).
  explicit ZipWriter(ZipSink& sink, std::uint64_t small_entry_limit = SMALL_ENTRY_LIMIT);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Completes the open entry and starts a file entry.
  ZipResult<void> start_file(std::string_view name, const EntryOptions& options);
  // Bytes of the open file entry.
  ZipResult<void> write(std::span<const std::uint8_t> bytes);
  // A stored, unencrypted folder entry; "/" is appended unless the name ends
  // in "/" or "\".
  ZipResult<void> add_folder(std::string_view name, const EntryOptions& options);
  // Copies entry `index` of `source` as it is stored: compressed bytes,
  // CRC-32, sizes, method, encryption and the AES field stay. With `name` the
  // copy is named the writer's way; without, it keeps the stored name bytes,
  // their UTF-8 flag and any Unicode Path field. A traditionally encrypted
  // entry keeps its time bits and descriptor flag, which its password check
  // depends on; any other keeps a valid time or gets the default stamp.
  ZipResult<void> raw_copy(ZipArchive& source, std::size_t index,
                           std::optional<std::string_view> name = std::nullopt);
  // A file entry whose data comes already raw-deflated (the parallel
  // pipeline's chunks), written in order by write_deflated; the caller gives
  // the CRC and size of what it compressed at the end. `options.password`
  // must be absent.
  ZipResult<void> start_deflated(std::string_view name, const EntryOptions& options);
  ZipResult<void> write_deflated(std::span<const std::uint8_t> data);
  ZipResult<void> end_deflated(std::uint32_t crc, std::uint64_t uncompressed);
  // Drops the open entry: the output is cut back to where its header began,
  // and the next entry is written there.
  ZipResult<void> abandon_entry();
  // Completes the open entry and writes the central directory and end records.
  ZipResult<void> finish();

  std::uint64_t position() const { return position_; }

 private:
  struct Record {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    DosDateTime modified;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t offset = 0;
    std::uint32_t mode = FILE_MODE;
    bool large_file = false;
    std::uint16_t version_needed = 10;
    std::string extra;  // carried fields, in both headers
    std::uint16_t host = 3;  // of "version made by"; 3 (Unix) unless a copy keeps its own
  };
  struct Deflater;

  ZipResult<void> begin(std::string_view name, const EntryOptions& options, bool folder, bool own_deflater = true);
  ZipResult<void> end_entry();
  ZipResult<void> emit(std::span<const std::uint8_t> bytes);
  ZipResult<void> put(std::span<const std::uint8_t> bytes);
  ZipResult<void> deflate_some(std::span<const std::uint8_t> bytes, bool finish);
  ZipResult<void> fail(ZipError error);
  ZipResult<void> copy_data(ZipArchive& source, std::uint64_t offset, std::uint64_t length);
  ZipResult<void> put_descriptor(const Record& r);
  // Without values the CRC and sizes are 0, for a later patch or a descriptor.
  static std::vector<std::uint8_t> local_header(const Record& r, bool values);

  ZipSink& sink_;
  std::uint64_t small_entry_limit_;
  std::uint64_t position_ = 0;
  std::vector<Record> records_;
  bool open_ = false;  // the last record's data is still being written
  std::unique_ptr<Deflater> deflater_;
  std::optional<TraditionalEncryptor> encryptor_;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> copy_buffer_;
  std::optional<ZipError> failed_;
  bool finished_ = false;
};

}  // namespace boxhaven::zipio
