#include "engine.hpp"

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "archive_file.hpp"
#include "backend/unzip/zip_engine.hpp"
#include "base/log.hpp"
#include "boxhaven-archive/messages.hpp"
#include "boxhaven-archive/registry.hpp"
#include "open_callback.hpp"
#include "rar_archive.hpp"
#include "streams.hpp"
#include "boxhaven-archive/volumes.hpp"
#include "zipio/zip_reader.hpp"

namespace boxhaven::sz {

namespace {

constexpr FormatId RAR = 0x03;
constexpr FormatId RAR5 = 0xCC;
constexpr FormatId ZIP = 0x01;

// The one call an engine must have; the others are optional.
#define SEVENZIP_ENGINE_CALLS(X) X(CreateObject)
struct EngineCalls {
  QM_LIBRARY_CALLS(SEVENZIP_ENGINE_CALLS)
};

struct LoadedModule {
  quillmere::RuntimeLibrary library;
  CreateObjectFn create = nullptr;
  bool has_rar = false;
};

// Whether the engine lists one of the RAR decoders among its codecs.
bool engine_has_rar_decoder(const quillmere::RuntimeLibrary& library) {
  auto count_fn = reinterpret_cast<GetNumberOfMethodsFn>(library.find("GetNumberOfMethods"));
  auto prop_fn = reinterpret_cast<GetMethodPropertyFn>(library.find("GetMethodProperty"));
  if (!count_fn || !prop_fn) return false;
  std::uint32_t n = 0;
  if (count_fn(&n) != S_OK) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    PropVariant v;
    if (prop_fn(i, 0, &v) == S_OK && v.vt == VT_UI8 && v.uhVal >= 0x40301 && v.uhVal <= 0x40305) {
      prop_variant_clear(&v);
      return true;
    }
    prop_variant_clear(&v);
  }
  return false;
}

}  // namespace

HRESULT SevenZipEngine::create_object(const Guid* class_id, const Guid* iid, void** out) const {
  if (own_rar && class_id && iid && *iid == IID_IInArchive &&
      (*class_id == handler_class_id(RAR) || *class_id == handler_class_id(RAR5))) {
    if (!out) return E_POINTER;
    *out = make_libarchive_rar_archive(*class_id == handler_class_id(RAR5));
    return *out ? S_OK : E_NOTIMPL;
  }
  return engine_create(class_id, iid, out);
}

Result<SevenZipEngine> load_sevenzip_engine(const std::filesystem::path& dll_path) {
  auto fail = [](std::string detail) {
    return std::unexpected(
        archive_error<Message::EngineLoadFailed>(detail));
  };
  std::filesystem::path path = dll_path;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) path = SYSTEM_ENGINE_PATH;

  // Loaded once per path: the codec list is read on the first load only.
  static std::mutex mutex;
  static std::map<std::string, LoadedModule> loaded;
  std::lock_guard lock(mutex);
  auto it = loaded.find(path.string());
  if (it == loaded.end()) {
    // Never unloaded: the engine's threads and objects may outlive any call.
    auto bound = quillmere::open_bound<EngineCalls>(path.string());
    if (!bound) return fail(bound.error());
    LoadedModule m{bound->library, bound->calls.CreateObject, engine_has_rar_decoder(bound->library)};
    quillmere::log::get("boxhaven::sevenzip")
        .debug("7z 엔진을 불러왔습니다", {{"path", path.string()}, {"rar_decoder", m.has_rar}});
    it = loaded.emplace(path.string(), m).first;
  }
  return SevenZipEngine{it->second.create, it->second.library, !it->second.has_rar};
}

std::vector<FormatId> candidate_format_ids(std::string_view path) {
  struct Row {
    std::initializer_list<std::string_view> exts;
    std::initializer_list<FormatId> ids;
  };
  static const Row table[] = {
      {{"7z", "cb7"}, {0x07}},
      {{"zip", "zipx", "cbz", "jar", "apk", "odt", "ods", "xpi", "ipa", "z01", "docx", "xlsx", "pptx", "epub", "appx"},
       {0x01}},
      {{"rar", "r00", "cbr"}, {0xCC, 0x03}},
      {{"arj"}, {0x04}},
      {{"lzh", "lha"}, {0x06}},
      {{"cab"}, {0x08}},
      {{"tar", "ova"}, {0xEE}},
      {{"gz", "gzip", "tgz", "tpz"}, {0xEF}},
      {{"bz2", "bzip2", "tbz", "tbz2"}, {0x02}},
      {{"xz", "txz"}, {0x0C}},
      {{"zst", "tzst"}, {0x0E}},
      {{"z", "taz"}, {0x05}},
      {{"lzma"}, {0x0A}},
      {{"lzma86"}, {0x0B}},
      {{"iso"}, {0xE7}},
      {{"udf"}, {0xE0}},
      {{"img"}, {0xE7, 0xE0, 0xDA, 0xD9, 0xC7}},
      {{"wim", "swm", "esd", "ppkg"}, {0xE6}},
      {{"dmg"}, {0xE4}},
      {{"msi", "msp", "msm"}, {0xE5}},
      {{"rpm"}, {0xEB}},
      {{"deb"}, {0xEC}},
      {{"xar", "pkg", "xip"}, {0xE1}},
      {{"chm"}, {0xE9}},
      {{"cpio"}, {0xED}},
      {{"nsis"}, {0x09}},
      {{"squashfs"}, {0xD2}},
  };
  std::vector<FormatId> ids;
  const std::string ext = lowercase_extension(path);
  if (!ext.empty()) {
    for (const auto& row : table) {
      bool hit = false;
      for (auto e : row.exts) hit = hit || e == ext;
      if (hit) {
        ids.assign(row.ids.begin(), row.ids.end());
        break;
      }
    }
  }
  for (FormatId tail : {FormatId{0x07}, FormatId{0x01}}) {
    if (std::find(ids.begin(), ids.end(), tail) == ids.end()) ids.push_back(tail);
  }
  return ids;
}

namespace {

// A fresh source for one attempt: the file or every volume of the set.
Result<ArchiveSource> open_source(const std::string& path, const std::optional<std::filesystem::path>& base) {
  if (!base) {
    auto file = open_archive_file(path);
    if (!file) return std::unexpected(archive_open_error(file.error()));
    return FileSource{OwnedFd(file->fd.release())};
  }
  std::vector<VolumePart> parts;
  for (std::uint64_t n = 1;; ++n) {
    const std::filesystem::path vp = volume_path(*base, n);
    auto file = open_archive_file(vp);
    // The set ends at the first volume number that is not there.
    if (!file && n > 1 && file.error().os_code == ENOENT) break;
    if (!file) return std::unexpected(archive_error<Message::VolumeOpenFailed>(file.error().text));
    parts.push_back({OwnedFd(file->fd.release()), file->size});
  }
  return ArchiveSource{make_volume_source(std::move(parts))};
}

std::uint64_t source_size(const ArchiveSource& source) {
  if (const auto* f = std::get_if<FileSource>(&source)) {
    struct stat st{};
    return ::fstat(f->fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
  return std::get<VolumeSource>(source).total;
}

// The archive's bytes, the file or its volumes in a row, as the ZIP reader's
// checks read them.
class ArchiveBytes final : public zipio::Source {
 public:
  explicit ArchiveBytes(ArchiveSource source) : source_(std::move(source)), size_(source_size(source_)) {}
  std::uint64_t size() const override { return size_; }
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    std::size_t got = 0;
    while (got < out.size() && offset + got < size_) {
      const std::uint64_t at = offset + got;
      int fd = -1;
      std::uint64_t in_part = at;
      std::uint64_t part_left = size_ - at;
      if (auto* f = std::get_if<FileSource>(&source_)) {
        fd = f->fd.get();
      } else {
        for (const VolumePart& part : std::get<VolumeSource>(source_).parts) {
          if (in_part < part.length) {
            fd = part.fd.get();
            part_left = part.length - in_part;
            break;
          }
          in_part -= part.length;
        }
      }
      if (fd < 0) break;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - got, part_left));
      const ssize_t n = ::pread(fd, out.data() + got, want, static_cast<off_t>(in_part));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(IoError::from_errno(errno));
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

 private:
  ArchiveSource source_;
  std::uint64_t size_ = 0;
};

// The ZIP handler's own items sharing stored bytes: the records it will
// inflate, wherever it found them, meet the same check as the ZIP reader's.
// A local header is at least 30 bytes.
std::optional<zipio::ZipError> overlap_in_items(const ComPtr& archive) {
  constexpr PROPID kpidOffset = 36;
  const auto& vt = in_archive(archive);
  std::uint32_t count = 0;
  if (vt.GetNumberOfItems(archive.get(), &count) != S_OK) return std::nullopt;
  std::vector<std::string> names(count);
  std::vector<zipio::StoredExtent> extents;
  extents.reserve(count);
  const auto number = [&](std::uint32_t i, PROPID id) -> std::optional<std::uint64_t> {
    PropVariant v;
    std::optional<std::uint64_t> n;
    if (vt.GetProperty(archive.get(), i, id, &v) == S_OK) {
      if (v.vt == VT_UI4) n = v.ulVal;
      if (v.vt == VT_UI8) n = v.uhVal;
    }
    prop_variant_clear(&v);
    return n;
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::optional<std::uint64_t> offset = number(i, kpidOffset);
    if (!offset) continue;
    const std::uint64_t packed = number(i, kpidPackSize).value_or(0);
    PropVariant v;
    if (vt.GetProperty(archive.get(), i, kpidPath, &v) == S_OK && v.vt == VT_BSTR && v.bstrVal) {
      names[i] = bstr_to_utf8(v.bstrVal);
    }
    prop_variant_clear(&v);
    extents.push_back({*offset, packed > UINT64_MAX - 30 ? UINT64_MAX : packed + 30, names[i]});
  }
  return zipio::overlapping_entries(std::move(extents));
}

// The handlers for the format the bytes show, tried before those the name
// suggests. ZIP data known only by an end record near the end keeps the
// name's order: the name's format may merely end in ZIP data.
std::vector<FormatId> content_format_ids(const SniffedKind& sniffed) {
  switch (sniffed.kind) {
    case ArchiveKind::Zip: return sniffed.by_end_record ? std::vector<FormatId>{} : std::vector<FormatId>{ZIP};
    case ArchiveKind::SevenZip: return {0x07};
    case ArchiveKind::Rar: return {RAR5, RAR};
    case ArchiveKind::Tar: return {0xEE};
    default: return {};
  }
}

}  // namespace

Result<ComPtr> open_archive(const SevenZipEngine& engine, const std::string& path, const Password& password) {
  const auto base = first_volume_base(path);
  const SniffedKind sniffed = sniff_archive(base ? volume_path(*base, 1) : std::filesystem::path(path));
  std::vector<FormatId> candidates = content_format_ids(sniffed);
  for (FormatId id : candidate_format_ids(base ? base->string() : path)) {
    if (std::find(candidates.begin(), candidates.end(), id) == candidates.end()) candidates.push_back(id);
  }
  // Before the ZIP handler reads anything, the ZIP reader's check runs over
  // the same bytes: a directory whose records share stored bytes, however
  // the end records lie, is refused here as by the ZIP engine.
  bool zip_checked = false;
  // A RAR archive whose decoder library cannot be loaded says so, unless
  // another format opens the file after all.
  std::optional<ArchiveError> decoder_missing;
  for (FormatId id : candidates) {
    const Guid cls = handler_class_id(id);
    ComPtr archive;
    if (engine.create_object(&cls, &IID_IInArchive, archive.out()) != S_OK || !archive) continue;

    const bool zip_handler = id == ZIP;
    if (zip_handler && !zip_checked) {
      auto bytes = open_source(path, base);
      if (!bytes) return std::unexpected(bytes.error());
      if (auto refused = zipio::zip_refusal(std::make_unique<ArchiveBytes>(std::move(*bytes)))) {
        return std::unexpected(archive_error_from_zip(*refused, false));
      }
      zip_checked = true;
    }
    auto source = open_source(path, base);
    if (!source) return std::unexpected(source.error());
    // Whatever directory the handler settles on, it cannot read the same
    // stored bytes over and over.
    std::optional<RereadBudget> budget;
    if (zip_handler) budget.emplace(reread_allowance(source_size(*source)));
    ComPtr stream(InStream::create(std::move(*source), std::move(budget))->in_stream());

    auto asked = std::make_shared<std::atomic<bool>>(false);
    ComPtr callback(OpenCallback::create(engine_password(password), asked)->open_callback());

    const HRESULT hr =
        in_archive(archive).Open(archive.get(), stream.get(), &MAX_CHECK_START_POSITION, callback.get());
    if (hr == S_OK && zip_handler) {
      if (auto refused = overlap_in_items(archive)) {
        in_archive(archive).Close(archive.get());
        return std::unexpected(archive_error_from_zip(*refused, false));
      }
    }
    if (hr == S_OK) return archive;
    if (hr == RAR_LIBRARY_MISSING && !decoder_missing) {
      decoder_missing = archive_error<Message::EngineLoadFailed>(rar_library_error());
    }
    if (!asked->load()) {
      in_archive(archive).Close(archive.get());
      continue;
    }
    if (password) return std::unexpected(archive_error<Message::WrongPassword>());
    return std::unexpected(archive_error<Message::PasswordRequired>());
  }
  if (decoder_missing) return std::unexpected(*decoder_missing);
  return std::unexpected(archive_error<Message::NotAnArchive>());
}

bool opens_as_named_format(const SevenZipEngine& engine, const std::string& path) {
  static constexpr std::uint64_t AT_START = 0;
  for (FormatId id : candidate_format_ids(path)) {
    if (id == ZIP) continue;
    const Guid cls = handler_class_id(id);
    ComPtr archive;
    if (engine.create_object(&cls, &IID_IInArchive, archive.out()) != S_OK || !archive) continue;
    auto source = open_source(path, std::nullopt);
    if (!source) return false;
    ComPtr stream(InStream::create(std::move(*source), std::nullopt)->in_stream());
    auto asked = std::make_shared<std::atomic<bool>>(false);
    ComPtr callback(OpenCallback::create(engine_password(std::nullopt), asked)->open_callback());
    const HRESULT hr = in_archive(archive).Open(archive.get(), stream.get(), &AT_START, callback.get());
    in_archive(archive).Close(archive.get());
    // A format that asks for a password to open is the file's own too.
    if (hr == S_OK || asked->load()) return true;
  }
  return false;
}

}  // namespace boxhaven::sz
