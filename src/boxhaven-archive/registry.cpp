#include "boxhaven-archive/registry.hpp"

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

const ArchiveBackend& find_backend(const BackendRegistry& registry, std::string_view path) {
  const std::string ext = lowercase_extension(path);
  for (const auto& backend : registry.backends()) {
    for (std::string_view claimed : backend->extensions()) {
      if (claimed == ext) return *backend;
    }
  }
  for (const auto& backend : registry.backends()) {
    if (backend->is_catch_all()) return *backend;
  }
  return registry.none();
}

}  // namespace boxhaven
