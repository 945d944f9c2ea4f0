#include "items.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <unordered_map>

#include "boxhaven-archive/paths.hpp"
#include "boxhaven-archive/registry.hpp"
#include "engine_abi.hpp"
#include "boxhaven-archive/volumes.hpp"
#include "base/ascii.hpp"

namespace boxhaven::sz {

namespace {

// Host systems, by the names the engine gives them, whose paths separate
// folders with a backslash.
bool backslash_host(std::string_view host) {
  static constexpr std::string_view HOSTS[] = {"FAT",   "HPFS",  "NTFS",  "VFAT",  "MS DOS",
                                               "MSDOS", "OS/2",  "Win32", "WIN95", "Windows"};
  for (std::string_view h : HOSTS)
    if (quillmere::equal_ascii_nocase(h, host)) return true;
  return false;
}

}  // namespace

std::string host_rule_name(void* archive, std::uint32_t index, std::string name) {
  if (name.find('\\') == std::string::npos) return name;
  auto& vt = vtbl_of<InArchiveVtbl>(archive);
  PropVariant v;
  bool dos = false;
  if (vt.GetProperty(archive, index, kpidHostOS, &v) == S_OK && v.vt == VT_BSTR) dos = backslash_host(bstr_to_utf8(v.bstrVal));
  prop_variant_clear(&v);
  if (dos) std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

std::string hard_link_text(void* archive, std::uint32_t index) {
  std::string text;
  PropVariant v;
  if (vtbl_of<InArchiveVtbl>(archive).GetProperty(archive, index, kpidHardLink, &v) == S_OK && v.vt == VT_BSTR)
    text = bstr_to_utf8(v.bstrVal);
  prop_variant_clear(&v);
  return text;
}

void resolve_hard_links(std::vector<ItemName>& items, const std::vector<std::string>& targets) {
  const auto is_link = [&](std::uint32_t i) { return i < targets.size() && !targets[i].empty(); };
  std::unordered_map<std::string_view, std::uint32_t> files;  // name -> its first file item
  for (std::uint32_t i = 0; i < items.size(); ++i)
    if (!items[i].is_dir && !is_link(i)) files.try_emplace(items[i].name, i);
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    if (!is_link(i)) continue;
    items[i].hard_link = true;
    if (auto it = files.find(targets[i]); it != files.end()) items[i].link_to = it->second;
  }
}

ItemNameList read_item_names(void* archive, const std::string& archive_path, std::uint32_t count) {
  ItemNameList list;
  list.items.reserve(count);
  std::vector<std::string> stored(count);
  std::vector<ReadName> read(count);
  std::vector<std::string> links(count);
  std::vector<bool> dirs(count);
  auto& vt = vtbl_of<InArchiveVtbl>(archive);
  for (std::uint32_t i = 0; i < count; ++i) {
    bool unreadable = false;
    PropVariant v;
    if (vt.GetProperty(archive, i, kpidPath, &v) != S_OK) {
      unreadable = true;
    } else if (v.vt == VT_BSTR) {
      stored[i] = bstr_to_utf8(v.bstrVal);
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
    std::string name = host_rule_name(archive, i, stored[i]);
    if (name.empty()) name = default_item_name(archive_path);
    if (!is_dir) links[i] = hard_link_text(archive, i);
    dirs[i] = is_dir;
    read[i] = ReadName{std::move(name), stored[i], is_dir};
  }
  std::vector<ShownName> shown = shown_names(std::move(read));
  for (std::uint32_t i = 0; i < count; ++i) {
    ItemName item(std::move(shown[i].name), dirs[i]);
    item.clashed = std::move(shown[i].clashed);
    list.items.push_back(std::move(item));
  }
  resolve_hard_links(list.items, links);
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

std::optional<std::uint32_t> find_file_item(const ItemNameList& names, std::string_view requested) {
  std::string mapped(requested);
  std::replace(mapped.begin(), mapped.end(), '\\', '/');
  for (const std::string_view wanted : {requested, std::string_view(mapped)}) {
    for (std::uint32_t i = 0; i < names.items.size(); ++i)
      if (!names.items[i].is_dir && names.items[i].name == wanted) return i;
    if (mapped == requested) break;
  }
  return std::nullopt;
}

std::vector<std::string> requested_in_listing(const ItemNameList& names, const std::vector<std::string>& requested) {
  std::vector<std::string_view> listed;
  listed.reserve(names.items.size());
  for (const ItemName& item : names.items) listed.push_back(item.name);
  return requested_as_listed(requested, listed);
}

bool item_selected(std::string_view listed, const std::vector<std::string>& requested) {
  return !requested.empty() && entry_selected(listed, requested);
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
