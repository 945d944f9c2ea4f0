#pragma once

// An IInArchive for RAR and RAR5 over libarchive, for engines built without
// a RAR decoder.

namespace boxhaven::sz {

// A new archive object with one reference; its IInArchive pointer.
void* make_libarchive_rar_archive(bool rar5);

}  // namespace boxhaven::sz
