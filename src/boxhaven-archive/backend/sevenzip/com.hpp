#pragma once

// The COM-style object layer the 7-Zip engine talks to. The engine on this
// platform lays its interfaces out as plain tables: QueryInterface, AddRef,
// Release, then the interface's own operations, every call taking the
// object pointer first. Everything here is written from that calling
// convention; no engine header is used.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace boxhaven::sz {

using HRESULT = std::int32_t;
using PROPID = std::uint32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
// What a failed stream write or resize answers: a system error with no code.
inline constexpr HRESULT HRESULT_IO_FAILURE = static_cast<HRESULT>(0x80070000u);
// A system error as the engine carries it, as 7-Zip's own file code does:
// 0x80070000 with the error's low 16 bits (HRESULT_IO_FAILURE for none).
inline HRESULT hresult_from_errno(int code) {
  return static_cast<HRESULT>(0x80070000u | (static_cast<std::uint32_t>(code > 0 ? code : 0) & 0xFFFFu));
}
// An HRESULT for a message: a system error as every OS failure is shown
// ("No space left on device (os error 28)"), anything else as its code
// ("hr=0x80004005").
std::string hresult_text(HRESULT hr);

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];

  friend constexpr bool operator==(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.data4[i] != b.data4[i]) return false;
    return true;
  }
};
static_assert(sizeof(Guid) == 16);

// {23170F69-40C1-278A-0000-000GG0II0000}
constexpr Guid sevenzip_iid(std::uint8_t group, std::uint8_t number) {
  return Guid{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, number, 0, 0}};
}

// {23170F69-40C1-278A-1000-000110xx0000}
constexpr Guid handler_class_id(std::uint8_t format_id) {
  return Guid{0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, format_id, 0x00, 0x00}};
}

inline constexpr Guid IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid IID_IInspectable{0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
inline constexpr Guid IID_IAgileObject{0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};

inline constexpr Guid IID_IProgress = sevenzip_iid(0x00, 0x05);
inline constexpr Guid IID_ISequentialInStream = sevenzip_iid(0x03, 0x01);
inline constexpr Guid IID_ISequentialOutStream = sevenzip_iid(0x03, 0x02);
inline constexpr Guid IID_IInStream = sevenzip_iid(0x03, 0x03);
inline constexpr Guid IID_IOutStream = sevenzip_iid(0x03, 0x04);
inline constexpr Guid IID_IStreamGetSize = sevenzip_iid(0x03, 0x06);
inline constexpr Guid IID_ICryptoGetTextPassword = sevenzip_iid(0x05, 0x10);
inline constexpr Guid IID_ICryptoGetTextPassword2 = sevenzip_iid(0x05, 0x11);
inline constexpr Guid IID_ISetProperties = sevenzip_iid(0x06, 0x03);
inline constexpr Guid IID_IArchiveOpenCallback = sevenzip_iid(0x06, 0x10);
inline constexpr Guid IID_IArchiveExtractCallback = sevenzip_iid(0x06, 0x20);
inline constexpr Guid IID_IInArchive = sevenzip_iid(0x06, 0x60);
inline constexpr Guid IID_IArchiveUpdateCallback = sevenzip_iid(0x06, 0x80);
inline constexpr Guid IID_IOutArchive = sevenzip_iid(0x06, 0xA0);

// Variant types the engine uses.
enum : std::uint16_t {
  VT_EMPTY = 0,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UI4 = 19,
  VT_UI8 = 21,
  VT_FILETIME = 64,
};

// Item properties read from and answered to the engine.
enum : PROPID {
  kpidPath = 3,
  kpidIsDir = 6,
  kpidSize = 7,
  kpidPackSize = 8,
  kpidAttrib = 9,
  kpidCTime = 10,
  kpidMTime = 12,
  kpidSolid = 13,
  kpidCRC = 19,
  kpidHostOS = 23,
  kpidBlock = 27,
  kpidPosixAttrib = 53,
  kpidHardLink = 90,
};

// Engine text: wchar_t cells (32 bits here), each holding one UTF-16 unit.
using Bstr = wchar_t*;

struct FileTime {
  std::uint32_t low;
  std::uint32_t high;
  std::uint64_t value() const { return (static_cast<std::uint64_t>(high) << 32) | low; }
};

struct PropVariant {
  std::uint16_t vt = VT_EMPTY;
  std::uint16_t reserved1 = 0;
  std::uint16_t reserved2 = 0;
  std::uint16_t reserved3 = 0;
  union {
    std::uint64_t uhVal = 0;
    std::uint32_t ulVal;
    std::int16_t boolVal;
    Bstr bstrVal;
    FileTime filetime;
  };
};
static_assert(sizeof(PropVariant) == 16);
static_assert(offsetof(PropVariant, uhVal) == 8);

// A BSTR is malloc'ed with its byte length in the four bytes before the
// text, so the engine can free what we hand it and we can free its strings.
Bstr sys_alloc_string_len(const wchar_t* units, std::uint32_t count);
void sys_free_string(Bstr s);
std::uint32_t sys_string_len(Bstr s);
HRESULT prop_variant_clear(PropVariant* v);

// UTF-8 → the engine form: UTF-16 units, each widened to one wchar_t, then
// one 0 cell.
std::vector<wchar_t> to_engine_wide(std::string_view utf8);
// Engine text → UTF-8. Surrogate pairs are joined; cells that already hold a
// code point above 0xFFFF are taken as they are; lone surrogates and cells
// above 0x10FFFF become U+FFFD.
std::string engine_text_to_utf8(const wchar_t* text, std::size_t count);
std::string bstr_to_utf8(Bstr s);
// A BSTR holding the text's UTF-16 units; an empty text gives null.
Bstr utf8_to_bstr(std::string_view utf8);

// ---------------------------------------------------------------------------
// Poisoned lock: a mutex whose guard, when destroyed while its thread is
// unwinding, marks the lock poisoned. Taking a poisoned lock ends the
// process: it means some callback died half-way through changing shared state.

template <class T>
class PoisonLock {
 public:
  class Guard {
   public:
    explicit Guard(PoisonLock& lock) : lock_(lock), uncaught_(std::uncaught_exceptions()) {
      lock_.mutex_.lock();
      if (lock_.poisoned_) std::abort();
    }
    ~Guard() {
      if (std::uncaught_exceptions() > uncaught_) lock_.poisoned_ = true;
      lock_.mutex_.unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    T& operator*() { return lock_.value_; }
    T* operator->() { return &lock_.value_; }

   private:
    PoisonLock& lock_;
    int uncaught_;
  };

  PoisonLock() = default;
  explicit PoisonLock(T value) : value_(std::move(value)) {}
  Guard lock() { return Guard(*this); }
  bool poisoned() const { return poisoned_; }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

// ---------------------------------------------------------------------------
// Calling objects the engine made: the first word is the table pointer.

struct UnknownVtbl {
  HRESULT (*QueryInterface)(void* self, const Guid* iid, void** out);
  std::uint32_t (*AddRef)(void* self);
  std::uint32_t (*Release)(void* self);
};

template <class Vtbl>
inline const Vtbl& vtbl_of(void* object) {
  return **static_cast<const Vtbl* const*>(object);
}

// Holds one reference to an interface pointer and releases it when done.
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(void* adopt) : p_(adopt) {}
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~ComPtr() { reset(); }
  void reset() {
    if (p_) vtbl_of<UnknownVtbl>(p_).Release(p_);
    p_ = nullptr;
  }
  void* get() const { return p_; }
  void** out() {
    reset();
    return &p_;
  }
  void* release() {
    void* p = p_;
    p_ = nullptr;
    return p;
  }
  explicit operator bool() const { return p_ != nullptr; }
  template <class Vtbl>
  const Vtbl& vt() const {
    return vtbl_of<Vtbl>(p_);
  }

 private:
  void* p_ = nullptr;
};

// ---------------------------------------------------------------------------
// Objects we implement. Layout: the identity table pointer, one table pointer
// per interface, then the object's own state and its count. An interface
// pointer is the address of its table slot; the thunks find the object from
// the slot's index.

struct IdentityVtbl {
  HRESULT (*QueryInterface)(void* self, const Guid* iid, void** out);
  std::uint32_t (*AddRef)(void* self);
  std::uint32_t (*Release)(void* self);
  HRESULT (*GetIids)(void* self, std::uint32_t* count, Guid** iids);
  HRESULT (*GetRuntimeClassName)(void* self, void** name);
  HRESULT (*GetTrustLevel)(void* self, std::int32_t* level);
};

template <class Derived, std::size_t N>
struct ComObject {
  static constexpr std::size_t interface_count = N;
  const void* slots[1 + N];
  std::atomic<std::int64_t> refs{1};

  ComObject() {
    slots[0] = &identity_vtbl;
    for (std::size_t i = 0; i < N; ++i) slots[1 + i] = Derived::vtbls[i];
  }

  void* identity() { return &slots[0]; }
  void* interface_ptr(std::size_t k) { return &slots[1 + k]; }

  template <std::size_t Slot>
  static Derived* from(void* self) {
    auto* base = reinterpret_cast<ComObject*>(static_cast<char*>(self) - Slot * sizeof(void*));
    return static_cast<Derived*>(base);
  }

  std::uint32_t add_ref() { return static_cast<std::uint32_t>(refs.fetch_add(1, std::memory_order_relaxed) + 1); }
  std::uint32_t release() {
    auto left = refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete static_cast<Derived*>(this);
    return static_cast<std::uint32_t>(left);
  }

  HRESULT query_interface(const Guid* iid, void** out) {
    if (!iid || !out) return E_POINTER;
    if (*iid == IID_IUnknown || *iid == IID_IInspectable || *iid == IID_IAgileObject) {
      add_ref();
      *out = identity();
      return S_OK;
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (*iid == Derived::iids[i]) {
        add_ref();
        *out = interface_ptr(i);
        return S_OK;
      }
    }
    // No marshaler and no weak references: there is no COM runtime here.
    *out = nullptr;
    return E_NOINTERFACE;
  }

  template <std::size_t Slot>
  static HRESULT qi_thunk(void* self, const Guid* iid, void** out) noexcept {
    return from<Slot>(self)->query_interface(iid, out);
  }
  template <std::size_t Slot>
  static std::uint32_t add_ref_thunk(void* self) noexcept {
    return from<Slot>(self)->add_ref();
  }
  template <std::size_t Slot>
  static std::uint32_t release_thunk(void* self) noexcept {
    return from<Slot>(self)->release();
  }

  static HRESULT get_iids(void*, std::uint32_t* count, Guid** iids) noexcept {
    if (!count || !iids) return E_POINTER;
    *count = 0;
    *iids = nullptr;
    return S_OK;
  }
  static HRESULT get_runtime_class_name(void*, void** name) noexcept {
    if (!name) return E_POINTER;
    *name = nullptr;
    return S_OK;
  }
  static HRESULT get_trust_level(void*, std::int32_t* level) noexcept {
    if (!level) return E_POINTER;
    *level = 0;
    return S_OK;
  }

  static constexpr IdentityVtbl identity_vtbl{&qi_thunk<0>, &add_ref_thunk<0>, &release_thunk<0>,
                                              &get_iids, &get_runtime_class_name, &get_trust_level};
};

// Slot K (1-based after the identity) of Derived: the three IUnknown entries.
#define BOXHAVEN_SZ_UNKNOWN(Derived, K) \
  &Derived::template qi_thunk<K>, &Derived::template add_ref_thunk<K>, &Derived::template release_thunk<K>

}  // namespace boxhaven::sz
