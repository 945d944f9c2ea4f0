#include "libarchive_calls.hpp"

namespace boxhaven {

using quillmere::RuntimeLibrary;

const std::expected<const LibArchive*, std::string>& libarchive() {
  static const std::expected<const LibArchive*, std::string> loaded =
      []() -> std::expected<const LibArchive*, std::string> {
    auto opened = RuntimeLibrary::open("libarchive.so.13");
    if (!opened) return std::unexpected(opened.error());
    RuntimeLibrary& library = *opened;
    static LibArchive api;
#define BOXHAVEN_LIBARCHIVE_BIND(name) QM_LIBRARY_BIND(name, name)
    BOXHAVEN_LIBARCHIVE_CALLS(BOXHAVEN_LIBARCHIVE_BIND)
#undef BOXHAVEN_LIBARCHIVE_BIND
    if (auto bound = library.bound(); !bound) return std::unexpected(bound.error());
    return &api;
  }();
  return loaded;
}

}  // namespace boxhaven
