#include "rar_archive.hpp"

namespace boxhaven::sz {

void* make_libarchive_rar_archive(bool) { return nullptr; }

}  // namespace boxhaven::sz
