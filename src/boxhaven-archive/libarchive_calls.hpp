#pragma once

// libarchive, which reads RAR for an engine without a RAR decoder and PPMd
// members of ZIP files, is opened the first time one needs it: linked, it
// and the libraries behind it (nettle, libxml2) cost every start-up.

#include <archive.h>
#include <archive_entry.h>

#include <expected>
#include <string>

#include "base/lazy_library.hpp"

namespace boxhaven {

#define BOXHAVEN_LIBARCHIVE_CALLS(X)                                                               \
  X(archive_entry_filetype) X(archive_entry_hardlink) X(archive_entry_hardlink_utf8)                \
  X(archive_entry_is_data_encrypted) X(archive_entry_mtime)                                        \
  X(archive_entry_mtime_is_set) X(archive_entry_mtime_nsec) X(archive_entry_pathname)              \
  X(archive_entry_pathname_utf8) X(archive_entry_size) X(archive_entry_size_is_set)                \
  X(archive_entry_symlink) X(archive_entry_symlink_utf8) X(archive_read_append_callback_data)      \
  X(archive_error_string) X(archive_read_data) X(archive_read_data_skip) X(archive_read_free)      \
  X(archive_read_new) X(archive_read_next_header) X(archive_read_open) X(archive_read_open1)       \
  X(archive_read_set_callback_data) X(archive_read_set_options) X(archive_read_set_read_callback)  \
  X(archive_read_set_seek_callback) X(archive_read_set_skip_callback)                              \
  X(archive_read_set_switch_callback)                                                              \
  X(archive_read_support_format_rar) X(archive_read_support_format_rar5)                           \
  X(archive_read_support_format_zip_streamable) X(archive_set_error)                              
struct LibArchive {
  QM_LIBRARY_CALLS(BOXHAVEN_LIBARCHIVE_CALLS)
};

// The library, or why it could not be loaded; tried once for the run.
const std::expected<const LibArchive*, std::string>& libarchive();
// Only once libarchive() has answered with the library.
inline const LibArchive& la() { return **libarchive(); }

}  // namespace boxhaven
