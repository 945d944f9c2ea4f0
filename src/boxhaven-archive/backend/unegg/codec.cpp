/*
 * Decodes an entry block by block: cuts the packed range out of the archive, decrypts it if
 * needed, stores or inflates it through an EntrySink into the writer, then compares the CRC. The
 * decryption keys run on from the encryption header through all blocks, so blocks must be handled
 * in order. CRC and count start afresh with each block, while the limit spans the entry. Output
 * reaches the writer before its block's CRC is compared, so it counts only if the whole call
 * succeeds.
 */
#include "codec.hpp"

#include <algorithm>
#include <climits>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <zlib.h>

#include "boxhaven-archive/messages.hpp"

namespace boxhaven::unegg {

namespace {

ArchiveError wrong_password() { return archive_error<Message::WrongPassword>(); }

const z_crc_t* crc_table() {
  static const z_crc_t* table = get_crc_table();
  return table;
}

// One bare table step, without the inversion that zlib's crc32 applies before and after. The
// PKWARE keys need this raw form, so crc32_update cannot stand in for it.
std::uint32_t crc_step(std::uint32_t crc, std::uint8_t byte) {
  return (crc >> 8) ^ static_cast<std::uint32_t>(crc_table()[(crc ^ byte) & 0xFF]);
}

// The bytes of one block on their way to the writer: CRC, count and limit.
class EntrySink {
 public:
  EntrySink(std::uint64_t limit, std::uint64_t earlier, EntryWriter& writer)
      : limit_(limit), earlier_(earlier), writer_(writer) {}

  Status emit(ByteView chunk) {
    crc_ = crc32_update(crc_, chunk);
    count_ += chunk.size();
    // Checked before the write, so a chunk that crosses the limit never reaches the writer. With
    // limit 100, 80 bytes from earlier blocks and 30 from this one, 110 is refused.
    if (limit_ != 0 && count_ + earlier_ > limit_) {
      return std::unexpected(
          archive_error<Message::OverLimit>(count_ + earlier_, limit_));
    }
    if (auto written = writer_.write_all(chunk); !written) {
      return std::unexpected(archive_error<Message::WriteFailed>(written.error().text));
    }
    return {};
  }

  std::uint32_t crc() const { return crc_; }
  std::uint64_t count() const { return count_; }

 private:
  std::uint32_t crc_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t limit_;
  std::uint64_t earlier_;
  EntryWriter& writer_;
};

std::string_view zlib_failure_name(int rc) {
  switch (rc) {
    case Z_ERRNO: return "ErrNo";
    case Z_STREAM_ERROR: return "Stream";
    case Z_DATA_ERROR: return "Data";
    case Z_NEED_DICT: return "Data";
    case Z_MEM_ERROR: return "Mem";
    case Z_BUF_ERROR: return "Buf";
    case Z_VERSION_ERROR: return "Version";
    default: return "Param";
  }
}

// Frees zlib's state on every return path. The flag stays false until initialization succeeds, so
// a failed start is not ended.
struct InflateState {
  z_stream stream{};
  bool ready = false;
  ~InflateState() {
    if (ready) inflateEnd(&stream);
  }
};

Result<std::uint64_t> inflate_block(ByteView range, const DataBlock& block, std::uint64_t allowance,
                                    EntrySink& sink) {
  // The cap is the declared size if there is one, else what is left of the entry's limit, else the
  // default. A block declaring 1000 bytes gets 1000; one declaring none with 500 left gets 500.
  const std::uint64_t cap =
      block.unpacked != 0 ? block.unpacked : (allowance != 0 ? allowance : DEFLATE_DEFAULT_CAP);
  InflateState state;
  z_stream& z = state.stream;
  // Negative window bits select raw deflate, with no zlib header or checksum around the data.
  const int init = inflateInit2(&z, -MAX_WBITS);
  if (init != Z_OK) {
    return std::unexpected(archive_error<Message::InflateFailed>(zlib_failure_name(init)));
  }
  state.ready = true;
  auto chunk = std::make_unique<std::uint8_t[]>(DEFLATE_CHUNK);
  std::size_t fed = 0;
  std::uint64_t produced = 0;
  for (;;) {
    if (z.avail_in == 0 && fed < range.size()) {
      // zlib counts input in 32 bits; larger ranges go in slices.
      const std::size_t slice = std::min<std::size_t>(range.size() - fed, UINT_MAX);
      // zlib's input pointer is not const by default, but inflate only reads through it.
      z.next_in = const_cast<Bytef*>(range.data() + fed);
      z.avail_in = static_cast<uInt>(slice);
      fed += slice;
    }
    const uInt in_before = z.avail_in;
    z.next_out = chunk.get();
    z.avail_out = static_cast<uInt>(DEFLATE_CHUNK);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t out = DEFLATE_CHUNK - z.avail_out;
    const bool consumed = z.avail_in != in_before;
    // Z_BUF_ERROR only says no progress was possible: the data ran out.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      return std::unexpected(archive_error<Message::InflateFailed>(zlib_failure_name(rc)));
    }
    produced += out;
    // Checked before the chunk is emitted, so output beyond the cap is never written.
    if (produced > cap) {
      return std::unexpected(
          archive_error<Message::OverDeclared>(produced, cap));
    }
    if (out != 0) {
      if (auto emitted = sink.emit(ByteView(chunk.get(), out)); !emitted) {
        return std::unexpected(emitted.error());
      }
    }
    if (rc == Z_STREAM_END) break;
    // No output and no input used means the data ran out before the end of the stream. The loop
    // would spin forever without this; the size check below then judges what was produced.
    if (out == 0 && !consumed) break;
  }
  // A declared size of 0 means unknown here, so only other values are compared.
  if (block.unpacked != 0 && produced != block.unpacked) {
    return std::unexpected(
        archive_error<Message::SizeMismatch>(produced, block.unpacked));
  }
  return produced;
}

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, ByteView bytes) {
  // zlib's crc32 takes 32-bit lengths.
  while (!bytes.empty()) {
    // Empty input skips the loop and keeps the running value; crc32 given a null pointer would
    // answer its start value instead.
    const std::size_t n = std::min<std::size_t>(bytes.size(), UINT_MAX);
    crc = static_cast<std::uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(n)));
    bytes = bytes.subspan(n);
  }
  return crc;
}

PkwareKeys::PkwareKeys(ByteView password) {
  // The password is mixed in byte by byte, so the same characters in another order give other
  // keys.
  for (std::uint8_t b : password) update(b);
}

void PkwareKeys::update(std::uint8_t plain) {
  // The order matters: k1_ takes the low byte of the new k0_, and k2_ the top byte of the new k1_.
  k0_ = crc_step(k0_, plain);
  k1_ = (k1_ + (k0_ & 0xFF)) * 0x08088405u + 1;
  k2_ = crc_step(k2_, static_cast<std::uint8_t>(k1_ >> 24));
}

std::uint8_t PkwareKeys::stream_byte() const {
  // Reads the keys without advancing them. With k2_ at 0x100, t is 258, and 258 * 259 = 66822
  // shifted right by 8 is 261, which is cut to the byte 5.
  const std::uint32_t t = (k2_ | 2) & 0xFFFF;
  return static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
}

std::uint8_t PkwareKeys::decrypt(std::uint8_t cipher) {
  const std::uint8_t plain = cipher ^ stream_byte();
  // The keys advance on the plain byte in both directions, which keeps decrypting in step with
  // encrypting.
  update(plain);
  return plain;
}

std::uint8_t PkwareKeys::encrypt(std::uint8_t plain) {
  const std::uint8_t cipher = plain ^ stream_byte();
  update(plain);
  return cipher;
}

Result<std::uint64_t> decode_entry_data(ByteView archive, const EggEntry& entry,
                                        const Password& password, std::uint64_t limit,
                                        EntryWriter& writer) {
  std::optional<PkwareKeys> keys;
  if (entry.encryption) {
    const EntryEncryption& enc = *entry.encryption;
    if (enc.method != 0) {
      return std::unexpected(
          archive_error<Message::EggAesUnsupported>());
    }
    if (!password) {
      return std::unexpected(archive_error<Message::EggPasswordRequired>());
    }
    keys.emplace(ByteView(reinterpret_cast<const std::uint8_t*>(password->data()), password->size()));
    if (enc.header.size() < 12) return std::unexpected(wrong_password());
    std::uint8_t last = 0;
    // All 12 bytes are decrypted though only the last is compared, because this brings the keys to
    // where the block data begins. One byte lets about one wrong password in 256 through; the CRC
    // check below can still catch it.
    for (std::size_t i = 0; i < 12; ++i) last = keys->decrypt(enc.header[i]);
    if (last != enc.check) return std::unexpected(wrong_password());
  }

  std::uint64_t total = 0;
  for (const DataBlock& block : entry.blocks) {
    std::uint64_t start = block.offset;
    std::uint64_t length = block.packed;
    if (block.method == EggMethod::Lzma) {
      // LZMA blocks carry 9 bytes of their own header before the stream.
      if (start > std::numeric_limits<std::uint64_t>::max() - 9) {
        return std::unexpected(archive_error<Message::BadBlockOffset>());
      }
      start += 9;
      // A block shorter than its header gets length 0 instead of wrapping to a huge number.
      length = length >= 9 ? length - 9 : 0;
    }
    // Makes sure the sum on the next check cannot wrap.
    if (length > std::numeric_limits<std::uint64_t>::max() - start) {
      return std::unexpected(archive_error<Message::BadBlockSize>());
    }
    if (start + length > archive.size()) return std::unexpected(archive_error<Message::DataTruncated>());
    ByteView range = archive.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length));

    Bytes plain;
    if (keys) {
      // The archive view is read-only, so decryption works on a copy, which must live as long as
      // range points to it.
      plain.assign(range.begin(), range.end());
      for (std::uint8_t& b : plain) b = keys->decrypt(b);
      range = plain;
    }

    std::uint64_t allowance = 0;
    if (limit != 0) {
      // Another block after the limit is used up is refused, whatever it holds.
      if (total >= limit) {
        return std::unexpected(archive_error<Message::OverLimitAtLeast>(limit));
      }
      allowance = limit - total;
      // Refuses by the declared size before any decoding: with limit 100 and 70 bytes done, 30
      // remain, and a block declaring 40 stops here.
      if (block.unpacked > allowance) {
        return std::unexpected(
            archive_error<Message::OverLimit>(block.unpacked, allowance));
      }
    }

    EntrySink sink(limit, total, writer);
    std::uint64_t output = 0;
    switch (block.method) {
      case EggMethod::Store: {
        if (range.size() < block.unpacked) {
          return std::unexpected(
              archive_error<Message::StoredBlockShort>(range.size(), block.unpacked));
        }
        // Takes exactly the declared size; packed bytes beyond it are ignored.
        if (auto emitted = sink.emit(range.first(static_cast<std::size_t>(block.unpacked))); !emitted) {
          return std::unexpected(emitted.error());
        }
        output = block.unpacked;
        break;
      }
      case EggMethod::Deflate: {
        auto inflated = inflate_block(range, block, allowance, sink);
        if (!inflated) return std::unexpected(inflated.error());
        output = *inflated;
        break;
      }
      case EggMethod::Bzip2:
        return std::unexpected(archive_error<Message::Bzip2Unsupported>());
      case EggMethod::Lzma:
        return std::unexpected(archive_error<Message::LzmaUnsupported>());
      case EggMethod::Azo:
        return std::unexpected(
            archive_error<Message::AzoUnsupported>());
      case EggMethod::AlzBzip2:
        return std::unexpected(archive_error<Message::AlzBzip2Unsupported>());
      case EggMethod::Unknown:
        return std::unexpected(
            archive_error<Message::UnknownMethod>(block.raw_method));
    }

    // A recorded CRC of 0 means there is nothing to compare. In an encrypted entry a mismatch is
    // reported as a wrong password, since wrong keys produce garbage.
    if (block.crc != 0 && block.crc != sink.crc()) {
      if (entry.encryption) return std::unexpected(wrong_password());
      return std::unexpected(archive_error<Message::CrcMismatch>(entry.name));
    }
    total += output;
  }
  return total;
}

}  // namespace boxhaven::unegg
