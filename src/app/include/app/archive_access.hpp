#pragma once

// How the viewer reaches archives: the engines it registers, archive books
// and the bounded head read of one member.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/book.hpp"
#include "boxhaven-archive/archive.hpp"
#include "boxhaven-archive/registry.hpp"

namespace quillmere {

// An I/O failure as the viewer passes it on: a kind and the text shown.
enum class IoErrorKind : std::uint8_t { Unsupported, NotFound, InvalidData, Other };
struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string text;
  bool operator==(const IoError&) const = default;
};

// "[code] message", with the kind taken from the code.
IoError archive_io_error(const boxhaven::ArchiveError& error);

// The viewer's engines in lookup order; built afresh for every archive
// operation (building loads nothing).
boxhaven::BackendRegistry new_backend_registry();
// Test seam: replaces what new_backend_registry builds; an empty function restores it.
void set_backend_registry_factory(std::function<boxhaven::BackendRegistry()> factory);

// The 7-Zip engine's library: vendor/7zip/7z.so beside the executable.
std::filesystem::path sevenzip_library_path();

struct ImageMember {
  std::string name;  // '\' turned into '/'
  std::string modified;
  std::uint64_t size = 0;
};

// The next image member of a listing at or after `pos`, which it advances.
std::optional<ImageMember> next_image_entry(std::span<const boxhaven::ArchiveEntry> listing, std::size_t& pos);

// The archive's image members in natural order as a book of kind Archive.
std::expected<Book, IoError> archive_book(const std::filesystem::path& path);

inline constexpr std::size_t HEAD_LIMIT = 131072;

// The byte sink of a head read: keeps at most HEAD_LIMIT bytes, then stops
// the engine with "head only".
class HeadCapture final : public boxhaven::EntryWriter {
 public:
  struct Shared {
    std::mutex mutex;
    std::vector<std::uint8_t> bytes;
  };
  explicit HeadCapture(std::shared_ptr<Shared> shared, std::size_t limit = HEAD_LIMIT)
      : shared_(std::move(shared)), limit_(limit) {}
  boxhaven::IoStatus write_all(std::span<const std::uint8_t> bytes) override;
  boxhaven::IoStatus flush() override { return {}; }

 private:
  std::shared_ptr<Shared> shared_;
  std::size_t limit_;
};

// At most the first HEAD_LIMIT bytes of a member.
std::expected<std::vector<std::uint8_t>, IoError> read_member_head(const std::filesystem::path& archive,
                                                                  const std::string& member);

}  // namespace quillmere
