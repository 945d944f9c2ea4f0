// RAR and RAR5 for an engine built without a RAR decoder: an archive object
// with the engine's own table layout, reading through libarchive over the
// stream the engine's caller hands to Open.

#include "rar_archive.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <locale.h>
#include <unistd.h>

#include "archive_file.hpp"
#include "com.hpp"
#include "engine_abi.hpp"
#include "extract_callback.hpp"
#include "libarchive_calls.hpp"
#include "streams.hpp"
#include "base/ascii.hpp"

namespace boxhaven::sz {

namespace {

constexpr unsigned char RAR5_SIGNATURE[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
constexpr unsigned char RAR4_SIGNATURE[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr std::uint64_t FILETIME_UNIX_EPOCH = 116444736000000000ULL;
constexpr std::size_t CHUNK = 64 * 1024;

// libarchive turns names into the locale's multibyte form; without a UTF-8
// locale RAR4 Unicode names come back null. The thread's own locale is
// switched for the length of one call into libarchive.
class Utf8LocaleScope {
 public:
  Utf8LocaleScope() {
    static const locale_t utf8 = ::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8) previous_ = ::uselocale(utf8);
  }
  ~Utf8LocaleScope() {
    if (previous_) ::uselocale(previous_);
  }
  Utf8LocaleScope(const Utf8LocaleScope&) = delete;
  Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

 private:
  locale_t previous_ = nullptr;
};

const InStreamVtbl& in_stream(void* s) { return vtbl_of<InStreamVtbl>(s); }

// libarchive's reader over one volume: the engine's IInStream for the
// first, a file of our own for each one after it.
struct Reader {
  void* stream = nullptr;
  int fd = -1;
  std::vector<unsigned char> buffer = std::vector<unsigned char>(CHUNK);
  // Set once libarchive reads past the end of the last volume it was given.
  bool* ran_out = nullptr;

  // The new position, or -1.
  std::int64_t move(std::int64_t offset, int whence) const {
    if (stream) {
      const std::uint32_t origin = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? 1 : 2;
      std::uint64_t pos = 0;
      if (in_stream(stream).Seek(stream, offset, origin, &pos) != S_OK) return -1;
      return static_cast<std::int64_t>(pos);
    }
    const off_t pos = ::lseek(fd, static_cast<off_t>(offset), whence);
    return pos < 0 ? -1 : static_cast<std::int64_t>(pos);
  }

  static la_ssize_t read(archive*, void* data, const void** out) {
    auto* r = static_cast<Reader*>(data);
    *out = r->buffer.data();
    const la_ssize_t n = r->fill();
    if (n == 0 && r->ran_out) *r->ran_out = true;
    return n;
  }
  la_ssize_t fill() {
    if (stream) {
      std::uint32_t got = 0;
      if (in_stream(stream).Read(stream, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got) != S_OK)
        return -1;
      return got;
    }
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n >= 0 || errno != EINTR) return n < 0 ? -1 : n;
    }
  }
  static la_int64_t seek(archive*, void* data, la_int64_t offset, int whence) {
    const std::int64_t pos = static_cast<Reader*>(data)->move(offset, whence);
    return pos < 0 ? ARCHIVE_FATAL : pos;
  }
  static la_int64_t skip(archive*, void* data, la_int64_t request) {
    auto* r = static_cast<Reader*>(data);
    const std::int64_t here = r->move(0, SEEK_CUR), end = r->move(0, SEEK_END);
    if (here < 0 || end < 0) return 0;
    const la_int64_t left = end > here ? end - here : 0;
    const la_int64_t n = request < left ? request : left;
    if (r->move(here + n, SEEK_SET) < 0) return 0;
    return n;
  }
  // libarchive moves on to the next volume: it is read from its start.
  static int switch_to(archive*, void*, void* next) {
    if (next) static_cast<Reader*>(next)->move(0, SEEK_SET);
    return ARCHIVE_OK;
  }
};

struct ArchiveHandle {
  archive* a = nullptr;
  ~ArchiveHandle() {
    if (a) la().archive_read_free(a);
  }
};

struct Item {
  std::string path;
  bool is_dir = false;
  bool encrypted = false;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> mtime;  // FILETIME
  std::optional<std::string> link_text;    // a symbolic link: its target's text is its content
  bool hard_link = false;                  // a hard link: its content is another file's,
  std::optional<std::size_t> hard_target;  // that file's item, when the archive holds it
};

// What the archive's main header says about the set it belongs to.
struct MainInfo {
  bool volume = false;             // one volume of a set
  std::optional<bool> first;       // the first volume, when the header says
  bool encrypted_headers = false;  // the names are encrypted too
};

// Up to `size` bytes at `offset` of the stream; fewer only at its end.
std::size_t read_at(void* stream, std::uint64_t offset, unsigned char* out, std::size_t size) {
  if (in_stream(stream).Seek(stream, static_cast<std::int64_t>(offset), 0, nullptr) != S_OK) return 0;
  std::size_t got = 0;
  while (got < size) {
    std::uint32_t n = 0;
    const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(size - got, CHUNK));
    if (in_stream(stream).Read(stream, out + got, want, &n) != S_OK || n == 0) break;
    got += n;
  }
  return got;
}

// A RAR5 variable-length integer; false when it runs past the end.
bool read_vint(const unsigned char*& p, const unsigned char* end, std::uint64_t& value) {
  value = 0;
  for (unsigned shift = 0; p < end && shift < 64; shift += 7) {
    const unsigned char b = *p++;
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

MainInfo read_main_info(void* stream, bool rar5) {
  MainInfo info;
  unsigned char head[64] = {};
  const std::size_t got = read_at(stream, 0, head, sizeof head);
  if (!rar5) {
    // Signature (7), then the main header: CRC (2), type 0x73, flags (2).
    if (got < 12 || head[9] != 0x73) return info;
    const unsigned flags = head[10] | (head[11] << 8);
    info.volume = (flags & 0x0001) != 0;
    info.encrypted_headers = (flags & 0x0080) != 0;
    if (flags & 0x0100) info.first = true;
    return info;
  }
  // Signature (8), then a header: CRC (4), size, type, flags, [extra], [data].
  const unsigned char* p = head + sizeof RAR5_SIGNATURE + 4;
  const unsigned char* end = head + got;
  std::uint64_t size = 0, type = 0, flags = 0, skip = 0, archive_flags = 0;
  if (got <= sizeof RAR5_SIGNATURE + 4 || !read_vint(p, end, size) || !read_vint(p, end, type)) return info;
  if (type == 4) {
    info.encrypted_headers = true;
    return info;
  }
  if (type != 1 || !read_vint(p, end, flags)) return info;
  if ((flags & 1) && !read_vint(p, end, skip)) return info;
  if ((flags & 2) && !read_vint(p, end, skip)) return info;
  if (!read_vint(p, end, archive_flags)) return info;
  info.volume = (archive_flags & 0x0001) != 0;
  info.first = (archive_flags & 0x0002) == 0;
  return info;
}

bool same_letters(std::string_view a, std::string_view b) { return quillmere::equal_ascii_nocase(a, b); }

// The volume number of a name such as x.part01.rar; nothing for others.
std::optional<std::pair<std::size_t, std::size_t>> part_digits(std::string_view file) {
  const std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::size_t start = dot;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(file[start - 1]))) --start;
  if (start == dot || start < 5 || !same_letters(file.substr(start - 5, 5), ".part")) return std::nullopt;
  return std::pair{start, dot - start};
}

// The name of the volume after `current` by the two ways RAR names them
// (x.part01.rar, x.part02.rar, ... or x.rar, x.r00, x.r01, ...).
std::optional<std::filesystem::path> next_volume(const std::filesystem::path& current) {
  const std::string file = current.filename().string();
  if (auto digits = part_digits(file)) {
    std::string number = file.substr(digits->first, digits->second);
    std::size_t i = number.size();
    while (i > 0 && number[i - 1] == '9') number[--i] = '0';
    if (i == 0) {
      number.insert(number.begin(), '1');
    } else {
      ++number[i - 1];
    }
    return current.parent_path() / (file.substr(0, digits->first) + number + file.substr(digits->first + digits->second));
  }
  const std::size_t dot = file.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string stem = file.substr(0, dot + 1), ext = file.substr(dot + 1);
  if (same_letters(ext, "rar")) return current.parent_path() / (stem + "r00");
  if (ext.size() == 3 && (ext[0] == 'r' || ext[0] == 'R') && std::isdigit(static_cast<unsigned char>(ext[1])) &&
      std::isdigit(static_cast<unsigned char>(ext[2])) && ext != "r99" && ext != "R99") {
    const int n = (ext[1] - '0') * 10 + (ext[2] - '0') + 1;
    return current.parent_path() / (stem + ext[0] + static_cast<char>('0' + n / 10) + static_cast<char>('0' + n % 10));
  }
  return std::nullopt;
}

// Whether the name reads as a set's first volume, for headers too old to say.
bool named_first(const std::filesystem::path& path) {
  const std::string file = path.filename().string();
  if (auto digits = part_digits(file)) {
    const std::string number = file.substr(digits->first, digits->second);
    return number.find_first_not_of('0') == number.size() - 1 && number.back() == '1';
  }
  const std::size_t dot = file.rfind('.');
  return dot != std::string::npos && same_letters(file.substr(dot + 1), "rar");
}

// Asks the open callback for the password, which tells its caller that one
// is needed.
void ask_password(void* open_callback) {
  if (!open_callback) return;
  void* asker = nullptr;
  if (vtbl_of<UnknownVtbl>(open_callback).QueryInterface(open_callback, &IID_ICryptoGetTextPassword, &asker) != S_OK ||
      !asker)
    return;
  Bstr password = nullptr;
  vtbl_of<CryptoGetTextPasswordVtbl>(asker).CryptoGetTextPassword(asker, &password);
  if (password) sys_free_string(password);
  vtbl_of<UnknownVtbl>(asker).Release(asker);
}

}  // namespace

std::optional<std::vector<bool>> rar5_encrypted_files(const ReadAt& read_at) {
  constexpr std::uint64_t HEADER_MAX = 2 * 1024 * 1024;
  constexpr std::uint64_t FILE_HEADER = 2, ENCRYPTION_HEADER = 4, END_HEADER = 5;
  std::vector<bool> files;
  std::vector<unsigned char> header;
  std::uint64_t pos = sizeof RAR5_SIGNATURE;
  for (;;) {
    unsigned char head[4 + 10];  // the CRC, then the size: a vint of at most ten bytes
    const std::size_t got = read_at(pos, head, sizeof head);
    const unsigned char* p = head + 4;
    std::uint64_t size = 0;
    if (got < 5 || !read_vint(p, head + got, size) || size == 0 || size > HEADER_MAX) return std::nullopt;
    const std::uint64_t body = pos + static_cast<std::uint64_t>(p - head);
    header.resize(static_cast<std::size_t>(size));
    if (read_at(body, header.data(), header.size()) != header.size()) return std::nullopt;
    p = header.data();
    const unsigned char* end = p + header.size();
    std::uint64_t type = 0, flags = 0, extra = 0, data = 0;
    if (!read_vint(p, end, type) || !read_vint(p, end, flags)) return std::nullopt;
    if ((flags & 1) && !read_vint(p, end, extra)) return std::nullopt;
    if ((flags & 2) && !read_vint(p, end, data)) return std::nullopt;
    if (type == ENCRYPTION_HEADER) return std::nullopt;
    if (type == END_HEADER) return files;
    if (type == FILE_HEADER) {
      if (extra > static_cast<std::uint64_t>(end - p)) return std::nullopt;
      bool encrypted = false;
      for (const unsigned char* r = end - extra; r < end;) {
        std::uint64_t record = 0, kind = 0;
        if (!read_vint(r, end, record) || record > static_cast<std::uint64_t>(end - r)) return std::nullopt;
        const unsigned char* next = r + record;
        if (record > 0 && read_vint(r, next, kind) && kind == 1) encrypted = true;
        r = next;
      }
      files.push_back(encrypted);
    }
    // A data area that runs past what 64 bits address would wrap the walk
    // back to an earlier header, and round again for ever.
    if (data > std::numeric_limits<std::uint64_t>::max() - (body + size)) return std::nullopt;
    pos = body + size + data;
  }
}

class LibarchiveRarArchive : public ComObject<LibarchiveRarArchive, 1> {
 public:
  static const void* const vtbls[1];
  static constexpr Guid iids[1] = {IID_IInArchive};

  explicit LibarchiveRarArchive(bool rar5) : rar5_(rar5) {}
  ~LibarchiveRarArchive() { release_stream(); }

  HRESULT open(void* stream, const std::uint64_t*, void* callback) {
    if (!stream) return E_INVALIDARG;
    close();
    if (!signature_matches(stream)) return S_FALSE;
    if (!libarchive()) return RAR_LIBRARY_MISSING;
    const MainInfo info = read_main_info(stream, rar5_);
    if (info.encrypted_headers) {
      // Nothing is listed without the password, which libarchive cannot use.
      ask_password(callback);
      return S_FALSE;
    }
    stream_ = stream;
    volume_set_ = info.volume;
    if (info.volume) open_later_volumes(info);
    std::vector<Item> items;
    std::unordered_map<std::string, std::size_t> files;  // name -> its first file item
    {
      Utf8LocaleScope locale;
      std::vector<Reader> readers = volume_readers();
      ArchiveHandle h;
      if (!start(h, readers)) {
        stream_ = nullptr;
        later_.clear();
        return S_FALSE;
      }
      archive_entry* e = nullptr;
      int rc;
      while ((rc = la().archive_read_next_header(h.a, &e)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
        Item it;
        const char* name = la().archive_entry_pathname_utf8(e);
        if (!name) name = la().archive_entry_pathname(e);
        it.path = name ? name : "";
        it.is_dir = la().archive_entry_filetype(e) == AE_IFDIR;
        it.encrypted = la().archive_entry_is_data_encrypted(e) != 0;
        if (la().archive_entry_size_is_set(e)) it.size = static_cast<std::uint64_t>(la().archive_entry_size(e));
        if (la().archive_entry_mtime_is_set(e)) {
          const std::int64_t secs = la().archive_entry_mtime(e);
          const std::int64_t ft = secs * 10000000 + la().archive_entry_mtime_nsec(e) / 100 +
                                  static_cast<std::int64_t>(FILETIME_UNIX_EPOCH);
          if (ft > 0) it.mtime = static_cast<std::uint64_t>(ft);
        }
        // Links come out as what they stand for: a symbolic link as the
        // text of its target, a hard link as the bytes of its file.
        if (la().archive_entry_filetype(e) == AE_IFLNK) {
          const char* target = la().archive_entry_symlink_utf8(e);
          if (!target) target = la().archive_entry_symlink(e);
          it.link_text = target ? target : "";
          it.size = it.link_text->size();
        } else if (const char* target = la().archive_entry_hardlink_utf8(e) ? la().archive_entry_hardlink_utf8(e)
                                                                              : la().archive_entry_hardlink(e)) {
          it.hard_link = true;
          if (auto file = files.find(target); file != files.end()) {
            it.hard_target = file->second;
            it.size = items[file->second].size;
          }
        }
        if (!it.is_dir && !it.hard_link && !it.link_text) files.try_emplace(it.path, items.size());
        items.push_back(std::move(it));
      }
      // Headers that cannot be read (encrypted ones among them): not ours.
      if (rc != ARCHIVE_EOF && items.empty()) {
        stream_ = nullptr;
        later_.clear();
        return S_FALSE;
      }
    }
    if (rar5_ && later_.empty()) {
      const ReadAt read = [stream](std::uint64_t offset, unsigned char* out, std::size_t size) {
        return read_at(stream, offset, out, size);
      };
      if (auto encrypted = rar5_encrypted_files(read); encrypted && encrypted->size() == items.size()) {
        for (std::size_t i = 0; i < items.size(); ++i) items[i].encrypted = (*encrypted)[i];
      }
    }
    items_ = std::move(items);
    vtbl_of<UnknownVtbl>(stream_).AddRef(stream_);
    return S_OK;
  }

  HRESULT close() {
    items_.clear();
    later_.clear();
    volume_set_ = false;
    release_stream();
    return S_OK;
  }

  HRESULT number_of_items(std::uint32_t* count) {
    if (!count) return E_POINTER;
    *count = static_cast<std::uint32_t>(items_.size());
    return S_OK;
  }

  HRESULT property(std::uint32_t index, PROPID prop, PropVariant* value) {
    if (!value) return E_POINTER;
    if (index >= items_.size()) return E_INVALIDARG;
    const Item& it = items_[index];
    *value = PropVariant{};
    switch (prop) {
      case kpidPath:
        value->vt = VT_BSTR;
        value->bstrVal = utf8_to_bstr(it.path);
        break;
      case kpidIsDir:
        value->vt = VT_BOOL;
        value->boolVal = it.is_dir ? -1 : 0;
        break;
      case kpidSize:
        if (it.size) {
          value->vt = VT_UI8;
          value->uhVal = *it.size;
        }
        break;
      case kpidMTime:
        if (it.mtime) {
          value->vt = VT_FILETIME;
          value->filetime = FileTime{static_cast<std::uint32_t>(*it.mtime), static_cast<std::uint32_t>(*it.mtime >> 32)};
        }
        break;
      default:  // packed size and CRC: libarchive exposes neither
        break;
    }
    return S_OK;
  }

  HRESULT extract(const std::uint32_t* indices, std::uint32_t count, std::int32_t test_mode, void* callback) {
    if (!callback) return E_INVALIDARG;
    if (!stream_) return E_FAIL;
    const auto& cb = vtbl_of<ArchiveExtractCallbackVtbl>(callback);
    std::vector<bool> selected(items_.size(), false);
    std::size_t wanted = 0;
    std::uint64_t total = 0;
    const bool all = !indices && count == 0xFFFFFFFFu;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (all) selected[i] = true;
    }
    if (!all) {
      for (std::uint32_t k = 0; k < count && indices; ++k)
        if (indices[k] < items_.size()) selected[indices[k]] = true;
    }
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (!selected[i]) continue;
      ++wanted;
      total += items_[i].size.value_or(0);
    }
    HRESULT hr = cb.SetTotal(callback, total);
    if (hr != S_OK) return hr;
    if (wanted == 0) return S_OK;

    const std::int32_t mode = test_mode ? ASK_TEST : ASK_EXTRACT;
    Utf8LocaleScope locale;
    std::uint64_t done = 0;
    // Hard links are read after the pass, each in one of its own: their
    // bytes are another item's, which the pass may have gone by.
    std::vector<std::uint32_t> links;
    {
      std::vector<Reader> readers = volume_readers();
      ArchiveHandle h;
      if (!start(h, readers)) return E_FAIL;
      archive_entry* e = nullptr;
      for (std::uint32_t index = 0; wanted > 0 && index < items_.size(); ++index) {
        const int rc = la().archive_read_next_header(h.a, &e);
        if ((rc != ARCHIVE_OK && rc != ARCHIVE_WARN) && in_missing_volume(h.a)) {
          // What is left of the selection is in volumes not given.
          for (std::uint32_t rest = index; rest < items_.size(); ++rest)
            if (selected[rest] && (hr = unavailable(rest, mode, callback)) != S_OK) return hr;
          return S_FALSE;
        }
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return E_FAIL;
        if (!selected[index]) continue;
        --wanted;
        if (items_[index].hard_link) {
          links.push_back(index);
          continue;
        }
        hr = extract_item(h.a, e, index, mode, callback, done);
        if (hr != S_OK) return hr;
      }
    }
    for (const std::uint32_t index : links) {
      std::vector<Reader> readers = volume_readers();
      ArchiveHandle h;
      archive_entry* e = nullptr;
      const std::optional<std::size_t> target = items_[index].hard_target;
      bool found = target && start(h, readers);
      for (std::size_t k = 0; found && k <= *target; ++k) {
        const int rc = la().archive_read_next_header(h.a, &e);
        found = rc == ARCHIVE_OK || rc == ARCHIVE_WARN;
      }
      hr = extract_item(found ? h.a : nullptr, e, index, mode, callback, done);
      if (hr != S_OK) return hr;
    }
    return cb.SetCompleted(callback, &done);
  }

 private:
  friend struct ComObject<LibarchiveRarArchive, 1>;

  bool signature_matches(void* stream) const {
    unsigned char head[8] = {};
    std::uint32_t got = 0, n = 0;
    if (in_stream(stream).Seek(stream, 0, 0, nullptr) != S_OK) return false;
    while (got < sizeof head) {
      if (in_stream(stream).Read(stream, head + got, sizeof head - got, &n) != S_OK || n == 0) break;
      got += n;
    }
    in_stream(stream).Seek(stream, 0, 0, nullptr);
    if (rar5_) return got >= sizeof RAR5_SIGNATURE && std::memcmp(head, RAR5_SIGNATURE, sizeof RAR5_SIGNATURE) == 0;
    return got >= sizeof RAR4_SIGNATURE && std::memcmp(head, RAR4_SIGNATURE, sizeof RAR4_SIGNATURE) == 0;
  }

  // One item for the engine's callback: its stream, its bytes (read from
  // `a`, positioned at the item's data; null when they cannot be had) and
  // its result. The item's own content for a symbolic link.
  HRESULT extract_item(archive* a, archive_entry* e, std::uint32_t index, std::int32_t mode, void* callback,
                       std::uint64_t& done) {
    const auto& cb = vtbl_of<ArchiveExtractCallbackVtbl>(callback);
    const Item& item = items_[index];
    ComPtr out;
    HRESULT hr = cb.GetStream(callback, index, out.out(), mode);
    if (hr != S_OK) return hr;
    hr = cb.PrepareOperation(callback, mode);
    if (hr != S_OK) return hr;

    std::int32_t result = OP_OK;
    const bool wanted = out || mode == ASK_TEST;
    if (item.is_dir) {
      // nothing to decode
    } else if (item.link_text) {
      if (out) {
        hr = write_all(out, reinterpret_cast<const unsigned char*>(item.link_text->data()),
                       static_cast<std::uint32_t>(item.link_text->size()));
        if (hr != S_OK) return hr;
      }
      done += item.link_text->size();
    } else if (item.hard_link && !a) {
      // A hard link to a file the archive does not hold.
      result = OP_DATA_ERROR;
    } else if (item.encrypted || (item.hard_target && items_[*item.hard_target].encrypted) ||
               la().archive_entry_is_data_encrypted(e)) {
      // libarchive decrypts no RAR: every password is the wrong one.
      result = OP_WRONG_PASSWORD;
    } else if (!wanted) {
      la().archive_read_data_skip(a);
    } else {
      std::vector<unsigned char> chunk(CHUNK);
      std::uint64_t got = 0;
      for (;;) {
        const la_ssize_t n = la().archive_read_data(a, chunk.data(), chunk.size());
        if (n == 0) break;
        if (n < 0) {
          result = unsupported(a) ? OP_UNSUPPORTED_METHOD : OP_DATA_ERROR;
          break;
        }
        if (out) {
          hr = write_all(out, chunk.data(), static_cast<std::uint32_t>(n));
          if (hr != S_OK) return hr;
        }
        got += static_cast<std::uint64_t>(n);
        done += static_cast<std::uint64_t>(n);
        hr = cb.SetCompleted(callback, &done);
        if (hr != S_OK) return hr;
      }
      // Fewer bytes than the header states, and no error: the rest is in a
      // volume that is not there, or cut off. Never a short "ok".
      if (result == OP_OK && item.size && got < *item.size) result = volume_set_ ? OP_UNAVAILABLE : OP_UNEXPECTED_END;
      if (result == OP_DATA_ERROR && in_missing_volume(a)) result = OP_UNAVAILABLE;
    }
    out.reset();
    return cb.SetOperationResult(callback, result);
  }

  // An item whose data or header is in a volume that is not there.
  HRESULT unavailable(std::uint32_t index, std::int32_t mode, void* callback) {
    const auto& cb = vtbl_of<ArchiveExtractCallbackVtbl>(callback);
    ComPtr out;
    HRESULT hr = cb.GetStream(callback, index, out.out(), mode);
    if (hr != S_OK) return hr;
    if ((hr = cb.PrepareOperation(callback, mode)) != S_OK) return hr;
    out.reset();
    return cb.SetOperationResult(callback, OP_UNAVAILABLE);
  }

  // A read of a volume set failed where its data goes on in a later volume:
  // libarchive ran past the last volume given (a set cut short, a lone
  // volume under another name) or says so itself.
  bool in_missing_volume(archive* a) const { return volume_set_ && (ran_out_ || missing_volume(a)); }

  // The volumes after the first, opened by their names beside it while the
  // next one is there.
  void open_later_volumes(const MainInfo& info) {
    const std::optional<std::filesystem::path> path = in_stream_file_path(stream_);
    if (!path || !info.first.value_or(named_first(*path))) return;
    std::filesystem::path current = *path;
    for (std::size_t n = 0; n < MAX_VOLUMES; ++n) {
      const std::optional<std::filesystem::path> next = next_volume(current);
      if (!next) break;
      auto file = open_archive_file(*next);
      if (!file) break;
      later_.emplace_back(file->fd.release());
      current = *next;
    }
  }

  // A reader per volume, each at its start; the last one notes running out.
  std::vector<Reader> volume_readers() const {
    std::vector<Reader> readers(1 + later_.size());
    readers[0].stream = stream_;
    for (std::size_t i = 0; i < later_.size(); ++i) readers[1 + i].fd = later_[i].get();
    ran_out_ = false;
    readers.back().ran_out = &ran_out_;
    for (const Reader& r : readers) r.move(0, SEEK_SET);
    return readers;
  }

  bool start(ArchiveHandle& h, std::vector<Reader>& readers) const {
    if (!libarchive()) return false;
    h.a = la().archive_read_new();
    if (!h.a) return false;
    if ((rar5_ ? la().archive_read_support_format_rar5(h.a) : la().archive_read_support_format_rar(h.a)) != ARCHIVE_OK)
      return false;
    la().archive_read_set_callback_data(h.a, &readers[0]);
    for (std::size_t i = 1; i < readers.size(); ++i) la().archive_read_append_callback_data(h.a, &readers[i]);
    la().archive_read_set_read_callback(h.a, &Reader::read);
    la().archive_read_set_seek_callback(h.a, &Reader::seek);
    la().archive_read_set_skip_callback(h.a, &Reader::skip);
    la().archive_read_set_switch_callback(h.a, &Reader::switch_to);
    return la().archive_read_open1(h.a) == ARCHIVE_OK;
  }

  // libarchive says the data goes on in a volume it was not given.
  static bool missing_volume(archive* a) {
    const char* msg = la().archive_error_string(a);
    if (!msg) return false;
    const std::string_view m = msg;
    return m.find("olume") != std::string_view::npos || m.find("runcated") != std::string_view::npos;
  }

  // What libarchive says it cannot decode (solid RAR4, RAR 2.0, encryption),
  // as opposed to damaged data.
  static bool unsupported(archive* a) {
    const char* msg = la().archive_error_string(a);
    if (!msg) return false;
    const std::string_view m = msg;
    // "Unsupported block header size" and the like are damaged data, not these.
    for (std::string_view says : {"ncrypt", "support unavailable", "not supported", "is unsupported"})
      if (m.find(says) != std::string_view::npos) return true;
    return m.starts_with("Unsupported compression");
  }

  static HRESULT write_all(const ComPtr& out, const unsigned char* data, std::uint32_t size) {
    const auto& vt = out.vt<SequentialOutStreamVtbl>();
    while (size > 0) {
      std::uint32_t n = 0;
      const HRESULT hr = vt.Write(out.get(), data, size, &n);
      if (hr != S_OK) return hr;
      if (n == 0 || n > size) return E_FAIL;
      data += n;
      size -= n;
    }
    return S_OK;
  }

  void release_stream() {
    if (stream_) vtbl_of<UnknownVtbl>(stream_).Release(stream_);
    stream_ = nullptr;
  }

  static constexpr std::size_t MAX_VOLUMES = 9999;

  const bool rar5_;
  void* stream_ = nullptr;
  std::vector<OwnedFd> later_;  // the volumes after the first
  bool volume_set_ = false;
  mutable bool ran_out_ = false;  // of the readers volume_readers gave last
  std::vector<Item> items_;
};

namespace {

using Self = LibarchiveRarArchive;

HRESULT a_open(void* s, void* stream, const std::uint64_t* max, void* cb) noexcept {
  return Self::from<1>(s)->open(stream, max, cb);
}
HRESULT a_close(void* s) noexcept { return Self::from<1>(s)->close(); }
HRESULT a_count(void* s, std::uint32_t* n) noexcept { return Self::from<1>(s)->number_of_items(n); }
HRESULT a_prop(void* s, std::uint32_t i, PROPID p, PropVariant* v) noexcept { return Self::from<1>(s)->property(i, p, v); }
HRESULT a_extract(void* s, const std::uint32_t* idx, std::uint32_t n, std::int32_t test, void* cb) noexcept {
  return Self::from<1>(s)->extract(idx, n, test, cb);
}
HRESULT a_arc_prop(void*, PROPID, PropVariant* v) noexcept {
  if (v) *v = PropVariant{};
  return S_OK;
}
HRESULT a_zero(void*, std::uint32_t* n) noexcept {
  if (n) *n = 0;
  return S_OK;
}
HRESULT a_info(void*, std::uint32_t, Bstr*, PROPID*, std::uint16_t*) noexcept { return E_INVALIDARG; }

constexpr InArchiveVtbl rar_vtbl{BOXHAVEN_SZ_UNKNOWN(Self, 1), &a_open, &a_close, &a_count, &a_prop, &a_extract,
                                 &a_arc_prop, &a_zero, &a_info, &a_zero, &a_info};

}  // namespace

const void* const LibarchiveRarArchive::vtbls[1] = {&rar_vtbl};

void* make_libarchive_rar_archive(bool rar5) { return (new LibarchiveRarArchive(rar5))->interface_ptr(0); }

std::string rar_library_error() {
  const auto& library = libarchive();
  return library ? std::string() : library.error();
}

}  // namespace boxhaven::sz
