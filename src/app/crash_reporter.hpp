#pragma once

// The crash reporter calls of the viewer. The reporter's installation and
// its handled reports come with the component library's own work; until it
// offers them these calls do nothing.

#include <expected>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "vlib/except.hpp"

namespace quillmere {

void report_handled(std::string_view message);
// False when the reporter is not in this build.
// A decoder's work with its failures contained, as the reporter's guarded
// call does once it is in the tree: a panic or exception becomes its text
// (absent when it carries none) and its location. Running out of memory is
// not caught.
template <class F>
auto run_guarded(F&& work) -> std::expected<std::invoke_result_t<F>, vlib::GuardedFailure> {
  try {
    vlib::detail::PanicCatchScope scope;
    return std::forward<F>(work)();
  } catch (const vlib::Panic& p) {
    return std::unexpected(vlib::GuardedFailure{p.payload, vlib::location_text(p.location)});
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return std::unexpected(vlib::GuardedFailure{std::string(e.what()), {}});
  } catch (...) {
    return std::unexpected(vlib::GuardedFailure{std::nullopt, {}});
  }
}

bool install_crash_reporter(vlib::ExceptConfig config, std::expected<void, vlib::VLibError>* result = nullptr);

}  // namespace quillmere
