#include "engine.hpp"

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/log.hpp"
#include "boxhaven-archive/registry.hpp"
#include "open_callback.hpp"
#include "rar_archive.hpp"
#include "streams.hpp"
#include "boxhaven-archive/volumes.hpp"

namespace boxhaven::sz {

namespace {

constexpr FormatId RAR = 0x03;
constexpr FormatId RAR5 = 0xCC;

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
        ArchiveError::with_message(codes::SPAWN_FAILED, fmt::format("7z 엔진을 불러오지 못했습니다: {}", detail)));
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
    auto opened = quillmere::RuntimeLibrary::open(path.string());
    if (!opened) return fail(opened.error());
    quillmere::RuntimeLibrary& library = *opened;
    CreateObjectFn create = nullptr;
    if (!library.bind("CreateObject", create)) return fail(library.bound().error());
    LoadedModule m{library, create, engine_has_rar_decoder(library)};
    quillmere::log::get("boxhaven::sevenzip")
        .debug("7z 엔진을 불러왔습니다", {{"path", path.string()}, {"rar_decoder", m.has_rar}});
    it = loaded.emplace(path.string(), m).first;
  }
  return SevenZipEngine{it->second.create, it->second.library, !it->second.has_rar};
}

ArchiveError io_error_with_context(std::string_view context, const IoError& error) {
  return ArchiveError::with_message(codes::IO_ERROR, fmt::format("{}: {}", context, error.text));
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

int open_read(const std::filesystem::path& p) { return ::open(p.c_str(), O_RDONLY | O_CLOEXEC); }

// A fresh source for one attempt: the file or every volume of the set.
Result<ArchiveSource> open_source(const std::string& path, const std::optional<std::filesystem::path>& base) {
  if (!base) {
    const int fd = open_read(path);
    if (fd < 0) return std::unexpected(io_error_with_context("아카이브를 열지 못했습니다", IoError::from_errno(errno)));
    return FileSource{OwnedFd(fd)};
  }
  std::vector<VolumePart> parts;
  for (std::uint64_t n = 1;; ++n) {
    const std::filesystem::path vp = volume_path(*base, n);
    if (n > 1) {
      struct stat st{};
      if (::stat(vp.c_str(), &st) != 0) break;
    }
    OwnedFd fd(open_read(vp));
    struct stat st{};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
      return std::unexpected(io_error_with_context("분할 아카이브를 열지 못했습니다", IoError::from_errno(errno)));
    parts.push_back({std::move(fd), static_cast<std::uint64_t>(st.st_size)});
  }
  return ArchiveSource{make_volume_source(std::move(parts))};
}

}  // namespace

Result<ComPtr> open_archive(const SevenZipEngine& engine, const std::string& path, const Password& password) {
  const auto base = first_volume_base(path);
  const std::vector<FormatId> candidates = candidate_format_ids(base ? base->string() : path);
  // A RAR archive whose decoder library cannot be loaded says so, unless
  // another format opens the file after all.
  std::optional<ArchiveError> decoder_missing;
  for (FormatId id : candidates) {
    const Guid cls = handler_class_id(id);
    ComPtr archive;
    if (engine.create_object(&cls, &IID_IInArchive, archive.out()) != S_OK || !archive) continue;

    auto source = open_source(path, base);
    if (!source) return std::unexpected(source.error());
    ComPtr stream(InStream::create(std::move(*source))->in_stream());

    auto asked = std::make_shared<std::atomic<bool>>(false);
    ComPtr callback(OpenCallback::create(engine_password(password), asked)->open_callback());

    const HRESULT hr =
        in_archive(archive).Open(archive.get(), stream.get(), &MAX_CHECK_START_POSITION, callback.get());
    if (hr == S_OK) return archive;
    if (hr == RAR_LIBRARY_MISSING && !decoder_missing) {
      decoder_missing = ArchiveError::with_message(
          codes::SPAWN_FAILED, fmt::format("7z 엔진을 불러오지 못했습니다: {}", rar_library_error()));
    }
    if (!asked->load()) {
      in_archive(archive).Close(archive.get());
      continue;
    }
    if (password) return std::unexpected(ArchiveError(codes::WRONG_PASSWORD, "암호가 올바르지 않습니다."));
    return std::unexpected(ArchiveError(codes::PASSWORD_REQUIRED, "이 아카이브는 암호가 필요합니다."));
  }
  if (decoder_missing) return std::unexpected(*decoder_missing);
  return std::unexpected(ArchiveError(codes::UNSUPPORTED, "지원하지 않는 형식이거나 아카이브 파일이 아닙니다."));
}

}  // namespace boxhaven::sz
