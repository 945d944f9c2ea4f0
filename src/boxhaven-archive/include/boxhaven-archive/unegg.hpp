#pragma once

// The read-only engine for EGG and ALZ archives. Every operation reads the
// whole archive into memory and parses it again; nothing is cached.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "boxhaven-archive/archive.hpp"

namespace boxhaven {

class UneggBackend final : public ArchiveBackend {
 public:
  // The most an entry read whole into memory may produce, and the largest
  // buffer reserved for it in advance.
  static constexpr std::uint64_t READ_ENTRY_LIMIT = 268'435'456;
  static constexpr std::uint64_t READ_ENTRY_RESERVE = 67'108'864;

  std::string_view name() const override { return "unegg"; }
  std::span<const std::string_view> extensions() const override;
  Result<std::string> version() const override;
  Result<std::vector<ArchiveEntry>> list(const std::string& archive,
                                         const Password& password) const override;
  Result<OperationReport> extract(const ExtractRequest& request, const ProgressCallback& progress,
                                  CancelFlag cancel) const override;
  Result<OperationReport> create(const CreateRequest& request, const ProgressCallback& progress,
                                 CancelFlag cancel) const override;
  Status test(const std::string& archive, const Password& password) const override;
  Result<std::vector<TestItem>> test_report(const std::string& archive, const Password& password,
                                            const ProgressCallback& progress,
                                            CancelFlag cancel) const override;
  Result<Bytes> read_entry(const std::string& archive, const std::string& entry,
                           const Password& password) const override;
  Status extract_entry_to_file(const std::string& archive, const std::string& entry,
                               const std::string& target, const Password& password) const override;
  Status extract_entry_to_writer(const std::string& archive, const std::string& entry,
                                 std::unique_ptr<EntryWriter> writer,
                                 const Password& password) const override;
  Result<std::vector<std::string>> find_conflicts(const std::string& archive,
                                                  const std::string& output_dir, bool keep_paths,
                                                  const std::vector<std::string>& selected,
                                                  const Password& password) const override;
};

}  // namespace boxhaven
