/*
 * Wraps raw Vulkan calls so that each result goes through one policy and each created object gets
 * an owner. Gpu::check sorts results: a lost device sets the shared flag, and another error stops
 * the program unless that flag is already set. Buffer, Image and BindGroup creation goes through
 * checked, where a soft request turns out-of-memory into an OutOfMemory exception the caller can
 * catch. Handles are put into their owners right after creation, so an early return or a throw
 * releases what was made so far. Test hooks can replace the result of a memory allocation or of a
 * frame wait.
 */
#include "gpu/vk.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.hpp"
#include "renderer/test_hooks.hpp"

namespace quillmere::gpu {
namespace {

const log::Logger& logger() {
  static const log::Logger l = log::get("quillmere_renderer");
  return l;
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run. Codes not listed share
// one fallback text.
std::string_view result_name(VkResult r) {
  switch (r) {
    case VK_SUCCESS: return "VK_SUCCESS";
    case VK_NOT_READY: return "VK_NOT_READY";
    case VK_TIMEOUT: return "VK_TIMEOUT";
    case VK_SUBOPTIMAL_KHR: return "VK_SUBOPTIMAL_KHR";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_MEMORY_MAP_FAILED: return "VK_ERROR_MEMORY_MAP_FAILED";
    case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS: return "VK_ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_FORMAT_NOT_SUPPORTED: return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    case VK_ERROR_SURFACE_LOST_KHR: return "VK_ERROR_SURFACE_LOST_KHR";
    case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR: return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
    case VK_ERROR_OUT_OF_DATE_KHR: return "VK_ERROR_OUT_OF_DATE_KHR";
    default: return "VkResult(other)";
  }
}

std::string_view device_type_name(VkPhysicalDeviceType t) {
  switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return "IntegratedGpu";
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return "DiscreteGpu";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return "VirtualGpu";
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return "Cpu";
    default: return "Other";
  }
}

// The names drop the VK_FORMAT_ prefix, and the packed 10-bit format also loses its _PACK32
// suffix, so they are not exact enum names.
std::string_view format_name(VkFormat f) {
  switch (f) {
    case VK_FORMAT_B8G8R8A8_SRGB: return "B8G8R8A8_SRGB";
    case VK_FORMAT_B8G8R8A8_UNORM: return "B8G8R8A8_UNORM";
    case VK_FORMAT_R8G8B8A8_SRGB: return "R8G8B8A8_SRGB";
    case VK_FORMAT_R8G8B8A8_UNORM: return "R8G8B8A8_UNORM";
    case VK_FORMAT_A2R10G10B10_UNORM_PACK32: return "A2R10G10B10_UNORM";
    case VK_FORMAT_R16G16B16A16_SFLOAT: return "R16G16B16A16_SFLOAT";
    default: return "other";
  }
}

// Once the flag is set, uncaptured_error only warns, so failures that follow from the loss do not
// abort the process.
void device_lost_callback(const Events& events, std::string_view reason, std::string_view msg) {
  logger().error("GPU 장치를 잃었습니다", {{"reason", reason}, {"msg", msg}});
  events.device_lost->store(true);
}

// The flag decides the outcome: on a healthy device this does not return, after a loss it does.
// Callers therefore still need to cope with a failed result. The flush comes before abort, which
// need not flush open streams itself.
void uncaptured_error(const Events& events, const std::string& text) {
  if (!events.device_lost->load()) {
    std::fprintf(stderr, "vulkan error: %s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
  }
  logger().warn("장치를 잃은 뒤의 vulkan 오류 — 무시합니다", {{"error", text}});
}

// Teardown runs from child to parent: the device goes idle first, then the pool and fence go, then
// the device, then the messenger, and the instance last. Owned handles each hold a share of the
// Gpu, so none made on this device is still alive here.
Gpu::~Gpu() {
  if (device) {
    vkDeviceWaitIdle(device);
    if (command_pool) vkDestroyCommandPool(device, command_pool, nullptr);
    if (frame_fence) vkDestroyFence(device, frame_fence, nullptr);
    vkDestroyDevice(device, nullptr);
  }
  if (messenger) {
    // The messenger's destroy call is not in the dispatch lists, so it is asked of the instance,
    // which must still exist at this point.
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(instance, messenger, nullptr);
  }
  // Empty when the instance did not answer it (the renderer was refused).
  if (instance && vkDestroyInstance) vkDestroyInstance(instance, nullptr);
}

// Positive codes such as VK_TIMEOUT or VK_NOT_READY come back without a log line. A negative code
// that a caller means to handle itself, such as VK_ERROR_OUT_OF_DATE_KHR, must be tested before it
// gets here, because on a healthy device it would abort.
VkResult Gpu::check(VkResult r, std::string_view what) const {
  if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) return r;
  if (r == VK_ERROR_DEVICE_LOST) {
    device_lost_callback(*events, "Unknown", fmt::format("{}: {}", what, result_name(r)));
  } else if (r < 0) {
    uncaptured_error(*events, fmt::format("{} failed: {}", what, result_name(r)));
  }
  return r;
}

// Only the two out-of-memory codes throw, with nothing logged and the lost flag untouched. Every
// other result follows check.
VkResult Gpu::check_alloc(VkResult r, std::string_view what) const {
  if (r == VK_ERROR_OUT_OF_DEVICE_MEMORY || r == VK_ERROR_OUT_OF_HOST_MEMORY) {
    throw OutOfMemory{fmt::format("{}: {}", what, result_name(r))};
  }
  return check(r, what);
}

// The real call has already run when this is entered; only its result is swapped. The exchange
// with 0 makes an injection work once: the first matching call takes it and later ones see their
// real result again. A call of another kind returns before the exchange and leaves it armed.
VkResult Gpu::injected(VkResult real, Call call) const {
  auto& h = renderer_test::hooks();
  const std::int32_t at = h.inject_at.load();
  if (at != renderer_test::Hooks::Any && at != static_cast<std::int32_t>(call)) return real;
  const std::int32_t inj = h.inject_result.exchange(0);
  return inj != 0 ? static_cast<VkResult>(inj) : real;
}

// Does nothing until both device and fence exist. The wait has no time limit, and the fence is not
// reset here, so a second call returns at once while it stays signalled.
void Gpu::wait_frame() const {
  if (device && frame_fence) check(injected(vkWaitForFences(device, 1, &frame_fence, VK_TRUE, UINT64_MAX), Call::Wait), "vkWaitForFences");
}

VkFence Gpu::create_fence(bool signalled) const {
  VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  // A fence that starts signalled lets a wait before the first submit return at once; an
  // unsignalled one would block until some submit signals it.
  if (signalled) fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  VkFence f = VK_NULL_HANDLE;
  check(vkCreateFence(device, &fi, nullptr, &f), "vkCreateFence");
  return f;
}

Fence make_fence(const GpuPtr& gpu) { return Fence(gpu, gpu->create_fence()); }

// The first pass looks for an allowed type with all wanted flags; the second settles for the
// lowest allowed type. With allowed = 0b0110 and only type 2 having the flags, the first pass
// returns 2; if neither type had them, the second would return 1. The wanted flags are thus a
// preference, and callers are not told when they were not met. Bit i of allowed stands for memory
// type i, as in memoryTypeBits.
std::uint32_t Gpu::memory_type(std::uint32_t allowed, VkMemoryPropertyFlags want) const {
  for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
    if ((allowed & (1u << i)) && (memory.memoryTypes[i].propertyFlags & want) == want) return i;
  }
  for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
    if (allowed & (1u << i)) return i;
  }
  return 0;
}

namespace {

VkResult allocate(const GpuPtr& gpu, const VkMemoryRequirements& req, VkMemoryPropertyFlags want, VkDeviceMemory* out) {
  auto& hooks = renderer_test::hooks();
  // The skip count is only touched while a result is armed. With a skip of 2, fetch_sub yields 2,
  // then 1, then 0, so two allocations go through and the third fails. The failing one resets both
  // hooks, and out is left unwritten.
  if (hooks.inject_alloc_result.load() != 0 && hooks.inject_alloc_skip.fetch_sub(1) <= 0) {
    hooks.inject_alloc_skip = 0;
    return static_cast<VkResult>(hooks.inject_alloc_result.exchange(0));
  }
  VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  info.allocationSize = req.size;
  info.memoryTypeIndex = gpu->memory_type(req.memoryTypeBits, want);
  return vkAllocateMemory(gpu->device, &info, nullptr, out);
}

VkResult checked(const GpuPtr& gpu, VkResult r, std::string_view what, bool soft) {
  return soft ? gpu->check_alloc(r, what) : gpu->check(r, what);
}

}  // namespace

// Where a step fails without throwing or aborting, the buffer comes back partly filled: size is
// set, but handles or mapping may be empty. Callers can tell by testing the memory handle and
// mapped.
Buffer Buffer::create(const GpuPtr& gpu, VkDeviceSize size, VkBufferUsageFlags usage, bool soft) {
  Buffer b;
  b.size = size;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer h = VK_NULL_HANDLE;
  if (checked(gpu, vkCreateBuffer(gpu->device, &info, nullptr, &h), "vkCreateBuffer", soft) != VK_SUCCESS) return b;
  // Owned before memory is requested, because a soft allocation may throw and the buffer must then
  // be destroyed.
  b.buffer = BufferHandle(gpu, h);
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(gpu->device, h, &req);
  VkDeviceMemory mem = VK_NULL_HANDLE;
  // Coherent memory lets write be a plain copy, with no flush before the device reads it.
  if (checked(gpu, allocate(gpu, req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &mem),
              "vkAllocateMemory", soft) != VK_SUCCESS) {
    return b;
  }
  b.memory = Memory(gpu, mem);
  gpu->check(vkBindBufferMemory(gpu->device, h, mem, 0), "vkBindBufferMemory");
  checked(gpu, vkMapMemory(gpu->device, mem, 0, VK_WHOLE_SIZE, 0, &b.mapped), "vkMapMemory", soft);
  return b;
}

// Results are compared directly instead of going through check, so a refused import neither logs
// nor aborts and the caller can fall back to copying. The offset is written only on success. The
// mapped pointer stays null, so write does nothing on an imported buffer.
std::optional<Buffer> Buffer::import_host(const GpuPtr& gpu, const void* data, std::size_t n, VkDeviceSize& offset) {
  const VkDeviceSize a = gpu->host_import_alignment;
  if (a == 0 || !data || n == 0 || !vkGetMemoryHostPointerPropertiesEXT) return std::nullopt;
  // Out to whole pages of the alignment: a page holding one byte of the
  // caller's is mapped whole, and the device reads only the bytes asked.
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  // The masks round correctly only for a power-of-two alignment. With a = 0x1000, data at 0x10010
  // and n = 0x2000, base is 0x10000 and end is 0x13000, giving a size of 0x3000 and an offset of
  // 0x10.
  const std::uintptr_t base = at & ~std::uintptr_t(a - 1);
  const std::uintptr_t end = (at + n + (a - 1)) & ~std::uintptr_t(a - 1);
  void* host = reinterpret_cast<void*>(base);
  constexpr auto HANDLE = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
  VkMemoryHostPointerPropertiesEXT props{VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT};
  if (vkGetMemoryHostPointerPropertiesEXT(gpu->device, HANDLE, host, &props) != VK_SUCCESS) return std::nullopt;
  Buffer b;
  b.size = end - base;
  VkExternalMemoryBufferCreateInfo external{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO};
  external.handleTypes = HANDLE;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.pNext = &external;
  info.size = b.size;
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer h = VK_NULL_HANDLE;
  if (vkCreateBuffer(gpu->device, &info, nullptr, &h) != VK_SUCCESS) return std::nullopt;
  b.buffer = BufferHandle(gpu, h);
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(gpu->device, h, &req);
  // The memory type must suit both the buffer and the host pointer, hence the intersection. The
  // import covers exactly b.size bytes, so a buffer that requires more cannot be bound to it.
  const std::uint32_t types = req.memoryTypeBits & props.memoryTypeBits;
  if (types == 0 || req.size > b.size) return std::nullopt;
  VkImportMemoryHostPointerInfoEXT import{VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT};
  import.handleType = HANDLE;
  import.pHostPointer = host;
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.pNext = &import;
  alloc.allocationSize = b.size;
  // With no flags wanted, the first pass of memory_type already matches, giving the lowest type in
  // the intersection.
  alloc.memoryTypeIndex = gpu->memory_type(types, 0);
  VkDeviceMemory mem = VK_NULL_HANDLE;
  if (vkAllocateMemory(gpu->device, &alloc, nullptr, &mem) != VK_SUCCESS) return std::nullopt;
  b.memory = Memory(gpu, mem);
  if (vkBindBufferMemory(gpu->device, h, mem, 0) != VK_SUCCESS) return std::nullopt;
  offset = at - base;
  return b;
}

// There is no bounds check: the caller keeps offset + n within size. Without a mapping the data is
// dropped silently.
void Buffer::write(VkDeviceSize offset, const void* data, std::size_t n) const {
  if (mapped) std::memcpy(static_cast<std::uint8_t*>(mapped) + offset, data, n);
}

// The fields are filled before any Vulkan call, so width, height and format are set even on an
// image whose handle is empty after a failure.
Image Image::create(const GpuPtr& gpu, std::uint32_t w, std::uint32_t h, std::uint32_t levels, VkFormat format,
                    VkImageUsageFlags usage, bool soft) {
  Image img;
  img.format = format;
  img.width = w;
  img.height = h;
  img.levels = levels;
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {w, h, 1};
  info.mipLevels = levels;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // The contents start undefined, so the image needs a layout transition before its first use.
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImage hnd = VK_NULL_HANDLE;
  if (checked(gpu, vkCreateImage(gpu->device, &info, nullptr, &hnd), "vkCreateImage", soft) != VK_SUCCESS) return img;
  img.image = ImageHandle(gpu, hnd);
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(gpu->device, hnd, &req);
  VkDeviceMemory mem = VK_NULL_HANDLE;
  // Device-local memory is preferred, not required. It is never mapped here, so pixels have to
  // arrive through GPU commands.
  if (checked(gpu, allocate(gpu, req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &mem), "vkAllocateMemory", soft) !=
      VK_SUCCESS) {
    return img;
  }
  img.memory = Memory(gpu, mem);
  gpu->check(vkBindImageMemory(gpu->device, hnd, mem, 0), "vkBindImageMemory");
  return img;
}

// The view shares ownership of the Gpu but not of the image, so the caller must keep the image
// alive while the view is in use. A base_level of 2 with a level_count of 1 shows mip level 2
// alone.
ImageView make_view(const GpuPtr& gpu, VkImage image, VkFormat format, std::uint32_t base_level,
                    std::uint32_t level_count) {
  VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  info.image = image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = format;
  info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, base_level, level_count, 0, 1};
  VkImageView v = VK_NULL_HANDLE;
  gpu->check(vkCreateImageView(gpu->device, &info, nullptr, &v), "vkCreateImageView");
  return ImageView(gpu, v);
}

// The pool holds a single set, so sizes must cover every descriptor in layout. The set needs no
// freeing of its own, but it is valid only while g.pool lives.
BindGroup make_bind_group(const GpuPtr& gpu, VkDescriptorSetLayout layout, const VkDescriptorPoolSize* sizes,
                          std::uint32_t size_count, bool soft) {
  BindGroup g;
  VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  info.maxSets = 1;
  info.poolSizeCount = size_count;
  info.pPoolSizes = sizes;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (checked(gpu, vkCreateDescriptorPool(gpu->device, &info, nullptr, &pool), "vkCreateDescriptorPool", soft) !=
      VK_SUCCESS) {
    return g;
  }
  g.pool = DescriptorPool(gpu, pool);
  VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  alloc.descriptorPool = pool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &layout;
  checked(gpu, vkAllocateDescriptorSets(gpu->device, &alloc, &g.set), "vkAllocateDescriptorSets", soft);
  return g;
}

// Allocates from the pool shared by the whole Gpu, which Vulkan requires callers to synchronise:
// allocating, recording and freeing must not overlap between threads.
Commands::Commands(GpuPtr g) : gpu(std::move(g)) {
  VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  info.commandPool = gpu->command_pool;
  info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  info.commandBufferCount = 1;
  gpu->check(vkAllocateCommandBuffers(gpu->device, &info, &cmd), "vkAllocateCommandBuffers");
}

// The GPU must have finished with the command buffer before it is freed. The gpu member keeps the
// pool alive until after this call.
Commands::~Commands() {
  if (cmd) vkFreeCommandBuffers(gpu->device, gpu->command_pool, 1, &cmd);
}

// The buffer must not be pending on the GPU, and its pool must allow resetting single buffers.
// One-time submit means each submission needs a fresh begin and end.
void Commands::begin() {
  VkCommandBufferBeginInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  gpu->check(vkResetCommandBuffer(cmd, 0), "vkResetCommandBuffer");
  gpu->check(vkBeginCommandBuffer(cmd, &info), "vkBeginCommandBuffer");
}

void Commands::end() { gpu->check(vkEndCommandBuffer(cmd), "vkEndCommandBuffer"); }

}  // namespace quillmere::gpu
