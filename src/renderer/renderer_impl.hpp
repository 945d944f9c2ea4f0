#pragma once

// The renderer's private state, shared by its source files.

#include <vulkan/vulkan.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/log.hpp"
#include "gpu/vk.hpp"
#include "renderer/choices.hpp"
#include "renderer/renderer.hpp"
#include "row_release.hpp"

namespace quillmere {

const log::Logger& renderer_log();

// Page textures and their mip levels.
inline constexpr VkFormat PAGE_FORMAT = VK_FORMAT_R8G8B8A8_SRGB;
inline constexpr std::size_t BTN_BYTES = 48;
inline constexpr std::size_t UI_UNIFORM_BYTES = BTN_SLOTS * BTN_BYTES;  // 1920

struct Tile {
  gpu::Buffer uniform;  // the Tile record
  gpu::Image texture;
  gpu::ImageView view;
  gpu::BindGroup bind;
};

// What the mip passes of a tile use until the GPU is done with them.
struct TileScratch {
  std::vector<gpu::ImageView> level_views;
  std::vector<gpu::Framebuffer> framebuffers;
  std::vector<gpu::BindGroup> mip_groups;
  std::vector<std::unique_ptr<gpu::Commands>> commands;
};

// Where a tile's mip chain stands, made a band at a time between frames.
struct MipCursor {
  std::uint32_t level = 0;       // the mip level being made, once level 0 is up
  std::uint32_t row = 0;         // that level's next band
  bool band_pending = false;     // a mip band was submitted
  std::uint64_t band_frame = 0;  // the frames submitted by then
};

// A tile shown with level 0 alone, its mips still to make.
struct LaterMips {
  std::size_t tile;  // in its image's tiles
  TilePlan plan;
  TileScratch scratch;
};

struct UploadedImage {
  std::vector<Tile> tiles;
  std::uint64_t key = 0;
  // The upload runs on the GPU while the caller goes on: the scratch stays
  // with the image, and `done` is signalled once every copy and pass is.
  std::vector<TileScratch> scratch;
  gpu::Fence done;
  // The decoded image the pixels came from, when the caller shared it: a
  // replaced upload can then wait in the preloads for its page to come back.
  std::weak_ptr<const DecodedImage> source;
  std::uint64_t bytes = 0;  // texture bytes, every level
  bool drawn = false;       // a frame may have sampled it
  // Uploaded from a decode's rows: its decoded page takes it over.
  std::shared_ptr<GrowingImage> grown;
  // Tiles up with level 0 alone while no frame samples another: their mips
  // are made once a frame shows the page reduced.
  std::vector<LaterMips> later;
  MipCursor mips;
  std::uint32_t width = 0, height = 0;
  // Level 0 read in place from the page's own rows: the page is held until
  // `done`, then let go (`unpin_finished`).
  std::shared_ptr<const DecodedImage> pinned;
  std::optional<gpu::Buffer> host_rows;
};

// Rows the device reads where they are: a buffer over the page's pixels.
struct InPlaceRows {
  const gpu::Buffer& buffer;
  VkDeviceSize offset = 0;  // of the first pixel in `buffer`
};

// A large page uploaded a slice at a time between frames; the page shown
// before stays on screen until every slice is submitted.
struct SlicedUpload {
  std::shared_ptr<const DecodedImage> source;  // held: its rows are read slice by slice
  // Pages of `source` given back to the system once every tile reading
  // them was copied: only while the upload is the page's one owner, so
  // nothing else can read them (see release_copied_rows).
  std::size_t tiles_released = 0;  // copied tiles (in plan order) looked at
  std::uint32_t rows_released = 0;  // ... and of the next, its first rows
  bool released_any = false;
  // Or the decode writing them: a tile waits for its rows.
  std::shared_ptr<GrowingImage> growing;
  std::uint32_t width = 0, height = 0;
  std::vector<TilePlan> plans;
  std::size_t tile = 0;   // the tile being filled
  std::uint32_t row = 0;  // its next band's first texture row
  MipCursor mips;  // of the tile being filled, or of the first put off
  bool partial = false;  // finished tiles are drawn before the last one is
  std::uint32_t tile_size = 0;
  bool mips_later = false;  // the tile being filled shows with level 0 alone
  // Tiles shown with level 0 alone, their mips still to make.
  std::vector<LaterMips> later;
  Tile filling;
  TileScratch scratch;
  UploadedImage image;
};

struct TexturedLayer::Impl {
  gpu::GpuPtr gpu;
  std::string label;
  gpu::Buffer uniform;  // U
  gpu::Image texture;
  gpu::ImageView view;
  gpu::BindGroup bind;
  float kept_x = 1, kept_y = 1;  // share of the bitmap the texture holds
  // The copy into the texture, kept until the layer goes: waiting for it at
  // creation would wait for everything queued before it (a page ahead going
  // up), and a caption is made on every page turn.
  std::optional<gpu::Buffer> staging;
  std::unique_ptr<gpu::Commands> commands;
  gpu::Fence copied;
  ~Impl() {
    if (!gpu) return;
    if (VkFence f = copied.get()) vkWaitForFences(gpu->device, 1, &f, VK_TRUE, UINT64_MAX);
    gpu->wait_frame();
  }
};

// The presentation target: a swapchain on an xcb surface, or one offscreen image.
struct Target {
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  std::vector<VkImage> images;
  std::vector<gpu::ImageView> views;
  std::vector<gpu::Framebuffer> framebuffers;
  std::vector<gpu::Semaphore> render_done;  // one per swapchain image
  gpu::Semaphore image_available;
  // Offscreen.
  gpu::Image offscreen;
  std::optional<gpu::Buffer> readback;
  std::uint32_t width = 0, height = 0;  // of the images made
};

struct SurfaceConfig {
  VkSurfaceFormatKHR format{};
  VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR;
  std::uint32_t width = 1, height = 1;
  std::uint32_t frame_latency = 2;
};

struct Renderer::Impl {
  gpu::GpuPtr gpu;  // first: destroyed last
  bool offscreen = false;
  bool software = false;
  bool lcd = false;
  std::string adapter_name;
  std::uint32_t max_tile = 0;
  std::uint32_t quad_stride = 32;
  SurfaceConfig surface_config;
  bool configured = false;
  bool caption_is_lcd = false;
  // Copied rows of a sliced upload's page go back to the system here.
  RowRelease row_release;

  gpu::Sampler sampler;
  gpu::SetLayout image_bgl, mip_bgl, ui_bgl, ui_tex_bgl;
  gpu::RenderPass main_pass, mip_pass, mip_band_pass;
  gpu::PipelineLayout image_layout, mip_layout, ui_layout, ui_tex_layout, caption_lcd_layout;
  gpu::Pipeline image_pipeline, mip_pipeline, ui_pipeline, ui_tex_pipeline;
  std::optional<gpu::Pipeline> caption_lcd_pipeline;
  std::optional<gpu::Buffer> quad_uniform, ui_uniform, ui_icons;
  gpu::BindGroup ui_bind_group;

  std::optional<gpu::Commands> frame_commands;
  // Upload staging: two halves, each with its own commands and fence, so one
  // fills while the other copies.
  struct Staging {
    std::optional<gpu::Buffer> buffer;
    std::optional<gpu::Commands> commands;
    gpu::Fence fence;
    bool pending = false;
  };
  Staging staging[2];
  std::size_t staging_half = 0;

  std::vector<UploadedImage> images;
  // Page textures the GPU is done with, oldest first, kept for the next
  // upload of the same size: fresh device memory costs more to fault in
  // than the copy into it (on CPU devices most of a page turn).
  std::vector<gpu::Image> spare_textures;
  // Uploaded ahead of being shown, never drawn from here; within the budget.
  std::vector<UploadedImage> preloaded;
  std::uint64_t preload_budget = PRELOAD_BUDGET;
  std::optional<SlicedUpload> sliced;
  std::optional<PageQuad> page_view;  // where the last frame drew the shown page
  gpu::Fence mip_done;                // signalled when the last sliced mip band is
  std::uint64_t frames_submitted = 0;
  std::vector<std::optional<TexturedLayer>> text_layers;
  std::optional<TexturedLayer> icon_layer, caption_layer;

  Target target;  // after the layers: the swapchain goes before the surface

  ~Impl();

  // Creation steps.
  void create_objects();
  void create_main_pass();

  // Upload.
  void upload(std::uint64_t key, std::span<const std::uint8_t> pixels, std::uint32_t w, std::uint32_t h,
              const std::shared_ptr<const DecodedImage>& owner = nullptr);
  // The tiles of one image, submitted; throws gpu::OutOfMemory.
  // `owner`, when it holds these pixels, lets the device read them in place.
  UploadedImage build_upload(std::uint64_t key, std::span<const std::uint8_t> pixels, std::uint32_t w,
                             std::uint32_t h, const std::shared_ptr<const DecodedImage>& owner = nullptr);
  void upload_tile(UploadedImage& image, const struct TilePlan& plan, std::span<const std::uint8_t> pixels,
                   std::uint32_t w, std::uint32_t h, const InPlaceRows* in_place = nullptr);
  void fill_tile(Tile& tile, TileScratch& scratch, const TilePlan& plan, std::span<const std::uint8_t> pixels,
                 std::uint32_t w, std::uint32_t h, const InPlaceRows* in_place = nullptr);
  // Level 0 of the tile copied straight from the page's rows; submitted.
  void copy_in_place(Tile& tile, TileScratch& scratch, const TilePlan& plan, const InPlaceRows& rows,
                     std::uint32_t w);
  // Lets go of the pages whose in-place copies the device has finished.
  void unpin_finished();
  void begin_tile(Tile& tile, const TilePlan& plan);
  // Level 0 rows [r0, r0 + rows) of the tile through staging half `half`.
  void copy_band(Tile& tile, const TilePlan& plan, std::span<const std::uint8_t> pixels, std::uint32_t w,
                 std::uint32_t r0, std::uint32_t rows, std::size_t half);
  // The mip chain and the tile's bindings, once level 0 is submitted.
  void finish_tile(Tile& tile, TileScratch& scratch, const TilePlan& plan, std::uint32_t w, std::uint32_t h);
  // Level 0 made readable, after its last copy; submitted.
  void ready_level0(Tile& tile, TileScratch& scratch, const TilePlan& plan);
  // Rows [r0, r0 + rows) of mip level `level` drawn from the level above;
  // submitted. Level by level, top to bottom.
  // Returns whether it was submitted.
  bool mip_band(TileScratch& scratch, const TilePlan& plan, std::uint32_t level, std::uint32_t r0, std::uint32_t rows,
                VkFence done = VK_NULL_HANDLE);
  // Whether the next sliced mip band may go now.
  bool mip_band_due(const MipCursor& mips);
  // Bands of a tile's next mip levels, as many as one band's pixels allow
  // (the small levels go together); true once its last is submitted. Only
  // the call's last band signals `mip_done`.
  bool mip_steps(MipCursor& mips, TileScratch& scratch, const TilePlan& plan);
  // One call's share of the mips put off: true while some remain to make.
  bool later_mips_step(std::vector<LaterMips>& later, MipCursor& mips, UploadedImage& image);
  // The put-off mips of the page on screen, once a frame shows it reduced.
  bool continue_later_mips();
  bool later_mips_wanted() const;
  // Binds levels [0, levels) (0: every level); the tile's record is made once.
  void bind_tile(Tile& tile, const TilePlan& plan, std::uint32_t w, std::uint32_t h, std::uint32_t levels = 0);
  // Whether the last frame showed the sliced page at full size or larger.
  bool level0_suffices(std::uint32_t width, std::uint32_t height) const;
  // Whether a staging half's last copy is done (no wait).
  bool staging_idle(std::size_t half) const;
  gpu::Buffer& staging_buffer(std::size_t half, VkDeviceSize need);
  bool staging_free(std::size_t half, VkDeviceSize need) const;
  void drop_images_where(const std::function<bool(const UploadedImage&)>& pred);
  // Waits until the GPU no longer uses the image, so it may be destroyed.
  void settle(const UploadedImage& image);
  // Keeps the textures of an image the GPU no longer uses (settled, and no
  // frame in flight samples it) for later uploads; the rest is destroyed.
  void recycle(UploadedImage&& image);
  // A spare texture of this size, or a new one; throws gpu::OutOfMemory.
  gpu::Image take_texture(std::uint32_t w, std::uint32_t h, std::uint32_t levels);
  // Replaces every upload with this image under key 0, taken from the
  // preloads when one holds these very pixels.
  void show(std::span<const std::uint8_t> pixels, std::uint32_t w, std::uint32_t h,
            std::weak_ptr<const DecodedImage> source);
  void preload(std::span<const std::shared_ptr<const DecodedImage>> wanted);
  // `show` of a shared page; a large one is uploaded in slices.
  void show_page(const std::shared_ptr<const DecodedImage>& image, PageSwap swap);
  // Moves the tile the sliced upload should fill next to `job.tile`: the
  // one in view nearest the view's centre, then the nearest.
  // With `ready` rows decoded, only a tile whose rows are all done may be
  // picked, and with `in_view_only` only one in the last frame's view;
  // false when none is.
  bool pick_next_tile(SlicedUpload& job, std::uint32_t ready, bool in_view_only = false) const;
  // One slice of the sliced upload; true while some remains.
  bool continue_sliced();
  // How a phase of one continue_sliced call ended.
  enum class SliceEnd {
    done,   // the phase has nothing left: the next goes on in this call
    frame,  // this call's share is spent, or staging busy: more next frame
    wake,   // no tile's rows are decoded yet: the decode wakes the upload
  };
  // Level 0 and the mips of each tile in turn, within `budget`.
  SliceEnd slice_tiles(SlicedUpload& job, std::span<const std::uint8_t> pixels, std::uint32_t ready,
                       SliceBudget& budget);
  // Picks and begins the next tile to fill; false when none may go yet
  // (the decode is asked to wake the upload).
  bool start_slice_tile(SlicedUpload& job, std::uint32_t ready);
  // Level 0 of the tile being filled, a band at a time; false when the
  // call must stop before its last band.
  bool copy_slice_level0(SlicedUpload& job, const TilePlan& plan, std::span<const std::uint8_t> pixels,
                         SliceBudget& budget);
  // The tile shows with level 0 alone; its mips are put off.
  void show_slice_level0(SlicedUpload& job, const TilePlan& plan);
  // The tile's mip chain, a band a call; true once the tile is done.
  bool slice_tile_mips(SlicedUpload& job, const TilePlan& plan);
  // The mips put off, a band a call; true while some remain for later calls.
  bool slice_later_mips(SlicedUpload& job);
  // Every slice is submitted: the upload replaces what is shown.
  void finish_sliced(SlicedUpload& job);
  // Starts the sliced upload of a page still decoding (null: drops it).
  void show_growing(const std::shared_ptr<GrowingImage>& image);
  // The decoded page takes over the upload made from its rows; false when
  // there is none for it.
  bool adopt_grown(const std::shared_ptr<const DecodedImage>& image);
  // Gives back the pages of the source no tile still to copy reads, when
  // the upload alone holds the page: the decoded copy then shrinks as its
  // tiles go up instead of sitting whole beside them.
  void release_copied_rows(SlicedUpload& job);
  // Abandons the sliced upload (waits for its copies in flight).
  void drop_sliced();
  // What is shown goes to the preloads or is destroyed: a new image replaces it.
  void retire_shown();

  // Target.
  void configure();
  void destroy_target_images();
};

}  // namespace quillmere
