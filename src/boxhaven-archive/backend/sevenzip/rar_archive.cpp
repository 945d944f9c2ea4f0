// RAR and RAR5 for an engine built without a RAR decoder: an archive object
// with the engine's own table layout, reading through libarchive over the
// stream the engine's caller hands to Open.

#include "rar_archive.hpp"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <locale.h>

#include "com.hpp"
#include "engine_abi.hpp"
#include "extract_callback.hpp"
#include "libarchive_calls.hpp"
#include "streams.hpp"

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

// libarchive's reader over an IInStream.
struct Reader {
  void* stream;
  std::vector<unsigned char> buffer = std::vector<unsigned char>(CHUNK);

  static la_ssize_t read(archive*, void* data, const void** out) {
    auto* r = static_cast<Reader*>(data);
    std::uint32_t got = 0;
    if (in_stream(r->stream).Read(r->stream, r->buffer.data(), static_cast<std::uint32_t>(r->buffer.size()), &got) !=
        S_OK)
      return -1;
    *out = r->buffer.data();
    return got;
  }
  static la_int64_t seek(archive*, void* data, la_int64_t offset, int whence) {
    auto* r = static_cast<Reader*>(data);
    const std::uint32_t origin = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? 1 : 2;
    std::uint64_t pos = 0;
    if (in_stream(r->stream).Seek(r->stream, offset, origin, &pos) != S_OK) return ARCHIVE_FATAL;
    return static_cast<la_int64_t>(pos);
  }
  static la_int64_t skip(archive* a, void* data, la_int64_t request) {
    auto* r = static_cast<Reader*>(data);
    std::uint64_t here = 0, end = 0;
    if (in_stream(r->stream).Seek(r->stream, 0, 1, &here) != S_OK) return 0;
    if (in_stream(r->stream).Seek(r->stream, 0, 2, &end) != S_OK) return 0;
    const auto left = static_cast<la_int64_t>(end > here ? end - here : 0);
    const la_int64_t n = request < left ? request : left;
    if (seek(a, data, static_cast<la_int64_t>(here) + n, SEEK_SET) < 0) return 0;
    return n;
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

  HRESULT open(void* stream, const std::uint64_t*, void*) {
    if (!stream) return E_INVALIDARG;
    close();
    if (!signature_matches(stream)) return S_FALSE;
    if (!libarchive()) return RAR_LIBRARY_MISSING;
    std::vector<Item> items;
    {
      Utf8LocaleScope locale;
      Reader reader{stream};
      ArchiveHandle h;
      if (!start(h, reader)) return S_FALSE;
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
        items.push_back(std::move(it));
      }
      // Headers that cannot be read (encrypted ones among them): not ours.
      if (rc != ARCHIVE_EOF && items.empty()) return S_FALSE;
    }
    if (rar5_) {
      const ReadAt read = [stream](std::uint64_t offset, unsigned char* out, std::size_t size) {
        return read_at(stream, offset, out, size);
      };
      if (auto encrypted = rar5_encrypted_files(read); encrypted && encrypted->size() == items.size()) {
        for (std::size_t i = 0; i < items.size(); ++i) items[i].encrypted = (*encrypted)[i];
      }
    }
    items_ = std::move(items);
    stream_ = stream;
    vtbl_of<UnknownVtbl>(stream_).AddRef(stream_);
    return S_OK;
  }

  HRESULT close() {
    items_.clear();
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
    if (in_stream(stream_).Seek(stream_, 0, 0, nullptr) != S_OK) return E_FAIL;
    Reader reader{stream_};
    ArchiveHandle h;
    if (!start(h, reader)) return E_FAIL;
    std::vector<unsigned char> chunk(CHUNK);
    std::uint64_t done = 0;
    archive_entry* e = nullptr;
    for (std::uint32_t index = 0; wanted > 0 && index < items_.size(); ++index) {
      const int rc = la().archive_read_next_header(h.a, &e);
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return E_FAIL;
      if (!selected[index]) continue;
      --wanted;

      ComPtr out;
      hr = cb.GetStream(callback, index, out.out(), mode);
      if (hr != S_OK) return hr;
      hr = cb.PrepareOperation(callback, mode);
      if (hr != S_OK) return hr;

      std::int32_t result = OP_OK;
      if (items_[index].is_dir) {
        // nothing to decode
      } else if (items_[index].encrypted || la().archive_entry_is_data_encrypted(e)) {
        // libarchive decrypts no RAR: every password is the wrong one.
        result = OP_WRONG_PASSWORD;
      } else if (!out && !test_mode) {
        la().archive_read_data_skip(h.a);
      } else {
        for (;;) {
          const la_ssize_t n = la().archive_read_data(h.a, chunk.data(), chunk.size());
          if (n == 0) break;
          if (n < 0) {
            result = unsupported(h.a) ? OP_UNSUPPORTED_METHOD : OP_DATA_ERROR;
            break;
          }
          if (out) {
            hr = write_all(out, chunk.data(), static_cast<std::uint32_t>(n));
            if (hr != S_OK) return hr;
          }
          done += static_cast<std::uint64_t>(n);
          hr = cb.SetCompleted(callback, &done);
          if (hr != S_OK) return hr;
        }
      }
      out.reset();
      hr = cb.SetOperationResult(callback, result);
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

  bool start(ArchiveHandle& h, Reader& reader) const {
    if (!libarchive()) return false;
    h.a = la().archive_read_new();
    if (!h.a) return false;
    if ((rar5_ ? la().archive_read_support_format_rar5(h.a) : la().archive_read_support_format_rar(h.a)) != ARCHIVE_OK)
      return false;
    la().archive_read_set_callback_data(h.a, &reader);
    la().archive_read_set_read_callback(h.a, &Reader::read);
    la().archive_read_set_seek_callback(h.a, &Reader::seek);
    la().archive_read_set_skip_callback(h.a, &Reader::skip);
    return la().archive_read_open1(h.a) == ARCHIVE_OK;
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

  const bool rar5_;
  void* stream_ = nullptr;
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
