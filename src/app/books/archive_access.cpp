/*
 * Turns an archive's listing into a book of image pages and reads the first bytes of a single
 * member. Both jobs build a fresh engine registry, let it pick the engine for the path and
 * translate engine errors into IoError. A registry factory, when set, replaces the built-in
 * engines; one mutex guards it. Head reads go through a sink that stops the extraction by failing
 * once it is full, so a failed status there can still mean success.
 */
#include "app/archive_access.hpp"

#include <algorithm>

#include "app/config.hpp"
#include "app/formats.hpp"
#include "boxhaven-archive/held.hpp"
#include "boxhaven-archive/sevenzip.hpp"
#include "boxhaven-archive/unegg.hpp"
#include "boxhaven-archive/unzip.hpp"

namespace quillmere {

namespace {

std::mutex factory_mutex;
std::function<boxhaven::BackendRegistry()> registry_factory;  // guarded by factory_mutex

// Changes A to Z only; bytes of non-ASCII characters pass through untouched.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

// Codes other than the two named here count as invalid data. The engine's code stays in the text,
// in brackets before its message.
IoError archive_io_error(const boxhaven::ArchiveError& error) {
  IoErrorKind kind = IoErrorKind::InvalidData;
  if (error.code == boxhaven::codes::UNSUPPORTED)
    kind = IoErrorKind::Unsupported;
  else if (error.code == boxhaven::codes::SPAWN_FAILED)
    kind = IoErrorKind::NotFound;
  return IoError{kind, "[" + error.code + "] " + error.message};
}

std::filesystem::path sevenzip_library_path() { return boxhaven::SevenZipBackend::default_dll_path(exe_dir()); }

boxhaven::BackendRegistry new_backend_registry() {
  {
    std::lock_guard lock(factory_mutex);
    // The factory runs with the mutex held, so it must not call back into this function or the
    // setter: the mutex is not recursive and would deadlock.
    if (registry_factory) return registry_factory();
  }
  // Engines are looked up by the extensions they claim first and only then
  // by catch-all, so each reader gets its own archives ahead of 7-Zip. A ZIP
  // our reader cannot parse goes whole to 7-Zip.
  std::vector<std::unique_ptr<boxhaven::ArchiveBackend>> engines;
  engines.push_back(std::make_unique<boxhaven::UnzipBackend>(
      std::make_unique<boxhaven::SevenZipBackend>(sevenzip_library_path())));
  engines.push_back(std::make_unique<boxhaven::SevenZipBackend>(sevenzip_library_path()));
  engines.push_back(std::make_unique<boxhaven::UneggBackend>());
  return boxhaven::BackendRegistry(std::move(engines));
}

void set_backend_registry_factory(std::function<boxhaven::BackendRegistry()> factory) {
  std::lock_guard lock(factory_mutex);
  registry_factory = std::move(factory);
}

// Moves pos past the entry it returns, so repeated calls with the same pos walk the listing once.
// Directories and members that are not supported images are skipped.
std::optional<ImageMember> next_image_entry(std::span<const boxhaven::ArchiveEntry> listing, std::size_t& pos) {
  while (pos < listing.size()) {
    const boxhaven::ArchiveEntry& e = listing[pos++];
    if (e.is_dir) continue;
    std::string name = e.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    const std::size_t dot = name.rfind('.');
    // "art/P1.JPG" is tested as "jpg". A name without a dot is tested whole.
    const std::string ext = lower_ascii(dot == std::string::npos ? name : name.substr(dot + 1));
    if (is_supported_image(ext)) return ImageMember{std::move(name), e.modified, e.size};
  }
  return std::nullopt;
}

// An archive without images still gives a book, one with no pages; only a failed listing is an
// error.
std::expected<Book, IoError> archive_book(const std::filesystem::path& path) {
  // The engines take the path's own bytes, never a lossy text of it.
  const std::string& native = path.native();
  // Held from before the listing, so the page reads reuse what it parsed.
  auto hold = std::make_shared<boxhaven::ArchiveHold>(native);
  // The engine below is a reference, so the registry has to stay alive as long as it is used.
  const boxhaven::BackendRegistry registry = new_backend_registry();
  const boxhaven::ArchiveBackend& engine = boxhaven::find_backend(registry, native);
  auto listing = engine.list(native, std::nullopt);
  if (!listing) return std::unexpected(archive_io_error(listing.error()));

  std::vector<ImageMember> members;
  std::size_t pos = 0;
  while (auto m = next_image_entry(*listing, pos)) members.push_back(std::move(*m));
  std::stable_sort(members.begin(), members.end(),
                   [](const ImageMember& a, const ImageMember& b) { return natural_less(a.name, b.name); });

  Book book;
  book.kind = BookKind::Archive;
  book.location = path;
  book.archive_hold = std::move(hold);
  // Entries and infos are filled in step, so one index serves both.
  for (ImageMember& m : members) {
    book.entries.push_back(std::move(m.name));
    book.infos.push_back(PageInfo{std::move(m.modified), m.size});
  }
  return book;
}

// With a limit of 100 and 90 bytes stored, a write of 30 keeps 10 and succeeds; the next write
// fails, which ends the extraction.
boxhaven::IoStatus HeadCapture::write_all(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(shared_->mutex);
  std::vector<std::uint8_t>& buf = shared_->bytes;
  if (buf.size() >= limit_) return std::unexpected(boxhaven::IoError::other("head only"));
  const std::size_t take = std::min(bytes.size(), limit_ - buf.size());
  buf.insert(buf.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
  return {};
}

std::expected<std::vector<std::uint8_t>, IoError> read_member_head(const std::filesystem::path& archive,
                                                                  const std::string& member) {
  // The sink is handed over to the engine, so the bytes live in shared state that outlasts it.
  auto shared = std::make_shared<HeadCapture::Shared>();
  shared->bytes.reserve(HEAD_LIMIT);
  const std::string& native = archive.native();
  boxhaven::Status status;
  {
    const boxhaven::BackendRegistry registry = new_backend_registry();
    const boxhaven::ArchiveBackend& engine = boxhaven::find_backend(registry, native);
    status = engine.extract_entry_to_writer(native, member, std::make_unique<HeadCapture>(shared), std::nullopt);
  }
  std::vector<std::uint8_t> bytes;
  {
    std::lock_guard lock(shared->mutex);
    bytes = std::move(shared->bytes);
  }
  // The sink's own stop after the head is the normal end of the read.
  if (status || !bytes.empty()) return bytes;
  // Reached only when the read failed before a single byte arrived. A member that breaks off later
  // yields what came, and an empty one yields an empty vector.
  return std::unexpected(archive_io_error(status.error()));
}

}  // namespace quillmere
