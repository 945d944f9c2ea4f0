#include "gpu/dispatch.hpp"

#include <mutex>

#include "base/runtime_library.hpp"

namespace quillmere {

#define QM_VULKAN_DEFINE(name) PFN_##name name = nullptr;
QM_VULKAN_DEFINE(vkGetInstanceProcAddr)
QM_VULKAN_GLOBAL_CALLS(QM_VULKAN_DEFINE)
QM_VULKAN_CORE_CALLS(QM_VULKAN_DEFINE)
QM_VULKAN_SURFACE_CALLS(QM_VULKAN_DEFINE)
#undef QM_VULKAN_DEFINE

namespace gpu {
namespace {

constexpr const char* LOADER = "libvulkan.so.1";

std::string unanswered(const char* name) { return std::string(LOADER) + ": \"" + name + "\" not answered"; }

}  // namespace

std::expected<void, std::string> load_vulkan() {
  static std::once_flag once;
  static std::expected<void, std::string> outcome;
  std::call_once(once, [] {
    auto opened = RuntimeLibrary::open(LOADER);
    if (!opened) {
      outcome = std::unexpected(opened.error());
      return;
    }
    // The loader stays for the process: the pointers lead into it.
    RuntimeLibrary& library = *opened;
    library.bind("vkGetInstanceProcAddr", vkGetInstanceProcAddr);
    if (auto ok = library.bound(); !ok) {
      outcome = std::unexpected(ok.error());
      return;
    }
#define QM_VULKAN_FILL_GLOBAL(name)                                                        \
  name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(VK_NULL_HANDLE, #name));       \
  if (!name) {                                                                             \
    outcome = std::unexpected(unanswered(#name));                                          \
    return;                                                                                \
  }
    QM_VULKAN_GLOBAL_CALLS(QM_VULKAN_FILL_GLOBAL)
#undef QM_VULKAN_FILL_GLOBAL
  });
  return outcome;
}

std::expected<void, std::string> bind_instance(VkInstance instance, bool window) {
  // A slot is written only while empty, under the lock: a renderer alive on
  // another thread calls only slots that were full when it was made.
  static std::mutex lock;
  const std::scoped_lock hold(lock);
  const char* missing = nullptr;
#define QM_VULKAN_FILL(name)                                                              \
  if (!name) name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(instance, #name)); \
  if (!name && !missing) missing = #name;
  QM_VULKAN_CORE_CALLS(QM_VULKAN_FILL)
  if (window) {
    QM_VULKAN_SURFACE_CALLS(QM_VULKAN_FILL)
  }
#undef QM_VULKAN_FILL
  if (missing) return std::unexpected(unanswered(missing));
  return {};
}

}  // namespace gpu
}  // namespace quillmere
