// Page uploads: tiles with seam gutters, a short mip chain made on the GPU,
// pixels copied straight from the caller's rows through a bounded staging ring.

#include <algorithm>
#include <cmath>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "decoder-raster/decoded_image.hpp"
#include "decoder-raster/growing_image.hpp"
#include "renderer/choices.hpp"
#include "renderer/test_hooks.hpp"
#include "renderer_impl.hpp"

namespace quillmere {
namespace {

// Each half of the staging ring holds at most this much.
constexpr VkDeviceSize STAGING_HALF_MAX = 32ull << 20;
// Spare page textures: a page turn needs one or two; a huge page's tiles are
// not worth keeping past the limit.
constexpr std::size_t SPARE_TEXTURES_MAX = 4;
constexpr VkDeviceSize SPARE_BYTES_MAX = 128ull << 20;
// A page of this many bytes or more is uploaded in slices between frames,
// at most SLICE_BYTES of copying a frame: at once, it would hold the window
// for as long as its whole copy takes.
constexpr std::uint64_t SLICED_UPLOAD_MIN = 64ull << 20;
constexpr VkDeviceSize SLICE_BYTES = 8ull << 20;
// Its tiles are at most this wide, so the part in view is up after a few
// frames rather than after the whole image.
constexpr std::uint32_t SLICED_TILE_MAX = 2048;
// Mip levels go in bands of this many pixels a frame. On a CPU device a
// band runs ahead of the frame queued behind it, and its time adds to that
// frame's wait.
constexpr std::uint64_t MIP_BAND_PIXELS = 512ull << 10;

constexpr VkImageUsageFlags PAGE_USAGE =
    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;

// Bytes of a texture and its mip levels.
VkDeviceSize mip_chain_bytes(std::uint32_t w, std::uint32_t h, std::uint32_t levels) {
  VkDeviceSize sum = 0;
  for (std::uint32_t l = 0; l < levels; ++l) sum += VkDeviceSize{std::max(w >> l, 1u)} * std::max(h >> l, 1u) * 4;
  return sum;
}

VkDeviceSize image_bytes(const gpu::Image& image) { return mip_chain_bytes(image.width, image.height, image.levels); }

void image_barrier(VkCommandBuffer cmd, VkImage image, std::uint32_t base_level, std::uint32_t levels,
                   VkImageLayout from, VkImageLayout to, VkAccessFlags src_access, VkAccessFlags dst_access,
                   VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.srcAccessMask = src_access;
  b.dstAccessMask = dst_access;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, base_level, levels, 0, 1};
  vkCmdPipelineBarrier(cmd, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// `done` becomes a fence after everything submitted so far: signalled once
// all of it is.
void fence_after_submitted(const gpu::GpuPtr& gpu, gpu::Fence& done) {
  done = gpu::make_fence(gpu);
  gpu->check(vkQueueSubmit(gpu->queue, 0, nullptr, done.get()), "vkQueueSubmit");
}

void set_viewport(VkCommandBuffer cmd, std::uint32_t w, std::uint32_t h) {
  // Negative height: clip y points up, as the programs expect.
  const VkViewport vp{0, static_cast<float>(h), static_cast<float>(w), -static_cast<float>(h), 0, 1};
  const VkRect2D sc{{0, 0}, {w, h}};
  vkCmdSetViewport(cmd, 0, 1, &vp);
  vkCmdSetScissor(cmd, 0, 1, &sc);
}

}  // namespace

bool Renderer::Impl::staging_free(std::size_t half, VkDeviceSize need) const {
  const Staging& s = staging[half];
  if (!s.buffer || s.buffer->size < need) return false;
  return !s.pending || vkGetFenceStatus(gpu->device, s.fence.get()) == VK_SUCCESS;
}

gpu::Buffer& Renderer::Impl::staging_buffer(std::size_t half, VkDeviceSize need) {
  Staging& s = staging[half];
  if (!s.commands) {
    s.commands.emplace(gpu);
    s.fence = gpu::make_fence(gpu);
  }
  if (s.pending) {
    VkFence f = s.fence.get();
    gpu->check(gpu->injected(vkWaitForFences(gpu->device, 1, &f, VK_TRUE, UINT64_MAX), gpu::Gpu::Call::Wait), "vkWaitForFences");
    s.pending = false;
  }
  if (!s.buffer || s.buffer->size < need) {
    s.buffer.reset();
    s.buffer = gpu::Buffer::create(gpu, std::max(need, VkDeviceSize{256} << 10), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true);
  }
  return *s.buffer;
}

namespace {

// Level 0 goes in bands of the tile's rows, at most `most` bytes of staging.
// Staging holds the rows packed to the tile's width: a narrow tile of a wide
// image copies its own columns only (one run of the caller's buffer when the
// tile is as wide as the image).
std::uint32_t band_rows_of(const TilePlan& plan, std::uint32_t w, VkDeviceSize most = STAGING_HALF_MAX) {
  (void)w;
  const VkDeviceSize row_bytes = VkDeviceSize{plan.tex_width()} * 4;
  const VkDeviceSize hook = renderer_test::hooks().staging_limit.load();
  const VkDeviceSize limit = std::max<VkDeviceSize>(hook ? std::min(hook, most) : most, row_bytes);
  return static_cast<std::uint32_t>(std::clamp<VkDeviceSize>(limit / row_bytes, 1, plan.tex_height()));
}

VkDeviceSize band_bytes(const TilePlan& plan, std::uint32_t w, std::uint32_t rows) {
  (void)w;
  return VkDeviceSize{rows} * plan.tex_width() * 4;
}

}  // namespace

bool Renderer::Impl::staging_idle(std::size_t half) const {
  const Staging& s = staging[half];
  return !s.pending || vkGetFenceStatus(gpu->device, s.fence.get()) == VK_SUCCESS;
}

void Renderer::Impl::begin_tile(Tile& tile, const TilePlan& plan) {
  tile.texture = take_texture(plan.tex_width(), plan.tex_height(), plan.mip_levels);
}

void Renderer::Impl::copy_band(Tile& tile, const TilePlan& plan, std::span<const std::uint8_t> pixels,
                               std::uint32_t w, std::uint32_t r0, std::uint32_t rows, std::size_t half) {
  const VkImage tex = tile.texture.image.get();
  const VkDeviceSize bytes = band_bytes(plan, w, rows);
  gpu::Buffer& buf = staging_buffer(half, bytes);
  const VkDeviceSize src = (VkDeviceSize{plan.gy0 + r0} * w + plan.gx0) * 4;
  const std::size_t row = std::size_t(plan.tex_width()) * 4, stride = std::size_t(w) * 4;
  auto* out = static_cast<std::uint8_t*>(buf.mapped);
  if (row == stride) {
    std::memcpy(out, pixels.data() + src, bytes);
  } else {
    for (std::uint32_t r = 0; r < rows; ++r) std::memcpy(out + r * row, pixels.data() + src + r * stride, row);
  }

  Staging& s = staging[half];
  VkCommandBuffer cmd = s.commands->cmd;
  s.commands->begin();
  if (r0 == 0)
    image_barrier(cmd, tex, 0, 1, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                  VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkBufferImageCopy region{};
  region.bufferOffset = 0;
  region.bufferRowLength = plan.tex_width();
  region.bufferImageHeight = 0;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageOffset = {0, static_cast<std::int32_t>(r0), 0};
  region.imageExtent = {plan.tex_width(), rows, 1};
  vkCmdCopyBufferToImage(cmd, buf.buffer.get(), tex, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  s.commands->end();
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd;
  VkFence f = s.fence.get();
  gpu->check(vkResetFences(gpu->device, 1, &f), "vkResetFences");
  if (gpu->check(gpu->injected(vkQueueSubmit(gpu->queue, 1, &si, f), gpu::Gpu::Call::Submit), "vkQueueSubmit") == VK_SUCCESS) {
    s.pending = true;
  }
}

void Renderer::Impl::copy_in_place(Tile& tile, TileScratch& scratch, const TilePlan& plan, const InPlaceRows& rows,
                                   std::uint32_t w) {
  const VkImage tex = tile.texture.image.get();
  scratch.commands.push_back(std::make_unique<gpu::Commands>(gpu));
  gpu::Commands& commands = *scratch.commands.back();
  commands.begin();
  image_barrier(commands.cmd, tex, 0, 1, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  // The tile's rows as they lie in the page: the page's width is their stride.
  VkBufferImageCopy region{};
  region.bufferOffset = rows.offset + (VkDeviceSize{plan.gy0} * w + plan.gx0) * 4;
  region.bufferRowLength = w;
  region.bufferImageHeight = 0;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageOffset = {0, 0, 0};
  region.imageExtent = {plan.tex_width(), plan.tex_height(), 1};
  vkCmdCopyBufferToImage(commands.cmd, rows.buffer.buffer.get(), tex, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  commands.end();
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &commands.cmd;
  gpu->check(gpu->injected(vkQueueSubmit(gpu->queue, 1, &si, VK_NULL_HANDLE), gpu::Gpu::Call::Submit), "vkQueueSubmit");
}

void Renderer::Impl::fill_tile(Tile& tile, TileScratch& scratch, const TilePlan& plan,
                               std::span<const std::uint8_t> pixels, std::uint32_t w, std::uint32_t h,
                               const InPlaceRows* in_place) {
  begin_tile(tile, plan);
  if (in_place) {
    copy_in_place(tile, scratch, plan, *in_place, w);
    return finish_tile(tile, scratch, plan, w, h);
  }
  const std::uint32_t th = plan.tex_height();
  const std::uint32_t band_rows = band_rows_of(plan, w);
  for (std::uint32_t r0 = 0; r0 < th; r0 += band_rows) {
    const std::uint32_t rows = std::min(band_rows, th - r0);
    const VkDeviceSize bytes = band_bytes(plan, w, rows);
    // The half due, unless only the other is free and large enough: new
    // staging memory costs more to fill the first time than the copy itself.
    std::size_t half = staging_half;
    if (!staging_free(half, bytes) && staging_free(half ^ 1, bytes)) half ^= 1;
    staging_half = half ^ 1;
    copy_band(tile, plan, pixels, w, r0, rows, half);
  }
  finish_tile(tile, scratch, plan, w, h);
}

void Renderer::Impl::finish_tile(Tile& tile, TileScratch& scratch, const TilePlan& plan, std::uint32_t w,
                                 std::uint32_t h) {
  // The mip chain, one pass per level, and the layout the frame samples.
  ready_level0(tile, scratch, plan);
  for (std::uint32_t l = 1; l < plan.mip_levels; ++l) mip_band(scratch, plan, l, 0, std::max(plan.tex_height() >> l, 1u));
  bind_tile(tile, plan, w, h);
}

void Renderer::Impl::ready_level0(Tile& tile, TileScratch& scratch, const TilePlan& plan) {
  const VkImage tex = tile.texture.image.get();
  scratch.commands.push_back(std::make_unique<gpu::Commands>(gpu));
  gpu::Commands& commands = *scratch.commands.back();
  commands.begin();
  image_barrier(commands.cmd, tex, 0, 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  commands.end();
  if (plan.mip_levels > 1)
    for (std::uint32_t l = 0; l < plan.mip_levels; ++l)
      scratch.level_views.push_back(gpu::make_view(gpu, tex, PAGE_FORMAT, l, 1));
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &commands.cmd;
  gpu->check(gpu->injected(vkQueueSubmit(gpu->queue, 1, &si, VK_NULL_HANDLE), gpu::Gpu::Call::Submit), "vkQueueSubmit");
}

bool Renderer::Impl::mip_band(TileScratch& scratch, const TilePlan& plan, std::uint32_t l, std::uint32_t r0,
                              std::uint32_t rows, VkFence done) {
  const std::uint32_t lw = std::max(plan.tex_width() >> l, 1u), lh = std::max(plan.tex_height() >> l, 1u);
  // A level's first band makes its framebuffer and bindings; the later ones
  // use them (the newest of each).
  if (r0 == 0) {
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1}, {VK_DESCRIPTOR_TYPE_SAMPLER, 1}};
    gpu::BindGroup group = gpu::make_bind_group(gpu, mip_bgl.get(), sizes, 2, true);
    VkDescriptorImageInfo src{VK_NULL_HANDLE, scratch.level_views[l - 1].get(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkDescriptorImageInfo smp{sampler.get(), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    VkWriteDescriptorSet wr[2]{};
    wr[0] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, group.set, 0, 0, 1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
             &src, nullptr, nullptr};
    wr[1] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, group.set, 1, 0, 1, VK_DESCRIPTOR_TYPE_SAMPLER,
             &smp, nullptr, nullptr};
    vkUpdateDescriptorSets(gpu->device, 2, wr, 0, nullptr);
    scratch.mip_groups.push_back(std::move(group));

    VkImageView view = scratch.level_views[l].get();
    VkFramebufferCreateInfo fi{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fi.renderPass = mip_pass.get();
    fi.attachmentCount = 1;
    fi.pAttachments = &view;
    fi.width = lw;
    fi.height = lh;
    fi.layers = 1;
    VkFramebuffer fb = VK_NULL_HANDLE;
    gpu->check_alloc(vkCreateFramebuffer(gpu->device, &fi, nullptr, &fb), "vkCreateFramebuffer");
    scratch.framebuffers.emplace_back(gpu, fb);
  }
  scratch.commands.push_back(std::make_unique<gpu::Commands>(gpu));
  gpu::Commands& commands = *scratch.commands.back();
  commands.begin();
  VkCommandBuffer cmd = commands.cmd;
  VkClearValue clear{};
  VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  rp.renderPass = r0 == 0 ? mip_pass.get() : mip_band_pass.get();
  rp.framebuffer = scratch.framebuffers.back().get();
  rp.renderArea = {{0, static_cast<std::int32_t>(r0)}, {lw, rows}};
  rp.clearValueCount = 1;
  rp.pClearValues = &clear;
  vkCmdBeginRenderPass(cmd, &rp, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, mip_pipeline.get());
  set_viewport(cmd, lw, lh);
  const VkRect2D band{{0, static_cast<std::int32_t>(r0)}, {lw, rows}};
  vkCmdSetScissor(cmd, 0, 1, &band);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, mip_layout.get(), 0, 1,
                          &scratch.mip_groups.back().set, 0, nullptr);
  vkCmdDraw(cmd, 4, 1, 0, 0);
  vkCmdEndRenderPass(cmd);
  commands.end();
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd;
  if (done != VK_NULL_HANDLE) gpu->check(vkResetFences(gpu->device, 1, &done), "vkResetFences");
  return gpu->check(gpu->injected(vkQueueSubmit(gpu->queue, 1, &si, done), gpu::Gpu::Call::Submit), "vkQueueSubmit") ==
         VK_SUCCESS;
}

void Renderer::Impl::bind_tile(Tile& tile, const TilePlan& plan, std::uint32_t w, std::uint32_t h,
                               std::uint32_t levels) {
  const VkImage tex = tile.texture.image.get();
  if (levels == 0) levels = plan.mip_levels;
  tile.view = gpu::make_view(gpu, tex, PAGE_FORMAT, 0, levels);
  if (!tile.uniform.buffer.get()) {
    const auto uniform = plan.uniform(w, h);
    tile.uniform = gpu::Buffer::create(gpu, 32, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                       true);
    tile.uniform.write(0, uniform.data(), 32);
  }

  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1},
                                        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1},
                                        {VK_DESCRIPTOR_TYPE_SAMPLER, 1},
                                        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}};
  tile.bind = gpu::make_bind_group(gpu, image_bgl.get(), sizes, 4, true);
  VkDescriptorBufferInfo quad{quad_uniform->buffer.get(), 0, 32};
  VkDescriptorImageInfo texv{VK_NULL_HANDLE, tile.view.get(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkDescriptorImageInfo smp{sampler.get(), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
  VkDescriptorBufferInfo tu{tile.uniform.buffer.get(), 0, 32};
  VkWriteDescriptorSet wr[4]{};
  wr[0] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, tile.bind.set, 0, 0, 1,
           VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, nullptr, &quad, nullptr};
  wr[1] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, tile.bind.set, 1, 0, 1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
           &texv, nullptr, nullptr};
  wr[2] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, tile.bind.set, 2, 0, 1, VK_DESCRIPTOR_TYPE_SAMPLER, &smp,
           nullptr, nullptr};
  wr[3] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, tile.bind.set, 3, 0, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
           nullptr, &tu, nullptr};
  vkUpdateDescriptorSets(gpu->device, 4, wr, 0, nullptr);
  // No wait here: the frame's commands come after these on the one queue,
  // and the barriers above make the texture readable to them.
}

void Renderer::Impl::upload_tile(UploadedImage& image, const TilePlan& plan, std::span<const std::uint8_t> pixels,
                                 std::uint32_t w, std::uint32_t h, const InPlaceRows* in_place) {
  Tile tile;
  TileScratch scratch;
  try {
    fill_tile(tile, scratch, plan, pixels, w, h, in_place);
  } catch (...) {
    // A failed allocation: the tile's objects may go only once the queue is idle.
    vkQueueWaitIdle(gpu->queue);
    for (Staging& s : staging) s.pending = false;
    throw;
  }
  image.tiles.push_back(std::move(tile));
  image.scratch.push_back(std::move(scratch));
}

namespace {

std::uint64_t texture_bytes(std::uint32_t w, std::uint32_t h, std::uint32_t max_tile) {
  std::uint64_t sum = 0;
  for (const TilePlan& plan : plan_tiles(w, h, max_tile))
    sum += mip_chain_bytes(plan.tex_width(), plan.tex_height(), plan.mip_levels);
  return sum;
}

}  // namespace

UploadedImage Renderer::Impl::build_upload(std::uint64_t key, std::span<const std::uint8_t> pixels, std::uint32_t w,
                                           std::uint32_t h, const std::shared_ptr<const DecodedImage>& owner) {
  UploadedImage image;
  image.key = key;
  // Where the device can read the page's own rows (a CPU device reads host
  // memory), they are copied from there: filling staging first was a
  // second pass over the page on the window's thread, on every turn.
  const std::size_t need = std::size_t(w) * h * 4;
  VkDeviceSize offset = 0;
  if (owner && owner->pixels.data() == pixels.data() && pixels.size() >= need &&
      !renderer_test::hooks().no_in_place_rows.load())
    image.host_rows = gpu::Buffer::import_host(gpu, pixels.data(), need, offset);
  std::optional<InPlaceRows> in_place;
  if (image.host_rows) {
    renderer_test::hooks().in_place_uploads.fetch_add(1);
    image.pinned = owner;
    in_place.emplace(InPlaceRows{*image.host_rows, offset});
  }
  for (const TilePlan& plan : plan_tiles(w, h, max_tile)) upload_tile(image, plan, pixels, w, h, in_place ? &*in_place : nullptr);
  image.bytes = texture_bytes(w, h, max_tile);
  fence_after_submitted(gpu, image.done);
  return image;
}

void Renderer::Impl::unpin_finished() {
  auto unpin = [&](UploadedImage& u) {
    if (!u.pinned || !u.done || vkGetFenceStatus(gpu->device, u.done.get()) != VK_SUCCESS) return;
    u.host_rows.reset();
    u.pinned.reset();
  };
  for (UploadedImage& u : images) unpin(u);
  for (UploadedImage& u : preloaded) unpin(u);
}

void Renderer::Impl::settle(const UploadedImage& image) {
  if (!image.done) return;
  VkFence f = image.done.get();
  gpu->check(vkWaitForFences(gpu->device, 1, &f, VK_TRUE, UINT64_MAX), "vkWaitForFences");
}

gpu::Image Renderer::Impl::take_texture(std::uint32_t w, std::uint32_t h, std::uint32_t levels) {
  // The newest match: the one most recently touched.
  for (auto it = spare_textures.rbegin(); it != spare_textures.rend(); ++it) {
    if (it->width == w && it->height == h && it->levels == levels) {
      gpu::Image image = std::move(*it);
      spare_textures.erase(std::next(it).base());
      return image;
    }
  }
  try {
    return gpu::Image::create(gpu, w, h, levels, PAGE_FORMAT, PAGE_USAGE, true);
  } catch (const gpu::OutOfMemory&) {
    if (spare_textures.empty()) throw;
  }
  // The spares of other sizes may be what fills the device.
  spare_textures.clear();
  return gpu::Image::create(gpu, w, h, levels, PAGE_FORMAT, PAGE_USAGE, true);
}

void Renderer::Impl::recycle(UploadedImage&& image) {
  for (Tile& tile : image.tiles) {
    if (!tile.texture.image.get() || !tile.texture.memory.get()) continue;
    spare_textures.push_back(std::move(tile.texture));
  }
  image = UploadedImage{};
  VkDeviceSize held = 0;
  for (const gpu::Image& i : spare_textures) held += image_bytes(i);
  while (!spare_textures.empty() && (spare_textures.size() > SPARE_TEXTURES_MAX || held > SPARE_BYTES_MAX)) {
    held -= image_bytes(spare_textures.front());
    spare_textures.erase(spare_textures.begin());
  }
}

void Renderer::Impl::drop_images_where(const std::function<bool(const UploadedImage&)>& pred) {
  if (sliced && pred(sliced->image)) drop_sliced();
  if (std::none_of(images.begin(), images.end(), pred)) return;
  gpu->wait_frame();  // the last frame may still sample them
  std::vector<UploadedImage> kept;
  for (UploadedImage& i : images) {
    if (pred(i)) {
      settle(i);
      recycle(std::move(i));
    } else {
      kept.push_back(std::move(i));
    }
  }
  images = std::move(kept);
}

namespace {

void log_tiled(std::uint32_t w, std::uint32_t h, std::size_t tiles, std::uint32_t max_tile) {
  if (tiles < 2) return;
  const std::uint32_t s = tile_step(max_tile);
  renderer_log().info("장치 한계를 넘는 이미지 — 타일로 나눠 올립니다",
                      {{"w", w}, {"h", h}, {"cols", (w + s - 1) / s}, {"rows", (h + s - 1) / s}, {"limit", max_tile}});
}

}  // namespace

void Renderer::Impl::upload(std::uint64_t key, std::span<const std::uint8_t> pixels, std::uint32_t w,
                            std::uint32_t h, const std::shared_ptr<const DecodedImage>& owner) {
  drop_images_where([key](const UploadedImage& i) { return i.key == key; });
  if (w == 0 || h == 0) return;
  const std::uint64_t need = std::uint64_t{w} * h * 4;
  if (pixels.size() < need) {
    renderer_log().error("픽셀 데이터가 이미지 크기보다 짧습니다 — 올리지 않습니다",
                         {{"key", key}, {"w", w}, {"h", h}, {"len", pixels.size()}, {"need", need}});
    return;
  }
  log_tiled(w, h, plan_tiles(w, h, max_tile).size(), max_tile);
  try {
    images.push_back(build_upload(key, pixels, w, h, owner));
  } catch (const gpu::OutOfMemory& oom) {
    // Nothing of this upload stays; the viewer goes on without the page.
    vkQueueWaitIdle(gpu->queue);
    for (Staging& s : staging) s.pending = false;
    renderer_log().error("GPU 메모리가 모자라 이미지를 올리지 못했습니다",
                         {{"key", key}, {"w", w}, {"h", h}, {"error", oom.what}});
  }
}

namespace {

bool holds(const UploadedImage& u, std::span<const std::uint8_t> pixels, std::uint32_t w, std::uint32_t h) {
  const auto src = u.source.lock();
  return src && src->pixels.data() == pixels.data() && src->width == w && src->height == h;
}

}  // namespace

void Renderer::Impl::retire_shown() {
  // Every upload goes; the one shown so far waits among the preloads when
  // its page is still alive and the budget has room.
  std::uint64_t held = 0;
  for (const UploadedImage& p : preloaded) held += p.bytes;
  std::vector<UploadedImage> old = std::exchange(images, {});
  bool destroy = false;
  for (UploadedImage& u : old) {
    if (u.key == 0 && !u.source.expired() && held + u.bytes <= preload_budget) {
      held += u.bytes;
      preloaded.push_back(std::move(u));
    } else {
      destroy = true;
    }
  }
  if (destroy) {
    gpu->wait_frame();  // the last frame may still sample them
    for (UploadedImage& u : old) {
      if (u.done) settle(u);
      recycle(std::move(u));
    }
  }
}

void Renderer::Impl::show(std::span<const std::uint8_t> pixels, std::uint32_t w, std::uint32_t h,
                          std::weak_ptr<const DecodedImage> source) {
  drop_sliced();  // a newer image replaces the one under way
  retire_shown();
  auto hit = std::find_if(preloaded.begin(), preloaded.end(),
                          [&](const UploadedImage& u) { return holds(u, pixels, w, h); });
  if (hit != preloaded.end() && w != 0 && h != 0) {
    log_tiled(w, h, hit->tiles.size(), max_tile);
    UploadedImage u = std::move(*hit);
    preloaded.erase(hit);
    u.key = 0;
    u.drawn = true;
    images.push_back(std::move(u));
    return;
  }
  upload(0, pixels, w, h, source.lock());
  if (!images.empty()) {
    images.back().source = std::move(source);
    images.back().drawn = true;
  }
}

void Renderer::Impl::preload(std::span<const std::shared_ptr<const DecodedImage>> wanted) {
  // Kept and new preloads in the order asked for, as long as they fit. One
  // new upload at a time: the frames of the next turns queue behind it.
  auto running = [&](const UploadedImage& u) {
    return u.done && vkGetFenceStatus(gpu->device, u.done.get()) == VK_NOT_READY;
  };
  unpin_finished();
  bool may_upload = std::none_of(preloaded.begin(), preloaded.end(), running);
  std::vector<UploadedImage> kept;
  std::uint64_t held = 0;
  for (const auto& want : wanted) {
    if (!want || want->width == 0 || want->height == 0) continue;
    const std::span<const std::uint8_t> px(want->pixels);
    if (px.size() < std::uint64_t{want->width} * want->height * 4) continue;
    if (std::any_of(images.begin(), images.end(),
                    [&](const UploadedImage& u) { return u.key == 0 && holds(u, px, want->width, want->height); }))
      continue;  // on screen already
    auto have = std::find_if(preloaded.begin(), preloaded.end(),
                             [&](const UploadedImage& u) { return holds(u, px, want->width, want->height); });
    if (have != preloaded.end()) {
      if (held + have->bytes > preload_budget) continue;
      held += have->bytes;
      kept.push_back(std::move(*have));
      preloaded.erase(have);
      continue;
    }
    if (!may_upload || held + texture_bytes(want->width, want->height, max_tile) > preload_budget) continue;
    try {
      UploadedImage u = build_upload(0, px, want->width, want->height, want);
      u.source = want;
      held += u.bytes;
      kept.push_back(std::move(u));
      may_upload = false;
    } catch (const gpu::OutOfMemory&) {
      // No room on the device: the page is uploaded when shown, as without preloads.
      vkQueueWaitIdle(gpu->queue);
      for (Staging& s : staging) s.pending = false;
    }
  }
  // The rest goes.
  if (std::any_of(preloaded.begin(), preloaded.end(), [](const UploadedImage& u) { return u.drawn; }))
    gpu->wait_frame();
  for (UploadedImage& u : preloaded) {
    settle(u);
    recycle(std::move(u));
  }
  preloaded = std::move(kept);
}

void Renderer::Impl::drop_sliced() {
  if (!sliced) return;
  // Its copies in flight read staging and write its textures.
  vkQueueWaitIdle(gpu->queue);
  for (Staging& s : staging) s.pending = false;
  if (sliced->filling.texture.image.get()) sliced->image.tiles.push_back(std::move(sliced->filling));
  sliced->image.scratch.push_back(std::move(sliced->scratch));
  for (LaterMips& later : sliced->later) sliced->image.scratch.push_back(std::move(later.scratch));
  recycle(std::move(sliced->image));
  sliced.reset();
}

void Renderer::Impl::show_page(const std::shared_ptr<const DecodedImage>& image, PageSwap swap) {
  if (adopt_grown(image)) return;
  drop_sliced();
  // The last frame's view placed another page: judged from it, this one's
  // first tiles would get reduced levels it may not need (or lack ones it
  // does). Its own view comes with the next frame, or the caller's aim.
  if (swap == PageSwap::NewPage) page_view.reset();
  const std::uint32_t w = image->width, h = image->height;
  const std::uint64_t need = std::uint64_t{w} * h * 4;
  const bool preloaded_here = std::any_of(preloaded.begin(), preloaded.end(),
                                          [&](const UploadedImage& u) { return holds(u, image->pixels, w, h); });
  if (preloaded_here || need < SLICED_UPLOAD_MIN || image->pixels.size() < need) return show(image->pixels, w, h, image);
  log_tiled(w, h, plan_tiles(w, h, max_tile).size(), max_tile);
  sliced.emplace();
  sliced->source = image;
  sliced->width = w;
  sliced->height = h;
  // Over another page the old one stays whole; over this page at another
  // resolution, or nothing, each finished tile shows, so small tiles bring
  // the part in view up first (the device's largest need the fewest frames
  // in all).
  sliced->partial = swap == PageSwap::SamePage ||
                    std::none_of(images.begin(), images.end(), [](const UploadedImage& u) { return u.key == 0; });
  sliced->tile_size = sliced->partial ? std::min(max_tile, SLICED_TILE_MAX) : max_tile;
  sliced->plans = plan_tiles(w, h, sliced->tile_size);
  sliced->image.key = 0;
  sliced->image.source = image;
  // A new page starts with the next call, after its view is known.
  if (swap == PageSwap::SamePage) continue_sliced();
}

void Renderer::Impl::show_growing(const std::shared_ptr<GrowingImage>& image) {
  // Null drops only what a growing page left: another page may be going up.
  if (image || (sliced && sliced->growing)) drop_sliced();
  drop_images_where([](const UploadedImage& u) { return u.grown != nullptr; });
  if (!image || !image->started()) return;
  const std::uint32_t w = image->width(), h = image->height();
  if (w == 0 || h == 0) return;
  // Rows of a page turned onto: the page before leaves the frames (it
  // waits among the preloads while its page lives), so that no part of it
  // shows where these rows are not up yet.
  retire_shown();
  log_tiled(w, h, plan_tiles(w, h, max_tile).size(), max_tile);
  // As over an empty view: each tile shows once it is up.
  sliced.emplace();
  sliced->growing = image;
  sliced->width = w;
  sliced->height = h;
  sliced->partial = true;
  sliced->tile_size = std::min(max_tile, SLICED_TILE_MAX);
  sliced->plans = plan_tiles(w, h, sliced->tile_size);
  sliced->image.key = 0;
  continue_sliced();
}

bool Renderer::Impl::adopt_grown(const std::shared_ptr<const DecodedImage>& image) {
  // The same buffer, and the decode that wrote it ended whole: every row
  // is the decoded page's own.
  auto same = [&](const GrowingImage& g) {
    return g.whole() && g.pixels() == image->pixels.data() && g.width() == image->width &&
           g.height() == image->height && image->pixels.size() >= std::uint64_t{image->width} * image->height * 4;
  };
  if (sliced && sliced->growing && same(*sliced->growing)) {
    sliced->growing.reset();
    sliced->source = image;
    sliced->image.source = image;
    continue_sliced();
    return true;
  }
  for (UploadedImage& u : images) {
    if (u.key != 0 || !u.grown || !same(*u.grown)) continue;
    u.grown.reset();
    u.source = image;
    return true;
  }
  return false;
}

bool Renderer::Impl::mip_band_due(const MipCursor& job) {
  if (!mip_done) mip_done = gpu::make_fence(gpu);
  // Never a wait, and never a second band queued before a frame: calls with
  // no frame between them would stack bands in front of the next one.
  return !job.band_pending || job.band_frame != frames_submitted ||
         vkGetFenceStatus(gpu->device, mip_done.get()) != VK_NOT_READY;
}

bool Renderer::Impl::level0_suffices(std::uint32_t width, std::uint32_t height) const {
  if (!page_view || target.width == 0 || target.height == 0) return false;
  // Screen pixels per image pixel along each image axis.
  const std::array<float, 4>& m = page_view->m;
  const float hw = float(target.width) / 2, hh = float(target.height) / 2;
  const float along_x = std::hypot(m[0] * hw, m[2] * hh) / float(width);
  const float along_y = std::hypot(m[1] * hw, m[3] * hh) / float(height);
  return std::min(along_x, along_y) >= 0.999f;
}

void Renderer::Impl::release_copied_rows(SlicedUpload& job) {
  // Anyone else holding the page could still read the rows: only the
  // upload's own copy of a still page, and never the rows a decode lends.
  if (!job.source || job.growing || job.source->animation || !row_release.alone(job.source, 1)) return;
  const std::size_t stride = std::size_t(job.width) * 4;
  if (job.source->pixels.size() < stride * job.height) return;
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(job.source->pixels.data());
  std::vector<std::pair<std::size_t, std::size_t>> needed;  // byte runs of one row
  std::vector<RowRelease::Run> runs;
  // Rows [y0, y1) of a tile copied already: on each, the whole pages around
  // its own columns that none of `others` reads (a page shared with one of
  // them goes once that one is copied).
  std::vector<TilePlan> near;  // of `others`, those across the rows looked at
  auto give_back = [&](const TilePlan& done, std::uint32_t y0, std::uint32_t y1, std::span<const TilePlan> others) {
    const std::size_t lo = std::size_t(done.gx0) * 4 >= page ? std::size_t(done.gx0) * 4 - page : 0;
    const std::size_t hi = std::min(stride, std::size_t(done.gx1) * 4 + page);
    near.clear();
    for (const TilePlan& p : others)
      if (p.gy0 < y1 && y0 < p.gy1) near.push_back(p);
    for (std::uint32_t y = y0; y < y1; ++y) {
      needed.clear();
      for (const TilePlan& p : near)
        if (p.gy0 <= y && y < p.gy1) needed.emplace_back(std::size_t(p.gx0) * 4, std::size_t(p.gx1) * 4);
      std::sort(needed.begin(), needed.end());
      needed.emplace_back(hi, hi);
      std::size_t from = lo;
      for (const auto& [n0, n1] : needed) {
        const std::size_t to = std::min(n0, hi);
        if (to > from) {
          const std::uintptr_t a = (base + y * stride + from + page - 1) / page * page;
          const std::uintptr_t b = (base + y * stride + to) / page * page;
          if (b > a) runs.emplace_back(a, b - a);
        }
        from = std::max(from, n1);
        if (from >= hi) break;
      }
    }
  };
  // Tiles before job.tile are copied (in plan order, which no longer
  // changes for them); each is looked at once, from the rows not yet.
  const std::span<const TilePlan> plans(job.plans);
  for (; job.tiles_released < std::min(job.tile, plans.size()); ++job.tiles_released, job.rows_released = 0) {
    const TilePlan& done = plans[job.tiles_released];
    give_back(done, done.gy0 + job.rows_released, done.gy1, plans.subspan(job.tile));
  }
  // The tile being filled, up to its rows in staging; the rows below are its own still.
  if (job.tile < plans.size() && job.filling.texture.image.get()) {
    const TilePlan& filling = plans[job.tile];
    const std::uint32_t copied = std::min(job.row, filling.tex_height());
    give_back(filling, filling.gy0 + job.rows_released, filling.gy0 + copied, plans.subspan(job.tile + 1));
    job.rows_released = copied;
  }
  if (runs.empty()) return;
  job.released_any = true;
  row_release.give_back(job.source, std::move(runs));
}

bool Renderer::Impl::mip_steps(MipCursor& job, TileScratch& scratch, const TilePlan& plan) {
  auto level_height = [&](std::uint32_t l) { return std::max(plan.tex_height() >> l, 1u); };
  auto band_at = [&](std::uint32_t l, std::uint32_t r0) {
    const std::uint32_t lw = std::max(plan.tex_width() >> l, 1u);
    const auto rows = std::uint32_t(std::clamp<std::uint64_t>(MIP_BAND_PIXELS / lw, 1, level_height(l) - r0));
    return std::pair{rows, std::uint64_t{rows} * lw};
  };
  std::uint64_t spent = 0;
  while (job.level < plan.mip_levels) {
    const auto [rows, px] = band_at(job.level, job.row);
    std::uint32_t next_level = job.level, next_row = job.row + rows;
    if (next_row == level_height(next_level)) ++next_level, next_row = 0;
    const bool last =
        next_level >= plan.mip_levels || spent + px + band_at(next_level, next_row).second > MIP_BAND_PIXELS;
    const bool sent = mip_band(scratch, plan, job.level, job.row, rows, last ? mip_done.get() : VK_NULL_HANDLE);
    if (last) job.band_pending = sent;
    job.band_frame = frames_submitted;
    spent += px;
    job.level = next_level;
    job.row = next_row;
    if (last) break;
  }
  return job.level >= plan.mip_levels;
}

bool Renderer::Impl::later_mips_step(std::vector<LaterMips>& later, MipCursor& mips, UploadedImage& image) {
  if (later.empty()) return false;
  LaterMips& front = later.front();
  if (mips.level == 0) mips.level = 1;
  if (!mip_band_due(mips)) return true;
  if (!mip_steps(mips, front.scratch, front.plan)) return true;
  // A frame in flight may still draw with the level-0 view and its bindings.
  Tile& tile = image.tiles[front.tile];
  front.scratch.level_views.push_back(std::move(tile.view));
  front.scratch.mip_groups.push_back(std::move(tile.bind));
  bind_tile(tile, front.plan, image.width, image.height);
  image.scratch.push_back(std::move(front.scratch));
  later.erase(later.begin());
  mips.level = 0;
  mips.row = 0;
  return !later.empty();
}

bool Renderer::Impl::later_mips_wanted() const {
  return std::any_of(images.begin(), images.end(), [&](const UploadedImage& u) {
    return u.key == 0 && !u.later.empty() && !level0_suffices(u.width, u.height);
  });
}

bool Renderer::Impl::continue_later_mips() {
  for (UploadedImage& u : images) {
    if (u.key != 0 || u.later.empty()) continue;
    if (u.mips.level == 0 && level0_suffices(u.width, u.height)) return false;
    bool more = false;
    try {
      more = later_mips_step(u.later, u.mips, u);
    } catch (const gpu::OutOfMemory&) {
      // The tiles stay as they are, drawn from level 0.
      vkQueueWaitIdle(gpu->queue);
      u.later.clear();
      return false;
    }
    // Whoever settles the image waits for its passes made since.
    if (u.done) {
      VkFence old = u.done.get();
      gpu->check(vkWaitForFences(gpu->device, 1, &old, VK_TRUE, UINT64_MAX), "vkWaitForFences");
    }
    fence_after_submitted(gpu, u.done);
    return more;
  }
  return false;
}

namespace {

// The sliced upload moves on to its next tile.
void next_slice_tile(SlicedUpload& job) {
  job.filling = Tile{};
  job.scratch = TileScratch{};
  job.row = 0;
  job.mips.level = 0;
  job.mips.row = 0;
  ++job.tile;
}

}  // namespace

bool Renderer::Impl::continue_sliced() {
  if (!sliced) return continue_later_mips();
  SlicedUpload& job = *sliced;
  const std::uint32_t w = job.width, h = job.height;
  // A decode still under way lends its rows done so far, and cannot end
  // (and free them) while this call copies them. Held here: the job may go
  // before the call ends.
  const std::shared_ptr<GrowingImage> growing = job.growing;
  std::optional<GrowingImage::Reader> rows;
  std::span<const std::uint8_t> pixels;
  std::uint32_t ready = h;
  if (growing) {
    rows.emplace(*growing);
    if (!*rows) return false;  // it ended: the decoded page takes over, or nothing does
    pixels = rows->pixels();
    ready = rows->rows();
  } else {
    pixels = job.source->pixels;
  }
  SliceBudget budget(SLICE_BYTES);
  try {
    if (const SliceEnd end = slice_tiles(job, pixels, ready, budget); end != SliceEnd::done) {
      return end == SliceEnd::frame;
    }
    if (slice_later_mips(job)) return true;
    fence_after_submitted(gpu, job.image.done);
  } catch (const gpu::OutOfMemory& oom) {
    // Nothing of this upload stays; what was shown stays shown.
    renderer_log().error("GPU 메모리가 모자라 이미지를 올리지 못했습니다",
                         {{"key", 0}, {"w", w}, {"h", h}, {"error", oom.what}});
    drop_sliced();
    return false;
  }
  finish_sliced(job);
  return false;
}

Renderer::Impl::SliceEnd Renderer::Impl::slice_tiles(SlicedUpload& job, std::span<const std::uint8_t> pixels,
                                                     std::uint32_t ready, SliceBudget& budget) {
  while (job.tile < job.plans.size()) {
    if (!job.filling.texture.image.get() && !start_slice_tile(job, ready)) return SliceEnd::wake;
    const TilePlan& plan = job.plans[job.tile];
    if (!copy_slice_level0(job, plan, pixels, budget)) return SliceEnd::frame;
    // Over another page the frames place this one already (its tiles show
    // once all are up): on a CPU device its mips may wait as well. Judged
    // once level 0 is in, by then from frames that placed this page.
    if (job.mips.level == 0) job.mips_later = (job.partial || software) && level0_suffices(job.width, job.height);
    if (job.mips_later && plan.mip_levels > 1) {
      show_slice_level0(job, plan);
      if (budget.used_up()) return SliceEnd::frame;
      continue;
    }
    // Level 0 ended this call: the mips start the next. Then the mip chain
    // a band a call: a large level's pass is many frames' work on a CPU
    // device, and each frame queues behind it.
    if (budget.spent()) return SliceEnd::frame;
    if (!slice_tile_mips(job, plan)) return SliceEnd::frame;
    if (job.tile < job.plans.size()) return SliceEnd::frame;
  }
  return SliceEnd::done;
}

bool Renderer::Impl::start_slice_tile(SlicedUpload& job, std::uint32_t ready) {
  // On a CPU device the tiles are host memory beside the decode's own
  // rows: while it runs only the view goes up, the rest once the decoded
  // page takes over and its rows can go as their tiles do.
  const bool in_view_only = job.growing && software;
  if (!pick_next_tile(job, ready, in_view_only)) {
    // Woken by the decode once a further tile's rows are done; a frame of
    // another view, or the decoded page, wakes the rest.
    std::uint32_t next = job.height;
    for (std::size_t i = job.tile; i < job.plans.size(); ++i)
      if (job.plans[i].gy1 > ready) next = std::min(next, job.plans[i].gy1);
    if (next > ready) job.growing->notify_at(next);
    return false;
  }
  begin_tile(job.filling, job.plans[job.tile]);
  return true;
}

bool Renderer::Impl::copy_slice_level0(SlicedUpload& job, const TilePlan& plan, std::span<const std::uint8_t> pixels,
                                       SliceBudget& budget) {
  const std::uint32_t w = job.width;
  const std::uint32_t th = plan.tex_height(), band = band_rows_of(plan, w, SLICE_BYTES);
  while (job.row < th) {
    const std::uint32_t rows = std::min(band, th - job.row);
    const VkDeviceSize bytes = band_bytes(plan, w, rows);
    if (!budget.fits(bytes)) return false;  // this frame's share is spent
    // Never a wait: with both halves still copying, the next frame goes on.
    std::size_t half = staging_half;
    if (!staging_idle(half)) half ^= 1;
    if (!staging_idle(half)) return false;
    staging_half = half ^ 1;
    copy_band(job.filling, plan, pixels, w, job.row, rows, half);
    job.row += rows;
    budget.spend(bytes);
    // Those rows are in staging: this tile needs them no more.
    release_copied_rows(job);
  }
  return true;
}

void Renderer::Impl::show_slice_level0(SlicedUpload& job, const TilePlan& plan) {
  // Shown at full size: level 0 is all a frame samples, so the tile shows
  // now and its mips come once every tile is up.
  if (job.mips.level == 0) ready_level0(job.filling, job.scratch, plan);
  bind_tile(job.filling, plan, job.width, job.height, 1);
  job.image.tiles.push_back(std::move(job.filling));
  job.later.push_back({job.image.tiles.size() - 1, plan, std::move(job.scratch)});
  next_slice_tile(job);
}

bool Renderer::Impl::slice_tile_mips(SlicedUpload& job, const TilePlan& plan) {
  if (plan.mip_levels > 1 && job.mips.level < plan.mip_levels && !mip_band_due(job.mips)) return false;
  if (job.mips.level == 0) {
    ready_level0(job.filling, job.scratch, plan);
    job.mips.level = 1;
  }
  if (job.mips.level < plan.mip_levels && !mip_steps(job.mips, job.scratch, plan)) return false;
  bind_tile(job.filling, plan, job.width, job.height);
  job.image.tiles.push_back(std::move(job.filling));
  job.image.scratch.push_back(std::move(job.scratch));
  next_slice_tile(job);
  return true;
}

bool Renderer::Impl::slice_later_mips(SlicedUpload& job) {
  // On a CPU device, where they are a third again of the page in host
  // memory, they wait while frames show the page at full size or larger
  // (none is sampled) for one that does not.
  job.image.width = job.width;
  job.image.height = job.height;
  while (!job.later.empty()) {
    if (job.mips.level == 0 && software && level0_suffices(job.width, job.height)) break;
    if (later_mips_step(job.later, job.mips, job.image)) return true;
  }
  return false;
}

void Renderer::Impl::finish_sliced(SlicedUpload& job) {
  // The frames after this one draw the new page.
  UploadedImage done = std::move(job.image);
  done.later = std::move(job.later);
  done.mips = job.mips;
  // Rows given back: the page is gone once the upload lets it go, and only
  // a fresh decode may stand for it again.
  if (job.released_any) done.source.reset();
  done.bytes = texture_bytes(job.width, job.height, job.tile_size);
  done.drawn = true;
  done.grown = std::move(job.growing);
  sliced.reset();
  retire_shown();
  images.push_back(std::move(done));
}

namespace {

// Whether a tile of a w x h page lies wholly outside clip space [-1, 1] in
// this placement.
bool tile_out_of_view(const PageQuad& q, std::uint32_t w, std::uint32_t h, const TilePlan& p) {
  const float iw = float(w), ih = float(h);
  const float u0 = float(p.x0) / iw - 0.5f, v0 = float(p.y0) / ih - 0.5f;
  const float u1 = float(p.x1) / iw - 0.5f, v1 = float(p.y1) / ih - 0.5f;
  float lo_x = 1e30f, lo_y = 1e30f, hi_x = -1e30f, hi_y = -1e30f;
  for (auto [u, v] : {std::pair{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}}) {
    const float x = q.m[0] * u + q.m[1] * v + q.center[0], y = q.m[2] * u + q.m[3] * v + q.center[1];
    lo_x = std::min(lo_x, x), hi_x = std::max(hi_x, x);
    lo_y = std::min(lo_y, y), hi_y = std::max(hi_y, y);
  }
  return hi_x < -1 || lo_x > 1 || hi_y < -1 || lo_y > 1;
}

}  // namespace

bool Renderer::Impl::pick_next_tile(SlicedUpload& job, std::uint32_t ready, bool in_view_only) const {
  auto done = [&](const TilePlan& p) { return p.gy1 <= ready; };
  auto out_of_view = [&](const TilePlan& p) { return page_view && tile_out_of_view(*page_view, job.width, job.height, p); };
  if (!page_view || job.tile + 1 >= job.plans.size()) {
    // In plan order: the first whose rows are done.
    for (std::size_t i = job.tile; i < job.plans.size(); ++i) {
      if (!done(job.plans[i]) || (in_view_only && out_of_view(job.plans[i]))) continue;
      std::rotate(job.plans.begin() + std::ptrdiff_t(job.tile), job.plans.begin() + std::ptrdiff_t(i),
                  job.plans.begin() + std::ptrdiff_t(i) + 1);
      return true;
    }
    return false;
  }
  const PageQuad& q = *page_view;
  const float iw = float(job.width), ih = float(job.height);
  // A point of the image (0..1) in clip space, as the image shader places it.
  auto clip = [&](float u, float v) {
    const float lx = u - 0.5f, ly = v - 0.5f;
    return std::pair{q.m[0] * lx + q.m[1] * ly + q.center[0], q.m[2] * lx + q.m[3] * ly + q.center[1]};
  };
  std::size_t best = job.plans.size();
  std::pair<bool, float> best_rank{true, 0};
  for (std::size_t i = job.tile; i < job.plans.size(); ++i) {
    const TilePlan& p = job.plans[i];
    if (!done(p)) continue;
    const float u0 = float(p.x0) / iw, v0 = float(p.y0) / ih, u1 = float(p.x1) / iw, v1 = float(p.y1) / ih;
    float lo_x = 1e30f, lo_y = 1e30f, hi_x = -1e30f, hi_y = -1e30f;
    for (auto [x, y] : {clip(u0, v0), clip(u1, v0), clip(u0, v1), clip(u1, v1)}) {
      lo_x = std::min(lo_x, x), hi_x = std::max(hi_x, x);
      lo_y = std::min(lo_y, y), hi_y = std::max(hi_y, y);
    }
    const bool hidden = hi_x < -1 || lo_x > 1 || hi_y < -1 || lo_y > 1;
    if (hidden && in_view_only) continue;
    const auto [cx, cy] = clip((u0 + u1) / 2, (v0 + v1) / 2);
    const std::pair<bool, float> rank{hidden, cx * cx + cy * cy};
    if (best == job.plans.size() || rank < best_rank) best = i, best_rank = rank;
  }
  if (best == job.plans.size()) return false;
  std::swap(job.plans[job.tile], job.plans[best]);
  return true;
}

bool Renderer::continue_upload() { return impl_->continue_sliced(); }

bool Renderer::upload_under_way() const { return impl_->sliced.has_value(); }
void Renderer::wait_rows_released() const { impl_->row_release.wait_idle(); }

bool Renderer::mips_wanted() const { return !impl_->sliced && impl_->later_mips_wanted(); }

bool Renderer::page_in_view_up(std::span<const PageQuad> quads) {
  auto& r = *impl_;
  r.page_view.reset();
  for (const PageQuad& q : quads)
    if (q.key == 0 && q.center[2] <= 0) {
      r.page_view = q;
      break;
    }
  if (!r.sliced || !r.page_view) return true;
  const SlicedUpload& job = *r.sliced;
  // Any tile still to fill that reaches into clip space [-1, 1].
  for (std::size_t i = job.tile; i < job.plans.size(); ++i)
    if (!tile_out_of_view(*r.page_view, job.width, job.height, job.plans[i])) return false;
  return true;
}

void Renderer::set_growing_image(const std::shared_ptr<GrowingImage>& image) { impl_->show_growing(image); }

void Renderer::upload_image(std::uint64_t key, std::span<const std::uint8_t> pixels, std::uint32_t width,
                            std::uint32_t height) {
  impl_->upload(key, pixels, width, height);
}

void Renderer::set_image(const DecodedImage& image) {
  set_single_image(image.pixels, image.width, image.height);
}

void Renderer::set_page_image(const std::shared_ptr<const DecodedImage>& image, PageSwap swap) {
  if (!image) return set_single_image({}, 0, 0);
  impl_->show_page(image, swap);
}

void Renderer::set_single_image(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) {
  impl_->show(pixels, width, height, {});
}

void Renderer::preload_images(std::span<const std::shared_ptr<const DecodedImage>> images) { impl_->preload(images); }

void Renderer::set_preload_budget(std::uint64_t bytes) { impl_->preload_budget = bytes; }

std::size_t Renderer::preloaded_count() const { return impl_->preloaded.size(); }

std::uint64_t Renderer::preloaded_bytes() const {
  std::uint64_t sum = 0;
  for (const auto& p : impl_->preloaded) sum += p.bytes;
  return sum;
}

bool Renderer::is_preloaded(const DecodedImage& image) const {
  return std::any_of(impl_->preloaded.begin(), impl_->preloaded.end(), [&](const UploadedImage& u) {
    return holds(u, image.pixels, image.width, image.height);
  });
}

void Renderer::retain_images(std::span<const std::uint64_t> keys) {
  impl_->drop_images_where([keys](const UploadedImage& i) {
    return std::find(keys.begin(), keys.end(), i.key) == keys.end();
  });
}

std::vector<std::uint64_t> Renderer::image_keys() const {
  std::vector<std::uint64_t> out;
  for (const auto& i : impl_->images) out.push_back(i.key);
  return out;
}

std::size_t Renderer::tile_count(std::uint64_t key) const {
  for (const auto& i : impl_->images) {
    if (i.key == key) return i.tiles.size();
  }
  return 0;
}

}  // namespace quillmere
