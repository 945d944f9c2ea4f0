#include "libarchive_calls.hpp"

namespace boxhaven {

namespace {
constinit const quillmere::LazyLibrary<LibArchive> library{quillmere::soname::LIBARCHIVE};
}  // namespace

const std::expected<const LibArchive*, std::string>& libarchive() { return library.get(); }

}  // namespace boxhaven
