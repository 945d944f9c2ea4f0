#pragma once

// The engine that reaches every format the 7-Zip engine reads (7z, RAR, tar,
// gzip, ISO and the rest), and the one ZIP files fall back to when our own
// reader cannot parse them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boxhaven-archive/archive.hpp"

namespace boxhaven {

class SevenZipBackend final : public ArchiveBackend {
 public:
  explicit SevenZipBackend(std::filesystem::path dll_path) : dll_path_(std::move(dll_path)) {}
  // <exe dir>/vendor/7zip/7z.so, or the relative form without a folder; the
  // disk is not touched. Loading falls back to the system's engine when that
  // file does not exist.
  static std::filesystem::path default_dll_path(const std::optional<std::filesystem::path>& exe_dir);

  const std::filesystem::path& dll_path() const { return dll_path_; }

  std::string_view name() const override { return "sevenzip"; }
  std::span<const std::string_view> extensions() const override;
  std::span<const std::string_view> create_formats() const override;
  bool is_catch_all() const override { return true; }
  // The handlers of the format the name gives, other than ZIP's, asked
  // whether the file begins as theirs.
  bool starts_as_own_format(const std::string& archive) const override;
  Result<std::string> version() const override;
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
  Result<std::vector<std::string>> find_conflicts(const std::string& archive, const std::string& output_dir,
                                                  bool keep_paths, const std::vector<std::string>& selected,
                                                  const Password& password) const override;

 private:
  std::filesystem::path dll_path_;
};

}  // namespace boxhaven
