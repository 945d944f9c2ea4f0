/*
 * Brings up Vulkan and builds the long-lived objects that a Renderer draws with. Renderer::create
 * runs the steps in a fixed order: instance and surface, adapter, device, surface configuration,
 * and then create_objects for the sampler, render passes, pipelines and icon table. The steps pass
 * handles on through the shared Gpu object, so a later step can't run before an earlier one.
 * Start-up failures that a machine may cause come back as RendererError, while the results of
 * object creation calls go through check. The surface belongs to an Attempt until the last step
 * hands it to the renderer.
 */
#include <vulkan/vulkan.h>
#include <xcb/xcb.h>
#include <vulkan/vulkan_xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/processors.hpp"
#include "renderer/choices.hpp"
#include "renderer/lucide.hpp"
#include "renderer/test_hooks.hpp"
#include "renderer_impl.hpp"

// SPIR-V made from shaders/*.glsl by the build.
#include "shaders/caption_lcd_frag.h"
#include "shaders/caption_lcd_vert.h"
#include "shaders/image_frag.h"
#include "shaders/image_vert.h"
#include "shaders/mipmap_frag.h"
#include "shaders/mipmap_vert.h"
#include "shaders/ui_frag.h"
#include "shaders/ui_tex_frag.h"
#include "shaders/ui_tex_vert.h"
#include "shaders/ui_vert.h"

namespace quillmere {

// Created on first use, so it also works if called while other static objects are still being set
// up.
const log::Logger& renderer_log() {
  static const log::Logger l = log::get("quillmere_renderer");
  return l;
}

namespace renderer_test {
// One set of switches for the whole process. Renderer::create and create_objects read them while
// they run, so a test must set them before it creates a renderer.
Hooks& hooks() {
  static Hooks h;
  return h;
}
// Sends a text down the same path that on_validation uses for errors, so a test can raise an error
// without misusing Vulkan.
void raise_gpu_error(Renderer& renderer, const std::string& text) {
  gpu::uncaptured_error(*renderer.impl_->gpu->events, text);
}
}  // namespace renderer_test

std::string_view frame_error_name(FrameError e) {
  switch (e) {
    case FrameError::Timeout: return "Timeout";
    case FrameError::Outdated: return "Outdated";
    case FrameError::Lost: return "Lost";
    case FrameError::OutOfMemory: return "OutOfMemory";
    case FrameError::Other: return "Other";
  }
  // Reached if the value matches no enumerator, which a cast from an integer can produce; without
  // it the function would end without a return value.
  return "Other";
}

// Copies the floats in the host's byte order to the front of the buffer. The buffer may be larger,
// and its remaining bytes stay as they are.
void write_f32s(std::span<std::uint8_t> buffer, std::span<const float> values) {
  if (buffer.size() < values.size() * 4) std::abort();  // a caller's fault, never data
  std::memcpy(buffer.data(), values.data(), values.size() * 4);
}

namespace {

constexpr std::string_view BACKENDS = "vulkan";

// Exactly "1" counts: an unset variable, "true" and "01" all give false.
bool env_is_one(const char* name) {
  const char* v = std::getenv(name);
  return v && std::string_view(v) == "1";
}

// Asks for the count first and then for the entries. Enabling a layer that isn't installed makes
// vkCreateInstance fail, so callers must ask here first.
bool has_layer(const char* name) {
  std::uint32_t n = 0;
  vkEnumerateInstanceLayerProperties(&n, nullptr);
  std::vector<VkLayerProperties> layers(n);
  vkEnumerateInstanceLayerProperties(&n, layers.data());
  for (const auto& l : layers) {
    if (std::strcmp(l.layerName, name) == 0) return true;
  }
  return false;
}

// Counts the message for the tests, then routes it: errors go to uncaptured_error and the rest to
// the log as warnings. The user pointer is the Events object that open_instance registered, so the
// cast must match what is stored there.
VKAPI_ATTR VkBool32 VKAPI_CALL on_validation(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT* data,
                                              void* user) {
  renderer_test::hooks().validation_messages.fetch_add(1);
  const std::string text = data && data->pMessage ? data->pMessage : "";
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    gpu::uncaptured_error(*static_cast<const gpu::Events*>(user), text);
  } else {
    renderer_log().warn("vulkan validation", {{"msg", text}});
  }
  // VK_TRUE would tell the layer to abort the Vulkan call that caused the message.
  return VK_FALSE;
}

// Owns the surface while start-up may still fail. The destructor body runs before the gpu member
// is released, so the instance still exists when the surface is destroyed.
struct Attempt {
  gpu::GpuPtr gpu;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  ~Attempt() {
    if (surface && gpu) vkDestroySurfaceKHR(gpu->instance, surface, nullptr);
  }
  // Hands the surface over and clears the field, so that the destructor doesn't destroy it as
  // well.
  VkSurfaceKHR release_surface() { return std::exchange(surface, VK_NULL_HANDLE); }
};

// The size is in bytes although the code is an array of 32-bit words.
VkShaderModule make_module(const gpu::GpuPtr& gpu, const std::uint32_t* code, std::size_t bytes) {
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  info.codeSize = bytes;
  info.pCode = code;
  VkShaderModule m = VK_NULL_HANDLE;
  gpu->check(vkCreateShaderModule(gpu->device, &info, nullptr, &m), "vkCreateShaderModule");
  return m;
}

// The two shader stages of one pipeline. Taking the arrays by reference keeps their length in the
// type; as pointers, sizeof would give the size of a pointer. Vulkan needs the modules only until
// the pipeline is created, so a Program can be a local.
struct Program {
  gpu::ShaderModule vs, fs;
  template <std::size_t V, std::size_t F>
  Program(const gpu::GpuPtr& gpu, const std::uint32_t (&v)[V], const std::uint32_t (&f)[F])
      : vs(gpu, make_module(gpu, v, sizeof v)), fs(gpu, make_module(gpu, f, sizeof f)) {}
};

// The vector and the info struct need to live only until the create call returns, since Vulkan
// copies what it needs.
gpu::SetLayout make_set_layout(const gpu::GpuPtr& gpu, std::initializer_list<VkDescriptorSetLayoutBinding> bindings) {
  std::vector<VkDescriptorSetLayoutBinding> b(bindings);
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  info.bindingCount = static_cast<std::uint32_t>(b.size());
  info.pBindings = b.data();
  VkDescriptorSetLayout l = VK_NULL_HANDLE;
  gpu->check(vkCreateDescriptorSetLayout(gpu->device, &info, nullptr, &l), "vkCreateDescriptorSetLayout");
  return gpu::SetLayout(gpu, l);
}

// One descriptor per binding and no immutable samplers.
VkDescriptorSetLayoutBinding binding(std::uint32_t n, VkDescriptorType type, VkShaderStageFlags stages) {
  return {n, type, 1, stages, nullptr};
}

constexpr VkShaderStageFlags VS = VK_SHADER_STAGE_VERTEX_BIT;
constexpr VkShaderStageFlags FS = VK_SHADER_STAGE_FRAGMENT_BIT;

// Blends colours that are already multiplied by their alpha: result = source + destination * (1 -
// source alpha). Source 0.5 with alpha 0.5 over 0.2 gives 0.6. With the source alpha as the source
// factor, the alpha would be applied twice.
VkPipelineColorBlendAttachmentState premultiplied_over() {
  VkPipelineColorBlendAttachmentState b{};
  b.blendEnable = VK_TRUE;
  b.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
  b.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  b.colorBlendOp = VK_BLEND_OP_ADD;
  b.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  b.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  b.alphaBlendOp = VK_BLEND_OP_ADD;
  b.colorWriteMask = 0xF;
  return b;
}

// A pipeline layout of the one set layout, and a triangle-strip pipeline of
// the program's two stages (each module's entry is main) with the one colour target.
void build_pipeline(const gpu::GpuPtr& gpu, const Program& program, VkDescriptorSetLayout set_layout,
                    VkRenderPass pass, std::optional<VkPipelineColorBlendAttachmentState> blend,
                    gpu::PipelineLayout& layout_out, gpu::Pipeline& pipeline_out) {
  VkPipelineLayoutCreateInfo li{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  li.setLayoutCount = 1;
  li.pSetLayouts = &set_layout;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  gpu->check(vkCreatePipelineLayout(gpu->device, &li, nullptr, &layout), "vkCreatePipelineLayout");
  // The wrapper owns the layout from here on; the raw handle stays valid and is used again for the
  // pipeline below.
  layout_out = gpu::PipelineLayout(gpu, layout);

  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT,
               program.vs.get(), "main", nullptr};
  stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT,
               program.fs.get(), "main", nullptr};
  // Declares no vertex buffers, so the vertex shaders must derive their corners from the vertex
  // index or from bound resources.
  VkPipelineVertexInputStateCreateInfo vertex{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // Just the counts are fixed here. The rectangles are dynamic state, so viewport and scissor must
  // be set in the command buffer before a draw.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Without culling, the winding of a strip doesn't matter, so a mirrored quad is drawn as well.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState attachment{};
  // Without blending the mask still has to be set: a zero mask would write no channel at all.
  attachment.colorWriteMask = 0xF;
  if (blend) attachment = *blend;
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = 1;
  cb.pAttachments = &attachment;
  // Keeping the size out of the pipeline means that a resize needs no new pipelines.
  const VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dyn;

  VkGraphicsPipelineCreateInfo pi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  pi.stageCount = 2;
  pi.pStages = stages;
  pi.pVertexInputState = &vertex;
  pi.pInputAssemblyState = &assembly;
  pi.pViewportState = &viewport;
  pi.pRasterizationState = &raster;
  pi.pMultisampleState = &ms;
  pi.pColorBlendState = &cb;
  pi.pDynamicState = &dynamic;
  pi.layout = layout;
  pi.renderPass = pass;
  VkPipeline p = VK_NULL_HANDLE;
  gpu->check(vkCreateGraphicsPipelines(gpu->device, VK_NULL_HANDLE, 1, &pi, nullptr, &p), "vkCreateGraphicsPipelines");
  pipeline_out = gpu::Pipeline(gpu, p);
}

// `keep`: the attachment's rows outside the render area are kept (a mip
// level drawn band by band), so it comes in loaded from its sampled layout.
gpu::RenderPass make_render_pass(const gpu::GpuPtr& gpu, VkFormat format, VkImageLayout final_layout,
                                 bool keep = false) {
  VkAttachmentDescription att{};
  att.format = format;
  att.samples = VK_SAMPLE_COUNT_1_BIT;
  att.loadOp = keep ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
  att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // UNDEFINED allows the driver to throw the old contents away, which is fine before a clear. With
  // keep it would lose the rows drawn earlier, so the true layout is named.
  att.initialLayout = keep ? final_layout : VK_IMAGE_LAYOUT_UNDEFINED;
  att.finalLayout = final_layout;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sub{};
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sub.colorAttachmentCount = 1;
  sub.pColorAttachments = &ref;
  VkSubpassDependency deps[2]{};
  // Before the pass: its colour writes wait for earlier colour output and for copies that still
  // read the image.
  deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
  deps[0].dstSubpass = 0;
  deps[0].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
  deps[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  // The same for a band pass (passes must match to share a framebuffer): its
  // bands never overlap the rows drawn before it.
  deps[0].srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  deps[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  // After the pass: its colour writes become visible to fragment shaders and to copies. A mip
  // level can thus be sampled for the next one, and an offscreen frame can be read back, without a
  // separate barrier.
  deps[1].srcSubpass = 0;
  deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
  deps[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  deps[1].dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
  deps[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  deps[1].dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT;
  VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  info.attachmentCount = 1;
  info.pAttachments = &att;
  info.subpassCount = 1;
  info.pSubpasses = &sub;
  info.dependencyCount = 2;
  info.pDependencies = deps;
  VkRenderPass p = VK_NULL_HANDLE;
  gpu->check(vkCreateRenderPass(gpu->device, &info, nullptr, &p), "vkCreateRenderPass");
  return gpu::RenderPass(gpu, p);
}

}  // namespace

// Needs surface_config and offscreen to be set. The pass leaves an offscreen image ready to be
// copied from and a window's image ready to be presented.
void Renderer::Impl::create_main_pass() {
  main_pass = make_render_pass(gpu, surface_config.format.format,
                               offscreen ? VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL : VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
}

// Runs once gpu, surface_config, offscreen, lcd and quad_stride are set, as create does. The
// render passes must come before the pipelines, which are built against them, and each block drops
// its shader modules once its pipeline exists.
void Renderer::Impl::create_objects() {
  // The sampler.
  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = VK_FILTER_LINEAR;
  si.minFilter = VK_FILTER_LINEAR;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  // Clamping keeps filtering at a border from mixing in texels of the opposite edge.
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  si.minLod = 0;
  // More than the highest level that an image with 32-bit sides can have, so the sampler never
  // cuts off a mip level.
  si.maxLod = 32;
  si.maxAnisotropy = 1;
  VkSampler s = VK_NULL_HANDLE;
  gpu->check(vkCreateSampler(gpu->device, &si, nullptr, &s), "vkCreateSampler");
  sampler = gpu::Sampler(gpu, s);

  create_main_pass();
  mip_pass = make_render_pass(gpu, PAGE_FORMAT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  // Differs from mip_pass just in load operation and initial layout. Vulkan ignores these when it
  // decides whether passes are compatible, so mip_pipeline, built for mip_pass, may be used in
  // this pass too.
  mip_band_pass = make_render_pass(gpu, PAGE_FORMAT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, true);

  // "image": pages and the overview.
  {
    Program prog(gpu, image_vert_spv, image_frag_spv);
    // Binding 0 is dynamic: one buffer holds the data of many quads, quad_stride bytes apart, and
    // an offset given when the set is bound selects one. No new descriptor set is needed per quad.
    image_bgl = make_set_layout(gpu, {binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VS | FS),
                                      binding(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, FS),
                                      binding(2, VK_DESCRIPTOR_TYPE_SAMPLER, FS),
                                      binding(3, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VS)});
    quad_uniform = gpu::Buffer::create(gpu, quad_buffer_bytes(quad_stride),
                                       VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, false);
    build_pipeline(gpu, prog, image_bgl.get(), main_pass.get(), premultiplied_over(), image_layout, image_pipeline);
  }
  // "mipmap": replaces, into the page-texture format.
  {
    Program prog(gpu, mipmap_vert_spv, mipmap_frag_spv);
    mip_bgl = make_set_layout(
        gpu, {binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, FS), binding(1, VK_DESCRIPTOR_TYPE_SAMPLER, FS)});
    build_pipeline(gpu, prog, mip_bgl.get(), mip_pass.get(), std::nullopt, mip_layout, mip_pipeline);
  }
  // "ui": the control layer and its icon table.
  {
    Program prog(gpu, ui_vert_spv, ui_frag_spv);
    ui_bgl = make_set_layout(gpu, {binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VS | FS),
                                   binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, FS)});
    const VkBufferUsageFlags usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    ui_uniform = gpu::Buffer::create(gpu, UI_UNIFORM_BYTES, usage, false);
    auto table = build_icon_table();
    // A test may replace the whole table. The pointer must lead to at least table.size() bytes,
    // because that many are copied without a length to check against.
    if (const std::uint8_t* replaced = renderer_test::hooks().icon_table.load()) {
      std::memcpy(table.data(), replaced, table.size());
    }
    ui_icons = gpu::Buffer::create(gpu, table.size(), usage, false);
    ui_icons->write(0, table.data(), table.size());
    // Two uniform descriptors, one for each binding of ui_bgl.
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2}};
    ui_bind_group = gpu::make_bind_group(gpu, ui_bgl.get(), sizes, 1, false);
    // The index in this array is the binding number used in the loop below, so the order must
    // match the layout: uniforms at 0 and icons at 1. The writes point into the array, which must
    // live until vkUpdateDescriptorSets returns.
    VkDescriptorBufferInfo bufs[2] = {{ui_uniform->buffer.get(), 0, VK_WHOLE_SIZE},
                                      {ui_icons->buffer.get(), 0, VK_WHOLE_SIZE}};
    VkWriteDescriptorSet w[2]{};
    for (std::uint32_t i = 0; i < 2; ++i) {
      w[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w[i].dstSet = ui_bind_group.set;
      w[i].dstBinding = i;
      w[i].descriptorCount = 1;
      w[i].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      w[i].pBufferInfo = &bufs[i];
    }
    vkUpdateDescriptorSets(gpu->device, 2, w, 0, nullptr);
    build_pipeline(gpu, prog, ui_bgl.get(), main_pass.get(), premultiplied_over(), ui_layout, ui_pipeline);
  }
  // "ui-tex": textured layers.
  {
    Program prog(gpu, ui_tex_vert_spv, ui_tex_frag_spv);
    ui_tex_bgl = make_set_layout(gpu, {binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VS | FS),
                                       binding(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, FS),
                                       binding(2, VK_DESCRIPTOR_TYPE_SAMPLER, FS)});
    build_pipeline(gpu, prog, ui_tex_bgl.get(), main_pass.get(), premultiplied_over(), ui_tex_layout,
                   ui_tex_pipeline);
  }
  // "caption-lcd": only with dual-source blending.
  if (lcd) {
    Program prog(gpu, caption_lcd_vert_spv, caption_lcd_frag_spv);
    // Here the destination is weighted by the fragment shader's second output, channel by channel,
    // so red, green and blue can have their own coverage. With second output (1, 0.5, 0) the old
    // red vanishes, half of the green stays and all of the blue stays.
    VkPipelineColorBlendAttachmentState b = premultiplied_over();
    b.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR;
    b.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
    // The optional stays empty without dual-source blending, and has_caption_lcd reports just
    // that.
    caption_lcd_pipeline.emplace();
    // Shares ui_tex_bgl, so a descriptor set made for a textured layer also fits this pipeline.
    build_pipeline(gpu, prog, ui_tex_bgl.get(), main_pass.get(), b, caption_lcd_layout, *caption_lcd_pipeline);
  }

  frame_commands.emplace(gpu);
}

// Frees in dependency order what would otherwise go in member order: images and layers first, then
// the target's images, the swapchain and the surface. Members not named here are released after
// the body.
Renderer::Impl::~Impl() {
  // Vulkan forbids destroying objects that pending work still uses. The device is null if create
  // gave up before there was one, so it is tested first.
  if (gpu && gpu->device) vkDeviceWaitIdle(gpu->device);
  images.clear();
  sliced.reset();
  preloaded.clear();
  text_layers.clear();
  icon_layer.reset();
  caption_layer.reset();
  destroy_target_images();
  // Vulkan requires a swapchain to be destroyed before the surface it was made for.
  if (target.swapchain) vkDestroySwapchainKHR(gpu->device, target.swapchain, nullptr);
  if (target.surface) vkDestroySurfaceKHR(gpu->instance, target.surface, nullptr);
}

namespace {

// The instance (with the validation messenger when asked for) and, for a
// window, its surface: `attempt` holds both until the renderer takes them.
std::expected<void, RendererError> open_instance(Attempt& attempt, const RendererTarget& t, bool software) {
  const auto& log = renderer_log();
  gpu::Gpu& gpu = *attempt.gpu;
  // One backend set: Vulkan. The loader's VK_DRIVER_FILES / VK_ICD_FILENAMES
  // narrow it; an empty selection fails like an empty set.
  if (auto loaded = gpu::load_vulkan(); !loaded) {
    log.debug("쓸 어댑터가 없습니다 — 다음 백엔드", {{"backends", BACKENDS}, {"error", loaded.error()}});
    return std::unexpected(no_adapter_error(software));
  }
  // Validation needs both the variable and the installed layer. If the layer is missing, start-up
  // goes on without it after a warning.
  const bool validation = env_is_one("QUILLMERE_GPU_VALIDATION") && has_layer("VK_LAYER_KHRONOS_validation");
  if (env_is_one("QUILLMERE_GPU_VALIDATION") && !validation) {
    log.warn("검증 레이어가 없습니다", {{"layer", "VK_LAYER_KHRONOS_validation"}});
  }
  std::vector<const char*> exts;
  // An offscreen renderer asks for no window system extensions, so it can start on a machine whose
  // driver has none.
  if (!t.is_offscreen()) {
    exts.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
    exts.push_back(VK_KHR_XCB_SURFACE_EXTENSION_NAME);
  }
  if (validation) exts.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  const char* layers[] = {"VK_LAYER_KHRONOS_validation"};
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "Quillmere";
  app.pEngineName = "quillmere_renderer";
  // choose_device demands the same version of the adapter. From 1.1 on,
  // vkGetPhysicalDeviceProperties2, which host_import_alignment calls, is part of the core.
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = static_cast<std::uint32_t>(exts.size());
  info.ppEnabledExtensionNames = exts.data();
  // With a count of 0 Vulkan doesn't read the names, so the pointer can be set in either case.
  info.enabledLayerCount = validation ? 1 : 0;
  info.ppEnabledLayerNames = layers;
  if (const VkResult r = vkCreateInstance(&info, nullptr, &gpu.instance); r != VK_SUCCESS) {
    // Set back to null after the failure, so that no later code takes the handle for a live
    // instance.
    gpu.instance = VK_NULL_HANDLE;
    log.debug("쓸 어댑터가 없습니다 — 다음 백엔드", {{"backends", BACKENDS}, {"error", gpu::result_name(r)}});
    return std::unexpected(no_adapter_error(software));
  }
  if (auto bound = gpu::bind_instance(gpu.instance, !t.is_offscreen()); !bound) {
    log.debug("쓸 어댑터가 없습니다 — 다음 백엔드", {{"backends", BACKENDS}, {"error", bound.error()}});
    return std::unexpected(no_adapter_error(software));
  }
  if (validation) {
    VkDebugUtilsMessengerCreateInfoEXT mi{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    // Information and verbose messages are not requested, so the hook's counter covers warnings
    // and errors.
    mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    mi.pfnUserCallback = on_validation;
    // A raw pointer that on_validation casts back; the Events object must live as long as the
    // messenger can call.
    mi.pUserData = gpu.events.get();
    // An extension function has to be looked up through the instance. If it isn't found, the
    // renderer runs without a messenger.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(gpu.instance, "vkCreateDebugUtilsMessengerEXT"));
    if (create) create(gpu.instance, &mi, nullptr, &gpu.messenger);
  }

  if (!t.is_offscreen()) {
    VkXcbSurfaceCreateInfoKHR si{VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR};
    si.connection = t.connection;
    si.window = t.window;
    if (const VkResult r = vkCreateXcbSurfaceKHR(gpu.instance, &si, nullptr, &attempt.surface); r != VK_SUCCESS) {
      // The destructor of Attempt destroys any surface that isn't null, so the field is cleared
      // after a failed creation.
      attempt.surface = VK_NULL_HANDLE;
      log.debug("서피스를 만들지 못했습니다 — 다음 백엔드", {{"backends", BACKENDS}, {"error", gpu::result_name(r)}});
      return std::unexpected(no_adapter_error(software));
    }
  }
  return {};
}

// The adapter: the first that qualifies, in the loader's order (with a
// surface, its queue must present to it). Returns its properties.
std::expected<VkPhysicalDeviceProperties, RendererError> choose_device(gpu::Gpu& gpu, VkSurfaceKHR surface,
                                                                       bool software) {
  const auto& log = renderer_log();
  std::uint32_t count = 0;
  vkEnumeratePhysicalDevices(gpu.instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(gpu.instance, &count, devices.data());
  // candidates and families run parallel to devices: the index that choose_adapter returns is used
  // for all of these lists. An adapter that doesn't qualify must therefore still be added.
  std::vector<AdapterCandidate> candidates;
  std::vector<std::uint32_t> families;
  for (VkPhysicalDevice d : devices) {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(d, &props);
    std::uint32_t nq = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(d, &nq, nullptr);
    std::vector<VkQueueFamilyProperties> qs(nq);
    vkGetPhysicalDeviceQueueFamilyProperties(d, &nq, qs.data());
    std::optional<std::uint32_t> family;
    for (std::uint32_t i = 0; i < nq && !family; ++i) {
      if (!(qs[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
      // Stays true without a surface, so an offscreen renderer takes the first graphics family.
      // With a surface the same family must also present, because the device is created with a
      // single queue.
      VkBool32 present = VK_TRUE;
      if (surface) vkGetPhysicalDeviceSurfaceSupportKHR(d, i, surface, &present);
      if (present) family = i;
    }
    // The last field tells whether the adapter can be used at all: it has a fitting queue family
    // and supports Vulkan 1.1.
    candidates.push_back({props.deviceName, props.deviceType, family.has_value() && props.apiVersion >= VK_API_VERSION_1_1});
    // The 0 for an adapter without a family is a placeholder that keeps the lists the same length.
    families.push_back(family.value_or(0));
  }
  const auto chosen = choose_adapter(candidates, software);
  if (!chosen) {
    log.debug("쓸 어댑터가 없습니다 — 다음 백엔드",
              {{"backends", BACKENDS}, {"error", software ? "no CPU adapter" : "no compatible adapter"}});
    return std::unexpected(no_adapter_error(software));
  }
  gpu.physical = devices[*chosen];
  gpu.queue_family = families[*chosen];
  VkPhysicalDeviceProperties props;
  vkGetPhysicalDeviceProperties(gpu.physical, &props);
  log.info("GPU 어댑터 선택", {{"adapter", props.deviceName},
                               {"backend", "Vulkan"},
                               {"device_type", gpu::device_type_name(props.deviceType)}});
  return props;
}

}  // namespace

// LP_NUM_THREADS sets the number of threads of Mesa's llvmpipe. A value set by the user wins. It
// must run before the driver starts, or the value goes unread, and before other threads read the
// environment, since setenv is not safe against them.
void set_software_gpu_environment() {
  if (std::getenv("LP_NUM_THREADS")) return;
  const std::string threads = std::to_string(software_gpu_threads(usable_processors()));
  ::setenv("LP_NUM_THREADS", threads.c_str(), 1);
}

namespace {

// The alignment of host memory the device can read in place
// (VK_EXT_external_memory_host), 0 when it cannot: uploads then copy the
// pixels from there instead of into staging first.
VkDeviceSize host_import_alignment(const gpu::Gpu& gpu) {
  // Both functions are reached through pointers that can be null, so they are tested before the
  // call.
  if (!vkGetMemoryHostPointerPropertiesEXT || !vkGetPhysicalDeviceProperties2) return 0;
  std::uint32_t n = 0;
  vkEnumerateDeviceExtensionProperties(gpu.physical, nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> exts(n);
  vkEnumerateDeviceExtensionProperties(gpu.physical, nullptr, &n, exts.data());
  const bool has = std::any_of(exts.begin(), exts.end(), [](const VkExtensionProperties& e) {
    return std::string_view(e.extensionName) == VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME;
  });
  // The properties struct below belongs to the extension and may be chained only if the device
  // offers it.
  if (!has) return 0;
  VkPhysicalDeviceExternalMemoryHostPropertiesEXT host{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT};
  VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  props.pNext = &host;
  vkGetPhysicalDeviceProperties2(gpu.physical, &props);
  const VkDeviceSize a = host.minImportedHostPointerAlignment;
  // Accepts powers of two only, since a & (a - 1) clears the lowest set bit: 4096 gives 0 and
  // passes, while 12 gives 8 and is refused. The 0 returned then selects the route through
  // staging.
  return a != 0 && (a & (a - 1)) == 0 ? a : 0;
}

// The device with only the feature the caption needs, its queue, the frame
// fence and the command pool.
std::expected<void, RendererError> create_device(gpu::Gpu& gpu, const VkPhysicalDeviceProperties& props, bool lcd,
                                                 bool offscreen) {
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qi.queueFamilyIndex = gpu.queue_family;
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;
  VkPhysicalDeviceFeatures want{};
  // A pipeline that uses the second colour output as a blend factor is allowed only if this
  // feature is enabled, so lcd must be settled before the device is created.
  want.dualSrcBlend = lcd ? VK_TRUE : VK_FALSE;
  std::vector<const char*> dev_exts;
  if (!offscreen) dev_exts.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  const VkDeviceSize host_alignment = host_import_alignment(gpu);
  // The same value decides whether the extension is enabled and whether gpu.host_import_alignment
  // is set below, so imports are not announced without the extension.
  if (host_alignment != 0) dev_exts.push_back(VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME);
  VkDeviceCreateInfo di{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  di.queueCreateInfoCount = 1;
  di.pQueueCreateInfos = &qi;
  di.pEnabledFeatures = &want;
  di.enabledExtensionCount = static_cast<std::uint32_t>(dev_exts.size());
  di.ppEnabledExtensionNames = dev_exts.data();
  if (const VkResult r = vkCreateDevice(gpu.physical, &di, nullptr, &gpu.device); r != VK_SUCCESS) {
    // As with the instance, a failed call must not leave a handle behind; the destructor of Impl
    // tests this field before it waits.
    gpu.device = VK_NULL_HANDLE;
    return std::unexpected(RendererError{"GPU 디바이스 생성 실패", std::string(gpu::result_name(r))});
  }
  gpu.host_import_alignment = host_alignment;
  vkGetDeviceQueue(gpu.device, gpu.queue_family, 0, &gpu.queue);
  vkGetPhysicalDeviceMemoryProperties(gpu.physical, &gpu.memory);
  gpu.limits = props.limits;
  gpu.frame_fence = gpu.create_fence(true);
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Lets command buffers be reset one at a time; without the flag only the whole pool can be
  // reset.
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pi.queueFamilyIndex = gpu.queue_family;
  gpu.check(vkCreateCommandPool(gpu.device, &pi, nullptr, &gpu.command_pool), "vkCreateCommandPool");
  return {};
}

// The surface configuration, from what the surface offers (offscreen: sRGB
// BGRA and FIFO); applied by the first resize.
std::expected<SurfaceConfig, RendererError> configure_surface(const gpu::Gpu& gpu, VkSurfaceKHR surface,
                                                              const RendererTarget& t) {
  std::vector<VkSurfaceFormatKHR> formats;
  std::vector<VkPresentModeKHR> modes;
  if (surface) {
    std::uint32_t n = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(gpu.physical, surface, &n, nullptr);
    formats.resize(n);
    vkGetPhysicalDeviceSurfaceFormatsKHR(gpu.physical, surface, &n, formats.data());
    n = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(gpu.physical, surface, &n, nullptr);
    modes.resize(n);
    vkGetPhysicalDeviceSurfacePresentModesKHR(gpu.physical, surface, &n, modes.data());
  } else {
    // The offscreen case fills the same lists with one entry each, so both cases go through the
    // same choice below.
    formats = {{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    modes = {VK_PRESENT_MODE_FIFO_KHR};
  }
  const auto format = choose_surface_format(formats);
  const auto mode = choose_present_mode(modes);
  // A surface may offer no format or mode that the choosers accept, and drawing to it is then
  // impossible.
  if (!format || !mode) return std::unexpected(RendererError{"어댑터가 surface를 지원하지 않습니다", {}});
  SurfaceConfig config;
  config.format = *format;
  config.present_mode = *mode;
  // Vulkan does not allow images or swapchains of zero size, so a target of 0 by 0 is configured
  // as 1 by 1.
  config.width = std::max(t.width, 1u);
  config.height = std::max(t.height, 1u);
  return config;
}

}  // namespace

std::expected<std::unique_ptr<Renderer>, RendererError> Renderer::create(const RendererTarget& t, bool software) {
  const auto& log = renderer_log();
  auto& hooks = renderer_test::hooks();

  // Declared before impl and so destroyed after it: on an early return the Impl goes first, then
  // the surface, while the instance still exists.
  Attempt attempt;
  attempt.gpu = std::make_shared<gpu::Gpu>();
  const gpu::GpuPtr& gpu = attempt.gpu;
  if (auto opened = open_instance(attempt, t, software); !opened) return std::unexpected(std::move(opened.error()));
  auto props = choose_device(*gpu, attempt.surface, software);
  if (!props) return std::unexpected(std::move(props.error()));

  auto impl = std::make_unique<Impl>();
  impl->gpu = gpu;
  impl->offscreen = t.is_offscreen();
  // Taken from the adapter that was chosen, not from the request, so it holds the truth even if
  // software was not asked for.
  impl->software = props->deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
  impl->adapter_name = props->deviceName;
  VkPhysicalDeviceFeatures features;
  vkGetPhysicalDeviceFeatures(gpu->physical, &features);
  // Needs the adapter, and is needed by both create_device, which enables the feature, and
  // create_objects, which builds the caption pipeline. A test can switch it off to get the path
  // without it.
  impl->lcd = features.dualSrcBlend == VK_TRUE && !hooks.disable_dual_source.load();
  log.info("서브픽셀 텍스트(dual-source blending) 지원 여부", {{"lcd_text", impl->lcd}});

  if (auto made = create_device(*gpu, *props, impl->lcd, t.is_offscreen()); !made) {
    return std::unexpected(std::move(made.error()));
  }

  const std::uint32_t override_tile = hooks.max_tile_override.load();
  // An override of 0 means none, and the device's own limit for 2D images applies.
  impl->max_tile = override_tile ? override_tile : props->limits.maxImageDimension2D;
  log.info("GPU 최대 텍스처 한 변", {{"max_tile", impl->max_tile}});
  // Dynamic offsets must be multiples of this alignment, so the distance between quads is derived
  // from it. It has to be known before create_objects sizes the quad buffer.
  impl->quad_stride = quad_stride_for(static_cast<std::uint32_t>(props->limits.minUniformBufferOffsetAlignment));

  auto config = configure_surface(*gpu, attempt.surface, t);
  if (!config) return std::unexpected(std::move(config.error()));
  impl->surface_config = *config;

  impl->create_objects();
  // From here on the destructor of Impl destroys the surface, after the swapchain. Handing it over
  // as the last step leaves Attempt responsible during the steps before.
  impl->target.surface = attempt.release_surface();
  return std::unique_ptr<Renderer>(new Renderer(std::move(impl)));
}

Renderer::Renderer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the class, because destroying the unique_ptr needs the complete Impl
// type.
Renderer::~Renderer() = default;

bool Renderer::software() const { return impl_->software; }
std::uint32_t Renderer::max_tile() const { return impl_->max_tile; }
std::uint32_t Renderer::quad_stride() const { return impl_->quad_stride; }
bool Renderer::has_caption_lcd() const { return impl_->caption_lcd_pipeline.has_value(); }
std::string Renderer::adapter_name() const { return impl_->adapter_name; }
// The flag is shared, so a caller may copy the pointer and go on reading it after the renderer is
// gone.
const std::shared_ptr<std::atomic<bool>>& Renderer::device_lost() const { return impl_->gpu->events->device_lost; }
bool Renderer::is_configured() const { return impl_->configured; }
// Until a resize changes it, this is the width given to create, raised to at least 1.
std::uint32_t Renderer::width() const { return impl_->surface_config.width; }
std::uint32_t Renderer::height() const { return impl_->surface_config.height; }
bool Renderer::surface_is_srgb() const { return is_srgb_format(impl_->surface_config.format.format); }
std::string Renderer::surface_format_name() const {
  return std::string(gpu::format_name(impl_->surface_config.format.format));
}

}  // namespace quillmere
