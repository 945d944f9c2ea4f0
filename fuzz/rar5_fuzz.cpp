// The RAR5 header walk that tells which files are encrypted: bytes in (a
// whole archive, its signature included), a list or nothing out, and never
// more files than the bytes hold headers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "backend/sevenzip/rar_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read_at = [&](std::uint64_t offset, unsigned char* out, std::size_t want) -> std::size_t {
    if (offset >= size) return 0;
    const std::size_t n = std::min<std::uint64_t>(want, size - offset);
    std::memcpy(out, data + offset, n);
    return n;
  };
  const auto files = boxhaven::sz::rar5_encrypted_files(read_at);
  // A file header takes at least its CRC, size, type and flags bytes.
  if (files && files->size() > size / 7) std::abort();
  return 0;
}
