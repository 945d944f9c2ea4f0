#pragma once

// An IInArchive for RAR and RAR5 over libarchive, for engines built without
// a RAR decoder.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "com.hpp"

namespace boxhaven::sz {

// A new archive object with one reference; its IInArchive pointer.
void* make_libarchive_rar_archive(bool rar5);

// What its Open answers for a RAR archive when libarchive cannot be loaded
// (the system's "module not found"); the loader's text for it then.
inline constexpr HRESULT RAR_LIBRARY_MISSING = static_cast<HRESULT>(0x8007007Eu);
std::string rar_library_error();

// Up to `size` bytes at `offset` into `out`; fewer only at the end of the data.
using ReadAt = std::function<std::size_t(std::uint64_t offset, unsigned char* out, std::size_t size)>;

// Whether each RAR5 file header, in order, carries an encryption record.
// libarchive reads RAR5 without reporting encryption, so the headers are
// walked here; nothing when they cannot be (encrypted headers, damage).
std::optional<std::vector<bool>> rar5_encrypted_files(const ReadAt& read_at);

}  // namespace boxhaven::sz
