#pragma once

// Picks the engine for an archive by what the file is (its signature), the
// extension breaking the ties its content leaves open.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "boxhaven-archive/archive.hpp"

namespace boxhaven {

class BackendRegistry {
 public:
  BackendRegistry() = default;
  explicit BackendRegistry(std::vector<std::unique_ptr<ArchiveBackend>> backends)
      : backends_(std::move(backends)) {}

  const std::vector<std::unique_ptr<ArchiveBackend>>& backends() const { return backends_; }
  const NoneBackend& none() const { return none_; }

 private:
  std::vector<std::unique_ptr<ArchiveBackend>> backends_;
  NoneBackend none_;
};

// The last component's extension after its last '.', ASCII letters lowered;
// empty when there is none (a leading dot does not count) or it is not UTF-8.
std::string lowercase_extension(std::string_view path);

// The engine listing the extension of the format the file's bytes show
// (ZIP, 7z, RAR, tar, EGG, ALZ); else the first engine listing the path's
// extension exactly, else the first catch-all engine, else the registry's
// NoneBackend. Never absent.
const ArchiveBackend& find_backend(const BackendRegistry& registry, std::string_view path);

}  // namespace boxhaven
