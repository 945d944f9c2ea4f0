#include "items.hpp"

#include <filesystem>

#include "boxhaven-archive/registry.hpp"
#include "engine_abi.hpp"
#include "boxhaven-archive/volumes.hpp"

namespace boxhaven::sz {

ItemNameList read_item_names(void* archive, const std::string& archive_path, std::uint32_t count) {
  ItemNameList list;
  list.items.reserve(count);
  auto& vt = vtbl_of<InArchiveVtbl>(archive);
  for (std::uint32_t i = 0; i < count; ++i) {
    bool unreadable = false;
    std::string name;
    PropVariant v;
    if (vt.GetProperty(archive, i, kpidPath, &v) != S_OK) {
      unreadable = true;
    } else if (v.vt == VT_BSTR) {
      name = bstr_to_utf8(v.bstrVal);
    } else if (v.vt != VT_EMPTY) {
      unreadable = true;
    }
    prop_variant_clear(&v);

    bool is_dir = false;
    if (vt.GetProperty(archive, i, kpidIsDir, &v) != S_OK) {
      unreadable = true;
    } else if (v.vt == VT_BOOL) {
      is_dir = v.boolVal != 0;
    } else if (v.vt != VT_EMPTY) {
      unreadable = true;
    }
    prop_variant_clear(&v);

    if (unreadable) list.unreadable.push_back(i);
    if (name.empty()) name = default_item_name(archive_path);
    list.items.push_back({std::move(name), is_dir});
  }
  return list;
}

std::expected<std::pair<std::uint32_t, ItemNameList>, HRESULT> list_item_names(void* archive,
                                                                              const std::string& archive_path) {
  std::uint32_t count = 0;
  const HRESULT hr = vtbl_of<InArchiveVtbl>(archive).GetNumberOfItems(archive, &count);
  if (hr != S_OK) return std::unexpected(hr);
  ItemNameList list = read_item_names(archive, archive_path, count);
  list.unreadable.clear();
  return std::pair{count, std::move(list)};
}

ItemSizes read_item_sizes(void* archive, std::uint32_t count) {
  ItemSizes sizes(count);
  auto& vt = vtbl_of<InArchiveVtbl>(archive);
  for (std::uint32_t i = 0; i < count; ++i) {
    PropVariant v;
    if (vt.GetProperty(archive, i, kpidSize, &v) == S_OK) {
      if (v.vt == VT_UI4) sizes[i] = v.ulVal;
      if (v.vt == VT_UI8) sizes[i] = v.uhVal;
    }
    prop_variant_clear(&v);
  }
  return sizes;
}

std::string normalized_name(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::vector<std::string> normalized_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(normalized_name(n));
  return out;
}

std::string default_item_name(const std::string& archive_path) {
  namespace fs = std::filesystem;
  fs::path base = archive_path;
  if (auto first = first_volume_base(base)) base = *first;
  const std::string file = base.filename().string();
  const std::string stem = base.stem().string();
  if (stem.empty() || stem == "." || stem == "..") return "data";
  const std::string ext = lowercase_extension(base.string());
  for (std::string_view t : {"tbz2", "tzst", "tgz", "tpz", "tbz", "txz", "taz"}) {
    if (ext == t) return stem + ".tar";
  }
  if (file == stem) return stem + ".out";
  return stem;
}

}  // namespace boxhaven::sz
