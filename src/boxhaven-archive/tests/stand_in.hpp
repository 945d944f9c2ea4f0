#pragma once

// Stand-in engines for tests: fixed identities, and a recording engine that
// remembers how each operation was called.

#include <string>
#include <vector>

#include "boxhaven-archive/archive.hpp"

namespace boxhaven::testing {

class StandInBackend : public ArchiveBackend {
 public:
  StandInBackend(std::string name, std::vector<std::string_view> extensions, bool catch_all = false)
      : name_(std::move(name)), extensions_(std::move(extensions)), catch_all_(catch_all) {}

  std::string_view name() const override { return name_; }
  std::span<const std::string_view> extensions() const override { return extensions_; }
  bool is_catch_all() const override { return catch_all_; }

  Result<std::vector<ArchiveEntry>> list(const std::string& archive,
                                         const Password& password) const override {
    record("list", archive, password);
    if (list_error) return std::unexpected(*list_error);
    return entries;
  }
  Result<OperationReport> extract(const ExtractRequest& request, const ProgressCallback&,
                                  CancelFlag) const override {
    record("extract", request.archive, request.password);
    return OperationReport::from_warnings({});
  }
  Result<OperationReport> create(const CreateRequest& request, const ProgressCallback&,
                                 CancelFlag) const override {
    record("create", request.output, request.password);
    return OperationReport::from_warnings({});
  }
  Status test(const std::string& archive, const Password& password) const override {
    record("test", archive, password);
    if (test_error) return std::unexpected(*test_error);
    return {};
  }
  Result<Bytes> read_entry(const std::string& archive, const std::string& entry,
                           const Password& password) const override {
    record("read_entry", archive, password, entry);
    return Bytes{'o', 'k'};
  }

  struct Call {
    std::string operation, archive, entry, target;
    Password password;
  };
  mutable std::vector<Call> calls;
  std::vector<ArchiveEntry> entries;
  std::optional<ArchiveError> list_error, test_error;

 protected:
  void record(std::string op, const std::string& archive, const Password& password,
              std::string entry = {}, std::string target = {}) const {
    calls.push_back({std::move(op), archive, std::move(entry), std::move(target), password});
  }

 private:
  std::string name_;
  std::vector<std::string_view> extensions_;
  bool catch_all_;
};

}  // namespace boxhaven::testing
