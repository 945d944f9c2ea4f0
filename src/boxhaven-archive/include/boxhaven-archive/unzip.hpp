#pragma once

// The ZIP engine: lists, reads, tests, scans and extracts ZIP files with our
// own reader, and hands any archive that reader cannot parse, as a whole, to
// its fallback engine.

#include <cstdint>
#include <memory>
#include <string_view>

#include "boxhaven-archive/archive.hpp"

namespace boxhaven {

// The most read_entry holds in memory for one entry.
inline constexpr std::uint64_t READ_ENTRY_LIMIT = 0x10000000;  // 256 MiB

class UnzipBackend final : public ArchiveBackend {
 public:
  UnzipBackend() = default;
  explicit UnzipBackend(std::unique_ptr<ArchiveBackend> fallback) : fallback_(std::move(fallback)) {}

  const ArchiveBackend* fallback() const { return fallback_.get(); }

  std::string_view name() const override { return "unzip"; }
  std::span<const std::string_view> extensions() const override;
  std::span<const std::string_view> create_formats() const override;
  Result<std::vector<ArchiveEntry>> list(const std::string& archive, const Password& password) const override;
  Result<OperationReport> extract(const ExtractRequest& request, const ProgressCallback& progress,
                                  CancelFlag cancel) const override;
  Result<OperationReport> create(const CreateRequest& request, const ProgressCallback& progress,
                                 CancelFlag cancel) const override;
  Result<OperationReport> edit(const EditRequest& request, const ProgressCallback& progress,
                               CancelFlag cancel) const override;
  Status test(const std::string& archive, const Password& password) const override;
  Result<std::vector<TestItem>> test_report(const std::string& archive, const Password& password,
                                            const ProgressCallback& progress, CancelFlag cancel) const override;
  Result<std::vector<ScanItem>> virus_scan(const std::string& archive, const Password& password,
                                           std::uint64_t max_bytes, ScannerCallback scanner,
                                           const ProgressCallback& progress, CancelFlag cancel) const override;
  Result<Bytes> read_entry(const std::string& archive, const std::string& entry,
                           const Password& password) const override;
  Result<Bytes> read_entry_until(const std::string& archive, const std::string& entry, const Password& password,
                                 CancelFlag cancel) const override;
  Status extract_entry_to_file(const std::string& archive, const std::string& entry, const std::string& target,
                               const Password& password) const override;
  Status extract_entry_to_writer(const std::string& archive, const std::string& entry,
                                 std::unique_ptr<EntryWriter> writer, const Password& password) const override;
  // Over this engine's listing, where a backslash left in a name is part of
  // it; an archive our reader cannot parse asks the fallback's own.
  Result<std::vector<std::string>> find_conflicts(const std::string& archive, const std::string& output_dir,
                                                  bool keep_paths, const std::vector<std::string>& selected,
                                                  const Password& password) const override;

 private:
  std::unique_ptr<ArchiveBackend> fallback_;
};

}  // namespace boxhaven
