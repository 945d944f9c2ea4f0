#include "gpu/dispatch.hpp"

#include <mutex>

#include "base/lazy_library.hpp"

namespace quillmere {

#define QM_VULKAN_DEFINE(name) PFN_##name name = nullptr;
QM_VULKAN_DEFINE(vkGetInstanceProcAddr)
QM_VULKAN_GLOBAL_CALLS(QM_VULKAN_DEFINE)
QM_VULKAN_CORE_CALLS(QM_VULKAN_DEFINE)
QM_VULKAN_SURFACE_CALLS(QM_VULKAN_DEFINE)
QM_VULKAN_OPTIONAL_CALLS(QM_VULKAN_DEFINE)
#undef QM_VULKAN_DEFINE

namespace gpu {
namespace {

std::string unanswered(const char* name) { return std::string(soname::LIBVULKAN) + ": \"" + name + "\" not answered"; }

// The loader exports one call, bound into the program's own slot; the
// global calls are asked of it. The loader stays for the process: the
// pointers lead into it.
struct VulkanLoader {
  void bind_calls(RuntimeLibrary& library) { library.bind("vkGetInstanceProcAddr", vkGetInstanceProcAddr); }
  std::expected<void, std::string> start(RuntimeLibrary&) {
    const char* missing = nullptr;
#define QM_VULKAN_FILL_GLOBAL(name)                                                  \
  name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(VK_NULL_HANDLE, #name)); \
  if (!name && !missing) missing = #name;
    QM_VULKAN_GLOBAL_CALLS(QM_VULKAN_FILL_GLOBAL)
#undef QM_VULKAN_FILL_GLOBAL
    if (!missing) return {};
    // The loader is closed again: nothing may lead into it.
#define QM_VULKAN_CLEAR(name) name = nullptr;
    QM_VULKAN_CLEAR(vkGetInstanceProcAddr)
    QM_VULKAN_GLOBAL_CALLS(QM_VULKAN_CLEAR)
#undef QM_VULKAN_CLEAR
    return std::unexpected(unanswered(missing));
  }
};
constinit const LazyLibrary<VulkanLoader> loader{soname::LIBVULKAN};

}  // namespace

std::expected<void, std::string> load_vulkan() {
  if (const auto& loaded = loader.get(); !loaded) return std::unexpected(loaded.error());
  return {};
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
#define QM_VULKAN_FILL_OPTIONAL(name) \
  if (!name) name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(instance, #name));
  QM_VULKAN_OPTIONAL_CALLS(QM_VULKAN_FILL_OPTIONAL)
#undef QM_VULKAN_FILL_OPTIONAL
  if (missing) return std::unexpected(unanswered(missing));
  return {};
}

}  // namespace gpu
}  // namespace quillmere
