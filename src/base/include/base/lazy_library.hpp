#pragma once

// A library opened on first use, with a table of its calls bound by name.
//
// A table's calls are written once, as an X-macro list of `X(symbol)` or
// `X(member, symbol)`. Each member has the type of the symbol's declaration
// in the library's header, so the compiler checks every call against it:
//   #define FOO_CALLS(X) X(foo_open) X(close, foo_close)
//   struct LibFoo {
//     QM_LIBRARY_CALLS(FOO_CALLS)
//   };
//   constinit const LazyLibrary<LibFoo> libfoo{soname::LIBFOO};
//   if (const auto& foo = libfoo.get(); !foo) ... foo.error() ...
//
// A table may also have `std::expected<void, std::string> start(RuntimeLibrary&)`,
// run once every call is bound (a library's own initialisation); when it
// fails, the library is closed again and its text is the error.

#include <expected>
#include <mutex>
#include <string>
#include <utility>

#include "base/runtime_library.hpp"
#include "base/sonames.hpp"

#define QM_LIBRARY_CALLS(CALLS)                                      \
  CALLS(QM_LIBRARY_MEMBER)                                           \
  void bind_calls(::quillmere::RuntimeLibrary& library) { CALLS(QM_LIBRARY_BIND) }
#define QM_LIBRARY_MEMBER(...) QM_LIBRARY_MEMBER_(__VA_ARGS__, __VA_ARGS__)
#define QM_LIBRARY_MEMBER_(member, symbol, ...) decltype(&::symbol) member = nullptr;
#define QM_LIBRARY_BIND(...) QM_LIBRARY_BIND_(__VA_ARGS__, __VA_ARGS__)
#define QM_LIBRARY_BIND_(member, symbol, ...) library.bind(#symbol, member);

namespace quillmere {

template <class Table>
struct BoundLibrary {
  RuntimeLibrary library;
  Table calls{};
};

// Opens `name` (as RuntimeLibrary::open) and binds every call of the table,
// then starts it. On failure the library is closed again; the error is the
// loader's text ("<name>: dlopen failed (...)", "<name>: \"<symbol>\0\":
// dlsym failed") or the table's own start's.
template <class Table>
std::expected<BoundLibrary<Table>, std::string> open_bound(std::string name) {
  auto opened = RuntimeLibrary::open(std::move(name));
  if (!opened) return std::unexpected(std::move(opened.error()));
  BoundLibrary<Table> out{std::move(*opened)};
  out.calls.bind_calls(out.library);
  if (auto bound = out.library.bound(); !bound) {
    out.library.close();
    return std::unexpected(std::move(bound.error()));
  }
  if constexpr (requires { out.calls.start(out.library); }) {
    if (auto started = out.calls.start(out.library); !started) {
      out.library.close();
      return std::unexpected(std::move(started.error()));
    }
  }
  return out;
}

// A library opened with the first call of `get`, by whichever thread comes
// first, and tried once for the run: a failure is final, and a library that
// loaded stays (its calls may be anywhere on any stack). Constant-initialised,
// so it may live at namespace scope and be used from static constructors.
template <class Table>
class LazyLibrary {
 public:
  // A soname, or a path (as RuntimeLibrary::open).
  constexpr explicit LazyLibrary(const char* name) : name_(name) {}
  // A name made at first use, e.g. a path in a folder the environment names.
  constexpr explicit LazyLibrary(std::string (*make_name)()) : make_name_(make_name) {}

  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The bound table, or why the library or one of its calls could not be
  // loaded.
  const std::expected<const Table*, std::string>& get() const {
    std::call_once(once_, [this] { load(); });
    return outcome_;
  }
  // The table, only once `get` has found it loaded.
  const Table& operator*() const { return **outcome_; }
  const Table* operator->() const { return *outcome_; }

 private:
  void load() const {
    auto bound = open_bound<Table>(make_name_ ? make_name_() : std::string(name_));
    if (!bound) {
      outcome_ = std::unexpected(std::move(bound.error()));
      return;
    }
    table_ = bound->calls;
    outcome_ = &table_;
  }

  const char* name_ = nullptr;
  std::string (*make_name_)() = nullptr;
  mutable std::once_flag once_;
  mutable Table table_{};
  mutable std::expected<const Table*, std::string> outcome_{nullptr};
};

}  // namespace quillmere
