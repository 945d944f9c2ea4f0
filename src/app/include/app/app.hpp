#pragma once

// The application state: everything the viewer knows while it runs, owned
// by the UI thread. Its operations live in app_*.cpp by concern.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app_event.hpp"
#include "decoder-raster/animation.hpp"
#include "app/book_opening.hpp"
#include "app/chrome_state.hpp"
#include "app/clock.hpp"
#include "app/config.hpp"
#include "app/decode_worker.hpp"
#include "app/event_proxy.hpp"
#include "app/first_image.hpp"
#include "app/geometry.hpp"
#include "app/imgcache.hpp"
#include "app/main_window.hpp"
#include "app/open_book.hpp"
#include "app/overlay.hpp"
#include "app/page_loads.hpp"
#include "app/book.hpp"
#include "app/renderer_host.hpp"
#include "app/view_geometry.hpp"
#include "app/window_event.hpp"
#include "app/window_host.hpp"
#include "app/worker.hpp"
#include "overlay-ui/ui_font.hpp"

namespace quillmere {

// From this size on a still page shown on a CPU device keeps one copy of its
// pixels: the renderer's textures, which are host memory there.
inline constexpr std::uint64_t SINGLE_COPY_MIN_BYTES = 64ull << 20;

enum class SizeProbeState : std::uint8_t { Running = 0, Finished = 1, Idle = 2 };
using ProbeState = SizeProbeState;

struct SizeProbe {
  std::shared_ptr<std::atomic<bool>> cancel;
  std::uint64_t generation = 0;
  ProbeState state = ProbeState::Idle;
};

struct ComposedSpread {
  std::uint64_t start = 0;
  DualMode mode = DualMode::Single;
  SharedImage image;
};

struct Placement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Placement&) const = default;
};

struct Modifiers {
  std::uint32_t state = 0;
  std::uint8_t pressed = 0;
};

struct PressedControl {
  std::uint8_t action = 255;
  std::uint8_t argument = 0;
  std::uint64_t value = 0;
};

struct ScrollbarDrag {
  std::uint8_t axis = 0;
  float grab = 0;
};

enum class PaintState : std::uint8_t { Nothing = 0, WithoutImage = 1, WithImage = 2 };
// A popup menu's entry (platform/menus.hpp); kept out of this header so
// that Qt's keyword macros stay out of every file that includes it.
struct MenuItem;

// The open settings window (app_settings.cpp). Its Qt window and the page
// stay out of this header for the same reason.
template <class T>
class BorrowCell;
struct SettingsWindow;
}  // namespace quillmere
namespace varnikui {
class DocumentHandle;
}
class QWindow;
namespace quillmere {

struct SettingsWindowRecord {
  struct PageDelete {
    void operator()(varnikui::DocumentHandle* page) const;
  };
  // Destroys the platform window at once (its modality ends) and the
  // object once the event it may be handling is over.
  struct WindowDelete {
    void operator()(QWindow* window) const;
  };
  // Declared before the page, so the page (and its child window) goes first.
  std::unique_ptr<QWindow, WindowDelete> window;
  std::shared_ptr<BorrowCell<SettingsWindow>> state;
  std::unique_ptr<varnikui::DocumentHandle, PageDelete> page;
  std::uint8_t state_byte = 0;  // 0 open, 1 closing
  std::shared_ptr<void> modal_hold;  // counted in modal_open while it lives
};

struct FallbackPaintKey {
  PaintState state = PaintState::Nothing;
  const void* image = nullptr;
  // The scale shown, not the zoom setting: a fit change moves the one and not the other.
  float width = 0, height = 0, pan_x = 0, pan_y = 0, scale = 0;
  std::int32_t rotation = 0;
};

// Everything start-up hands to a new App.
struct AppInit {
  EventLoopProxy proxy;
  Settings settings;
  std::vector<std::pair<std::uint8_t, std::uint32_t>> bindings{};
  bool decorated = false;
  std::vector<std::filesystem::path> deferred_paths{};
  std::optional<std::string> resume_name{};
  std::optional<std::string> pending_toast{};
  WorkerSpawner spawner = spawn_worker;
  AppClock clock{};  // a test gives a manual one
  PageLoadLimits limits{};  // the machine's; a test gives its own
};

struct App {
  explicit App(AppInit init);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // App's time: everything App and its owners stamp or compare reads it.
  // First, so that the owners made below may read it.
  AppClock clock;

  // Book and position.
  std::optional<Book> book;
  std::uint64_t current = 0;
  std::vector<std::filesystem::path> opened_paths;
  std::vector<std::filesystem::path> deferred_paths;
  // What `read_start_book` made of deferred_paths: a book left for the
  // window to install, or, once read, none (the window only reports it).
  bool start_book_read = false;
  std::optional<OpenedBook> start_book;
  std::string start_book_failure;  // why none, when start_book is empty
  // The name of what gave no book while none was open: the window says so,
  // with why when that is known.
  std::optional<std::string> unopened_book;
  std::string unopened_reason;
  // Books being read on a worker (book_opening.hpp).
  BookOpening book_opening;
  bool opening_shown_slow = false;
  // Openings start their own workers: tests that hold page decodes back
  // through `spawner` still open books.
  WorkerSpawner opening_spawner = spawn_worker;
  std::vector<std::filesystem::path> pending_drops;
  std::optional<std::string> resume_name;
  std::uint64_t webtoon_anchor = 0;
  float webtoon_offset = 0;
  std::vector<std::uint64_t> strip_in_view;  // the strip's pages in the window at its last layout
  bool last_step_backward = false;

  // Decoded pages and the decodes asked for (page_loads.hpp).
  PageLoads page_loads;
  std::optional<std::uint64_t> failed_page;
  std::string failed_reason;  // the failed page's text, for its card
  std::optional<std::uint64_t> page_on_screen;
  // `page_on_screen` once a frame has shown all of it in view: only then is
  // it seen, and only then does its look-ahead start (`neighbours_wait`:
  // the presented page whose prefetch, composing ahead and size probe wait).
  std::optional<std::uint64_t> painted_page;
  std::optional<std::uint64_t> neighbours_wait;
  // The renderer's look-ahead uploads wait for the shown page's frame,
  // after every present (the start page's other work: first_frame).
  bool preload_due = false;
  std::optional<std::uint64_t> single_page_fallback;
  // The ask of the slow page the caption and title bar last said is loading.
  std::optional<Instant> slow_shown_since;
  std::optional<ComposedSpread> composed_spread;
  bool preview_shown = false;
  // The page whose preview or rows so far are on screen, until a present
  // (its decode's, or another page's) or a failure ends them.
  std::optional<std::uint64_t> provisional_page;
  // The page's rows on screen while it decodes, the start page's or a page
  // turned onto (app_growing.cpp).
  std::shared_ptr<GrowingImage> growing_page;
  std::optional<std::uint64_t> growing_index;  // the page of the rows painted
  std::uint64_t growing_generation = 0;        // ... in this generation of pages
  bool growing_shown = false;
  // The rows are a page decode's (its PageDecoded ends them), not the start page's channel's.
  bool growing_turn = false;
  // A turn's rows until they start and those in view are done: till then
  // the page before stays on screen.
  struct GrowingNext {
    std::shared_ptr<GrowingImage> image;
    std::uint64_t index = 0;
    std::uint64_t generation = 0;
  };
  std::optional<GrowingNext> growing_next;
  // The toolkit's paint shows a page (growing or decoded) that the renderer
  // has not drawn yet; until it has, its frames wait (app_growing.cpp).
  bool fallback_page_shown = false;
  // The renderer has drawn a frame with the page's view whole: the toolkit's
  // paint is over.
  bool renderer_drew_page = false;
  std::map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> page_sizes;
  SizeProbe size_probe;
  std::shared_ptr<const std::vector<std::uint64_t>> spread_starts;  // null: simple pairing
  std::set<std::uint64_t> webtoon_failures;
  std::map<std::uint64_t, std::optional<ExifSummary>> info_cache;
  std::set<std::uint64_t> info_pending;
  std::map<std::uint64_t, std::pair<std::string, std::uint64_t>> info_text_cache;
  EventLoopProxy proxy;
  WorkerSpawner spawner;

  // View: fit, zoom, rotation and pan (view_geometry.hpp).
  ViewGeometry view;
  DualMode dual_mode = DualMode::Single;
  bool webtoon = false;
  bool cover_alone = false;
  bool smart_pairs = false;
  // The page on screen; a record without pixels once they were let go
  // (release_page_copy).
  std::optional<SharedImage> image;
  std::uint64_t single_copy_min_bytes = SINGLE_COPY_MIN_BYTES;  // tests use small pages
  std::optional<std::pair<float, float>> image_size;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> image_full_size;
  std::optional<std::pair<float, float>> image_natural_size;
  float decoded_scale = 1.0f;
  std::uint64_t anim_frame = 0;
  AnimationCanvas anim_canvas;  // the frame on screen, built from the one before
  std::optional<Instant> next_frame_at;
  float spread_half_aspect = 0;
  float spread_gutter_ratio = 0;
  bool info_panel_shown = false;

  // Pointer, keyboard and chrome.
  std::pair<double, double> cursor_pos{0, 0};
  bool cursor_inside = false;
  std::uint8_t cursor_icon = 0;
  Modifiers modifiers;
  bool key_repeat = false;
  bool slider_drag = false;
  std::optional<ScrollbarDrag> scrollbar_drag;
  std::optional<std::pair<float, float>> navigator_drag;
  std::optional<std::pair<float, float>> pan_drag;
  // Where a press that may become a window move began: the move starts once
  // the pointer has travelled the drag distance, so a plain click starts none.
  std::optional<std::pair<double, double>> move_press;
  std::optional<PressedControl> pressed_control;
  // Hover fades, the toast and the scrollbars' hold (chrome_state.hpp).
  Chrome chrome;
  double resize_border = 8.0;
  double resize_corner = 14.0;

  // Window, renderer and drawing.
  std::shared_ptr<WindowHost> window;
  bool decorated = false;
  bool geometry_dirty = false;
  std::optional<Placement> normal_placement;
  bool always_on_top_applied = false;
  float ui_scale = 0;
  std::optional<UiFont> ui_font;
  // What waits for the first frame once the window exists (first_image.cpp).
  FirstFrame first_frame;
  // The settings page is built once off screen on an idle turn after the
  // first frame, so that the window's first opening is as quick as the next.
  bool settings_warm_due = false;
  std::shared_ptr<RendererHost> renderer;
  FallbackPaintKey fallback_paint_key;
  std::pair<std::uint32_t, std::uint32_t> caption_size{0, 0};
  std::pair<std::uint32_t, std::uint32_t> icon_size{0, 0};

  // Settings and commands.
  Settings settings;
  std::vector<std::pair<std::uint8_t, std::uint32_t>> bindings;
  bool close_requested = false;

  // Caption and toasts.
  std::string caption;
  std::optional<std::string> pending_toast;
  std::optional<std::vector<OverlayKey>> overlay_cache;  // the panels last rasterised
  std::vector<std::pair<std::uint32_t, std::uint32_t>> text_layer_sizes;

  // Copies the view state into the live settings and saves when it changed.
  void persist_view_settings();

  // Texts over the page (app_caption.cpp, app_overlays.cpp, app_info.cpp).
  std::optional<OverlayItem> error_overlay() const;
  std::vector<OverlayItem> overlay_items(Instant now);
  // Frame steps: rasterises the panels when their texts changed, then the
  // placements of this frame (the text layers' only for those shown).
  void update_overlay_layers(Instant now);
  LayerPlacement icon_placement() const;
  LayerPlacement caption_placement() const;
  std::vector<TextPlacement> overlay_placements(Instant now);
  // The info panel's rows for one page; may start its file-info probe.
  std::vector<std::string> info_lines(std::uint64_t index);

  // Paging (app_paging.cpp).
  // Asks a worker for one page unless it is cached or already coming.
  void request_decode(std::uint64_t index, DecodeTarget target, bool force, Instant now);
  // Drops the waiting decodes of pages neither in view nor prefetched around
  // the spread at `start`.
  void drop_unwanted_decodes(std::uint64_t start);
  // The record a decode thread gets for a page (none outside the book).
  std::optional<DecodeRequest> decode_request(std::uint64_t index, DecodeTarget target) const;
  // The size pages are decoded for: the window's inner size, else the saved one, else 960 x 720.
  DecodeTarget fit_target() const;
  std::uint64_t spread_start(std::uint64_t index) const;
  // The start of the spread the next step would show (wrapping as end_of_list says).
  std::optional<std::uint64_t> step_target(bool backward) const;
  // Takes the resume name (once): its index when the book has it, else the default.
  std::uint64_t resume_index(const std::vector<std::string>& entries, std::uint64_t fallback);
  // Reads the paths' book on a worker; it is installed when it comes.
  void open_paths(const std::vector<std::filesystem::path>& paths);
  // A book opening's answer (AppEvent::BookOpened).
  void on_book_opened(std::uint64_t ticket);
  // Waits for the book being read and installs it (tests).
  void settle_book_opening();
  void take_book_opening(BookOpening::Answer answer);
  // Reads deferred_paths into start_book, the first time only: start-up and
  // the window's creation share the one read.
  void read_start_book();
  // Paths that gave no book: the current book stays; without one, the
  // caption and the error panel name what could not be opened.
  void note_unopened(const std::vector<std::filesystem::path>& paths, std::string reason = {});
  // Drops everything known about the book's pages (caches, decodes in flight,
  // sizes, composed spreads, file info) after the page list changed.
  void forget_book_pages();
  // The picture on screen and what was known of it: no page stands there now.
  void clear_shown_picture();
  void install_book(const std::vector<std::filesystem::path>& paths, Book new_book, std::uint64_t start);
  void go_to(std::uint64_t index);
  // Anything the book was listed from changed on disk since it was read:
  // reads it again by the same road at the current page (by name, else by
  // index) with a toast, or, when it is gone, closes it with its error once.
  // True when it did either.
  bool reread_changed_book(Instant now);
  bool rereading_book = false;
  // The changed book as read again (the end of reread_changed_book).
  void finish_reread(BookOpenOutcome outcome);
  // True when the sibling book is being looked for (on a worker): it is
  // installed with a toast when found, else `none_toast`, when given, is shown.
  // False when the book has no siblings to look among.
  bool switch_book(bool forward, bool open_at_last, std::string none_toast = {});
  // Shows the current pages when cached, else asks for them (request_missing).
  void show_current(bool request_missing);
  std::vector<std::uint64_t> visible_pages() const;
  // The pages on screen that decodes serve: the view's, or in the strip
  // every page its last layout placed in the window. Their decodes go first,
  // are never declined as too large to keep, and their pages are never
  // evicted for another.
  std::vector<std::uint64_t> pages_in_view() const;
  void present(std::uint64_t index, SharedImage left, std::optional<SharedImage> right,
               std::optional<SharedImage> composed, Instant now);
  // A later decode of the page on screen (a sharper re-read, or the decode
  // of its preview or of its rows so far) takes its place: the view the user
  // set stays, its zoom scaled by the old read scale over the new one so the
  // page keeps its size on screen, and unless the decode is itself the
  // sharper read asked for, a kept view closer than it asks for one. Every
  // such hand-over comes here.
  void replace_page_on_screen(std::uint64_t index, const SharedImage& page, bool may_ask_sharper);
  // The picture on screen: `page` gives its full size and decode scale,
  // `shown` (a composed spread, or the page itself) the size drawn.
  void set_picture(const SharedImage& page, const DecodedImage& shown);
  // On a CPU device the renderer's textures are host memory: a large still
  // page kept decoded beside them holds every pixel twice. The page on
  // screen and its cache entry become records without pixels, the renderer
  // holds the one copy and lets its rows go as its tiles go up, and every
  // later need of the pixels misses in the cache and reads the page again.
  void release_page_copy(std::uint64_t index);
  void prefetch(std::uint64_t index, std::uint64_t page_count);
  // The pages `prefetch` asks for, in its order; `near` only the next
  // spreads and the one behind, without what the budget adds ahead.
  std::vector<std::uint64_t> prefetch_pages(std::uint64_t index, std::uint64_t page_count, bool near = false) const;
  // A frame shows all of the page on screen in view.
  void note_page_painted();
  // Hands the renderer what the next step may show, to upload ahead.
  void preload_neighbours();
  void show_page_error(std::uint64_t index, const std::string& text);
  // A page in view has been coming for SLOW_DECODE or longer.
  bool is_loading_slow(Instant now) const;
  void on_page_decoded(std::uint64_t index, const std::string& name, DecodeResult result);
  // A page read ahead and declined as larger than the cache keeps: asked
  // for again at once when it came in view meanwhile.
  void on_page_declined(std::uint64_t index);
  void precompose_next_spread();
  // Composes the spread at `start` (its pages in page order) on a worker,
  // in a decode slot; false when it is not coming (no thread could start,
  // or it composed to nothing before).
  bool start_compose(std::uint64_t start, SharedImage first, SharedImage second);
  void start_size_probe();
  // View geometry hooks.
  float display_scale() const;
  void apply_start_fit(float width, float height, bool spread);
  // Drains the start-up channel; true when it put something on screen.
  bool on_first_image_ready();
  // Shows the growing page once it has started (a turn's over the page
  // before once the rows in view are done), or wakes the frame that uploads
  // its newer rows.
  void step_growing_page();
  // The decode of that page (of that generation) is over: the decoded page
  // takes its upload over, or (failed) nothing of it stays on screen.
  void end_growing_page(std::uint64_t generation, std::uint64_t index, bool decoded);
  // Another page takes the screen: the rows shown so far are no longer painted.
  void drop_growing_page();
  // The rows a decode asked for the page in view publishes, when they are
  // to be shown (a single view at original size); null otherwise.
  std::shared_ptr<GrowingImage> turn_growing(const DecodeRequest& request);
  // At original size, the copy of its rows in view once they are all done
  // (`rows` then holds the decode off its end while they are painted);
  // else none, and the decode wakes the loop when they are.
  std::optional<FallbackCopy> growing_fallback_copy(std::optional<GrowingImage::Reader>& rows, float width,
                                                    float height);
  // Whether the toolkit's paint can show the growing page as it is viewed.
  bool growing_paintable() const;
  // Until the renderer has every tile in view of the page, the toolkit's
  // paint shows it (growing or decoded) and the renderer's frames wait while
  // the upload goes on: true while they wait.
  bool hold_fallback(std::span<const PageQuad> quads);
  void refit_current();
  void reset_size_probe();
  void rebuild_spreads();
  void delete_file(std::uint64_t index, const std::filesystem::path& path);

  // Event loop (app_events.cpp). `now` comes from the caller.
  // Creates the main window once, through make_window.
  void on_resumed(EventLoop& loop, const std::function<std::shared_ptr<WindowHost>(App&)>& make_window);
  void on_window_event(EventLoop& loop, const WindowEvent& event, Instant now);
  void on_app_event(EventLoop& loop, AppEvent event, Instant now);
  // The idle step; gives the moment the loop must wake, none to sleep until the next event.
  std::optional<Instant> on_idle(EventLoop& loop, Instant now);
  void on_exit();

  // Geometry, chrome and text hooks.
  float half_window_aspect() const;
  float gutter_ratio() const;
  void clamp_pan();
  void update_hover_targets(Instant now);
  std::string caption_text() const;
  void set_caption(const std::string& text);
  void show_toast(const std::string& text, std::chrono::milliseconds duration, Instant now);
  // A user action that failed: its own text (a table key) and the system's
  // reason in a toast; the page and its caption stay as they were.
  void show_action_failure(std::string_view key, std::string_view reason, Instant now);
  void on_scale_factor_changed(double scale);
  void on_keyboard_input(EventLoop& loop, const WindowEvent::Keyboard& key, Instant now);
  void on_mouse_event(EventLoop& loop, const WindowEvent& event, Instant now);
  void redraw();
  void request_redraw();
  void request_redraw_at_once();
  void remember_placement();
  void restore_display_mode();
  void sync_settings_window();
  void spawn_renderer_creation();
  void spawn_update_check();
  // Work the first frame does not need (start-up hands in the update check
  // and the associations refresh) runs once, with the renderer's start: after
  // that frame reached the screen, so that it never takes a core from it.
  std::function<void()> after_first_frame;
  void start_after_first_frame();
  // The start-up book, not yet among the recent files: remembered with the
  // later work, before another book is, or at exit.
  std::optional<std::vector<std::filesystem::path>> recent_due;
  void remember_start_book();

  // Window and renderer (app_window.cpp).
  std::optional<std::pair<std::string, DisplayMode>> saved_display_mode;
  // Makes the renderer on a worker; tests put in a double.
  RendererMaker renderer_maker = make_gpu_renderer;
  std::shared_ptr<WorkerDone> renderer_creation_done;
  // The start page is still being decoded.
  bool first_page_pending() const;
  // The paint without a renderer shows the current picture (or its absence).
  bool first_picture_painted() const;
  // Tells first_frame what happened and does what it lets go; returns when
  // to look again. `page_drawn`: the renderer just drew the page.
  std::optional<Instant> advance_first_frame(Instant now, bool page_drawn = false);
  // The idle step's look at a renderer still waiting for the first page:
  // a page come (or failed) is painted now rather than at the next tick.
  std::optional<Instant> start_due_renderer(Instant now);
  // A renderer being made still uses the window: exit waits (bounded) for it.
  void finish_renderer_creation();
  void on_renderer_ready(std::expected<std::shared_ptr<RendererHost>, std::string> result, Instant now);
  void show_main_window();

  // View geometry (app_geometry.cpp): the view's rules applied to this
  // window and the picture on screen.
  ViewFrame view_frame() const;
  std::pair<float, float> displayed_size(float scale) const;
  std::pair<float, float> pan_room() const;
  void zoom_to(float scale, float x, float y);
  bool pan_by_wheel(float dx, float dy);
  void scroll_by(float dx, float dy);
  void set_fit_mode(FitMode mode);
  // The rotate command: a quarter turn of the picture on screen.
  void rotate();
  void navigator_pan(float grab_dx, float grab_dy);
  void seek_slider();
  ScrollbarGeometry scrollbar_geometry(std::uint8_t axis) const;
  std::optional<NavigatorRect> navigator_rect() const;
  float strip_page_height(std::uint64_t page, float width, float fallback) const;
  void mark_scrolled(Instant now);
  std::vector<ControlRecord> control_list() const;

  // Webtoon strip (app_webtoon.cpp).
  void set_webtoon(bool on);
  void scroll_strip(float dy);
  // Brings (anchor, offset) back onto a page for a window height.
  std::pair<std::uint64_t, float> renormalise_strip(std::uint64_t anchor, float offset, float W, float H) const;
  // The strip part of a frame: position, slots, current page, decodes.
  std::vector<StripSlot> strip_layout();
  void frame_policy_changed(bool before);

  // Frame drawing (app_frame.cpp).
  // Paints the window without the GPU; repeats nothing for an unchanged key.
  void fallback_paint();

  // Spreads and page stepping (app_spreads.cpp).
  void page_forward(Instant now);
  void page_backward(Instant now);
  void at_page_end(bool forward, Instant now);
  void step_book(bool forward, Instant now);
  void set_dual_mode(DualMode mode);
  void set_cover_alone(bool value);
  void set_smart_pairs(bool value);
  std::shared_ptr<const std::vector<std::uint64_t>> smart_spread_starts() const;
  // After any change of the arrangement's inputs (view mode, cover alone,
  // wide pages alone, direction): spreads from the sizes known now, current
  // snapped to its spread start, the composed spread dropped.
  void arrange_spreads();
  // True when an auto-repeated page key must wait for the page to appear.
  bool repeat_held(bool repeat) const;

  // Chrome layout (app_control_list.cpp) and mouse input (app_input.cpp).
  bool cursor_near_control_bar() const;
  UiAction control_at(double x, double y) const;
  ResizeZone resize_zone() const;
  bool over_page() const;
  bool in_side_zone(bool left) const;
  void begin_native_drag();
  void start_native_move();
  void update_cursor_icon();
  void drag_scrollbar(float grab, std::uint8_t axis);

  // Actions and menus (app_actions.cpp, app_menus.cpp).
  void run_action(EventLoop& loop, const UiAction& action, Instant now);
  void toggle_fullscreen();
  // The file "show in folder" selects: the page's file, archive or document.
  std::optional<std::filesystem::path> reveal_target() const;
  void show_context_menu(EventLoop& loop);
  // The context menu's items; `recent` is the list as read from the file.
  std::vector<MenuItem> context_menu_items(const std::vector<std::string>& recent, std::vector<UiAction>& actions) const;
  std::vector<MenuItem> view_menu_items(std::vector<UiAction>& actions) const;
  // `at`: the point in window pixels for the bottom-right corner of the menu;
  // none: at the cursor. The chosen action runs after the menu has hidden.
  void show_popup_menu(EventLoop& loop, std::vector<MenuItem> items, std::vector<UiAction> actions,
                       std::optional<std::pair<std::int32_t, std::int32_t>> at);

  // Dialogs and deleting (app_dialogs.cpp, app_delete.cpp). Open dialogs
  // and confirmations, shared with their callbacks; commands that open one
  // wait while it is above 0.
  std::shared_ptr<int> modal_open = std::make_shared<int>(0);
  void open_file_dialog();
  void open_folder_dialog();
  // Action 7; focuses the window when it is open already.
  void open_settings_window();
  // Last member: goes before the window and everything it reads.
  std::optional<SettingsWindowRecord> settings_window;
  void delete_current(Instant now);
  void confirm_delete(std::uint64_t index, const std::filesystem::path& path, const std::string& text);
};


FitMode fit_mode_for(StartFit start_fit);
DualMode dual_mode_for(ViewMode mode);

}  // namespace quillmere
