#include "zipio/zip_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "archive_file.hpp"
#include "boxhaven-archive/outfile.hpp"
#include "utf8.hpp"
#include "zipio/streams.hpp"

namespace boxhaven::zipio {

namespace {

constexpr std::uint32_t SIG_LOCAL = 0x04034b50;
constexpr std::uint32_t SIG_CENTRAL = 0x02014b50;
constexpr std::uint32_t SIG_EOCD = 0x06054b50;
constexpr std::uint32_t SIG_ZIP64_EOCD = 0x06064b50;
constexpr std::uint32_t SIG_ZIP64_LOCATOR = 0x07064b50;
constexpr std::size_t EOCD_SIZE = 22;
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::size_t LOCAL_SIZE = 30;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

class FileSource final : public Source {
 public:
  FileSource(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    std::size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::pread(fd_.get(), out.data() + got, out.size() - got,
                                static_cast<off_t>(offset + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError::from_errno(errno));
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

 private:
  UniqueFd fd_;
  std::uint64_t size_;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A field in a block of extra fields.
std::optional<std::string_view> find_extra(std::string_view extra, std::uint16_t id) {
  std::size_t pos = 0;
  while (pos + 4 <= extra.size()) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(extra.data() + pos);
    const std::uint16_t kind = le16(p);
    const std::size_t len = le16(p + 2);
    if (pos + 4 + len > extra.size()) break;
    if (kind == id) return extra.substr(pos + 4, len);
    pos += 4 + len;
  }
  return std::nullopt;
}

// Check of the decoded bytes at the end of the data.
class CheckedReader final : public EntryReader {
 public:
  CheckedReader(std::unique_ptr<ByteSource> decoder, std::optional<std::uint32_t> expected_crc,
                std::uint64_t declared_size)
      : decoder_(std::move(decoder)), expected_(expected_crc), left_(declared_size) {}

  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    if (failed_) return std::unexpected(*failed_);
    if (ended_ || out.empty()) return 0;
    // One byte past the declared size is enough to know the data lies; a
    // bomb listed as small is not inflated on.
    const std::uint64_t room = left_ < out.size() ? left_ + 1 : out.size();
    auto n = decoder_->read(out.first(static_cast<std::size_t>(room)));
    if (!n) return fail(n.error());
    if (*n > left_) return fail(IoError::other("entry data is longer than its declared size"));
    if (*n > 0) {
      left_ -= *n;
      crc_ = crc32_update(crc_, out.first(*n));
      return *n;
    }
    if (auto st = decoder_->finish(); !st) return fail(st.error());
    if (expected_ && crc_ != *expected_) return fail(IoError::other("Invalid checksum"));
    ended_ = true;
    return 0;
  }

 private:
  std::unexpected<IoError> fail(IoError e) {
    failed_ = e;
    return std::unexpected(std::move(e));
  }

  std::unique_ptr<ByteSource> decoder_;
  std::optional<std::uint32_t> expected_;
  std::uint64_t left_;
  std::uint32_t crc_ = 0;
  bool ended_ = false;
  std::optional<IoError> failed_;
};

}  // namespace

// ---------------------------------------------------------------------------

std::optional<std::string_view> find_extra_field(std::string_view extra, std::uint16_t id) {
  return find_extra(extra, id);
}

bool method_decodable(std::uint16_t method) {
  return std::find(DECODABLE_METHODS.begin(), DECODABLE_METHODS.end(), method) != DECODABLE_METHODS.end();
}

std::string ZipError::describe() const {
  switch (kind) {
    case Kind::Io: return "i/o error: " + text;
    case Kind::InvalidArchive: return "invalid Zip archive: " + text;
    case Kind::Unsupported: return "unsupported Zip archive: " + text;
    case Kind::FileNotFound: return "specified file not found in archive";
    case Kind::InvalidPassword: return "invalid password for file in archive";
    case Kind::UnsupportedMethod: return "unsupported compression method " + std::to_string(method);
    case Kind::Refused: return "refused Zip archive: " + text;
  }
  return text;
}

std::expected<std::unique_ptr<Source>, IoError> open_file_source(const std::filesystem::path& path) {
  auto file = open_archive_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return std::make_unique<FileSource>(std::move(file->fd), file->size);
}

std::unique_ptr<Source> memory_source(std::vector<std::uint8_t> bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}

std::expected<std::size_t, IoError> BufferedReader::read_at(std::uint64_t offset,
                                                            std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const std::uint64_t at = offset + got;
    if (at >= buf_start_ && at < buf_start_ + buf_len_) {
      const std::size_t from = static_cast<std::size_t>(at - buf_start_);
      const std::size_t n = std::min(buf_len_ - from, out.size() - got);
      std::memcpy(out.data() + got, buf_.data() + from, n);
      got += n;
      continue;
    }
    const std::size_t left = out.size() - got;
    if (left >= BUFFER_SIZE) {
      auto n = source_->read_at(at, out.subspan(got));
      if (!n) return n;
      got += *n;
      break;
    }
    auto n = source_->read_at(at, buf_);
    if (!n) return n;
    buf_start_ = at;
    buf_len_ = *n;
    if (*n == 0) break;
  }
  return got;
}

ZipResult<void> BufferedReader::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  auto n = read_at(offset, out);
  if (!n) return std::unexpected(ZipError::io(n.error()));
  if (*n != out.size()) return std::unexpected(ZipError::invalid("unexpected end of file"));
  return {};
}

bool dos_datetime_valid(std::uint16_t date, std::uint16_t time) {
  const unsigned year = 1980 + (date >> 9);
  const unsigned month = (date >> 5) & 0x0F;
  const unsigned day = date & 0x1F;
  const unsigned hour = time >> 11;
  const unsigned minute = (time >> 5) & 0x3F;
  const unsigned seconds2 = time & 0x1F;
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr unsigned DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const unsigned month_days = DAYS[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= month_days && hour <= 23 && minute <= 59 && seconds2 <= 30;
}

std::vector<std::size_t> shift_jis_trail_backslashes(std::string_view raw) {
  std::vector<std::size_t> trails;
  if (raw.find('\\') == std::string_view::npos) return trails;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(raw[i]); };
  bool euc_kr = true;
  for (std::size_t i = 0; i < raw.size() && euc_kr; ++i) {
    if (byte(i) < 0x80) continue;
    euc_kr = byte(i) >= 0xA1 && byte(i) <= 0xFE && i + 1 < raw.size() && byte(i + 1) >= 0xA1 && byte(i + 1) <= 0xFE;
    ++i;
  }
  if (euc_kr) return trails;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const unsigned char b = byte(i);
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    if (!lead || i + 1 >= raw.size()) continue;
    if (raw[i + 1] == '\\') trails.push_back(i + 1);
    ++i;
  }
  return trails;
}

bool ZipEntryInfo::is_dir() const {
  if (name.empty()) return false;
  if (name.back() == '/') return true;
  // A folder marked only by its attributes, as tools on DOS and Unix read
  // them: the DOS folder bit, or a Unix mode that is a folder. One that holds
  // data stays a file, so its bytes are never dropped.
  if (uncompressed_size == 0) {
    const unsigned host = version_made_by >> 8;
    if (dos_names() && (external_attributes & 0x10) != 0) return true;
    if (host == 3 && ((external_attributes >> 16) & 0170000) == 0040000) return true;
  }
  if (name.back() != '\\' || !dos_names()) return false;
  // A name ending in the trail byte of a Shift-JIS character is a file.
  const auto trails = shift_jis_trail_backslashes(raw_name);
  return raw_name.empty() || trails.empty() || trails.back() != raw_name.size() - 1;
}

std::string cp437_to_utf8(std::string_view bytes) {
  // The upper half of code page 437.
  static constexpr char16_t HIGH[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
      0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
      0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
      0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
      0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
      0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
      0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
      0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
      0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
      0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
      0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      utf8::append(out, HIGH[b - 0x80]);
    }
  }
  return out;
}

std::optional<std::string> unicode_path_name(std::string_view raw_name, std::string_view extra) {
  auto unicode = find_extra(extra, 0x7075);
  if (!unicode || unicode->size() < 5 || (*unicode)[0] != 1) return std::nullopt;
  const auto* p = reinterpret_cast<const std::uint8_t*>(unicode->data());
  const std::uint32_t crc =
      crc32_update(0, std::span(reinterpret_cast<const std::uint8_t*>(raw_name.data()), raw_name.size()));
  if (le32(p + 1) != crc) return std::nullopt;
  return utf8::from_lossy(unicode->substr(5));
}

std::string reader_name_text(std::string_view raw_name, std::uint16_t flags, std::string_view extra) {
  if (auto unicode = unicode_path_name(raw_name, extra)) return std::move(*unicode);
  if (flags & 0x0800) return utf8::from_lossy(raw_name);
  return cp437_to_utf8(raw_name);
}

// ---------------------------------------------------------------------------

struct ZipArchive::State {
  BufferedReader reader;
  std::vector<ZipEntryInfo> entries;
  std::vector<std::optional<ZipError>> entry_errors;
  std::string comment;

  explicit State(std::unique_ptr<Source> source) : reader(std::move(source)) {}
};

ZipArchive::ZipArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::size_t ZipArchive::size() const { return state_->entries.size(); }
std::string_view ZipArchive::comment() const { return state_->comment; }

ZipResult<const ZipEntryInfo*> ZipArchive::entry(std::size_t index) const {
  if (index >= state_->entries.size()) return std::unexpected(ZipError{ZipError::Kind::FileNotFound, {}, 0});
  if (state_->entry_errors[index]) return std::unexpected(*state_->entry_errors[index]);
  return &state_->entries[index];
}

namespace {

struct EndRecord {
  std::uint64_t entries = 0;
  std::uint64_t cd_size = 0;
  std::uint64_t cd_offset = 0;
  std::uint64_t eocd_pos = 0;  // where the record that names the directory starts
  std::string comment;
  // Why the record cannot be taken as it is; the 32-bit values above still
  // say where the directory's records may be found.
  std::optional<ZipError> problem;
};

ZipResult<EndRecord> find_end(BufferedReader& r) {
  const std::uint64_t size = r.size();
  if (size < EOCD_SIZE) return std::unexpected(ZipError::invalid("Could not find central directory end"));
  const std::uint64_t span = std::min<std::uint64_t>(size, EOCD_SIZE + 65535);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(span));
  const std::uint64_t tail_start = size - span;
  if (auto st = r.read_exact_at(tail_start, tail); !st) return std::unexpected(st.error());
  // A record whose comment fits is the end record; failing that, one whose
  // comment is said to run past the end of the file, its comment cut short,
  // as unzip and Python read it: passing it over would leave the directory it
  // names unchecked for the engines that read it all the same.
  std::optional<std::size_t> fits, cut;
  for (std::size_t pos = tail.size() - EOCD_SIZE + 1; pos-- > 0 && !fits;) {
    if (le32(tail.data() + pos) != SIG_EOCD) continue;
    if (le16(tail.data() + pos + 20) <= tail.size() - pos - EOCD_SIZE) {
      fits = pos;
    } else if (!cut) {
      cut = pos;
    }
  }
  if (const std::optional<std::size_t> at = fits ? fits : cut) {
    const std::size_t pos = *at;
    const std::uint8_t* p = tail.data() + pos;
    const std::size_t comment_len = std::min<std::size_t>(le16(p + 20), tail.size() - pos - EOCD_SIZE);
    EndRecord end;
    const std::uint16_t disk = le16(p + 4);
    const std::uint16_t cd_disk = le16(p + 6);
    const std::uint16_t disk_entries = le16(p + 8);
    end.entries = le16(p + 10);
    end.cd_size = le32(p + 12);
    end.cd_offset = le32(p + 16);
    end.eocd_pos = tail_start + pos;
    end.comment.assign(reinterpret_cast<const char*>(p + EOCD_SIZE), comment_len);

    const bool wants64 = end.entries == 0xFFFF || end.cd_size == 0xFFFFFFFF || end.cd_offset == 0xFFFFFFFF ||
                         disk == 0xFFFF || cd_disk == 0xFFFF;
    const auto fault = [&](ZipError why) {
      end.problem = std::move(why);
      return end;
    };
    bool zip64 = false;
    if (end.eocd_pos >= 20) {
      std::uint8_t loc[20];
      if (auto st = r.read_exact_at(end.eocd_pos - 20, loc); !st) return std::unexpected(st.error());
      if (le32(loc) == SIG_ZIP64_LOCATOR) {
        if (le32(loc + 4) != 0 || le32(loc + 16) > 1) {
          return fault(ZipError::unsupported("Support for multi-disk files is not implemented"));
        }
        const std::uint64_t rec_pos = le64(loc + 8);
        std::uint8_t rec[56];
        if (rec_pos > size || size - rec_pos < sizeof rec) {
          return fault(ZipError::invalid("ZIP64 end of central directory out of range"));
        }
        if (auto st = r.read_exact_at(rec_pos, rec); !st) return std::unexpected(st.error());
        if (le32(rec) != SIG_ZIP64_EOCD) {
          return fault(ZipError::invalid("Invalid ZIP64 end of central directory record"));
        }
        if (le32(rec + 16) != 0 || le32(rec + 20) != 0 || le64(rec + 24) != le64(rec + 32)) {
          return fault(ZipError::unsupported("Support for multi-disk files is not implemented"));
        }
        end.entries = le64(rec + 32);
        end.cd_size = le64(rec + 40);
        end.cd_offset = le64(rec + 48);
        end.eocd_pos = rec_pos;
        zip64 = true;
      }
    }
    if (!zip64) {
      if (wants64) return fault(ZipError::invalid("ZIP64 end of central directory missing"));
      if (disk != 0 || cd_disk != 0 || disk_entries != end.entries) {
        return fault(ZipError::unsupported("Support for multi-disk files is not implemented"));
      }
    }
    return end;
  }
  return std::unexpected(ZipError::invalid("Could not find central directory end"));
}

// Fills the ZIP64 values of a record from its 0x0001 field.
std::optional<ZipError> apply_zip64(ZipEntryInfo& e, bool need_usize, bool need_csize, bool need_offset) {
  if (!need_usize && !need_csize && !need_offset) return std::nullopt;
  auto field = find_extra(e.extra, 0x0001);
  if (!field) return ZipError::invalid("ZIP64 extended information missing");
  const auto* p = reinterpret_cast<const std::uint8_t*>(field->data());
  std::size_t pos = 0;
  const auto take = [&](std::uint64_t& v) {
    if (pos + 8 > field->size()) return false;
    v = le64(p + pos);
    pos += 8;
    return true;
  };
  if (need_usize && !take(e.uncompressed_size)) return ZipError::invalid("ZIP64 extended information too short");
  if (need_csize && !take(e.compressed_size)) return ZipError::invalid("ZIP64 extended information too short");
  if (need_offset && !take(e.header_offset)) return ZipError::invalid("ZIP64 extended information too short");
  return std::nullopt;
}

std::optional<ZipError> parse_aes(ZipEntryInfo& e) {
  auto field = find_extra(e.extra, 0x9901);
  if (!field || field->size() < 7) return ZipError::invalid("AES extra data field missing");
  const auto* p = reinterpret_cast<const std::uint8_t*>(field->data());
  AesInfo aes;
  aes.vendor_version = le16(p);
  aes.strength = p[4];
  aes.method = le16(p + 5);
  if (p[2] != 'A' || p[3] != 'E') return ZipError::invalid("AES extra data field has an unknown vendor");
  if (aes.vendor_version != 1 && aes.vendor_version != 2) {
    return ZipError::unsupported("unsupported AES vendor version");
  }
  e.aes = aes;
  return std::nullopt;
}

// The least stretch of the archive a record's entry occupies: its local
// header with the name, then its compressed data. A record whose offset could
// not be worked out has none; one whose size could not has the header only.
struct Extent {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::size_t index = 0;  // of the record
};

// Records parsed from one run of central-directory bytes.
struct Records {
  std::vector<ZipEntryInfo> entries;
  std::vector<std::optional<ZipError>> errors;
  std::vector<Extent> extents;
};

// Parses records from `start` while they lie before `limit`, at most `count`
// of them. Returns why it stopped short, if it did; what parsed stays in `out`.
std::optional<ZipError> parse_records(BufferedReader& r, std::uint64_t start, std::uint64_t limit, std::uint64_t count,
                                      std::uint64_t shift, Records& out) {
  std::uint64_t pos = start;
  std::vector<std::uint8_t> text;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (pos > limit || limit - pos < CENTRAL_SIZE) return ZipError::invalid("Central directory truncated");
    std::uint8_t p[CENTRAL_SIZE];
    if (auto st = r.read_exact_at(pos, p); !st) return st.error();
    if (le32(p) != SIG_CENTRAL) return ZipError::invalid("Invalid Central Directory header");
    const std::size_t name_len = le16(p + 28);
    const std::size_t extra_len = le16(p + 30);
    const std::size_t comment_len = le16(p + 32);
    const std::uint64_t record = CENTRAL_SIZE + name_len + extra_len + comment_len;
    if (limit - pos < record) return ZipError::invalid("Central directory truncated");
    text.resize(name_len + extra_len + comment_len);
    if (auto st = r.read_exact_at(pos + CENTRAL_SIZE, text); !st) return st.error();
    ZipEntryInfo e;
    e.version_made_by = le16(p + 4);
    e.version_needed = le16(p + 6);
    e.flags = le16(p + 8);
    e.method = le16(p + 10);
    e.dos_time = le16(p + 12);
    e.dos_date = le16(p + 14);
    e.crc32 = le32(p + 16);
    const std::uint32_t csize = le32(p + 20);
    const std::uint32_t usize = le32(p + 24);
    const std::uint16_t disk_start = le16(p + 34);
    e.external_attributes = le32(p + 38);
    const std::uint32_t offset = le32(p + 42);
    const char* chars = reinterpret_cast<const char*>(text.data());
    e.raw_name.assign(chars, name_len);
    e.extra.assign(chars + name_len, extra_len);
    e.comment.assign(chars + name_len + extra_len, comment_len);
    e.compressed_size = csize;
    e.uncompressed_size = usize;
    e.header_offset = offset;
    e.dos_valid = dos_datetime_valid(e.dos_date, e.dos_time);
    e.encrypted = (e.flags & 0x0001) != 0 || e.method == 99;
    e.name = reader_name_text(e.raw_name, e.flags, e.extra);

    std::optional<ZipError> problem =
        apply_zip64(e, usize == 0xFFFFFFFF, csize == 0xFFFFFFFF, offset == 0xFFFFFFFF);
    bool offset_known = offset != 0xFFFFFFFF || !problem;
    const bool size_known = csize != 0xFFFFFFFF || !problem;
    if (!problem && disk_start != 0 && disk_start != 0xFFFF) {
      problem = ZipError::unsupported("Support for multi-disk files is not implemented");
    }
    if (!problem && e.method == 99) problem = parse_aes(e);
    if (e.header_offset > std::numeric_limits<std::uint64_t>::max() - shift) {
      if (!problem) problem = ZipError::invalid("local header offset out of range");
      offset_known = false;
    } else {
      e.header_offset += shift;
    }
    if (offset_known) {
      const std::uint64_t head = LOCAL_SIZE + e.raw_name.size();
      const std::uint64_t data = size_known ? e.compressed_size : 0;
      out.extents.push_back({e.header_offset, data > UINT64_MAX - head ? UINT64_MAX : head + data, out.entries.size()});
    }
    out.entries.push_back(std::move(e));
    out.errors.push_back(std::move(problem));
    pos += record;
  }
  return std::nullopt;
}

// The overlap check over parsed records. Records with errors of their own
// count too: their bytes are no less shared.
std::optional<ZipError> find_overlap(const Records& records) {
  std::vector<StoredExtent> extents;
  extents.reserve(records.extents.size());
  for (const Extent& e : records.extents) extents.push_back({e.start, e.length, records.entries[e.index].name});
  return overlapping_entries(std::move(extents));
}

// Where a central directory may start, and the end structure it runs up to.
struct DirectoryGuess {
  std::uint64_t start = 0;
  std::uint64_t limit = 0;
  bool operator==(const DirectoryGuess&) const = default;
};

constexpr std::size_t MAX_END_RECORDS = 4;            // signatures looked at, from the end
constexpr std::uint64_t ZIP64_SEARCH = 65536;         // bytes searched back from a locator
constexpr std::uint64_t CENTRAL_SEARCH = 16u << 20;   // bytes searched back for the first record
constexpr std::size_t MAX_CENTRAL_TRIES = 4096;

bool signature_at(BufferedReader& r, std::uint64_t pos, std::uint32_t sig) {
  std::uint8_t b[4];
  return pos <= r.size() && r.size() - pos >= 4 && r.read_exact_at(pos, b) && le32(b) == sig;
}

// Records parsed from `start` for as long as they run, whatever count the
// end structures state, and whether the run ends at an end structure.
struct Run {
  Records records;
  std::vector<std::uint64_t> starts;  // of each record
  bool reaches_end = false;
};

Run read_run(BufferedReader& r, DirectoryGuess guess) {
  Run run;
  parse_records(r, guess.start, guess.limit, UINT64_MAX, 0, run.records);
  std::uint64_t pos = guess.start;
  run.starts.reserve(run.records.entries.size());
  for (const ZipEntryInfo& e : run.records.entries) {
    run.starts.push_back(pos);
    pos += CENTRAL_SIZE + e.raw_name.size() + e.extra.size() + e.comment.size();
  }
  run.reaches_end = !run.records.entries.empty() &&
                    (signature_at(r, pos, SIG_EOCD) || signature_at(r, pos, SIG_ZIP64_EOCD) ||
                     signature_at(r, pos, SIG_ZIP64_LOCATOR));
  return run;
}

// Every reading of the end structures some tool makes, when they disagree
// as only a damaged or crafted file's do: each end record signature near
// the end (a comment may run past the end), the directory at its stated
// offset and at the record minus its stated size (data prepended); a ZIP64
// record where its locator points, just before the locator, or found by a
// search back from it, read the same two ways. `ends` gets the end records
// found, the last one first.
std::vector<DirectoryGuess> stated_directories(BufferedReader& r, std::vector<std::uint64_t>& ends) {
  std::vector<DirectoryGuess> guesses;
  const std::uint64_t size = r.size();
  if (size < EOCD_SIZE) return guesses;
  const auto add = [&](std::uint64_t start, std::uint64_t limit) {
    if (start >= limit) return;
    const DirectoryGuess g{start, limit};
    if (std::find(guesses.begin(), guesses.end(), g) == guesses.end()) guesses.push_back(g);
  };
  const std::uint64_t span = std::min<std::uint64_t>(size, EOCD_SIZE + 65535);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(span));
  const std::uint64_t tail_start = size - span;
  if (!r.read_exact_at(tail_start, tail)) return guesses;
  for (std::size_t pos = tail.size() - EOCD_SIZE + 1; pos-- > 0 && ends.size() < MAX_END_RECORDS;) {
    const std::uint8_t* p = tail.data() + pos;
    if (le32(p) != SIG_EOCD) continue;
    const std::uint64_t e = tail_start + pos;
    ends.push_back(e);
    const std::uint64_t cd_size = le32(p + 12);
    add(le32(p + 16), e);
    if (cd_size <= e) add(e - cd_size, e);
    if (e < 20 || !signature_at(r, e - 20, SIG_ZIP64_LOCATOR)) continue;
    const std::uint64_t loc = e - 20;
    std::uint8_t l[20];
    if (!r.read_exact_at(loc, l)) continue;
    std::vector<std::uint64_t> records;
    const std::uint64_t stated = le64(l + 8);
    if (stated < loc && signature_at(r, stated, SIG_ZIP64_EOCD)) records.push_back(stated);
    if (loc >= 56 && signature_at(r, loc - 56, SIG_ZIP64_EOCD)) records.push_back(loc - 56);
    const std::uint64_t floor = loc > ZIP64_SEARCH ? loc - ZIP64_SEARCH : 0;
    std::vector<std::uint8_t> before(static_cast<std::size_t>(loc - floor));
    if (r.read_exact_at(floor, before)) {
      for (std::size_t i = before.size() >= 4 ? before.size() - 4 + 1 : 0; i-- > 0;) {
        if (le32(before.data() + i) == SIG_ZIP64_EOCD) {
          records.push_back(floor + i);
          break;
        }
      }
    }
    for (const std::uint64_t z : records) {
      std::uint8_t rec[56];
      if (loc - z < sizeof rec || !r.read_exact_at(z, rec)) continue;
      const std::uint64_t size64 = le64(rec + 40);
      add(le64(rec + 48), z);
      if (size64 <= z) add(z - size64, z);
    }
  }
  return guesses;
}

// The first central record before `limit` that starts a run of records
// reaching an end structure, as unzip and 7-Zip find a directory whose
// stated offset and size both lie.
std::optional<DirectoryGuess> first_central_record(BufferedReader& r, std::uint64_t limit) {
  const std::uint64_t floor = limit > CENTRAL_SEARCH ? limit - CENTRAL_SEARCH : 0;
  std::vector<std::uint8_t> window(static_cast<std::size_t>(limit - floor));
  if (!r.read_exact_at(floor, window)) return std::nullopt;
  // A record of a run that fell short starts the same run again: each is
  // tried once, so the search stays linear in the records.
  std::unordered_set<std::uint64_t> fell_short;
  std::size_t tries = 0;
  for (std::size_t i = 0; i + 4 <= window.size() && tries < MAX_CENTRAL_TRIES; ++i) {
    if (le32(window.data() + i) != SIG_CENTRAL || fell_short.contains(floor + i)) continue;
    ++tries;
    const DirectoryGuess g{floor + i, limit};
    Run run = read_run(r, g);
    if (run.reaches_end) return g;
    fell_short.insert(run.starts.begin(), run.starts.end());
  }
  return std::nullopt;
}

// Records sharing stored bytes in any directory the end structures can be
// read to name. Refusing a bomb must not hinge on the directory being well
// formed, nor on which reading an engine makes: the engine after ours reads
// every record it finds.
// `checked` is where a directory already checked starts, one that runs whole
// up to an end structure: read again it gives the same records.
std::optional<ZipError> overlap_in_found_directories(BufferedReader& r, std::optional<std::uint64_t> checked) {
  std::vector<std::uint64_t> ends;
  bool reached = checked.has_value();
  for (const DirectoryGuess& g : stated_directories(r, ends)) {
    if (g.start == checked) continue;
    Run run = read_run(r, g);
    if (auto overlap = find_overlap(run.records)) return overlap;
    reached = reached || run.reaches_end;
  }
  if (reached || ends.empty()) return std::nullopt;
  if (auto g = first_central_record(r, ends.front())) return find_overlap(read_run(r, *g).records);
  return std::nullopt;
}

}  // namespace

ZipResult<ZipArchive> ZipArchive::open(std::unique_ptr<Source> source) {
  auto state = std::make_unique<State>(std::move(source));
  BufferedReader& r = state->reader;
  auto end = find_end(r);
  if (!end) return std::unexpected(end.error());
  state->comment = end->comment;

  std::optional<ZipError> problem = end->problem;
  std::uint64_t shift = 0;
  std::uint64_t cd_start = end->cd_offset;
  if (!problem) {
    // Data prepended to the archive (a self-extractor stub) shifts every offset.
    if (end->cd_size > end->eocd_pos) {
      problem = ZipError::invalid("Invalid central directory size or offset");
    } else {
      if (end->cd_offset + end->cd_size != end->eocd_pos) {
        const std::uint64_t actual = end->eocd_pos - end->cd_size;
        if (actual > end->cd_offset) shift = actual - end->cd_offset;
      }
      cd_start = end->cd_offset + shift;
      if (cd_start > end->eocd_pos || end->cd_size > end->eocd_pos - cd_start) {
        problem = ZipError::invalid("Invalid central directory size or offset");
      } else if (end->entries > end->cd_size / CENTRAL_SIZE) {
        // Every record takes at least 46 bytes, which bounds the entry count.
        problem = ZipError::invalid("Central directory truncated");
      }
    }
  }
  Records records;
  if (!problem) {
    records.entries.reserve(static_cast<std::size_t>(end->entries));
    records.errors.reserve(static_cast<std::size_t>(end->entries));
    records.extents.reserve(static_cast<std::size_t>(end->entries));
    problem = parse_records(r, cd_start, cd_start + end->cd_size, end->entries, shift, records);
  }
  if (auto overlap = find_overlap(records)) return std::unexpected(std::move(*overlap));
  std::optional<std::uint64_t> checked;
  if (!problem) {
    std::uint64_t pos = cd_start;
    for (const ZipEntryInfo& e : records.entries) {
      pos += CENTRAL_SIZE + e.raw_name.size() + e.extra.size() + e.comment.size();
    }
    if (signature_at(r, pos, SIG_EOCD) || signature_at(r, pos, SIG_ZIP64_EOCD) ||
        signature_at(r, pos, SIG_ZIP64_LOCATOR)) {
      checked = cd_start;
    }
  }
  if (auto overlap = overlap_in_found_directories(r, checked)) return std::unexpected(std::move(*overlap));
  if (problem) return std::unexpected(std::move(*problem));
  state->entries = std::move(records.entries);
  state->entry_errors = std::move(records.errors);
  return ZipArchive(std::move(state));
}

std::optional<ZipError> overlapping_entries(std::vector<StoredExtent> extents) {
  std::stable_sort(extents.begin(), extents.end(),
                   [](const StoredExtent& a, const StoredExtent& b) { return a.start < b.start; });
  for (std::size_t k = 1; k < extents.size(); ++k) {
    const StoredExtent& prev = extents[k - 1];
    const StoredExtent& next = extents[k];
    if (next.start - prev.start < prev.length) {
      return ZipError::refused(std::string("overlapping entries: \"") + std::string(prev.name) + "\" and \"" +
                               std::string(next.name) + "\"");
    }
  }
  return std::nullopt;
}

std::optional<ZipError> zip_refusal(std::unique_ptr<Source> source) {
  auto archive = ZipArchive::open(std::move(source));
  if (!archive && archive.error().kind == ZipError::Kind::Refused) return std::move(archive.error());
  return std::nullopt;
}

ZipResult<RawEntry> ZipArchive::raw_entry(std::size_t index) {
  auto info = entry(index);
  if (!info) return std::unexpected(info.error());
  const ZipEntryInfo& e = **info;
  std::uint8_t head[LOCAL_SIZE];
  if (auto st = state_->reader.read_exact_at(e.header_offset, head); !st) return std::unexpected(st.error());
  if (le32(head) != SIG_LOCAL) return std::unexpected(ZipError::invalid("Invalid local file header"));
  const std::size_t name_len = le16(head + 26);
  const std::size_t extra_len = le16(head + 28);
  RawEntry raw;
  raw.flags = e.flags;
  raw.local_dos_time = le16(head + 10);
  raw.compressed_size = e.compressed_size;
  raw.central_extra = e.extra;
  raw.local_extra.resize(extra_len);
  if (extra_len > 0) {
    if (auto st = state_->reader.read_exact_at(
            e.header_offset + LOCAL_SIZE + name_len,
            std::span(reinterpret_cast<std::uint8_t*>(raw.local_extra.data()), extra_len));
        !st) {
      return std::unexpected(st.error());
    }
  }
  raw.data_offset = e.header_offset + LOCAL_SIZE + name_len + extra_len;
  if (raw.data_offset > state_->reader.size() ||
      e.compressed_size > state_->reader.size() - raw.data_offset) {
    return std::unexpected(ZipError::invalid("entry data runs past the end of the archive"));
  }
  return raw;
}

std::expected<std::size_t, IoError> ZipArchive::read_raw(std::uint64_t offset, std::span<std::uint8_t> out) {
  return state_->reader.read_at(offset, out);
}

ZipResult<std::unique_ptr<EntryReader>> ZipArchive::open_entry(std::size_t index, const Password& password) {
  auto info = entry(index);
  if (!info) return std::unexpected(info.error());
  const ZipEntryInfo& e = **info;
  if (e.flags & 0x0040) return std::unexpected(ZipError::unsupported("strong encryption is not supported"));
  // An unknown method fails before anything is read or decrypted.
  const std::uint16_t method = e.aes ? e.aes->method : e.method;
  if (!method_decodable(method) || method == 99) return std::unexpected(ZipError::bad_method(method));
  auto raw = raw_entry(index);
  if (!raw) return std::unexpected(raw.error());

  std::unique_ptr<ByteSource> data;
  std::optional<std::uint32_t> expected_crc = e.crc32;
  if (e.encrypted) {
    if (!password) return std::unexpected(ZipError::unsupported(PASSWORD_REQUIRED_TEXT));
    if (e.aes) {
      auto aes = open_winzip_aes(state_->reader, raw->data_offset, e.compressed_size, e.aes->strength, *password);
      if (!aes) return std::unexpected(aes.error());
      data = std::move(*aes);
      // AE-2 stores no CRC; its authentication code is the check.
      if (e.aes->vendor_version == 2) expected_crc.reset();
    } else {
      const std::uint8_t check = (e.flags & 0x0008) ? static_cast<std::uint8_t>(raw->local_dos_time >> 8)
                                                    : static_cast<std::uint8_t>(e.crc32 >> 24);
      auto zc = open_zipcrypto(state_->reader, raw->data_offset, e.compressed_size, *password, check);
      if (!zc) return std::unexpected(zc.error());
      data = std::move(*zc);
    }
  } else {
    data = make_slice(state_->reader, raw->data_offset, e.compressed_size);
  }
  auto decoder = make_decoder(method, std::move(data), e.uncompressed_size, e.flags);
  if (!decoder) return std::unexpected(decoder.error());
  return std::make_unique<CheckedReader>(std::move(*decoder), expected_crc, e.uncompressed_size);
}

}  // namespace boxhaven::zipio
