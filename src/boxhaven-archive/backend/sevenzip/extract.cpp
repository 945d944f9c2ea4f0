// Extraction and single-entry reading through the 7-Zip engine.

#include "boxhaven-archive/sevenzip.hpp"

namespace boxhaven {

Result<OperationReport> SevenZipBackend::extract(const ExtractRequest&, const ProgressCallback&, CancelFlag) const {
  return std::unexpected(ArchiveError(codes::UNSUPPORTED, "todo"));
}
Result<Bytes> SevenZipBackend::read_entry(const std::string&, const std::string&, const Password&) const {
  return std::unexpected(ArchiveError(codes::UNSUPPORTED, "todo"));
}
Status SevenZipBackend::extract_entry_to_file(const std::string&, const std::string&, const std::string&,
                                              const Password&) const {
  return std::unexpected(ArchiveError(codes::UNSUPPORTED, "todo"));
}
Status SevenZipBackend::extract_entry_to_writer(const std::string&, const std::string&, std::unique_ptr<EntryWriter>,
                                                const Password&) const {
  return std::unexpected(ArchiveError(codes::UNSUPPORTED, "todo"));
}

}  // namespace boxhaven
