#pragma once

// The renderer's Vulkan calls: one pointer each, under the call's own name,
// filled from the loader when a renderer is made. The program never links
// the loader (it is opened with the first renderer); built with
// VK_NO_PROTOTYPES, a call missing from these lists does not compile.

#include <vulkan/vulkan.h>
#include <xcb/xcb.h>
#include <vulkan/vulkan_xcb.h>

#include <expected>
#include <string>

// Answered by the loader before any instance exists.
#define QM_VULKAN_GLOBAL_CALLS(X) X(vkCreateInstance) X(vkEnumerateInstanceLayerProperties)

// Core calls of the instance and the device, asked of the instance: the
// loader answers with its own entry points, the same for every instance,
// which pass each call to its device's driver. The device's own addresses
// would belong to one device, and the renderer is made again (software
// fallback, lost device) while another may still be alive.
#define QM_VULKAN_CORE_CALLS(X)                                                                                     \
  X(vkAllocateCommandBuffers) X(vkAllocateDescriptorSets) X(vkAllocateMemory) X(vkBeginCommandBuffer)                \
  X(vkBindBufferMemory) X(vkBindImageMemory) X(vkCmdBeginRenderPass) X(vkCmdBindDescriptorSets) X(vkCmdBindPipeline) \
  X(vkCmdCopyBufferToImage) X(vkCmdCopyImageToBuffer) X(vkCmdDraw) X(vkCmdEndRenderPass) X(vkCmdPipelineBarrier)     \
  X(vkCmdSetScissor) X(vkCmdSetViewport) X(vkCreateBuffer) X(vkCreateCommandPool) X(vkCreateDescriptorPool)          \
  X(vkCreateDescriptorSetLayout) X(vkCreateDevice) X(vkCreateFence) X(vkCreateFramebuffer)                           \
  X(vkCreateGraphicsPipelines) X(vkCreateImage) X(vkCreateImageView) X(vkCreatePipelineLayout)                       \
  X(vkCreateRenderPass) X(vkCreateSampler) X(vkCreateSemaphore) X(vkCreateShaderModule) X(vkDestroyBuffer)           \
  X(vkDestroyCommandPool) X(vkDestroyDescriptorPool) X(vkDestroyDescriptorSetLayout) X(vkDestroyDevice)              \
  X(vkDestroyFence) X(vkDestroyFramebuffer) X(vkDestroyImage) X(vkDestroyImageView) X(vkDestroyInstance)             \
  X(vkDestroyPipeline) X(vkDestroyPipelineLayout) X(vkDestroyRenderPass) X(vkDestroySampler) X(vkDestroySemaphore)   \
  X(vkDestroyShaderModule) X(vkDeviceWaitIdle) X(vkEndCommandBuffer) X(vkEnumerateDeviceExtensionProperties)         \
  X(vkEnumeratePhysicalDevices)                                                                                     \
  X(vkFreeCommandBuffers) X(vkFreeMemory) X(vkGetBufferMemoryRequirements) X(vkGetDeviceQueue) X(vkGetFenceStatus)   \
  X(vkGetImageMemoryRequirements) X(vkGetPhysicalDeviceFeatures) X(vkGetPhysicalDeviceMemoryProperties)              \
  X(vkGetPhysicalDeviceProperties) X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkMapMemory) X(vkQueueSubmit)       \
  X(vkQueueWaitIdle) X(vkResetCommandBuffer) X(vkResetFences) X(vkUpdateDescriptorSets) X(vkWaitForFences)

// Calls of device extensions the renderer uses when the device has them:
// left empty where the loader does not know them, and nothing fails.
#define QM_VULKAN_OPTIONAL_CALLS(X) X(vkGetMemoryHostPointerPropertiesEXT) X(vkGetPhysicalDeviceProperties2)

// The window's calls: an instance made for offscreen drawing answers none
// of the surface ones, so they are filled by the first that has a window.
#define QM_VULKAN_SURFACE_CALLS(X)                                                                          \
  X(vkCreateXcbSurfaceKHR) X(vkDestroySurfaceKHR) X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)              \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR) X(vkGetPhysicalDeviceSurfacePresentModesKHR)                      \
  X(vkGetPhysicalDeviceSurfaceSupportKHR) X(vkCreateSwapchainKHR) X(vkDestroySwapchainKHR)                  \
  X(vkGetSwapchainImagesKHR) X(vkAcquireNextImageKHR) X(vkQueuePresentKHR)

namespace quillmere {

#define QM_VULKAN_DECLARE(name) extern PFN_##name name;
QM_VULKAN_DECLARE(vkGetInstanceProcAddr)
QM_VULKAN_GLOBAL_CALLS(QM_VULKAN_DECLARE)
QM_VULKAN_CORE_CALLS(QM_VULKAN_DECLARE)
QM_VULKAN_SURFACE_CALLS(QM_VULKAN_DECLARE)
QM_VULKAN_OPTIONAL_CALLS(QM_VULKAN_DECLARE)
#undef QM_VULKAN_DECLARE

namespace gpu {

// Opens the loader, once, and fills the global calls; the error is the
// loader's own text.
std::expected<void, std::string> load_vulkan();

// Fills the calls still empty from a new instance: the core ones, and the
// window's when `window` (its instance has the surface extensions). The
// error names the first call the instance does not answer.
std::expected<void, std::string> bind_instance(VkInstance instance, bool window);

}  // namespace gpu
}  // namespace quillmere
