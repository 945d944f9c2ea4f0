#pragma once

// Turns one EGG/ALZ entry back into its bytes: stored and raw deflate data,
// traditional PKWARE decryption, a CRC-32 check per block. Every other method
// or encryption is refused with a message naming what is missing.

#include <cstdint>

#include "boxhaven-archive/archive.hpp"
#include "reader.hpp"

namespace boxhaven::unegg {

inline constexpr std::size_t DEFLATE_CHUNK = 65'536;
// A deflate block that declares no size stops here when nothing else limits it.
inline constexpr std::uint64_t DEFLATE_DEFAULT_CAP = 268'435'456;

// The CRC-32 of ZIP, continued from `crc` (0 to start).
std::uint32_t crc32_update(std::uint32_t crc, ByteView bytes);

// The three running keys of traditional PKWARE encryption.
class PkwareKeys {
 public:
  explicit PkwareKeys(ByteView password);
  std::uint8_t decrypt(std::uint8_t cipher);
  std::uint8_t encrypt(std::uint8_t plain);

 private:
  void update(std::uint8_t plain);
  std::uint8_t stream_byte() const;
  std::uint32_t k0_ = 0x12345678, k1_ = 0x23456789, k2_ = 0x34567890;
};

// Streams the entry's decoded blocks into `writer` (whose output the caller
// discards on failure) and answers the number of bytes written. `limit` caps
// the whole entry's output; 0 means none.
Result<std::uint64_t> decode_entry_data(ByteView archive, const EggEntry& entry,
                                        const Password& password, std::uint64_t limit,
                                        EntryWriter& writer);

}  // namespace boxhaven::unegg
