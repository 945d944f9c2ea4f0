/*
 * Builds a ZIP archive front to back in a seekable sink, keeping one Record per entry in memory
 * until the central directory is written from them. File data runs from write through
 * deflate_some, when the writer compresses it, to emit, which encrypts and counts it, and then to
 * put, which moves position_ forward. Starting, copying or finishing first closes the open entry,
 * which is when its CRC and sizes reach the local header or a descriptor. An error passed to fail
 * stays in failed_, and later public calls return it instead of writing. Without finish the sink
 * holds entries but no directory.
 */
#include "zipio/zip_writer.hpp"

#include <sys/random.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace boxhaven::zipio {

namespace {

constexpr std::uint32_t SIG_LOCAL = 0x04034b50;
constexpr std::uint32_t SIG_CENTRAL = 0x02014b50;
constexpr std::uint32_t SIG_DESCRIPTOR = 0x08074b50;
constexpr std::uint32_t SIG_END = 0x06054b50;
constexpr std::uint32_t SIG_ZIP64_END = 0x06064b50;
constexpr std::uint32_t SIG_ZIP64_LOCATOR = 0x07064b50;
constexpr std::uint16_t MADE_BY = 0x033F;  // Unix, 6.3: the high half of the attributes is a mode
constexpr std::uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr std::uint16_t FLAG_DESCRIPTOR = 0x0008;
constexpr std::uint16_t FLAG_UTF8 = 0x0800;
// Both the largest 32-bit value and the ZIP64 marker for "look in the extra field", so a real size
// or offset equal to it needs ZIP64 as well.
constexpr std::uint32_t MAX32 = 0xFFFFFFFF;
constexpr std::size_t DEFLATE_CHUNK = 64 * 1024;
constexpr std::size_t LOCAL_HEADER_SIZE = 30;
constexpr std::size_t COPY_CHUNK = 256 * 1024;
constexpr std::uint16_t EXTRA_AES = 0x9901;
constexpr std::uint16_t EXTRA_UNICODE_PATH = 0x7075;
constexpr std::uint32_t TYPE_MASK = 0170000;
constexpr std::uint32_t TYPE_FOLDER = 0040000;
constexpr std::uint32_t TYPE_FILE = 0100000;
constexpr unsigned HOST_MSDOS = 0;
constexpr unsigned HOST_UNIX = 3;
// Room for a ZIP64 field of all three values beside the carried fields.
constexpr std::size_t ZIP64_FIELD_MAX = 28;

// Collects header fields low byte first, whatever the machine's byte order: u32(0x04034b50)
// appends 50 4B 03 04. u16 takes a wider integer and keeps its low 16 bits, so callers must bring
// lengths into range first.
class Bytes {
 public:
  void u16(std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
  void text(std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
  std::vector<std::uint8_t> out;
};

// A value of 0xFFFFFFFF or more turns into the marker rather than losing its high bits; the real
// value must then stand in a ZIP64 record.
std::uint32_t low32(std::uint64_t v) { return v >= MAX32 ? MAX32 : static_cast<std::uint32_t>(v); }

bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

ZipResult<void> random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ZipError::io(IoError::from_errno(errno)));
    }
    // getrandom may deliver fewer bytes than asked for, so the loop goes on with the part still
    // unfilled.
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// A whole field (header and body) of an extra block, or nothing.
std::string whole_field(std::string_view extra, std::uint16_t id) {
  auto body = find_extra_field(extra, id);
  if (!body) return {};
  const auto length = static_cast<std::uint16_t>(body->size());
  // Rebuilds the four header bytes that find_extra_field leaves out, low byte first: id 0x9901
  // becomes 01 99, followed by the body length.
  std::string field = {static_cast<char>(id & 0xFF), static_cast<char>(id >> 8), static_cast<char>(length & 0xFF),
                       static_cast<char>(length >> 8)};
  field += *body;
  return field;
}

}  // namespace

DosDateTime default_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (!::gmtime_r(&now, &tm)) return {};
  const int year = tm.tm_year + 1900;
  if (year < 1980 || year > 2107) return {};
  // The date packs years since 1980, month and day into 7, 4 and 5 bits: 2024-03-15 is 44 << 9 | 3
  // << 5 | 15 = 0x586F. Seconds count in steps of two, and the cap at 58 keeps a leap second of 60
  // from giving 30, one past the field's highest valid value of 29.
  return {static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday),
          static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (std::min(tm.tm_sec, 58) / 2))};
}

std::uint32_t copied_mode(const ZipEntryInfo& entry) {
  const std::uint32_t attributes = entry.external_attributes;
  const unsigned host = entry.version_made_by >> 8;
  const bool folder = entry.is_dir();
  const std::uint32_t type = folder ? TYPE_FOLDER : TYPE_FILE;
  // A high half that isn't zero is taken as a Unix mode whatever the host. Its type and set-id
  // bits are dropped and the type follows is_dir, so a symbolic link of mode 0120777 becomes a
  // regular file of mode 0100777.
  if ((attributes >> 16) != 0) return type | ((attributes >> 16) & 0777);
  if (attributes != 0 && host == HOST_MSDOS) {
    // Folders get 0775 and files 0664; the read-only bit then removes write permission, leaving
    // 0555 or 0444.
    std::uint32_t bits = (folder || (attributes & 0x10)) ? 0775 : 0664;
    if (attributes & 0x01) bits &= 0555;  // read-only
    return type | bits;
  }
  // Nothing usable: the modes new entries get, so a folder stays searchable.
  if (folder) return FOLDER_MODE;
  return (attributes != 0 && host == HOST_UNIX) ? FILE_MODE : (TYPE_FILE | 0644);
}

// Overwrites in place and grows the vector just for bytes past its end, so patching an earlier
// header leaves the data after it intact.
IoStatus MemorySink::write_all(std::span<const std::uint8_t> bytes) {
  const std::size_t end = position_ + bytes.size();
  if (end > bytes_.size()) bytes_.resize(end);
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(position_));
  position_ = end;
  return {};
}

// The position may lie past the end; the next write then fills the gap with zeros through resize.
IoStatus MemorySink::seek_to(std::uint64_t offset) {
  position_ = static_cast<std::size_t>(offset);
  return {};
}

IoStatus MemorySink::truncate(std::uint64_t size) {
  bytes_.resize(static_cast<std::size_t>(size));
  // Pulls the position back inside the shortened data, as a later write would otherwise leave a
  // gap of zeros.
  position_ = std::min(position_, bytes_.size());
  return {};
}

// Owns one zlib stream. Negative window bits select raw deflate, without the zlib header and
// trailer that a ZIP entry must not contain. zlib's state points back to z, so the struct must
// stay at one address, which the unique_ptr holding it ensures.
struct ZipWriter::Deflater {
  z_stream z{};
  explicit Deflater(int level, bool& ok) {
    ok = deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() { deflateEnd(&z); }
};

bool may_outgrow(std::uint64_t size, const EntryOptions& options, std::uint64_t limit) {
  constexpr std::uint64_t ENCRYPTION_HEADER = 12;
  const bool encrypted = options.password.has_value();
  // Far below the limit no stream needs to be made: even stored blocks grow
  // the data by well under half.
  if (size <= limit / 2 && limit / 2 > 64) return false;
  std::uint64_t worst = size;
  if (options.method == Method::Deflate) {
    // The bound depends on the stream settings: those of Deflater above.
    z_stream probe{};
    if (deflateInit2(&probe, std::clamp<int>(options.level.value_or(6), 1, 9), Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      // Without a stream there is no bound, so the answer is the cautious one: the entry may
      // outgrow the limit.
      return true;
    }
    worst = deflateBound(&probe, static_cast<uLong>(size));
    deflateEnd(&probe);
  }
  // The encryption header counts towards the compressed size. A stored entry of 0xFFFFFFFE bytes
  // just fits the default limit, but with a password it needs 0x10000000A.
  if (encrypted) worst += ENCRYPTION_HEADER;
  return worst > limit;
}

ZipWriter::ZipWriter(ZipSink& sink, std::uint64_t small_entry_limit)
    : sink_(sink), small_entry_limit_(small_entry_limit) {}

// Defined here because Deflater is incomplete in the header. It doesn't call finish, so an archive
// dropped early has no central directory.
ZipWriter::~ZipWriter() = default;

// Marks the whole writer as failed, for errors after which the output may be half written.
// Refusals made before any byte of an entry goes out return their error directly instead, and the
// writer stays usable.
ZipResult<void> ZipWriter::fail(ZipError error) {
  failed_ = error;
  return std::unexpected(std::move(error));
}

// Appends at the end of the output. position_ moves after a successful write and is the source of
// entry offsets, so bytes that patch earlier places must not come through here.
ZipResult<void> ZipWriter::put(std::span<const std::uint8_t> bytes) {
  if (auto written = sink_.write_all(bytes); !written) return fail(ZipError::io(std::move(written.error())));
  position_ += bytes.size();
  return {};
}

ZipResult<void> ZipWriter::emit(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  // Counts what is stored, including the 12-byte encryption header, because the ZIP compressed
  // size covers both. The current entry's record must already be the last in records_.
  records_.back().compressed += bytes.size();
  if (!encryptor_) return put(bytes);
  // Encryption changes the bytes in place, so it works on a copy of the caller's read-only data.
  // The cipher's keys advance with each byte, so data must arrive in file order.
  scratch_.assign(bytes.begin(), bytes.end());
  encryptor_->encrypt(scratch_);
  return put(scratch_);
}

ZipResult<void> ZipWriter::deflate_some(std::span<const std::uint8_t> bytes, bool finish) {
  z_stream& z = deflater_->z;
  std::uint8_t out[DEFLATE_CHUNK];
  // zlib's input pointer is not const by default, but deflate only reads through it.
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  for (;;) {
    z.next_out = out;
    z.avail_out = sizeof out;
    const int ret = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR is let through: it means there was nothing left to do, as when the previous
    // round filled the output exactly and no input remains.
    if (ret == Z_STREAM_ERROR) return fail(ZipError::io(IoError::other("deflate failed")));
    if (auto emitted = emit(std::span(out, sizeof out - z.avail_out)); !emitted) return emitted;
    // A full output buffer may hide more pending bytes, so a plain write stops once the input is
    // used up and room is left over. Finishing has to go on until zlib reports the end of the
    // stream.
    if (finish ? ret == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return {};
  }
}

// Common start of file and folder entries. With own_deflater false the header still says deflate
// but no Deflater is made, since the data arrives compressed. The previous entry is completed
// before the name is checked, so a refused name still leaves that entry closed.
ZipResult<void> ZipWriter::begin(std::string_view name, const EntryOptions& options, bool folder, bool own_deflater) {
  if (failed_) return std::unexpected(*failed_);
  if (finished_) return std::unexpected(ZipError::io(IoError::other("the archive is already finished")));
  if (auto ended = end_entry(); !ended) return ended;
  if (name.size() > 0xFFFF) return std::unexpected(ZipError::invalid("entry name longer than 65535 bytes"));

  Record r;
  r.name = std::string(name);
  if (folder && !r.name.empty() && r.name.back() != '/' && r.name.back() != '\\') r.name += '/';
  r.modified = options.modified;
  r.offset = position_;
  // Takes just the permission bits from the caller and sets the type itself: 0100600 for a folder
  // becomes 040600.
  r.mode = options.mode == 0            ? (folder ? FOLDER_MODE : FILE_MODE)
           : (folder ? TYPE_FOLDER : TYPE_FILE) | (options.mode & 0777);
  r.large_file = !folder && options.large_file;
  const bool encrypt = !folder && options.password.has_value();
  const bool deflate = !folder && options.method == Method::Deflate;
  r.method = deflate ? 8 : 0;
  const bool zip64 = r.large_file || r.offset >= MAX32;
  // The format's feature levels: 4.5 for ZIP64, 2.0 for deflate, encryption or folders, 1.0 for
  // plain stored files.
  r.version_needed = zip64 ? 45 : (deflate || encrypt || folder) ? 20 : 10;
  if (!ascii(r.name)) r.flags |= FLAG_UTF8;
  // The CRC is not known yet, so an encrypted entry checks its password
  // against the time and carries its CRC and sizes in a descriptor.
  if (encrypt) r.flags |= FLAG_ENCRYPTED | FLAG_DESCRIPTOR;

  std::unique_ptr<Deflater> deflater;
  if (deflate && own_deflater) {
    bool ok = false;
    // A missing level means 6, and others are held to 1 to 9, so 0 compresses at level 1. The
    // stream is made before the header goes out, so a failed start leaves no stray header.
    deflater = std::make_unique<Deflater>(std::clamp<int>(options.level.value_or(6), 1, 9), ok);
    if (!ok) return fail(ZipError::io(IoError::other("deflate could not start")));
  }

  // CRC and sizes come back when the data is written.
  const std::vector<std::uint8_t> header = local_header(r, false);
  // The header has to be built before this move empties r. The record goes in now because emit
  // adds to the last one.
  records_.push_back(std::move(r));
  if (auto written = put(header); !written) return written;
  // A folder has no data, so its zero CRC and sizes are already final and it is not left open for
  // patching.
  if (folder) return {};

  open_ = true;
  deflater_ = std::move(deflater);
  encryptor_.reset();
  if (encrypt) {
    encryptor_.emplace(*options.password);
    std::uint8_t header[12];
    if (auto filled = random_bytes(std::span(header, 11)); !filled) return fail(filled.error());
    // The last header byte is what a reader compares after decrypting. With the descriptor flag
    // set it is the high byte of the stored time: 14:30:00 is 0x73C0, so the byte is 0x73.
    header[11] = static_cast<std::uint8_t>(records_.back().modified.time >> 8);
    // Sent through emit rather than put, so the header is encrypted, counted as stored data, and
    // moves the cipher's keys on to where the file data begins.
    if (auto emitted = emit(header); !emitted) return emitted;
  }
  return {};
}

// end_entry patches this layout by position: the CRC lies 14 bytes in, followed by the two sizes.
// Any change to the fields before them must be matched there.
std::vector<std::uint8_t> ZipWriter::local_header(const Record& r, bool values) {
  Bytes h;
  h.u32(SIG_LOCAL);
  h.u16(r.version_needed);
  h.u16(r.flags);
  h.u16(r.method);
  h.u16(r.modified.time);
  h.u16(r.modified.date);
  h.u32(values ? r.crc : 0);
  // A large entry has the marker in both size fields even while the sizes are unknown, because
  // room for the ZIP64 field must be set aside before the data follows.
  h.u32(r.large_file ? MAX32 : values ? static_cast<std::uint32_t>(r.compressed) : 0);
  h.u32(r.large_file ? MAX32 : values ? static_cast<std::uint32_t>(r.uncompressed) : 0);
  h.u16(static_cast<std::uint32_t>(r.name.size()));
  h.u16(static_cast<std::uint32_t>((r.large_file ? 20 : 0) + r.extra.size()));
  h.text(r.name);
  if (r.large_file) {
    h.u16(0x0001);
    h.u16(16);
    // The ZIP64 field puts the uncompressed size first, the reverse of the fixed header fields.
    // Its length of 20 is a 4-byte field header and two 8-byte sizes.
    h.u64(values ? r.uncompressed : 0);
    h.u64(values ? r.compressed : 0);
  }
  h.text(r.extra);
  return std::move(h.out);
}

ZipResult<void> ZipWriter::copy_data(ZipArchive& source, std::uint64_t offset, std::uint64_t length) {
  copy_buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, COPY_CHUNK)));
  while (length > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, copy_buffer_.size()));
    auto n = source.read_raw(offset, std::span(copy_buffer_.data(), want));
    if (!n) return fail(ZipError::io(std::move(n.error())));
    // The source ended before the length its directory gave. The header is already written by now,
    // so this fails the writer and not just the entry.
    if (*n == 0) return fail(ZipError::invalid("unexpected end of file"));
    if (auto written = put(std::span(copy_buffer_.data(), *n)); !written) return written;
    offset += *n;
    length -= *n;
  }
  return {};
}

ZipResult<void> ZipWriter::raw_copy(ZipArchive& source, std::size_t index, std::optional<std::string_view> name) {
  if (failed_) return std::unexpected(*failed_);
  if (finished_) return std::unexpected(ZipError::io(IoError::other("the archive is already finished")));
  if (auto ended = end_entry(); !ended) return ended;
  auto info = source.entry(index);
  if (!info) return std::unexpected(info.error());
  const ZipEntryInfo& e = **info;
  auto raw = source.raw_entry(index);
  if (!raw) return std::unexpected(raw.error());

  Record r;
  r.name = name ? std::string(*name) : e.raw_name;
  if (r.name.size() > 0xFFFF) return std::unexpected(ZipError::invalid("entry name longer than 65535 bytes"));
  // With flag bit 3 the password check byte of traditional encryption is the
  // high byte of the stored time, so both must stay as they are.
  const bool traditional = e.encrypted && e.method != 99;
  // Both flags are cleared and set again by need. Most copies can drop the descriptor, since the
  // source's directory already supplies the CRC and sizes for the local header.
  r.flags = e.flags & ~(FLAG_DESCRIPTOR | FLAG_UTF8);
  if (traditional) r.flags |= e.flags & FLAG_DESCRIPTOR;
  if (name) {
    if (!ascii(r.name)) r.flags |= FLAG_UTF8;
  } else {
    r.flags |= e.flags & FLAG_UTF8;
  }
  r.method = e.method;
  if (traditional) {
    // The password check byte was made from the time in the local header, which may differ from
    // the one in the directory, so with a descriptor the local one is kept.
    r.modified = {e.dos_date, (e.flags & FLAG_DESCRIPTOR) ? raw->local_dos_time : e.dos_time};
  } else if (e.dos_valid) {
    r.modified = {e.dos_date, e.dos_time};
  } else {
    r.modified = default_stamp();
  }
  r.crc = e.crc32;
  r.compressed = e.compressed_size;
  r.uncompressed = e.uncompressed_size;
  r.offset = position_;
  r.mode = copied_mode(e);
  // A copied name with backslashes keeps the host that makes them separators.
  if (!name && e.dos_names() && r.name.find('\\') != std::string::npos) r.host = e.version_made_by >> 8;
  // Depends on the sizes alone. An offset past 4 GiB affects the central directory but not the
  // local header's layout.
  r.large_file = r.compressed >= MAX32 || r.uncompressed >= MAX32;
  // The AES field holds the key strength and the real method behind method 99, without which the
  // copy couldn't be decoded. The Unicode Path field carries a CRC of the old name, so a renamed
  // copy leaves it out. Other fields are not carried over.
  r.extra = whole_field(e.extra, EXTRA_AES);
  if (!name) r.extra += whole_field(e.extra, EXTRA_UNICODE_PATH);
  // The central extra block has a 16-bit length: 65507 carried bytes plus 28 just fit, and one
  // more is refused. The check comes before any output, so the writer stays usable.
  if (r.extra.size() + ZIP64_FIELD_MAX > 0xFFFF) {
    return std::unexpected(ZipError::invalid("extra data of 64 KiB or more"));
  }
  const bool zip64 = r.large_file || r.offset >= MAX32;
  const std::uint16_t needed = e.method == 99 ? 51 : (r.method != 0 || (r.flags & FLAG_ENCRYPTED)) ? 20 : 10;
  // Takes the highest of the three needs: a deflated entry that asks for 20 but lands past 4 GiB
  // gets 45. Only the low byte of the source's field is a version.
  r.version_needed = std::max<std::uint16_t>({needed, static_cast<std::uint16_t>(e.version_needed & 0xFF),
                                              static_cast<std::uint16_t>(zip64 ? 45 : 0)});

  // With a descriptor the local header carries no CRC and sizes.
  const bool descriptor = (r.flags & FLAG_DESCRIPTOR) != 0;
  if (auto written = put(local_header(r, !descriptor)); !written) return written;
  if (auto copied = copy_data(source, raw->data_offset, r.compressed); !copied) return copied;
  if (descriptor) {
    if (auto written = put_descriptor(r); !written) return written;
  }
  // Recorded after the data is complete. open_ stays false, so end_entry won't try to finish or
  // patch a copied entry.
  records_.push_back(std::move(r));
  return {};
}

// Goes through put, so the descriptor is neither encrypted nor counted in the compressed size.
// Sizes take 8 bytes each when the local header has a ZIP64 field, making 24 bytes instead of 16,
// with the compressed size first.
ZipResult<void> ZipWriter::put_descriptor(const Record& r) {
  Bytes d;
  d.u32(SIG_DESCRIPTOR);
  d.u32(r.crc);
  if (r.large_file) {
    d.u64(r.compressed);
    d.u64(r.uncompressed);
  } else {
    d.u32(static_cast<std::uint32_t>(r.compressed));
    d.u32(static_cast<std::uint32_t>(r.uncompressed));
  }
  return put(d.out);
}

ZipResult<void> ZipWriter::start_file(std::string_view name, const EntryOptions& options) {
  return begin(name, options, false);
}

ZipResult<void> ZipWriter::add_folder(std::string_view name, const EntryOptions& options) {
  return begin(name, options, true);
}

ZipResult<void> ZipWriter::write(std::span<const std::uint8_t> bytes) {
  if (failed_) return std::unexpected(*failed_);
  if (!open_) return std::unexpected(ZipError::io(IoError::other("no file entry is open")));
  Record& r = records_.back();
  // Comparing with the room left avoids an overflowing sum: at a limit of 100 with 90 written, 10
  // more bytes pass and 11 fail. Failure here is final for the writer, and abandon_entry then
  // returns the error too, so may_outgrow is the way to find out beforehand.
  if (!r.large_file && bytes.size() > small_entry_limit_ - r.uncompressed) {
    return fail(ZipError::io(IoError::other(std::string(LARGE_FILE_TEXT))));
  }
  // The CRC covers the plain bytes, so it is taken before deflate and encryption change them.
  r.crc = static_cast<std::uint32_t>(crc32_z(r.crc, bytes.data(), bytes.size()));
  r.uncompressed += bytes.size();
  if (deflater_) return deflate_some(bytes, false);
  return emit(bytes);
}

ZipResult<void> ZipWriter::start_deflated(std::string_view name, const EntryOptions& options) {
  if (options.password) return std::unexpected(ZipError::unsupported("an already deflated entry cannot be encrypted"));
  EntryOptions deflated = options;
  deflated.method = Method::Deflate;
  return begin(name, deflated, false, false);
}

ZipResult<void> ZipWriter::write_deflated(std::span<const std::uint8_t> data) {
  if (failed_) return std::unexpected(*failed_);
  if (!open_ || deflater_) return std::unexpected(ZipError::io(IoError::other("no already deflated entry is open")));
  // Skips the CRC and the uncompressed size, which stay zero until end_deflated supplies them.
  return emit(data);
}

ZipResult<void> ZipWriter::end_deflated(std::uint32_t crc, std::uint64_t uncompressed) {
  if (failed_) return std::unexpected(*failed_);
  if (!open_ || deflater_) return std::unexpected(ZipError::io(IoError::other("no already deflated entry is open")));
  // Both values must be in the record before end_entry, which writes them into the local header.
  records_.back().crc = crc;
  records_.back().uncompressed = uncompressed;
  return end_entry();
}

// Affects just an entry still open; completed files, folders and copies stay. The deflater is
// dropped without flushing, since its remaining output would be cut off anyway.
ZipResult<void> ZipWriter::abandon_entry() {
  if (failed_) return std::unexpected(*failed_);
  if (!open_) return {};
  open_ = false;
  deflater_.reset();
  encryptor_.reset();
  const std::uint64_t start = records_.back().offset;
  records_.pop_back();
  if (auto cut = sink_.truncate(start); !cut) return fail(ZipError::io(std::move(cut.error())));
  // Cutting the output need not move the sink's write position, so it is set explicitly; position_
  // follows once both calls succeed.
  if (auto moved = sink_.seek_to(start); !moved) return fail(ZipError::io(std::move(moved.error())));
  position_ = start;
  return {};
}

ZipResult<void> ZipWriter::end_entry() {
  if (!open_) return {};
  // Cleared first, so a failure below can't lead to the same entry being completed twice.
  open_ = false;
  if (deflater_) {
    // Deflate holds back data until it is told to finish. These last bytes still pass through
    // emit, so the encryptor must live until afterwards, and the compressed size is final only
    // then.
    auto flushed = deflate_some({}, true);
    deflater_.reset();
    if (!flushed) return flushed;
  }
  encryptor_.reset();
  const Record& r = records_.back();
  // write limits the uncompressed size, but incompressible data or the encryption header can make
  // the stored size larger, so that is checked separately.
  if (!r.large_file && r.compressed > small_entry_limit_) {
    return fail(ZipError::io(IoError::other(std::string(LARGE_FILE_TEXT))));
  }
  if (r.flags & FLAG_DESCRIPTOR) return put_descriptor(r);
  // Back to the local header (possibly in an earlier volume), then on.
  const std::uint64_t end = position_;
  // Writes straight to the sink, leaving position_ at the end of the archive.
  const auto patch = [&](std::uint64_t at, const std::vector<std::uint8_t>& bytes) -> ZipResult<void> {
    if (auto moved = sink_.seek_to(at); !moved) return fail(ZipError::io(std::move(moved.error())));
    if (auto written = sink_.write_all(bytes); !written) return fail(ZipError::io(std::move(written.error())));
    return {};
  };
  Bytes sizes;
  sizes.u32(r.crc);
  sizes.u32(r.large_file ? MAX32 : static_cast<std::uint32_t>(r.compressed));
  sizes.u32(r.large_file ? MAX32 : static_cast<std::uint32_t>(r.uncompressed));
  if (auto p = patch(r.offset + 14, sizes.out); !p) return p;
  if (r.large_file) {
    Bytes extra;
    extra.u64(r.uncompressed);
    extra.u64(r.compressed);
    // The extra 4 skips the field's id and length. For an entry at offset 0 with a 5-byte name,
    // the sizes start at 30 + 5 + 4 = 39.
    if (auto p = patch(r.offset + LOCAL_HEADER_SIZE + r.name.size() + 4, extra.out); !p) return p;
  }
  // Without this the next header would land on top of this entry's data.
  if (auto moved = sink_.seek_to(end); !moved) return fail(ZipError::io(std::move(moved.error())));
  return {};
}

ZipResult<void> ZipWriter::finish() {
  if (failed_) return std::unexpected(*failed_);
  if (finished_) return {};
  if (auto ended = end_entry(); !ended) return ended;
  finished_ = true;

  const std::uint64_t cd_offset = position_;
  Bytes cd;
  for (const Record& r : records_) {
    // A value goes into the ZIP64 field exactly when its 32-bit slot holds the marker, in this
    // fixed order. Small sizes of a large-file entry are included too. A small entry at 5 GiB has
    // just its offset there, with a body of 8 bytes.
    const bool u64 = r.large_file || r.uncompressed >= MAX32;
    const bool c64 = r.large_file || r.compressed >= MAX32;
    const bool o64 = r.offset >= MAX32;
    Bytes extra;
    if (u64 || c64 || o64) {
      extra.u16(0x0001);
      extra.u16((u64 ? 8 : 0) + (c64 ? 8 : 0) + (o64 ? 8 : 0));
      if (u64) extra.u64(r.uncompressed);
      if (c64) extra.u64(r.compressed);
      if (o64) extra.u64(r.offset);
    }
    extra.text(r.extra);
    const bool folder = (r.mode & TYPE_MASK) == TYPE_FOLDER;
    cd.u32(SIG_CENTRAL);
    cd.u16(static_cast<std::uint16_t>((r.host << 8) | (MADE_BY & 0xFF)));
    cd.u16(std::max<std::uint16_t>(r.version_needed, o64 ? 45 : 0));
    cd.u16(r.flags);
    cd.u16(r.method);
    cd.u16(r.modified.time);
    cd.u16(r.modified.date);
    cd.u32(r.crc);
    cd.u32(c64 ? MAX32 : static_cast<std::uint32_t>(r.compressed));
    cd.u32(u64 ? MAX32 : static_cast<std::uint32_t>(r.uncompressed));
    cd.u16(static_cast<std::uint32_t>(r.name.size()));
    cd.u16(static_cast<std::uint32_t>(extra.out.size()));
    cd.u16(0);  // comment
    cd.u16(0);  // disk
    cd.u16(0);  // internal attributes
    // The Unix mode fills the high half and the DOS folder bit the low one: a folder of mode
    // 040755 gives 0x41ED0010.
    cd.u32((r.mode << 16) | (folder ? 0x10 : 0));
    cd.u32(low32(r.offset));
    cd.text(r.name);
    cd.out.insert(cd.out.end(), extra.out.begin(), extra.out.end());
    // Sends the directory out in pieces of about 1 MiB, so memory stays bounded with many entries.
    // put moves position_, so the size computed afterwards still covers every piece.
    if (cd.out.size() >= (1u << 20)) {
      if (auto written = put(cd.out); !written) return written;
      cd.out.clear();
    }
  }
  if (auto written = put(cd.out); !written) return written;
  const std::uint64_t cd_size = position_ - cd_offset;
  const std::uint64_t count = records_.size();

  Bytes end;
  // 0xFFFF is itself the marker for the count, so 65535 entries already need the ZIP64 records.
  if (count >= 0xFFFF || cd_offset >= MAX32 || cd_size >= MAX32) {
    // Nothing in end has been written yet, so this is where the ZIP64 end record will begin, and
    // the locator points to it.
    const std::uint64_t zip64_end = position_;
    end.u32(SIG_ZIP64_END);
    // The record's length after its signature and this field: 2 + 2 + 4 + 4 + 4 × 8 = 44.
    end.u64(44);
    end.u16(MADE_BY);
    end.u16(45);
    end.u32(0);
    end.u32(0);
    end.u64(count);
    end.u64(count);
    end.u64(cd_size);
    end.u64(cd_offset);
    end.u32(SIG_ZIP64_LOCATOR);
    end.u32(0);
    end.u64(zip64_end);
    end.u32(1);
  }
  end.u32(SIG_END);
  end.u16(0);
  end.u16(0);
  end.u16(static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFF)));
  end.u16(static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFF)));
  end.u32(low32(cd_size));
  end.u32(low32(cd_offset));
  end.u16(0);
  return put(end.out);
}

}  // namespace boxhaven::zipio
