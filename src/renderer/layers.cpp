// Textured layers: the application icon, the caption and the overlay texts.

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "renderer/choices.hpp"
#include "renderer_impl.hpp"

namespace quillmere {

// Makes small textures, each with its own placement uniform and descriptor set, and keeps them in
// the renderer's icon, caption and text slots. Creation runs in a fixed order: check the pixels,
// allocate, record and submit one staging copy, then write the descriptors. The finished layer
// owns the staging buffer, command buffer and fence, because the copy may still be running when it
// is returned. Creation leaves the uniform unwritten, so `write_placement` has to succeed before a
// layer is drawn.
TexturedLayer::TexturedLayer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TexturedLayer::TexturedLayer(TexturedLayer&&) noexcept = default;
TexturedLayer& TexturedLayer::operator=(TexturedLayer&&) noexcept = default;
TexturedLayer::~TexturedLayer() = default;

std::uint32_t TexturedLayer::width() const { return impl_->texture.width; }
std::uint32_t TexturedLayer::height() const { return impl_->texture.height; }
const std::string& TexturedLayer::label() const { return impl_->label; }

// Accepts a null layer. When it returns false the uniform keeps its earlier contents, so the
// caller must skip the draw.
bool TexturedLayer::write_placement(TexturedLayer* layer, const LayerPlacement& placement) {
  if (!layer || !placement.visible) return false;
  if (!(placement.fade > 0.001f)) return false;  // NaN too
  const LayerPlacement p = placement_for_kept_share(placement, layer->impl_->kept_x, layer->impl_->kept_y);
  // The two trailing zeros fill the block to 32 bytes, the size of the uniform buffer and of its
  // descriptor range.
  const float values[8] = {p.rect[0], p.rect[1], p.rect[2], p.rect[3], p.fade, p.u_max, 0, 0};
  std::uint8_t bytes[32];
  write_f32s(bytes, values);
  layer->impl_->uniform.write(0, bytes, sizeof bytes);
  return true;
}

std::optional<TexturedLayer> Renderer::create_textured_layer(std::string_view label,
                                                             std::span<const std::uint8_t> pixels,
                                                             std::uint32_t width, std::uint32_t height,
                                                             LayerFormat format) {
  auto& r = *impl_;
  const auto& log = renderer_log();
  // An empty bitmap gives no layer and no log entry. This also keeps `kh - 1` in the staging size
  // from wrapping.
  if (width == 0 || height == 0) return std::nullopt;
  // Widened before multiplying: 32768 x 32768 x 4 is 2^32, which would wrap to 0 in 32 bits and
  // let any slice pass.
  const std::uint64_t need = std::uint64_t{width} * height * 4;
  if (pixels.size() < need) {
    log.error("픽셀 데이터가 레이어 크기보다 짧습니다 — 만들지 않습니다",
              {{"label", label}, {"w", width}, {"h", height}, {"len", pixels.size()}, {"need", need}});
    return std::nullopt;
  }
  // A bitmap over the device limit keeps its top-left part; the placement
  // then shows that part at its true size.
  const std::uint32_t kw = std::min(width, r.max_tile), kh = std::min(height, r.max_tile);
  if (kw < width || kh < height) {
    log.warn("레이어가 장치 한계보다 큽니다 — 잘라서 올립니다",
             {{"label", label}, {"w", width}, {"h", height}, {"limit", r.max_tile}});
  }

  auto impl = std::make_unique<TexturedLayer::Impl>();
  impl->gpu = r.gpu;
  impl->label = std::string(label);
  // Shares of the source that survive the cut, 1 when nothing was cut. A width of 5000 under a
  // limit of 4096 gives 0.8192, which `write_placement` later applies to the rectangle.
  impl->kept_x = static_cast<float>(kw) / static_cast<float>(width);
  impl->kept_y = static_cast<float>(kh) / static_cast<float>(height);
  // The sRGB format makes sampling decode colours to linear; coverage values must reach the shader
  // unchanged, hence UNORM.
  const VkFormat vk_format = format == LayerFormat::Srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM;
  const auto& gpu = r.gpu;
  std::optional<gpu::Buffer> staging;
  std::unique_ptr<gpu::Commands> commands;
  try {
    impl->texture = gpu::Image::create(gpu, kw, kh, 1, vk_format,
                                       VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, true);
    // Layers are small (a caption, a few text lines): one staging copy.
    staging = gpu::Buffer::create(gpu, (VkDeviceSize{kh} - 1) * width * 4 + VkDeviceSize{kw} * 4,
                                  VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true);
    // The size requested is `kh - 1` full source rows plus `kw` pixels of the last one. For 5000 x
    // 10 cut to 4096 wide that is 180000 + 16384 = 196384 bytes, within the 200000 checked above.
    std::memcpy(staging->mapped, pixels.data(), staging->size);
    impl->uniform = gpu::Buffer::create(gpu, 32, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                        true);
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                          {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1},
                                          {VK_DESCRIPTOR_TYPE_SAMPLER, 1}};
    impl->bind = gpu::make_bind_group(gpu, r.ui_tex_bgl.get(), sizes, 3, true);
  } catch (const gpu::OutOfMemory& oom) {
    // Nothing has been submitted yet, so whatever was allocated can be released on return.
    log.error("GPU 메모리가 모자라 레이어를 만들지 못했습니다", {{"label", label}, {"error", oom.what}});
    return std::nullopt;
  }

  const VkImage tex = impl->texture.image.get();
  commands = std::make_unique<gpu::Commands>(gpu);
  commands->begin();
  VkCommandBuffer cmd = commands->cmd;
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.srcAccessMask = 0;
  b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  // UNDEFINED discards the old contents, which is fine because the copy fills the whole texture.
  b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = tex;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &b);
  VkBufferImageCopy region{};
  // Counted in texels of the source row, not of the kept part: with 5000 against 4096, each row
  // step skips the 904 texels cut off on the right.
  region.bufferRowLength = width;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {kw, kh, 1};
  vkCmdCopyBufferToImage(cmd, staging->buffer.get(), tex, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &b);
  commands->end();
  impl->copied = gpu::make_fence(gpu);  // null when it could not be made: the queue is waited for
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd;
  // The frames that draw the layer come after this copy on the one queue,
  // and the barrier above makes the texture readable to them: the copy's
  // own fence guards its staging, and nothing waits here.
  const VkResult submitted = vkQueueSubmit(gpu->queue, 1, &si, impl->copied.get());
  // An injected result reaches only the check; `submitted` keeps the real one, so the next lines
  // follow what the queue actually took.
  gpu->check(gpu->injected(submitted, gpu::Gpu::Call::Submit), "vkQueueSubmit");
  // A fence from a failed submit would never signal, so it is dropped. Without a fence, draining
  // the queue is what ensures the copy has finished with the staging buffer.
  if (submitted != VK_SUCCESS) impl->copied = {};  // nothing queued: nothing to wait for
  else if (!impl->copied.get()) gpu->check(gpu->injected(vkQueueWaitIdle(gpu->queue), gpu::Gpu::Call::Wait), "vkQueueWaitIdle");

  impl->view = gpu::make_view(gpu, tex, vk_format, 0, 1);
  VkDescriptorBufferInfo ub{impl->uniform.buffer.get(), 0, 32};
  VkDescriptorImageInfo texv{VK_NULL_HANDLE, impl->view.get(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkDescriptorImageInfo smp{r.sampler.get(), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
  VkWriteDescriptorSet wr[3]{};
  wr[0] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, impl->bind.set, 0, 0, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
           nullptr, &ub, nullptr};
  wr[1] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, impl->bind.set, 1, 0, 1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
           &texv, nullptr, nullptr};
  wr[2] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, impl->bind.set, 2, 0, 1, VK_DESCRIPTOR_TYPE_SAMPLER, &smp,
           nullptr, nullptr};
  // The set must not be in use while it is updated; no frame can have bound it, since the layer
  // has not been returned yet.
  vkUpdateDescriptorSets(gpu->device, 3, wr, 0, nullptr);
  // Left as locals, these would be destroyed on return while the GPU may still be reading them.
  impl->staging = std::move(staging);
  impl->commands = std::move(commands);
  return TexturedLayer(std::move(impl));
}

// The old layer is destroyed before the new one moves in; nullopt leaves the slot empty.
void Renderer::set_icon_layer(std::optional<TexturedLayer> layer) {
  impl_->icon_layer.reset();
  impl_->icon_layer = std::move(layer);
}

// `lcd` is stored as given and not derived from the layer, so it has to match the format the layer
// was made with.
void Renderer::set_caption_layer(std::optional<TexturedLayer> layer, bool lcd) {
  impl_->caption_layer.reset();
  impl_->caption_layer = std::move(layer);
  impl_->caption_is_lcd = lcd;
}

bool Renderer::caption_is_lcd() const { return impl_->caption_is_lcd; }

// Replaces the whole list. Pixels are copied into staging during the call, so the views need not
// outlive it.
void Renderer::set_text_layers(std::span<const RgbaView> views) {
  impl_->text_layers.clear();
  for (std::size_t i = 0; i < views.size(); ++i) {
    auto layer = create_textured_layer(fmt::format("info{}", i), views[i].pixels, views[i].width, views[i].height,
                                       LayerFormat::Srgb);
    // A layer that could not be made keeps its place, so placements still match.
    impl_->text_layers.push_back(std::move(layer));
  }
}

// Counts places, including those whose layer could not be made.
std::size_t Renderer::text_layer_count() const { return impl_->text_layers.size(); }

}  // namespace quillmere
