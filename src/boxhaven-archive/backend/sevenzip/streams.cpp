/*
 * Presents archive input and output to the engine as COM-style stream objects. Reads come from a
 * single file or from volumes laid end to end as one range; writes go to a file, a shared memory
 * buffer, a byte writer or a volume set. A call enters through a static function table, whose
 * small function turns the interface pointer back into the object. The method then locks the
 * object's state and branches on the kind of source or sink held there. The position lives in that
 * same locked state, except for a file source, where the descriptor's own offset serves.
 */
#include "streams.hpp"

#include <cerrno>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace boxhaven::sz {

// The old descriptor is closed before the new one is taken over, and the source is left at -1 so
// that only one object closes it. Without the self check, a self-move would close the descriptor
// and then forget it.
OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

// The total is summed before the move, which empties `parts`. Seeks from the end and size queries
// rely on it.
VolumeSource make_volume_source(std::vector<VolumePart> parts) {
  VolumeSource v;
  for (const auto& p : parts) v.total += p.length;
  v.parts = std::move(parts);
  return v;
}

namespace {

// A failed fstat yields 0, the same answer as for an empty file.
std::uint64_t file_length(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Adds a signed offset to an unsigned base; returns false and leaves `out` alone if the result
// would fall below 0 or beyond 64 bits.
bool checked_add(std::uint64_t base, std::int64_t offset, std::uint64_t& out) {
  if (offset >= 0) {
    const auto o = static_cast<std::uint64_t>(offset);
    if (base > std::numeric_limits<std::uint64_t>::max() - o) return false;
    out = base + o;
    return true;
  }
  // Negating the smallest int64 directly would overflow, so 1 is added first and given back after
  // the cast: -5 becomes -4, then 4, then 5.
  const std::uint64_t o = static_cast<std::uint64_t>(-(offset + 1)) + 1;
  if (o > base) return false;
  out = base - o;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// InStream

bool RereadBudget::take(std::uint64_t start, std::uint64_t size) {
  // `seen_` maps the start of each stretch already read to its end, and its stretches neither
  // overlap nor touch. With [0,100) seen, take(50, 100) finds 50 bytes covered, adds them to
  // `again_` and leaves one stretch [0,150). First-time bytes cost nothing; the answer turns false
  // once the repeated bytes exceed the allowance.
  if (size == 0) return true;
  std::uint64_t end = start + size;
  // Merge every stretch that touches [start, end), counting what it covers.
  auto it = seen_.upper_bound(start);
  // upper_bound skips a stretch that begins at or before `start`, so step back one if that stretch
  // reaches `start`.
  if (it != seen_.begin() && std::prev(it)->second >= start) --it;
  std::uint64_t covered = 0;
  while (it != seen_.end() && it->first <= end) {
    covered += std::min(end, it->second) - std::max(start, it->first);
    start = std::min(start, it->first);
    end = std::max(end, it->second);
    it = seen_.erase(it);
  }
  seen_.emplace(start, end);
  again_ += covered;
  return again_ <= allowance_;
}

// One full second pass over the data plus 64 KiB: a size of 1,000,000 allows 1,065,536 repeated
// bytes.
std::uint64_t reread_allowance(std::uint64_t size) { return size + (64u << 10); }

InStream* InStream::create(ArchiveSource source, std::optional<RereadBudget> budget) {
  return new InStream(State{std::move(source), std::move(budget)});
}

// May deliver fewer bytes than asked, so callers have to go by `processed`. It is zeroed first, so
// a read refused by the budget reports no bytes.
HRESULT InStream::read(void* data, std::uint32_t size, std::uint32_t* processed) {
  if (processed) *processed = 0;
  if (!data || size == 0) return S_OK;
  std::uint32_t n = 0;
  {
    // One lock spans the position lookup, the read and the budget charge, so `from` is the place
    // these bytes came from even with several threads.
    auto state = source_.lock();
    ArchiveSource* src = &state->source;
    std::uint64_t from = 0;
    if (auto* f = std::get_if<FileSource>(src)) {
      if (state->budget) {
        // The offset must be taken before the read moves it, and is needed only when a budget is
        // counting.
        const off_t at = ::lseek(f->fd.get(), 0, SEEK_CUR);
        from = at > 0 ? static_cast<std::uint64_t>(at) : 0;
      }
      ssize_t got;
      do {
        got = ::read(f->fd.get(), data, size);
      } while (got < 0 && errno == EINTR);
      n = got > 0 ? static_cast<std::uint32_t>(got) : 0;
    } else {
      auto& v = std::get<VolumeSource>(*src);
      from = v.position;
      std::uint64_t start = 0;
      for (auto& part : v.parts) {
        const std::uint64_t end = start + part.length;
        // Finds the part holding the position; empty parts never match. One call stays within one
        // part: with parts of 100 and 50 bytes at position 90, a request for 20 gets 10, and the
        // next call starts at offset 0 of the second part. Past the last part nothing matches and
        // 0 bytes are returned.
        if (end > v.position) {
          const std::uint64_t want = std::min<std::uint64_t>(size, end - v.position);
          ssize_t got;
          do {
            got = ::pread(part.fd.get(), data, want, static_cast<off_t>(v.position - start));
          } while (got < 0 && errno == EINTR);
          if (got > 0) {
            n = static_cast<std::uint32_t>(got);
            v.position += n;
          }
          break;
        }
        start = end;
      }
    }
    // The bytes are not handed over: the engine stops at a read error.
    if (state->budget && !state->budget->take(from, n)) return E_FAIL;
  }
  if (processed) *processed = n;
  return S_OK;
}

// Origins 0, 1 and 2 count from the start, the current position and the end. A negative offset
// from the start is clamped to 0, while a relative seek landing before 0 is refused. Volumes
// accept a target beyond the total; reads there return 0 bytes.
HRESULT InStream::seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* new_position) {
  auto state = source_.lock();
  ArchiveSource* src = &state->source;
  std::uint64_t target = 0;
  if (auto* f = std::get_if<FileSource>(src)) {
    off_t r;
    switch (origin) {
      case 0: r = ::lseek(f->fd.get(), offset < 0 ? 0 : offset, SEEK_SET); break;
      case 1: r = ::lseek(f->fd.get(), offset, SEEK_CUR); break;
      case 2: r = ::lseek(f->fd.get(), offset, SEEK_END); break;
      default: return E_INVALIDARG;
    }
    if (r < 0) return E_INVALIDARG;
    target = static_cast<std::uint64_t>(r);
  } else {
    auto& v = std::get<VolumeSource>(*src);
    switch (origin) {
      case 0: target = offset < 0 ? 0 : static_cast<std::uint64_t>(offset); break;
      case 1:
        if (!checked_add(v.position, offset, target)) return E_INVALIDARG;
        break;
      case 2:
        if (!checked_add(v.total, offset, target)) return E_INVALIDARG;
        break;
      default: return E_INVALIDARG;
    }
    v.position = target;
  }
  if (new_position) *new_position = target;
  return S_OK;
}

HRESULT InStream::get_size(std::uint64_t* size) {
  if (!size) return S_OK;
  auto state = source_.lock();
  ArchiveSource* src = &state->source;
  if (auto* f = std::get_if<FileSource>(src)) {
    *size = file_length(f->fd.get());
  } else {
    *size = std::get<VolumeSource>(*src).total;
  }
  return S_OK;
}

namespace {

// `Slot` must match the interface whose table holds the function, since `from` uses it to get from
// `self` to the object. An exception escaping one of these noexcept functions terminates the
// process.
template <std::size_t Slot>
HRESULT in_read(void* self, void* data, std::uint32_t size, std::uint32_t* processed) noexcept {
  return InStream::from<Slot>(self)->read(data, size, processed);
}
HRESULT in_seek(void* self, std::int64_t offset, std::uint32_t origin, std::uint64_t* pos) noexcept {
  return InStream::from<1>(self)->seek(offset, origin, pos);
}
HRESULT in_get_size(void* self, std::uint64_t* size) noexcept { return InStream::from<3>(self)->get_size(size); }

constexpr InStreamVtbl in_stream_vtbl{BOXHAVEN_SZ_UNKNOWN(InStream, 1), &in_read<1>, &in_seek};
constexpr SequentialInStreamVtbl in_seq_vtbl{BOXHAVEN_SZ_UNKNOWN(InStream, 2), &in_read<2>};
constexpr StreamGetSizeVtbl in_size_vtbl{BOXHAVEN_SZ_UNKNOWN(InStream, 3), &in_get_size};

}  // namespace

// Table order matters: index 0 belongs to slot 1, and in_stream_file_path recognises a stream by
// comparing with entry 0.
const void* const InStream::vtbls[3] = {&in_stream_vtbl, &in_seq_vtbl, &in_size_vtbl};

// ---------------------------------------------------------------------------
// CrcSink

namespace {

// Table for the reflected CRC-32, built at compile time, one entry per byte value. For 128, seven
// shifts bring the bit down to 1 and the eighth step gives 0xEDB88320.
struct CrcTable {
  std::uint32_t t[256];
  constexpr CrcTable() : t{} {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
  }
};
constexpr CrcTable CRC_TABLE;

}  // namespace

// The register carries over between calls, so data may arrive in pieces. No starting value or
// final inversion is applied here.
bool CrcSink::write_all(std::span<const std::uint8_t> bytes) {
  auto reg = reg_->lock();
  std::uint32_t r = *reg;
  for (std::uint8_t b : bytes) r = CRC_TABLE.t[(r ^ b) & 0xFF] ^ (r >> 8);
  *reg = r;
  return true;
}

// ---------------------------------------------------------------------------
// OutStream

OutStream* OutStream::over_file(OwnedFd fd) { return new OutStream(State{FileSink{std::move(fd)}, 0, STREAM_MEMORY_LIMIT}); }

// The buffer stays shared with the caller, and `limit` can only lower STREAM_MEMORY_LIMIT, not
// raise it.
OutStream* OutStream::over_memory(std::shared_ptr<SharedBuffer> buffer, std::uint64_t limit, CancelFlag cancel) {
  return new OutStream(
      State{MemorySink{std::move(buffer), std::move(cancel)}, 0, std::min(limit, STREAM_MEMORY_LIMIT)});
}

OutStream* OutStream::over_writer(std::unique_ptr<ByteSink> writer) {
  return new OutStream(State{WriterSink{std::move(writer)}, 0, STREAM_MEMORY_LIMIT});
}

OutStream* OutStream::over_volumes(std::shared_ptr<SharedVolumes> volumes) {
  return new OutStream(State{VolumesSink{std::move(volumes)}, 0, STREAM_MEMORY_LIMIT});
}

std::optional<std::filesystem::path> in_stream_file_path(void* in_stream) {
  // An interface pointer's first word is its table address. It has to be checked before the cast,
  // because the pointer may belong to some other stream implementation.
  if (!in_stream || *static_cast<const void* const*>(in_stream) != InStream::vtbls[0]) return std::nullopt;
  return InStream::from<1>(in_stream)->file_path();
}

std::optional<std::filesystem::path> InStream::file_path() {
  auto state = source_.lock();
  const auto* file = std::get_if<FileSource>(&state->source);
  if (!file || file->fd.get() < 0) return std::nullopt;
  std::error_code ec;
  // Asks the kernel for the descriptor's current name. Pipes and the like give a non-absolute
  // name, and an unlinked file gets " (deleted)" appended; neither can be reopened by path.
  const std::filesystem::path path =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file->fd.get()), ec);
  if (ec || !path.is_absolute() || path.string().ends_with(" (deleted)")) return std::nullopt;
  return path;
}

// All or nothing for the caller: `processed` is set to the full size on success and left untouched
// on an error, and the position advances only once every byte is written.
HRESULT OutStream::write(const void* data, std::uint32_t size, std::uint32_t* processed) {
  if (size == 0) {
    if (processed) *processed = 0;
    return S_OK;
  }
  // Nothing to write from: saying "done" would report bytes that never arrived.
  if (!data) return E_INVALIDARG;
  // The state lock is taken first and the buffer's or volumes' own lock inside it; taking them in
  // the opposite order elsewhere could deadlock.
  auto st = state_.lock();
  bool ok = false;
  int failure = 0;  // errno of a failed write, when the system gave one
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (auto* m = std::get_if<MemorySink>(&st->sink)) {
    if (is_canceled(m->cancel)) return E_ABORT;
    const std::uint64_t end = st->position + size;
    // The first test catches a 64-bit wrap of position + size. A position beyond the buffer's end
    // is fine: the resize fills the gap with zeros.
    if (end >= st->position && end <= st->limit) {
      auto buf = m->buffer->lock();
      if (buf->size() < end) buf->resize(end, 0);
      std::copy(bytes, bytes + size, buf->begin() + static_cast<std::ptrdiff_t>(st->position));
      st->position = end;
      ok = true;
    }
  } else if (auto* w = std::get_if<WriterSink>(&st->sink)) {
    if (w->writer && w->writer->write_all({bytes, size})) {
      st->position += size;
      ok = true;
    }
  } else if (auto* v = std::get_if<VolumesSink>(&st->sink)) {
    auto writer = v->volumes->lock();
    // The stream's own position is the truth; the writer's is set from it.
    if (writer->seek(SeekFrom::start(st->position))) {
      std::uint32_t done = 0;
      ok = true;
      while (done < size) {
        auto n = writer->write({bytes + done, size - done});
        if (!n && n.error().interrupted()) continue;
        // A write of zero bytes counts as failure, otherwise the loop would never end.
        if (!n || *n == 0) {
          if (!n) failure = n.error().os_code;
          ok = false;
          break;
        }
        done += static_cast<std::uint32_t>(*n);
      }
      if (ok) st->position += size;
    }
  } else {
    auto& f = std::get<FileSink>(st->sink);
    std::uint32_t done = 0;
    ok = true;
    while (done < size) {
      const ssize_t n = ::write(f.fd.get(), bytes + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) failure = errno;
        ok = false;
        break;
      }
      done += static_cast<std::uint32_t>(n);
    }
    if (ok) st->position += size;
  }
  if (!ok) return hresult_from_errno(failure);
  if (processed) *processed = size;
  return S_OK;
}

HRESULT OutStream::seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* new_position) {
  auto st = state_.lock();
  std::uint64_t end = 0;
  if (auto* m = std::get_if<MemorySink>(&st->sink)) {
    end = m->buffer->lock()->size();
  } else if (std::holds_alternative<WriterSink>(st->sink)) {
    end = st->position;
  } else if (auto* v = std::get_if<VolumesSink>(&st->sink)) {
    // Asking for the end moves the shared writer, which does no harm because each write seeks it
    // back to this stream's position.
    end = v->volumes->lock()->seek(SeekFrom::end(0)).value_or(0);
  } else {
    end = file_length(std::get<FileSink>(st->sink).fd.get());
  }
  std::uint64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = st->position; break;
    case 2: base = end; break;
    default: return E_INVALIDARG;
  }
  // Signed 64-bit arithmetic; an overflow is refused, a negative result is 0.
  const auto sbase = static_cast<std::int64_t>(base);
  std::int64_t target;
  if (__builtin_add_overflow(sbase, offset, &target)) return E_INVALIDARG;
  // From position 10, an offset of -25 gives -15 and lands on 0, unlike the input stream's
  // relative seeks, which refuse this.
  if (target < 0) target = 0;
  const auto utarget = static_cast<std::uint64_t>(target);
  if (std::holds_alternative<MemorySink>(st->sink)) {
    if (utarget > st->limit) return E_INVALIDARG;
  } else if (auto* f = std::get_if<FileSink>(&st->sink)) {
    if (::lseek(f->fd.get(), target, SEEK_SET) < 0) return E_INVALIDARG;
  }
  st->position = utarget;
  if (new_position) *new_position = utarget;
  return S_OK;
}

// Shrinks or extends the sink without moving the position. A plain writer has no length to change,
// so the request is accepted and ignored.
HRESULT OutStream::set_size(std::uint64_t size) {
  auto st = state_.lock();
  if (auto* m = std::get_if<MemorySink>(&st->sink)) {
    if (size > st->limit) return HRESULT_IO_FAILURE;
    m->buffer->lock()->resize(size, 0);
    return S_OK;
  }
  if (std::holds_alternative<WriterSink>(st->sink)) return S_OK;
  if (auto* v = std::get_if<VolumesSink>(&st->sink)) {
    auto resized = v->volumes->lock()->set_size(size);
    return resized ? S_OK : hresult_from_errno(resized.error().os_code);
  }
  auto& f = std::get<FileSink>(st->sink);
  // Checked before the cast, since a larger value would not fit in off_t.
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return hresult_from_errno(EFBIG);
  if (::ftruncate(f.fd.get(), static_cast<off_t>(size)) != 0) return hresult_from_errno(errno);
  return S_OK;
}

namespace {

template <std::size_t Slot>
HRESULT out_write(void* self, const void* data, std::uint32_t size, std::uint32_t* processed) noexcept {
  return OutStream::from<Slot>(self)->write(data, size, processed);
}
HRESULT out_seek(void* self, std::int64_t offset, std::uint32_t origin, std::uint64_t* pos) noexcept {
  return OutStream::from<1>(self)->seek(offset, origin, pos);
}
HRESULT out_set_size(void* self, std::uint64_t size) noexcept { return OutStream::from<1>(self)->set_size(size); }

constexpr OutStreamVtbl out_stream_vtbl{BOXHAVEN_SZ_UNKNOWN(OutStream, 1), &out_write<1>, &out_seek, &out_set_size};
constexpr SequentialOutStreamVtbl out_seq_vtbl{BOXHAVEN_SZ_UNKNOWN(OutStream, 2), &out_write<2>};

}  // namespace

const void* const OutStream::vtbls[2] = {&out_stream_vtbl, &out_seq_vtbl};

}  // namespace boxhaven::sz
