/*
 * Implements the value side of the engine's COM-style interface: error texts, length-prefixed
 * strings, variant clean-up and conversion between UTF-8 and engine text. Strings go out through
 * utf8_to_bstr and come back through bstr_to_utf8, both relying on the same block layout. Whoever
 * ends up owning such a string must free it with sys_free_string or prop_variant_clear.
 */
#include "com.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/os_error.hpp"
#include "utf8.hpp"
#include "vlib/basics.hpp"

namespace boxhaven::sz {

std::string hresult_text(HRESULT hr) {
  const auto value = static_cast<std::uint32_t>(hr);
  // The two the engine names itself, whose low halves are no errno here.
  if (hr == E_OUTOFMEMORY) return quillmere::os_error_text(ENOMEM);
  if (hr == E_INVALIDARG) return quillmere::os_error_text(EINVAL);
  // 0x8007001C has the low half 28 and gets the system's text for errno 28. 0x80070000 carries no
  // code and falls through to the hexadecimal form.
  if ((value & 0xFFFF0000u) == 0x80070000u && (value & 0xFFFFu) != 0) {
    return quillmere::os_error_text(static_cast<int>(value & 0xFFFFu));
  }
  return fmt::format("hr=0x{:08X}", value);
}

// With 4-byte cells, count = 3 allocates 4 + 4 * 4 = 20 bytes: the length, three cells and a
// closing 0. The stored length is 12, without the terminator. Null units give zeroed text, and a
// failed allocation ends the process.
Bstr sys_alloc_string_len(const wchar_t* units, std::uint32_t count) {
  const std::size_t bytes = sizeof(std::uint32_t) + sizeof(wchar_t) * (static_cast<std::size_t>(count) + 1);
  auto* block = static_cast<unsigned char*>(std::malloc(bytes));
  if (!block) std::abort();
  const std::uint32_t byte_len = count * static_cast<std::uint32_t>(sizeof(wchar_t));
  std::memcpy(block, &byte_len, sizeof byte_len);
  auto* text = reinterpret_cast<wchar_t*>(block + sizeof(std::uint32_t));
  if (units) {
    std::memcpy(text, units, sizeof(wchar_t) * count);
  } else {
    std::memset(text, 0, sizeof(wchar_t) * count);
  }
  text[count] = 0;
  return text;
}

void sys_free_string(Bstr s) {
  // The allocation starts at the length field, so that address, not the text pointer, has to go to
  // free.
  if (s) std::free(reinterpret_cast<unsigned char*>(s) - sizeof(std::uint32_t));
}

std::uint32_t sys_string_len(Bstr s) {
  if (!s) return 0;
  std::uint32_t byte_len;
  std::memcpy(&byte_len, reinterpret_cast<unsigned char*>(s) - sizeof(std::uint32_t), sizeof byte_len);
  return byte_len / static_cast<std::uint32_t>(sizeof(wchar_t));
}

// Only VT_BSTR owns memory. Setting the type to VT_EMPTY makes a second clear harmless.
HRESULT prop_variant_clear(PropVariant* v) {
  if (!v) return S_OK;
  if (v->vt == VT_BSTR) sys_free_string(v->bstrVal);
  v->vt = VT_EMPTY;
  v->reserved1 = v->reserved2 = v->reserved3 = 0;
  v->uhVal = 0;
  return S_OK;
}

std::vector<wchar_t> to_engine_wide(std::string_view utf8) {
  const std::vector<char16_t> units = vlib::to_wide_nul(utf8);
  return std::vector<wchar_t>(units.begin(), units.end());
}

std::string engine_text_to_utf8(const wchar_t* text, std::size_t count) {
  std::string out;
  if (!text) return out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto c = static_cast<std::uint32_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count) {
      const auto d = static_cast<std::uint32_t>(text[i + 1]);
      if (d >= 0xDC00 && d <= 0xDFFF) {
        // The cells D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra ++i skips the
        // low half, which would otherwise be written again as U+FFFD.
        utf8::append(out, 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
        ++i;
        continue;
      }
    }
    utf8::append(out, c);  // a lone surrogate or a value past U+10FFFF becomes U+FFFD
  }
  return out;
}

std::string bstr_to_utf8(Bstr s) {
  if (!s) return {};
  return engine_text_to_utf8(s, sys_string_len(s));
}

Bstr utf8_to_bstr(std::string_view utf8) {
  if (utf8.empty()) return nullptr;
  const std::vector<wchar_t> wide = to_engine_wide(utf8);
  // The converted text ends in a 0 cell that must not count towards the length;
  // sys_alloc_string_len adds its own.
  return sys_alloc_string_len(wide.data(), static_cast<std::uint32_t>(wide.size() - 1));
}

}  // namespace boxhaven::sz
