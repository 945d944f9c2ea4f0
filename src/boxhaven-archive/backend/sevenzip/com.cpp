#include "com.hpp"

#include <cstring>

namespace boxhaven::sz {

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
  if (s) std::free(reinterpret_cast<unsigned char*>(s) - sizeof(std::uint32_t));
}

std::uint32_t sys_string_len(Bstr s) {
  if (!s) return 0;
  std::uint32_t byte_len;
  std::memcpy(&byte_len, reinterpret_cast<unsigned char*>(s) - sizeof(std::uint32_t), sizeof byte_len);
  return byte_len / static_cast<std::uint32_t>(sizeof(wchar_t));
}

HRESULT prop_variant_clear(PropVariant* v) {
  if (!v) return S_OK;
  if (v->vt == VT_BSTR) sys_free_string(v->bstrVal);
  v->vt = VT_EMPTY;
  v->reserved1 = v->reserved2 = v->reserved3 = 0;
  v->uhVal = 0;
  return S_OK;
}

namespace {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-8 → UTF-16 units; invalid sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else {
      std::size_t need = 0;
      char32_t min = 0;
      if ((b & 0xE0) == 0xC0) { need = 1; cp = b & 0x1F; min = 0x80; }
      else if ((b & 0xF0) == 0xE0) { need = 2; cp = b & 0x0F; min = 0x800; }
      else if ((b & 0xF8) == 0xF0) { need = 3; cp = b & 0x07; min = 0x10000; }
      bool ok = need > 0 && i + need < s.size();
      if (ok) {
        for (std::size_t k = 1; k <= need; ++k) {
          const auto c = static_cast<unsigned char>(s[i + k]);
          if ((c & 0xC0) != 0x80) { ok = false; break; }
          cp = (cp << 6) | (c & 0x3F);
        }
      }
      if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
      if (ok) {
        len = need + 1;
      } else {
        cp = 0xFFFD;
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace

std::vector<wchar_t> to_engine_wide(std::string_view utf8) {
  const std::u16string units = utf8_to_utf16(utf8);
  std::vector<wchar_t> out;
  out.reserve(units.size() + 1);
  for (char16_t u : units) out.push_back(static_cast<wchar_t>(u));
  out.push_back(0);
  return out;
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
        append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
        ++i;
        continue;
      }
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, c);
    }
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
  return sys_alloc_string_len(wide.data(), static_cast<std::uint32_t>(wide.size() - 1));
}

}  // namespace boxhaven::sz
