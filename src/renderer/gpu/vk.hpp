#pragma once

// The renderer's thin layer over libvulkan: the device record every GPU
// object shares, owned handles, memory, and the two device events: device
// lost, and an error no caller handles.

#include "gpu/dispatch.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillmere::gpu {

std::string_view result_name(VkResult r);
std::string_view device_type_name(VkPhysicalDeviceType t);
std::string_view format_name(VkFormat f);

// What the device callbacks share with the renderer and the shell.
struct Events {
  std::shared_ptr<std::atomic<bool>> device_lost = std::make_shared<std::atomic<bool>>(false);
};

// Device-lost callback: logs and sets the flag.
void device_lost_callback(const Events& events, std::string_view reason, std::string_view msg);
// Uncaptured-error handler: stops the program on a healthy device, warns after a loss.
void uncaptured_error(const Events& events, const std::string& text);

// A failed allocation of a page or layer resource; caught by the upload that made it.
struct OutOfMemory {
  std::string what;
};

// The instance, the device and its queue, and the frame fence. Every GPU
// object holds a share, so the device outlives whatever was made on it.
struct Gpu {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  VkPhysicalDeviceMemoryProperties memory{};
  VkPhysicalDeviceLimits limits{};
  VkFence frame_fence = VK_NULL_HANDLE;  // signalled when the last frame is done
  VkCommandPool command_pool = VK_NULL_HANDLE;
  // Host memory the device reads in place must start and end on this
  // alignment; 0: the device reads no host memory of ours.
  VkDeviceSize host_import_alignment = 0;
  std::shared_ptr<Events> events = std::make_shared<Events>();

  Gpu() = default;
  Gpu(const Gpu&) = delete;
  Gpu& operator=(const Gpu&) = delete;
  ~Gpu();

  // Routes a failed call: device loss to the callback, anything else but
  // success to the uncaptured-error handler. Returns r.
  VkResult check(VkResult r, std::string_view what) const;
  // As check, but out-of-memory throws OutOfMemory instead.
  VkResult check_alloc(VkResult r, std::string_view what) const;
  // A test may replace the result of the next submit, wait, acquire or present.
  enum class Call { Submit = 1, Wait = 2, Acquire = 3, Present = 4 };
  VkResult injected(VkResult real, Call call) const;

  // Waits until the GPU is done with the last frame (before its objects change).
  void wait_frame() const;

  // A new fence on the device, unsignalled unless asked; a failure is routed
  // through check (the handle is then null).
  VkFence create_fence(bool signalled = false) const;

  std::uint32_t memory_type(std::uint32_t allowed, VkMemoryPropertyFlags want) const;
};

using GpuPtr = std::shared_ptr<Gpu>;

// One device-level handle, destroyed with the device's destroy function
// (the pointer is read when the handle goes: it is filled at run time).
template <class T, auto& Destroy>
class Owned {
 public:
  Owned() = default;
  Owned(GpuPtr gpu, T h) : gpu_(std::move(gpu)), h_(h) {}
  Owned(Owned&& o) noexcept : gpu_(std::move(o.gpu_)), h_(std::exchange(o.h_, T{})) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      reset();
      gpu_ = std::move(o.gpu_);
      h_ = std::exchange(o.h_, T{});
    }
    return *this;
  }
  ~Owned() { reset(); }
  void reset() {
    if (h_ != T{} && gpu_) Destroy(gpu_->device, h_, nullptr);
    h_ = T{};
    gpu_.reset();
  }
  T get() const { return h_; }
  explicit operator bool() const { return h_ != T{}; }

 private:
  GpuPtr gpu_;
  T h_{};
};

using ImageView = Owned<VkImageView, vkDestroyImageView>;
using Sampler = Owned<VkSampler, vkDestroySampler>;
using SetLayout = Owned<VkDescriptorSetLayout, vkDestroyDescriptorSetLayout>;
using DescriptorPool = Owned<VkDescriptorPool, vkDestroyDescriptorPool>;
using PipelineLayout = Owned<VkPipelineLayout, vkDestroyPipelineLayout>;
using Pipeline = Owned<VkPipeline, vkDestroyPipeline>;
using RenderPass = Owned<VkRenderPass, vkDestroyRenderPass>;
using Framebuffer = Owned<VkFramebuffer, vkDestroyFramebuffer>;
using ShaderModule = Owned<VkShaderModule, vkDestroyShaderModule>;
using Semaphore = Owned<VkSemaphore, vkDestroySemaphore>;
using Fence = Owned<VkFence, vkDestroyFence>;
using Memory = Owned<VkDeviceMemory, vkFreeMemory>;
using BufferHandle = Owned<VkBuffer, vkDestroyBuffer>;
using ImageHandle = Owned<VkImage, vkDestroyImage>;

// An owned, unsignalled fence (see Gpu::create_fence).
Fence make_fence(const GpuPtr& gpu);

// A host-visible, coherent, persistently mapped buffer.
struct Buffer {
  BufferHandle buffer;
  Memory memory;
  void* mapped = nullptr;
  VkDeviceSize size = 0;

  // `soft`: out-of-memory throws OutOfMemory instead of stopping the program.
  static Buffer create(const GpuPtr& gpu, VkDeviceSize size, VkBufferUsageFlags usage, bool soft);
  void write(VkDeviceSize offset, const void* data, std::size_t n) const;

  // A transfer source over `n` bytes of the caller's own memory at `data`,
  // read in place (no copy); the memory must outlive every use. Nothing
  // when the device cannot import it. `offset` is where `data` starts in
  // the buffer (the import starts on the device's alignment).
  static std::optional<Buffer> import_host(const GpuPtr& gpu, const void* data, std::size_t n, VkDeviceSize& offset);
};

// A 2-D image in device memory.
struct Image {
  ImageHandle image;
  Memory memory;
  VkFormat format = VK_FORMAT_UNDEFINED;
  std::uint32_t width = 0, height = 0, levels = 1;

  static Image create(const GpuPtr& gpu, std::uint32_t w, std::uint32_t h, std::uint32_t levels, VkFormat format,
                      VkImageUsageFlags usage, bool soft);
};

ImageView make_view(const GpuPtr& gpu, VkImage image, VkFormat format, std::uint32_t base_level,
                    std::uint32_t level_count);

// A descriptor set in a pool of its own, freed with the pool.
struct BindGroup {
  DescriptorPool pool;
  VkDescriptorSet set = VK_NULL_HANDLE;
};
BindGroup make_bind_group(const GpuPtr& gpu, VkDescriptorSetLayout layout, const VkDescriptorPoolSize* sizes,
                          std::uint32_t size_count, bool soft);

// A one-time command buffer from the device's pool.
struct Commands {
  GpuPtr gpu;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  explicit Commands(GpuPtr g);
  ~Commands();
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;
  void begin();
  void end();
};

}  // namespace quillmere::gpu
