#pragma once

// An IInArchive for RAR and RAR5 over libarchive, for engines built without
// a RAR decoder.

#include <string>

#include "com.hpp"

namespace boxhaven::sz {

// A new archive object with one reference; its IInArchive pointer.
void* make_libarchive_rar_archive(bool rar5);

// What its Open answers for a RAR archive when libarchive cannot be loaded
// (the system's "module not found"); the loader's text for it then.
inline constexpr HRESULT RAR_LIBRARY_MISSING = static_cast<HRESULT>(0x8007007Eu);
std::string rar_library_error();

}  // namespace boxhaven::sz
