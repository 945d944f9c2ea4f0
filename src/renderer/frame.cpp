// Drawing one frame, the surface configuration and the offscreen target.

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/background.hpp"
#include "renderer/choices.hpp"
#include "renderer_impl.hpp"

namespace quillmere {
namespace {

// How long an acquire may wait before the frame is given up as a timeout.
constexpr std::uint64_t ACQUIRE_TIMEOUT_NS = 2'000'000'000;

// VK_SUBOPTIMAL_KHR does not get here from draw_frame, which treats it as success. A lost device
// ends up as Other.
FrameError frame_error_of(VkResult r) {
  switch (r) {
    case VK_TIMEOUT:
    case VK_NOT_READY: return FrameError::Timeout;
    case VK_ERROR_OUT_OF_DATE_KHR: return FrameError::Outdated;
    case VK_ERROR_SURFACE_LOST_KHR: return FrameError::Lost;
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return FrameError::OutOfMemory;
    default: return FrameError::Other;
  }
}

// Results a frame hands back to the shell rather than to the error handler.
bool is_surface_result(VkResult r) {
  // The same codes that frame_error_of gives a name of their own, so the two lists have to change
  // together. Any other failure goes through check first.
  return r == VK_TIMEOUT || r == VK_NOT_READY || r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_ERROR_SURFACE_LOST_KHR ||
         r == VK_ERROR_OUT_OF_HOST_MEMORY || r == VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

// The framebuffer only refers to the view, which therefore has to outlive it;
// destroy_target_images clears them in that order.
gpu::Framebuffer make_framebuffer(const gpu::GpuPtr& gpu, VkRenderPass pass, VkImageView view, std::uint32_t w,
                                  std::uint32_t h) {
  VkFramebufferCreateInfo fi{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  fi.renderPass = pass;
  fi.attachmentCount = 1;
  fi.pAttachments = &view;
  fi.width = w;
  fi.height = h;
  fi.layers = 1;
  VkFramebuffer fb = VK_NULL_HANDLE;
  gpu->check(vkCreateFramebuffer(gpu->device, &fi, nullptr, &fb), "vkCreateFramebuffer");
  return gpu::Framebuffer(gpu, fb);
}

gpu::Semaphore make_semaphore(const gpu::GpuPtr& gpu) {
  VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  VkSemaphore s = VK_NULL_HANDLE;
  gpu->check(vkCreateSemaphore(gpu->device, &si, nullptr, &s), "vkCreateSemaphore");
  return gpu::Semaphore(gpu, s);
}

// Takes the first supported mode in this order. Opaque leads, so the window is not blended with
// what lies behind it where the surface allows that.
VkCompositeAlphaFlagBitsKHR composite_alpha(VkCompositeAlphaFlagsKHR supported) {
  for (auto a : {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR,
                 VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR}) {
    if (supported & a) return a;
  }
  return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

}  // namespace

// Goes from users to used: framebuffers, then views, then images. The GPU must be done with them,
// which configure sees to. The images list holds handles owned by the swapchain, so clearing it
// destroys none of them; the swapchain itself stays for configure to hand over.
void Renderer::Impl::destroy_target_images() {
  target.framebuffers.clear();
  target.views.clear();
  target.render_done.clear();
  target.images.clear();
  target.offscreen = {};
  target.readback.reset();
}

// Rebuilds whatever depends on the size or format, using the stored surface_config. Offscreen that
// is one image and a readback buffer; for a window it is a swapchain with a view, a framebuffer
// and a semaphore for each image. The configured flag records the outcome, and draw_frame refuses
// to work without it.
void Renderer::Impl::configure() {
  // Submitted frames may still be using the images about to be destroyed.
  if (gpu->device) vkDeviceWaitIdle(gpu->device);
  destroy_target_images();
  const VkFormat format = surface_config.format.format;
  if (offscreen) {
    const std::uint32_t w = surface_config.width, h = surface_config.height;
    // The transfer usage is for read_pixels, which copies out of this image.
    target.offscreen = gpu::Image::create(gpu, w, h, 1, format,
                                          VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, false);
    target.views.push_back(gpu::make_view(gpu, target.offscreen.image.get(), format, 0, 1));
    target.framebuffers.push_back(make_framebuffer(gpu, main_pass.get(), target.views.back().get(), w, h));
    // Four bytes a pixel, multiplied in 64 bits from the first factor on; 4000 by 3000 needs
    // 48,000,000 bytes.
    target.readback = gpu::Buffer::create(gpu, VkDeviceSize{w} * h * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, false);
    target.width = w;
    target.height = h;
    configured = true;
    return;
  }

  VkSurfaceCapabilitiesKHR caps{};
  gpu->check(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu->physical, target.surface, &caps),
             "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
  VkExtent2D extent = caps.currentExtent;
  if (extent.width == 0 || extent.height == 0) {
    // A window of no size has nothing to present to; the next resize tries again.
    configured = false;
    return;
  }
  // This special width means the surface leaves its size to the swapchain, so the requested size
  // is used, held within the surface's limits.
  if (extent.width == 0xFFFFFFFFu) {
    extent.width = std::clamp(surface_config.width, caps.minImageExtent.width, caps.maxImageExtent.width);
    extent.height = std::clamp(surface_config.height, caps.minImageExtent.height, caps.maxImageExtent.height);
  }
  extent.width = std::max(extent.width, 1u);
  extent.height = std::max(extent.height, 1u);
  // The wish for frame_latency images gives way to the surface's limits, where a maximum of 0
  // means there is none. A minimum of 2, a latency of 3 and no maximum give 3.
  std::uint32_t count = std::max(caps.minImageCount, surface_config.frame_latency);
  if (caps.maxImageCount) count = std::min(count, caps.maxImageCount);

  VkSwapchainCreateInfoKHR si{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  si.surface = target.surface;
  si.minImageCount = count;
  si.imageFormat = format;
  si.imageColorSpace = surface_config.format.colorSpace;
  si.imageExtent = extent;
  si.imageArrayLayers = 1;
  si.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  si.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  si.preTransform = (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
                        ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                        : caps.currentTransform;
  si.compositeAlpha = composite_alpha(caps.supportedCompositeAlpha);
  si.presentMode = surface_config.present_mode;
  si.clipped = VK_TRUE;
  // Passing the old swapchain lets the surface move over to the new one. It is retired even when
  // creation fails, so it is destroyed below on either outcome.
  si.oldSwapchain = target.swapchain;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  const VkResult r = vkCreateSwapchainKHR(gpu->device, &si, nullptr, &swapchain);
  if (target.swapchain) vkDestroySwapchainKHR(gpu->device, target.swapchain, nullptr);
  target.swapchain = VK_NULL_HANDLE;
  if (r != VK_SUCCESS) {
    // A surface gone out of date or lost is the shell's to retry; anything else is a fault.
    if (is_surface_result(r)) {
      renderer_log().warn("스왑체인을 만들지 못했습니다", {{"error", gpu::result_name(r)}});
    } else {
      gpu->check(r, "vkCreateSwapchainKHR");
    }
    configured = false;
    return;
  }
  target.swapchain = swapchain;
  // Asked twice, first for the count and then for the handles. The driver may create more images
  // than requested, so the lists follow n and not count.
  std::uint32_t n = 0;
  vkGetSwapchainImagesKHR(gpu->device, swapchain, &n, nullptr);
  target.images.resize(n);
  vkGetSwapchainImagesKHR(gpu->device, swapchain, &n, target.images.data());
  for (VkImage img : target.images) {
    target.views.push_back(gpu::make_view(gpu, img, format, 0, 1));
    target.framebuffers.push_back(
        make_framebuffer(gpu, main_pass.get(), target.views.back().get(), extent.width, extent.height));
    // One for each image, because presentation may hold on to a semaphore until its image is
    // acquired again.
    target.render_done.push_back(make_semaphore(gpu));
  }
  // Fresh, in case an abandoned acquire left the old one signalled.
  target.image_available = make_semaphore(gpu);
  // The size really used, which can differ from surface_config; the viewport and render area are
  // taken from here.
  target.width = extent.width;
  target.height = extent.height;
  configured = true;
}

void Renderer::resize(std::uint32_t width, std::uint32_t height) {
  auto& r = *impl_;
  // Keeps the last real size and the present configuration when a window reports none, as on
  // minimising.
  if (width == 0 || height == 0) return;
  if (width > r.max_tile || height > r.max_tile) {
    renderer_log().warn("창 크기가 장치 한계를 넘습니다 — 이번 변경을 버립니다",
                        {{"width", width}, {"height", height}, {"limit", r.max_tile}});
    return;
  }
  r.surface_config.width = width;
  r.surface_config.height = height;
  r.configure();
}

// Uses the settings already stored. This is a way back after a frame has cleared the configured
// flag, as draw_frame then returns Other until configure succeeds.
void Renderer::reconfigure() { impl_->configure(); }

// Waits for the previous frame, acquires an image, writes the uniforms, records one render pass,
// submits it and presents it. One fence serves every frame, so just one is in flight, and the
// uniform buffers can be rewritten in place once the wait is over. Offscreen, the acquire and
// present steps fall away.
std::expected<void, FrameError> Renderer::draw_frame(std::span<const PageQuad> quads, std::span<const Btn> btns,
                                                     const LayerPlacement& icon, const LayerPlacement& caption,
                                                     std::span<const TextPlacement> texts) {
  auto& r = *impl_;
  const auto& gpu = r.gpu;
  if (!r.configured) return std::unexpected(FrameError::Other);

  // The last frame's buffers are free once its fence is.
  {
    const VkResult w = gpu->injected(vkWaitForFences(gpu->device, 1, &gpu->frame_fence, VK_TRUE, UINT64_MAX), gpu::Gpu::Call::Wait);
    if (w != VK_SUCCESS) {
      if (!is_surface_result(w)) gpu->check(w, "vkWaitForFences");
      return std::unexpected(frame_error_of(w));
    }
  }
  r.unpin_finished();

  // Stays 0 offscreen, where there is a single framebuffer.
  std::uint32_t index = 0;
  if (!r.offscreen) {
    const VkResult a = gpu->injected(vkAcquireNextImageKHR(gpu->device, r.target.swapchain, ACQUIRE_TIMEOUT_NS,
                                                           r.target.image_available.get(), VK_NULL_HANDLE, &index),
                                     gpu::Gpu::Call::Acquire);
    if (a != VK_SUCCESS && a != VK_SUBOPTIMAL_KHR) {  // suboptimal is drawn like a good image
      if (!is_surface_result(a)) gpu->check(a, "vkAcquireNextImageKHR");
      // These two need a new configuration before drawing can go on. After a timeout the flag
      // stays set, so the next call simply tries again.
      if (a == VK_ERROR_OUT_OF_DATE_KHR || a == VK_ERROR_SURFACE_LOST_KHR) r.configured = false;
      return std::unexpected(frame_error_of(a));
    }
  }

  // Page placements: a quad's slot is its position in the list, skipped ones included.
  struct Placed {
    const UploadedImage* image;      // may be null when only `partial` is drawn
    const std::vector<Tile>* partial;  // finished tiles of the page going up
    // Byte offset of the quad's slot in the shared uniform buffer, given as a dynamic offset when
    // its tiles are bound.
    std::uint32_t offset;
  };
  std::vector<Placed> placed;
  const std::size_t nq = std::min<std::size_t>(quads.size(), QUAD_SLOTS);
  // Set only while a page upload is marked partial and has at least one finished tile, so the
  // drawing code can take non-null as something to draw.
  const std::vector<Tile>* partial =
      r.sliced && r.sliced->partial && !r.sliced->image.tiles.empty() ? &r.sliced->image.tiles : nullptr;
  r.page_view.reset();
  for (std::size_t slot = 0; slot < nq; ++slot) {
    const bool page = quads[slot].key == 0;
    // Key 0 marks the page. The first such quad whose third center value is not above 0 is kept as
    // the view; without one, page_view stays empty after this frame.
    if (page && !r.page_view && quads[slot].center[2] <= 0) r.page_view = quads[slot];
    const auto it = std::find_if(r.images.begin(), r.images.end(),
                                 [&](const UploadedImage& i) { return i.key == quads[slot].key; });
    const UploadedImage* image = it == r.images.end() ? nullptr : &*it;
    // A quad whose image is not uploaded is skipped, unless it is the page and some of its tiles
    // are ready.
    if (!image && !(page && partial)) continue;
    // The shader's block is eight floats, m first and center from the fifth on, which makes 32
    // bytes.
    float q[8];
    std::copy(quads[slot].m.begin(), quads[slot].m.end(), q);
    std::copy(quads[slot].center.begin(), quads[slot].center.end(), q + 4);
    std::uint8_t bytes[32];
    write_f32s(bytes, q);
    const std::uint32_t offset = static_cast<std::uint32_t>(slot) * r.quad_stride;
    r.quad_uniform->write(offset, bytes, sizeof bytes);
    placed.push_back({image, page ? partial : nullptr, offset});
  }

  // The control layer, gated by its first entry's fade.
  std::uint32_t n_btns = 0;
  // At or below this fade the whole control layer is left out, whatever the other entries say. The
  // empty test has to come first.
  if (!btns.empty() && btns[0].p[2] > 0.001f) {
    n_btns = static_cast<std::uint32_t>(std::min<std::size_t>(btns.size(), BTN_SLOTS));
    std::vector<float> f;
    // Twelve floats a button: four each for rect and p, then kind, glyph, line_hw and param. That
    // is 48 bytes each, sent in one write.
    f.reserve(n_btns * 12);
    for (std::uint32_t i = 0; i < n_btns; ++i) {
      const Btn& b = btns[i];
      f.insert(f.end(), b.rect.begin(), b.rect.end());
      f.insert(f.end(), b.p.begin(), b.p.end());
      f.insert(f.end(), {static_cast<float>(b.kind), b.glyph, b.line_hw, b.param});
    }
    std::vector<std::uint8_t> bytes(f.size() * 4);
    write_f32s(bytes, f);
    r.ui_uniform->write(0, bytes.data(), bytes.size());
  }

  TexturedLayer* icon_layer = r.icon_layer ? &*r.icon_layer : nullptr;
  TexturedLayer* caption_layer = r.caption_layer ? &*r.caption_layer : nullptr;
  const bool draw_icon = TexturedLayer::write_placement(icon_layer, icon);
  const bool draw_caption = TexturedLayer::write_placement(caption_layer, caption);
  std::vector<const TexturedLayer*> texts_drawn;
  // Runs over the layers, not the texts: a text without a layer is ignored, and a layer without a
  // text gets a default placement instead of keeping last frame's.
  for (std::size_t i = 0; i < r.text_layers.size(); ++i) {
    TexturedLayer* layer = r.text_layers[i] ? &*r.text_layers[i] : nullptr;
    LayerPlacement p;
    if (i < texts.size()) p = {true, texts[i].rect, texts[i].fade, texts[i].u_max};
    if (TexturedLayer::write_placement(layer, p)) texts_drawn.push_back(layer);
  }

  // One pass, one submission.
  VkCommandBuffer cmd = r.frame_commands->cmd;
  r.frame_commands->begin();
  VkClearValue clear{};
  clear.color = {{BACKGROUND_LINEAR, BACKGROUND_LINEAR, BACKGROUND_LINEAR, 1.0f}};
  VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  rp.renderPass = r.main_pass.get();
  rp.framebuffer = r.target.framebuffers[index].get();
  rp.renderArea = {{0, 0}, {r.target.width, r.target.height}};
  rp.clearValueCount = 1;
  rp.pClearValues = &clear;
  vkCmdBeginRenderPass(cmd, &rp, VK_SUBPASS_CONTENTS_INLINE);
  const float w = static_cast<float>(r.target.width), h = static_cast<float>(r.target.height);
  // The viewport starts at the bottom and has a negative height, so clip y of 1 lands on row 0 and
  // -1 on row h.
  const VkViewport vp{0, h, w, -h, 0, 1};  // clip y up
  const VkRect2D sc{{0, 0}, {r.target.width, r.target.height}};
  vkCmdSetViewport(cmd, 0, 1, &vp);
  vkCmdSetScissor(cmd, 0, 1, &sc);

  if (!placed.empty()) {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.image_pipeline.get());
    // Each tile has its own descriptor set, while the offset picks the quad they share. No vertex
    // buffer is bound, so the shader works out the four corners from the vertex index.
    auto draw_tiles = [&](const std::vector<Tile>& tiles, std::uint32_t offset) {
      for (const Tile& t : tiles) {
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.image_layout.get(), 0, 1, &t.bind.set, 1,
                                &offset);
        vkCmdDraw(cmd, 4, 1, 0, 0);
      }
    };
    for (const Placed& p : placed) {
      if (p.image) draw_tiles(p.image->tiles, p.offset);
      if (p.partial) draw_tiles(*p.partial, p.offset);  // over the same page, finer
    }
  }
  if (n_btns > 0) {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.ui_pipeline.get());
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.ui_layout.get(), 0, 1, &r.ui_bind_group.set, 0,
                            nullptr);
    // One instance for each button, all reading the same uniform block.
    vkCmdDraw(cmd, 4, n_btns, 0, 0);
  }
  auto draw_layer = [&](const TexturedLayer& layer, bool lcd) {
    // Falls back to the ordinary pipeline when there is no LCD one. Pipeline and layout have to be
    // switched together, since the descriptor set is bound against the layout.
    const bool use_lcd = lcd && r.caption_lcd_pipeline;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS,
                      use_lcd ? r.caption_lcd_pipeline->get() : r.ui_tex_pipeline.get());
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS,
                            use_lcd ? r.caption_lcd_layout.get() : r.ui_tex_layout.get(), 0, 1,
                            &layer.impl_->bind.set, 0, nullptr);
    vkCmdDraw(cmd, 4, 1, 0, 0);
  };
  // Order is depth here: icon, then texts, with the caption on top.
  if (draw_icon) draw_layer(*icon_layer, false);
  for (const TexturedLayer* t : texts_drawn) draw_layer(*t, false);
  if (draw_caption) draw_layer(*caption_layer, r.caption_is_lcd);
  vkCmdEndRenderPass(cmd);
  r.frame_commands->end();

  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  // Only colour output waits for the acquired image, so earlier stages can already run.
  const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  // Offscreen nothing is acquired or presented, so no semaphore would ever be signalled or waited
  // on; both counts are 0 as well.
  VkSemaphore wait = r.offscreen ? VK_NULL_HANDLE : r.target.image_available.get();
  VkSemaphore done = r.offscreen ? VK_NULL_HANDLE : r.target.render_done[index].get();
  si.waitSemaphoreCount = r.offscreen ? 0 : 1;
  si.pWaitSemaphores = &wait;
  si.pWaitDstStageMask = &wait_stage;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd;
  si.signalSemaphoreCount = r.offscreen ? 0 : 1;
  si.pSignalSemaphores = &done;
  // Reset only now, after the early returns above. A fence reset without a submission to signal it
  // would make the next frame's wait endless.
  gpu->check(vkResetFences(gpu->device, 1, &gpu->frame_fence), "vkResetFences");
  const VkResult s = gpu->injected(vkQueueSubmit(gpu->queue, 1, &si, gpu->frame_fence), gpu::Gpu::Call::Submit);
  if (s != VK_SUCCESS) {
    if (!is_surface_result(s)) gpu->check(s, "vkQueueSubmit");
    return std::unexpected(frame_error_of(s));
  }
  ++r.frames_submitted;
  if (r.offscreen) return {};

  VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &done;
  pi.swapchainCount = 1;
  pi.pSwapchains = &r.target.swapchain;
  pi.pImageIndices = &index;
  const VkResult p = gpu->injected(vkQueuePresentKHR(gpu->queue, &pi), gpu::Gpu::Call::Present);
  if (p != VK_SUCCESS && p != VK_SUBOPTIMAL_KHR) {
    if (!is_surface_result(p)) gpu->check(p, "vkQueuePresentKHR");
    // The frame was already submitted and counted by now; what failed is showing it.
    if (p == VK_ERROR_OUT_OF_DATE_KHR || p == VK_ERROR_SURFACE_LOST_KHR) r.configured = false;
    return std::unexpected(frame_error_of(p));
  }
  return {};
}

// Reads the offscreen target back as tightly packed RGBA and blocks until the copy is done. Gives
// nothing for a window or an unconfigured target.
std::optional<RgbaBitmap> Renderer::read_pixels() {
  auto& r = *impl_;
  if (!r.offscreen || !r.configured) return std::nullopt;
  const auto& gpu = r.gpu;
  // The frame being read may still be drawing.
  gpu->wait_frame();
  gpu::Commands commands(gpu);
  commands.begin();
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {r.target.width, r.target.height, 1};
  // There is no layout transition here, so the main pass has to leave the image ready as a
  // transfer source. The zero row length in region means rows without padding, matching the
  // buffer's size.
  vkCmdCopyImageToBuffer(commands.cmd, r.target.offscreen.image.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         r.target.readback->buffer.get(), 1, &region);
  // Waiting for the queue does not by itself make the written bytes visible to the CPU; this
  // barrier does.
  VkBufferMemoryBarrier b{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
  b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.buffer = r.target.readback->buffer.get();
  b.size = VK_WHOLE_SIZE;
  vkCmdPipelineBarrier(commands.cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &b,
                       0, nullptr);
  commands.end();
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &commands.cmd;
  gpu->check(vkQueueSubmit(gpu->queue, 1, &si, VK_NULL_HANDLE), "vkQueueSubmit");
  // The command buffer must be finished before commands goes out of scope, and the copy before the
  // mapped memory is read.
  gpu->check(vkQueueWaitIdle(gpu->queue), "vkQueueWaitIdle");

  RgbaBitmap out;
  out.width = r.target.width;
  out.height = r.target.height;
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  std::memcpy(out.pixels.data(), r.target.readback->mapped, out.pixels.size());
  const VkFormat f = r.surface_config.format.format;
  // These formats store blue first, so the first and third byte of each pixel are swapped: 10 20
  // 30 255 becomes 30 20 10 255.
  if (f == VK_FORMAT_B8G8R8A8_SRGB || f == VK_FORMAT_B8G8R8A8_UNORM) {
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) std::swap(out.pixels[i], out.pixels[i + 2]);
  }
  return out;
}

}  // namespace quillmere
