#pragma once

// Loading the 7-Zip engine and opening archives through it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/lazy_library.hpp"
#include "boxhaven-archive/archive.hpp"
#include "com.hpp"
#include "engine_abi.hpp"

namespace boxhaven::sz {

inline constexpr const char* SYSTEM_ENGINE_PATH = "/usr/lib/p7zip/7z.so";

// The loaded engine. The library is never unloaded, so this is only a view.
struct SevenZipEngine {
  CreateObjectFn engine_create = nullptr;
  quillmere::RuntimeLibrary library;
  // The engine has no RAR decoder: RAR and RAR5 handlers come from us.
  bool own_rar = false;

  HRESULT create_object(const Guid* class_id, const Guid* iid, void** out) const;
};

using FormatId = std::uint8_t;

Result<SevenZipEngine> load_sevenzip_engine(const std::filesystem::path& dll_path);

// An opened IInArchive; the caller calls Close and then releases it.
Result<ComPtr> open_archive(const SevenZipEngine& engine, const std::string& path, const Password& password);

std::vector<FormatId> candidate_format_ids(std::string_view path);

// Whether a handler of the format the name gives, ZIP's aside, opens the
// file from its very start.
bool opens_as_named_format(const SevenZipEngine& engine, const std::string& path);

// Thin wrappers over the archive table.
inline const InArchiveVtbl& in_archive(const ComPtr& a) { return a.vt<InArchiveVtbl>(); }

}  // namespace boxhaven::sz
