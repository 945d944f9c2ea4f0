#include "open_callback.hpp"

namespace boxhaven::sz {

EnginePassword engine_password(const std::optional<std::string>& password) {
  if (!password) return std::nullopt;
  return to_engine_wide(*password);
}

namespace {

Bstr password_bstr(const std::vector<wchar_t>& stored) {
  const std::string text = engine_text_to_utf8(stored.data(), stored.empty() ? 0 : stored.size() - 1);
  return utf8_to_bstr(text);
}

}  // namespace

HRESULT answer_password(const EnginePassword& password, std::atomic<bool>& asked, Bstr* out) {
  asked.exchange(true);
  if (!password) {
    if (out) *out = nullptr;
    return S_FALSE;
  }
  Bstr b = password_bstr(*password);
  if (out) {
    *out = b;
  } else {
    sys_free_string(b);
  }
  return S_OK;
}

HRESULT answer_password2(const EnginePassword& password, std::int32_t* defined, Bstr* out) {
  if (!password) {
    if (defined) *defined = 0;
    if (out) *out = nullptr;
    return S_OK;
  }
  if (defined) *defined = 1;
  Bstr b = password_bstr(*password);
  if (out) {
    *out = b;
  } else {
    sys_free_string(b);
  }
  return S_OK;
}

namespace {

HRESULT open_set_total(void*, const std::uint64_t*, const std::uint64_t*) noexcept { return S_OK; }
HRESULT open_set_completed(void*, const std::uint64_t*, const std::uint64_t*) noexcept { return S_OK; }
HRESULT open_password(void* self, Bstr* out) noexcept {
  return OpenCallback::from<2>(self)->crypto_get_text_password(out);
}

constexpr ArchiveOpenCallbackVtbl open_vtbl{BOXHAVEN_SZ_UNKNOWN(OpenCallback, 1), &open_set_total,
                                            &open_set_completed};
constexpr CryptoGetTextPasswordVtbl open_password_vtbl{BOXHAVEN_SZ_UNKNOWN(OpenCallback, 2), &open_password};

}  // namespace

const void* const OpenCallback::vtbls[2] = {&open_vtbl, &open_password_vtbl};

}  // namespace boxhaven::sz
