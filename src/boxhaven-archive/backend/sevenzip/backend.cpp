// Identity, version and listing of the 7-Zip engine backend.


#include <fmt/format.h>

#include "boxhaven-archive/messages.hpp"
#include "boxhaven-archive/paths.hpp"
#include "boxhaven-archive/sevenzip.hpp"
#include "boxhaven-archive/time_text.hpp"
#include "engine.hpp"
#include "items.hpp"

namespace boxhaven {

using namespace sz;

// Without exe_dir the result stays relative, as vendor/7zip/7z.so.
std::filesystem::path SevenZipBackend::default_dll_path(const std::optional<std::filesystem::path>& exe_dir) {
  const std::filesystem::path rel = std::filesystem::path("vendor") / "7zip" / "7z.so";
  return exe_dir ? *exe_dir / rel : rel;
}

std::span<const std::string_view> SevenZipBackend::extensions() const {
  static constexpr std::string_view exts[] = {
      "7z",  "rar",  "r00",  "arj",   "lzh",  "lha",  "cab", "tar", "ova", "gz",  "gzip", "tgz",
      "tpz", "bz2",  "bzip2", "tbz",  "tbz2", "xz",   "txz", "zst", "tzst", "z",  "taz",  "lzma",
      "iso", "img",  "udf",  "wim",   "swm",  "esd",  "dmg", "squashfs", "msi", "msp", "msm", "cpio",
      "rpm", "deb",  "xar",  "pkg",   "chm",  "nsis", "001", "cbr", "cb7"};
  return exts;
}

// Asks the engine to open the archive instead of comparing signatures as the default does. An
// engine that cannot be loaded counts as no match.
bool SevenZipBackend::starts_as_own_format(const std::string& archive) const {
  auto engine = load_sevenzip_engine(dll_path_);
  return engine && opens_as_named_format(*engine, archive);
}

Result<std::string> SevenZipBackend::version() const {
  // There is no version resource here: the engine itself is asked.
  const ArchiveError failure = archive_error<Message::VersionUnreadable>();
  auto engine = load_sevenzip_engine(dll_path_);
  if (!engine) return std::unexpected(failure);
  // The export is looked up by name and may be absent, which gives the same error as an engine
  // that does not load.
  auto get = reinterpret_cast<GetModulePropFn>(engine->library.find("GetModuleProp"));
  if (!get) return std::unexpected(failure);
  PropVariant v;
  const HRESULT hr = get(1, &v);
  // ulVal is meaningful only when the type is VT_UI4. Any other type is cleared first, since it
  // could own a string.
  if (hr != S_OK || v.vt != VT_UI4) {
    prop_variant_clear(&v);
    return std::unexpected(failure);
  }
  const std::uint32_t ver = v.ulVal;
  // The high 16 bits go before the dot and the low 16 bits after it, padded to two digits:
  // 0x00020005 prints as 2.05.
  return fmt::format("7-Zip {}.{:02} (x64)", ver >> 16, ver & 0xFFFF);
}

Result<std::vector<ArchiveEntry>> SevenZipBackend::list(const std::string& archive, const Password& password) const {
  auto engine = load_sevenzip_engine(dll_path_);
  if (!engine) return std::unexpected(engine.error());
  auto opened = open_archive(*engine, archive, password);
  if (!opened) return std::unexpected(opened.error());
  ComPtr a = std::move(*opened);
  auto& vt = in_archive(a);
  std::uint32_t count = 0;
  if (vt.GetNumberOfItems(a.get(), &count) != S_OK)
    return std::unexpected(archive_error<Message::CountUnreadable>());

  // Listed by the names every other road goes by.
  const ItemNameList names = read_item_names(a.get(), archive, count);
  std::vector<ArchiveEntry> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    ArchiveEntry e;
    // One variant serves all properties of an item and is cleared after each, which frees any
    // string and sets it back to VT_EMPTY. Without that, a property the engine leaves unset would
    // show the previous one's value.
    PropVariant v;
    e.name = names.items[i].name;
    vt.GetProperty(a.get(), i, kpidSize, &v);
    // The engine may answer with a 32-bit or a 64-bit number, so the type picks the union member.
    // An item without a known size is listed as 0.
    e.size = v.vt == VT_UI4 ? v.ulVal : v.vt == VT_UI8 ? v.uhVal : 0;
    prop_variant_clear(&v);
    vt.GetProperty(a.get(), i, kpidPackSize, &v);
    e.packed_size = v.vt == VT_UI4 ? v.ulVal : v.vt == VT_UI8 ? v.uhVal : 0;
    prop_variant_clear(&v);
    vt.GetProperty(a.get(), i, kpidMTime, &v);
    // A missing or zero time leaves modified at its default.
    if (v.vt == VT_FILETIME && v.filetime.value() > 0) {
      const auto ft = static_cast<std::int64_t>(v.filetime.value());
      // FILETIME counts 100 ns ticks from 1601. Subtracting the ticks up to 1970 and dividing by
      // ten million gives Unix seconds: 116444736010000000 becomes 1. The value is made signed
      // first so that times before 1970 turn negative instead of wrapping.
      e.modified = format_unix_time_local((ft - 116444736000000000LL) / 10000000LL);
    }
    prop_variant_clear(&v);
    e.is_dir = names.items[i].is_dir;
    vt.GetProperty(a.get(), i, kpidCRC, &v);
    // Padded to eight uppercase digits, so 0x1A2B is shown as 00001A2B. Items without a CRC keep
    // the field's default.
    if (v.vt == VT_UI4) e.crc = fmt::format("{:08X}", v.ulVal);
    prop_variant_clear(&v);
    entries.push_back(std::move(e));
  }
  // Closed only after the last property is read; the link pass below needs just the copied entries
  // and names.
  vt.Close(a.get());
  // A hard link is listed with the size and CRC of the file whose bytes it reads as.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Links are resolved in a second pass because a target may come later in the archive than its
    // link. link_to is an index into the same item order, so entries must not be sorted or
    // filtered before this point.
    if (!names.items[i].link_to) continue;
    const ArchiveEntry& target = entries[*names.items[i].link_to];
    entries[i].size = target.size;
    entries[i].crc = target.crc;
  }
  return entries;
}

// Differs from the default only in the last argument to collect_conflicts. It goes through list,
// so the names compared are the ones the user sees.
Result<std::vector<std::string>> SevenZipBackend::find_conflicts(const std::string& archive,
                                                                 const std::string& output_dir, bool keep_paths,
                                                                 const std::vector<std::string>& selected,
                                                                 const Password& password) const {
  auto entries = list(archive, password);
  if (!entries) return std::unexpected(entries.error());
  // Listed names have '/' between folders; a backslash left is the name's own.
  return collect_conflicts(*entries, output_dir, keep_paths, selected, false);
}

}  // namespace boxhaven
