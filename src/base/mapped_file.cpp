#include "base/mapped_file.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "base/signal_chain.hpp"

namespace quillmere {

namespace {

// The most pages of a file a reader keeps mapped behind itself before they
// are given back in one call.
constexpr std::uintptr_t RELEASE_STEP = std::uintptr_t(4) << 20;

// The live mappings, read by the SIGBUS handler: only atomics, no lock.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};   // 0 while the slot is filled or emptied
  std::atomic<std::uintptr_t> mark{0};  // the pages before it were given back
  std::atomic<bool> cut{false};         // pages past the file's end were replaced
};
constexpr int SLOTS = 64;
Slot g_slots[SLOTS];

std::uintptr_t g_page = 4096;
struct sigaction g_previous {};
std::atomic<bool> g_installed{false};
std::mutex g_install_mutex;

FileReadError os(int code) { return FileReadError{code, 0}; }

void on_bus(int sig, siginfo_t* info, void* uc) {
  const int saved = errno;
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Slot& slot : g_slots) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (!begin || at < begin) continue;
    const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
    if (at >= end) continue;
    // The file shrank under us: from this page on it reads as zeros.
    const std::uintptr_t page = at & ~(g_page - 1);
    void* zero = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                        -1, 0);
    if (zero == MAP_FAILED) break;
    slot.cut.store(true, std::memory_order_release);
    errno = saved;
    return;
  }
  errno = saved;
  chain_signal(g_previous, sig, info, uc);
}

bool ours(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == &on_bus;
}

// Installs the handler once; afterwards, whether it is still the one in place
// (a handler installed over it may not pass our faults on).
bool guard_in_place() {
  std::lock_guard lock(g_install_mutex);
  struct sigaction current {};
  if (::sigaction(SIGBUS, nullptr, &current) != 0) return false;
  if (g_installed.load(std::memory_order_relaxed)) return ours(current);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0) g_page = std::uintptr_t(page);
  g_previous = current;
  struct sigaction action {};
  action.sa_sigaction = &on_bus;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGBUS, &action, nullptr) != 0) return false;
  g_installed.store(true, std::memory_order_release);
  return true;
}

int claim_slot() {
  for (int i = 0; i < SLOTS; ++i) {
    bool free = false;
    if (g_slots[i].taken.compare_exchange_strong(free, true, std::memory_order_acq_rel)) return i;
  }
  return -1;
}

void free_slot(int i) {
  Slot& slot = g_slots[i];
  slot.end.store(0, std::memory_order_release);
  slot.begin.store(0, std::memory_order_release);
  slot.mark.store(0, std::memory_order_relaxed);
  slot.cut.store(false, std::memory_order_relaxed);
  slot.taken.store(false, std::memory_order_release);
}

}  // namespace

std::expected<MappedFile, FileReadError> MappedFile::open(const std::filesystem::path& path, std::uint64_t limit) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(os(errno));
  if (st.st_size > 0 && std::uint64_t(st.st_size) > limit) return std::unexpected(FileReadError{0, std::uint64_t(st.st_size)});
  // Nothing to map (or a size the file system makes up): read it instead.
  if (st.st_size <= 0) return std::unexpected(os(ENODATA));
  if (!guard_in_place()) return std::unexpected(os(ENOTSUP));
  MappedFile file;
  file.slot_ = claim_slot();
  if (file.slot_ < 0) return std::unexpected(os(EMFILE));
  file.size_ = std::size_t(st.st_size);
  file.mapped_ = (file.size_ + g_page - 1) & ~(g_page - 1);
  void* data = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, fd->get(), 0);
  if (data == MAP_FAILED) return std::unexpected(os(errno));  // the destructor frees the slot
  file.data_ = static_cast<const std::uint8_t*>(data);
  ::madvise(data, file.mapped_, MADV_SEQUENTIAL);
  Slot& slot = g_slots[file.slot_];
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  slot.mark.store(begin, std::memory_order_relaxed);
  slot.begin.store(begin, std::memory_order_release);
  slot.end.store(begin + file.mapped_, std::memory_order_release);
  file.fd_ = std::move(*fd);
  file.file_size_ = st.st_size;
  file.file_time_ = st.st_mtim;
  return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept { *this = std::move(other); }

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this == &other) return *this;
  close();
  if (slot_ >= 0) free_slot(slot_);
  fd_ = std::move(other.fd_);
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  mapped_ = std::exchange(other.mapped_, 0);
  slot_ = std::exchange(other.slot_, -1);
  file_size_ = other.file_size_;
  file_time_ = other.file_time_;
  cut_ = other.cut_;
  return *this;
}

MappedFile::~MappedFile() {
  close();
  if (slot_ >= 0) free_slot(slot_);
}

void MappedFile::release() const {
  if (!data_) return;
  ::madvise(const_cast<std::uint8_t*>(data_), mapped_, MADV_DONTNEED);
  g_slots[slot_].mark.store(reinterpret_cast<std::uintptr_t>(data_), std::memory_order_relaxed);
}

bool MappedFile::changed() const {
  if (slot_ >= 0 && g_slots[slot_].cut.load(std::memory_order_acquire)) cut_ = true;
  if (cut_) return true;
  if (!fd_.valid()) return false;
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return true;
  return st.st_size != file_size_ || st.st_mtim.tv_sec != file_time_.tv_sec ||
         st.st_mtim.tv_nsec != file_time_.tv_nsec;
}

void MappedFile::close() {
  if (!data_) return;
  (void)changed();  // keeps the verdict of the slot before it goes
  Slot& slot = g_slots[slot_];
  slot.end.store(0, std::memory_order_release);
  slot.begin.store(0, std::memory_order_release);
  ::munmap(const_cast<std::uint8_t*>(data_), mapped_);
  data_ = nullptr;
  size_ = 0;
}

void read_past(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (!g_installed.load(std::memory_order_acquire) || bytes.empty()) return;
  const auto here = reinterpret_cast<std::uintptr_t>(bytes.data()) + std::min(at, bytes.size());
  for (Slot& slot : g_slots) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (!begin || here < begin) continue;
    const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
    if (here > end) continue;
    const std::uintptr_t to = here & ~(g_page - 1);
    const std::uintptr_t mark = slot.mark.load(std::memory_order_relaxed);
    // A reader that went back faults pages in again: they go once it passes
    // them again.
    if (to < mark) {
      slot.mark.store(to, std::memory_order_relaxed);
    } else if (to - mark >= RELEASE_STEP) {
      ::madvise(reinterpret_cast<void*>(mark), to - mark, MADV_DONTNEED);
      slot.mark.store(to, std::memory_order_relaxed);
    }
    return;
  }
}

}  // namespace quillmere
