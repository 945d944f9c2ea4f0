#pragma once

// The open callback and the password answers shared by every callback.

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "com.hpp"

namespace boxhaven::sz {

struct ArchiveOpenCallbackVtbl {
  HRESULT (*QueryInterface)(void*, const Guid*, void**);
  std::uint32_t (*AddRef)(void*);
  std::uint32_t (*Release)(void*);
  HRESULT (*SetTotal)(void* self, const std::uint64_t* files, const std::uint64_t* bytes);
  HRESULT (*SetCompleted)(void* self, const std::uint64_t* files, const std::uint64_t* bytes);
};
struct CryptoGetTextPasswordVtbl {
  HRESULT (*QueryInterface)(void*, const Guid*, void**);
  std::uint32_t (*AddRef)(void*);
  std::uint32_t (*Release)(void*);
  HRESULT (*CryptoGetTextPassword)(void* self, Bstr* password);
};
struct CryptoGetTextPassword2Vtbl {
  HRESULT (*QueryInterface)(void*, const Guid*, void**);
  std::uint32_t (*AddRef)(void*);
  std::uint32_t (*Release)(void*);
  HRESULT (*CryptoGetTextPassword2)(void* self, std::int32_t* password_is_defined, Bstr* password);
};

// A password in engine form (ends with one 0 cell), or none.
using EnginePassword = std::optional<std::vector<wchar_t>>;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

EnginePassword engine_password(const std::optional<std::string>& password);

// ICryptoGetTextPassword of the open and extract callbacks.
HRESULT answer_password(const EnginePassword& password, std::atomic<bool>& asked, Bstr* out);
// ICryptoGetTextPassword2 of the update callback.
HRESULT answer_password2(const EnginePassword& password, std::int32_t* defined, Bstr* out);

class OpenCallback : public ComObject<OpenCallback, 2> {
 public:
  static const void* const vtbls[2];
  static constexpr Guid iids[2] = {IID_IArchiveOpenCallback, IID_ICryptoGetTextPassword};

  static OpenCallback* create(EnginePassword password, SharedFlag password_asked) {
    return new OpenCallback(std::move(password), std::move(password_asked));
  }
  void* open_callback() { return interface_ptr(0); }
  void* password_iface() { return interface_ptr(1); }

  HRESULT crypto_get_text_password(Bstr* out) { return answer_password(password_, *password_asked_, out); }

 private:
  OpenCallback(EnginePassword password, SharedFlag asked)
      : password_(std::move(password)), password_asked_(std::move(asked)) {}
  EnginePassword password_;
  SharedFlag password_asked_;
};

}  // namespace boxhaven::sz
