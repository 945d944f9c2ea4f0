#include "boxhaven-archive/registry.hpp"

#include "archive_file.hpp"
#include "utf8.hpp"

namespace boxhaven {

std::string lowercase_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == "." || last == "..") return {};
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(last.substr(dot + 1));
  if (!utf8::valid(ext)) return {};
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

namespace {

// The first engine listing the extension, if any does.
const ArchiveBackend* claiming(const BackendRegistry& registry, std::string_view ext) {
  for (const auto& backend : registry.backends()) {
    for (std::string_view claimed : backend->extensions()) {
      if (claimed == ext) return backend.get();
    }
  }
  return nullptr;
}

}  // namespace

const ArchiveBackend& find_backend(const BackendRegistry& registry, std::string_view path) {
  const std::string by_name = lowercase_extension(path);
  const ArchiveBackend* named = by_name.empty() ? nullptr : claiming(registry, by_name);
  // What the file is decides; its name only where the bytes leave it open.
  // ZIP data goes to the ZIP reader and its checks whatever it is called.
  // ZIP data found only by its end record (after a self-extractor's stub,
  // say) yields to the name's engine only where the file begins as that
  // engine's own format: an image or installer may just end in ZIP data.
  const std::string file(path);
  const SniffedKind sniffed = sniff_archive(file);
  const ArchiveBackend* by_content =
      sniffed.kind == ArchiveKind::Unknown ? nullptr : claiming(registry, kind_extension(sniffed.kind));
  if (by_content && (!sniffed.by_end_record || !named || named == by_content || !named->starts_as_own_format(file)))
    return *by_content;
  if (named) return *named;
  for (const auto& backend : registry.backends()) {
    if (backend->is_catch_all()) return *backend;
  }
  return registry.none();
}

}  // namespace boxhaven
