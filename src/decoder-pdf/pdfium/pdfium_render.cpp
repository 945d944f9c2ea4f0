// pdfium-render: draws PDF pages for the decoder in a process of its own,
// so that a page that never ends or grows without bound costs the viewer
// neither its lock nor its memory: the decoder kills this process and
// starts another. It answers requests on fd 0/1 (one socket) until the
// socket closes, keeping the last document open like the decoder does.

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoder-pdf/pdf_render_protocol.h"
#include "decoder-pdf/pdfium_abi.h"

namespace {

constexpr std::uint64_t FILE_LIMIT = 2147483647;  // the library takes an int length

struct Document {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t sec = 0, nsec = 0, ctime_ns = 0;
  std::uint64_t inode = 0;
  std::vector<char> bytes;  // read by the library while the document is open
  FPDF_DOCUMENT handle = nullptr;
  int pages = 0;
};

Document doc;
std::uint64_t memory_limit = 0;

bool read_full(int fd, void* out, std::size_t n) {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= std::size_t(got);
  }
  return true;
}

bool write_full(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= std::size_t(put);
  }
  return true;
}

bool reply(std::uint32_t status, std::uint32_t detail = 0) {
  const QmRenderReply r{status, detail, 0, 0};
  return write_full(1, &r, sizeof r);
}

// An allocation that failed under the bound ends in the library's abort:
// said as the memory it is, when the process stands near its bound.
void on_abort(int) {
  if (memory_limit) {
    char buf[64] = {};
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const ssize_t n = ::read(fd, buf, sizeof buf - 1);
      ::close(fd);
      std::uint64_t pages = 0;
      for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) pages = pages * 10 + std::uint64_t(buf[i] - '0');
      if (pages * std::uint64_t(::sysconf(_SC_PAGESIZE)) >= memory_limit / 2) {
        const QmRenderReply r{QM_RENDER_NO_MEMORY, 0, 0, 0};
        (void)!::write(1, &r, sizeof r);
        ::_exit(3);
      }
    }
  }
  ::signal(SIGABRT, SIG_DFL);
  ::raise(SIGABRT);
}

void set_memory_limit(std::uint64_t limit) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizers reserve terabytes of shadow address space up front.
  rlimit rl{};
  ::getrlimit(RLIMIT_AS, &rl);
  rl.rlim_cur = limit == 0 ? rl.rlim_max : std::min<rlim_t>(rlim_t(limit), rl.rlim_max);
  if (::setrlimit(RLIMIT_AS, &rl) == 0) memory_limit = limit;
#else
  (void)limit;
#endif
}

void close_document() {
  if (doc.handle) FPDF_CloseDocument(doc.handle);
  doc = Document{};
}

// 0 when the document is open, else the reply's status (detail in `detail`).
std::uint32_t open_document(const QmRenderRequest& rq, const std::string& path, std::uint32_t& detail) {
  if (doc.handle && doc.path == path && doc.size == rq.file_size && doc.sec == rq.mtime_sec &&
      doc.nsec == rq.mtime_nsec && doc.ctime_ns == rq.ctime_ns && doc.inode == rq.inode)
    return 0;
  close_document();
  // Regular files only, and a FIFO never blocks: as every reader here opens.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    detail = std::uint32_t(errno);
    return QM_RENDER_IO;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    detail = std::uint32_t(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    ::close(fd);
    return QM_RENDER_IO;
  }
  if (std::uint64_t(st.st_size) > FILE_LIMIT) {
    ::close(fd);
    return QM_RENDER_FILE_TOO_BIG;
  }
  std::vector<char> bytes(std::size_t(st.st_size));
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      detail = std::uint32_t(errno);
      ::close(fd);
      return QM_RENDER_IO;
    }
    if (got == 0) break;
    have += std::size_t(got);
  }
  ::close(fd);
  bytes.resize(have);
  FPDF_DOCUMENT handle = FPDF_LoadMemDocument(bytes.data(), int(bytes.size()), nullptr);
  if (!handle) {
    const unsigned code = FPDF_GetLastError();
    if (code == QM_PDF_ERR_PASSWORD) return QM_RENDER_PASSWORD;
    detail = code;
    return QM_RENDER_REFUSED;
  }
  // Keyed by what the decoder asked for: its document and this one agree.
  doc.path = path;
  doc.size = rq.file_size;
  doc.sec = rq.mtime_sec;
  doc.nsec = rq.mtime_nsec;
  doc.ctime_ns = rq.ctime_ns;
  doc.inode = rq.inode;
  doc.bytes = std::move(bytes);
  doc.handle = handle;
  doc.pages = std::max(FPDF_GetPageCount(handle), 0);
  return 0;
}

bool serve(const QmRenderRequest& rq, const std::string& path) {
  set_memory_limit(rq.memory_limit);
  // The decoder ends a render past its time itself; this ends one whose
  // decoder has gone (the socket only tells between pages).
  ::alarm(rq.time_limit_s);
  std::uint32_t detail = 0;
  if (const std::uint32_t status = open_document(rq, path, detail)) return reply(status, detail);
  if (rq.index >= std::uint32_t(doc.pages) || rq.index > std::uint32_t(INT_MAX))
    return reply(QM_RENDER_RANGE, std::uint32_t(doc.pages));
  if (rq.width == 0 || rq.height == 0 || rq.width > 32768 || rq.height > 32768) return reply(QM_RENDER_BAD_REQUEST);
  FPDF_PAGE page = FPDF_LoadPage(doc.handle, int(rq.index));
  if (!page) return reply(QM_RENDER_LOAD_PAGE);
  FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(int(rq.width), int(rq.height), QM_PDF_BITMAP_BGRA, nullptr, 0);
  if (!bitmap) {
    FPDF_ClosePage(page);
    return reply(QM_RENDER_BITMAP);
  }
  FPDFBitmap_FillRect(bitmap, 0, 0, int(rq.width), int(rq.height), 0xFFFFFFFFu);
  FPDF_RenderPageBitmap(bitmap, page, 0, 0, int(rq.width), int(rq.height), 0, QM_PDF_RENDER_ANNOT);
  const bool no_memory = FPDF_GetLastError() == QM_PDF_ERR_NO_MEMORY;
  FPDF_ClosePage(page);
  bool ok = false;
  if (no_memory) {
    ok = reply(QM_RENDER_NO_MEMORY);
  } else {
    const QmRenderReply r{QM_RENDER_OK, 0, rq.width, rq.height};
    const auto* buffer = static_cast<const char*>(FPDFBitmap_GetBuffer(bitmap));
    const std::size_t stride = std::size_t(FPDFBitmap_GetStride(bitmap));
    const std::size_t row = std::size_t(rq.width) * 4;
    ok = write_full(1, &r, sizeof r);
    for (std::uint32_t y = 0; ok && y < rq.height; ++y) ok = write_full(1, buffer + y * stride, row);
  }
  FPDFBitmap_Destroy(bitmap);
  ::alarm(0);
  // What the page took goes back before the next one.
  ::malloc_trim(0);
  return ok;
}

}  // namespace

int main() {
  // Idle, it ends with the viewer: the socket's end is its last read.
  ::signal(SIGABRT, on_abort);
  const QmPdfLibraryConfig config{2, nullptr, nullptr, 0};
  FPDF_InitLibraryWithConfig(&config);
  for (;;) {
    QmRenderRequest rq{};
    if (!read_full(0, &rq, sizeof rq)) break;
    if (rq.magic != QM_RENDER_MAGIC || rq.path_length > 65536) break;
    std::string path(rq.path_length, '\0');
    if (!read_full(0, path.data(), path.size())) break;
    if (!serve(rq, path)) break;
  }
  close_document();
  return 0;
}
