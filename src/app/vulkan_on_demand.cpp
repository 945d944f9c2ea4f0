// The Vulkan loader opened when the renderer is first made, not with the
// program: the renderer's calls land on entry points of this program's own,
// each one indirect jump through a slot that open_vulkan_on_demand fills
// from the loader, so the loader and what it pulls in cost no start-up.
// x86-64 only; elsewhere the program links the loader as usual.

#include "vulkan_on_demand.hpp"

#include <mutex>
#include <string>

#include "base/runtime_library.hpp"

// Every loader function the renderer calls. One it calls that is missing
// here is simply linked from the loader again.
#define QM_VULKAN_CALLS(X)                                                                                           \
  X(vkAcquireNextImageKHR) X(vkAllocateCommandBuffers) X(vkAllocateDescriptorSets) X(vkAllocateMemory)               \
  X(vkBeginCommandBuffer) X(vkBindBufferMemory) X(vkBindImageMemory) X(vkCmdBeginRenderPass)                         \
  X(vkCmdBindDescriptorSets) X(vkCmdBindPipeline) X(vkCmdCopyBufferToImage) X(vkCmdCopyImageToBuffer) X(vkCmdDraw)   \
  X(vkCmdEndRenderPass) X(vkCmdPipelineBarrier) X(vkCmdSetScissor) X(vkCmdSetViewport) X(vkCreateBuffer)             \
  X(vkCreateCommandPool) X(vkCreateDescriptorPool) X(vkCreateDescriptorSetLayout) X(vkCreateDevice)                  \
  X(vkCreateFence) X(vkCreateFramebuffer) X(vkCreateGraphicsPipelines) X(vkCreateImage) X(vkCreateImageView)         \
  X(vkCreateInstance) X(vkCreatePipelineLayout) X(vkCreateRenderPass) X(vkCreateSampler) X(vkCreateSemaphore)        \
  X(vkCreateShaderModule) X(vkCreateSwapchainKHR) X(vkCreateXcbSurfaceKHR) X(vkDestroyBuffer)                        \
  X(vkDestroyCommandPool) X(vkDestroyDescriptorPool) X(vkDestroyDescriptorSetLayout) X(vkDestroyDevice)              \
  X(vkDestroyFence) X(vkDestroyFramebuffer) X(vkDestroyImage) X(vkDestroyImageView) X(vkDestroyInstance)             \
  X(vkDestroyPipeline) X(vkDestroyPipelineLayout) X(vkDestroyRenderPass) X(vkDestroySampler) X(vkDestroySemaphore)   \
  X(vkDestroyShaderModule) X(vkDestroySurfaceKHR) X(vkDestroySwapchainKHR) X(vkDeviceWaitIdle)                       \
  X(vkEndCommandBuffer) X(vkEnumerateInstanceLayerProperties) X(vkEnumeratePhysicalDevices) X(vkFreeCommandBuffers)  \
  X(vkFreeMemory) X(vkGetBufferMemoryRequirements) X(vkGetDeviceQueue) X(vkGetFenceStatus)                           \
  X(vkGetImageMemoryRequirements) X(vkGetInstanceProcAddr) X(vkGetPhysicalDeviceFeatures)                            \
  X(vkGetPhysicalDeviceMemoryProperties) X(vkGetPhysicalDeviceProperties)                                            \
  X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)                           \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR) X(vkGetPhysicalDeviceSurfacePresentModesKHR)                               \
  X(vkGetPhysicalDeviceSurfaceSupportKHR) X(vkGetSwapchainImagesKHR) X(vkMapMemory) X(vkQueuePresentKHR)             \
  X(vkQueueSubmit) X(vkQueueWaitIdle) X(vkResetCommandBuffer) X(vkResetFences) X(vkUpdateDescriptorSets)             \
  X(vkWaitForFences)

#define QM_VULKAN_SLOT(name) __attribute__((visibility("hidden"))) void* qm_vulkan_slot_##name = nullptr;
extern "C" {
QM_VULKAN_CALLS(QM_VULKAN_SLOT)
}

// endbr64 keeps an entry point a valid target of an indirect call where
// indirect branch tracking is on; it is a no-op elsewhere.
#define QM_VULKAN_ENTRY(name)                       \
  asm(".text\n"                                     \
      ".globl " #name "\n"                          \
      ".hidden " #name "\n"                         \
      ".type " #name ", @function\n" #name          \
      ":\n"                                         \
      "  endbr64\n"                                 \
      "  jmp *qm_vulkan_slot_" #name "(%rip)\n"     \
      ".size " #name ", . - " #name "\n");
QM_VULKAN_CALLS(QM_VULKAN_ENTRY)

namespace quillmere {

std::expected<void, std::string> open_vulkan_on_demand() {
  static std::once_flag once;
  static std::expected<void, std::string> outcome;
  std::call_once(once, [] {
    auto opened = RuntimeLibrary::open("libvulkan.so.1");
    if (!opened) {
      outcome = std::unexpected(opened.error());
      return;
    }
    RuntimeLibrary& library = *opened;
    // Every slot is filled before any is used: the first call comes after this returns.
#define QM_VULKAN_BIND(name) library.bind(#name, qm_vulkan_slot_##name);
    QM_VULKAN_CALLS(QM_VULKAN_BIND)
#undef QM_VULKAN_BIND
    outcome = library.bound();
  });
  return outcome;
}

}  // namespace quillmere
