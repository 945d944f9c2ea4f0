#pragma once

// The first page at start-up: decoded before the window exists, with a quick
// preview from the EXIF thumbnail of a large JPEG. The worker hands its
// results over an unbounded channel and wakes the UI thread with
// FirstImageReady; the UI thread takes them without waiting.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/event_proxy.hpp"
#include "app/load_page.hpp"
#include "app/book.hpp"

namespace quillmere {

// Only JPEGs of at least this many pixels get a preview.
inline constexpr std::uint64_t FIRST_PREVIEW_MIN_PIXELS = 4000000;
inline constexpr std::size_t FIRST_IMAGE_HEAD_BYTES = 131072;

struct FirstImageMessage {
  struct Preview {
    DecodedImage image;
    std::uint64_t generation = 0;
    std::uint64_t index = 0;
  };
  struct Decoded {
    std::string name;
    DecodeResult result;
    std::uint64_t generation = 0;
    std::uint64_t index = 0;
  };
  // The page's rows as its decode writes them, before Decoded; shown once
  // started (a decode that cannot grow never starts it).
  struct Growing {
    std::shared_ptr<GrowingImage> image;
    std::uint64_t generation = 0;
    std::uint64_t index = 0;
  };
  std::variant<Preview, Decoded, Growing> value;
};

namespace detail {
struct FirstImageQueue {
  std::mutex mutex;
  std::deque<FirstImageMessage> messages;  // guarded by mutex
  bool sender_gone = false;                // guarded by mutex
  bool receiver_gone = false;              // guarded by mutex
  bool preview_done = false;               // guarded by mutex
  std::condition_variable preview_done_changed;
};
}  // namespace detail

class FirstImageSender {
 public:
  explicit FirstImageSender(std::shared_ptr<detail::FirstImageQueue> queue) : queue_(std::move(queue)) {}
  FirstImageSender(FirstImageSender&&) noexcept = default;
  FirstImageSender& operator=(FirstImageSender&&) noexcept;
  ~FirstImageSender();
  // False (the message dropped) once the receiver is gone.
  bool send(FirstImageMessage message) const;
  // After a preview: waits until the receiver has put it on screen (or will
  // not), or is gone, so that the page's own decode does not compete with
  // the first frame's paint.
  void wait_preview_done() const;
  bool preview_is_done() const;

 private:
  void release();
  std::shared_ptr<detail::FirstImageQueue> queue_;
};

enum class FirstImageRecvError : std::uint8_t { Empty = 0, Disconnected = 1 };

class FirstImageReceiver {
 public:
  explicit FirstImageReceiver(std::shared_ptr<detail::FirstImageQueue> queue) : queue_(std::move(queue)) {}
  FirstImageReceiver(FirstImageReceiver&&) noexcept = default;
  FirstImageReceiver& operator=(FirstImageReceiver&&) noexcept;
  ~FirstImageReceiver();
  // Never waits: the oldest message, else Empty, else (sender gone and all
  // taken) Disconnected.
  std::expected<FirstImageMessage, FirstImageRecvError> try_recv() const;
  // The preview is on screen, or will not be: the sender's decode goes on.
  void preview_done() const;

 private:
  void release();
  std::shared_ptr<detail::FirstImageQueue> queue_;
};

std::pair<FirstImageSender, FirstImageReceiver> first_image_channel();

// What start-up hands to the worker, in the order it is filled.
struct FirstImageJob {
  FirstImageSender sender;
  EventLoopProxy proxy;
  std::string name;
  std::optional<std::filesystem::path> file;  // only for a plain file page
  PageSource source;
  std::uint64_t generation = 0;
  std::uint64_t index = 0;
  DecodeTarget target;
  bool still_only = false;
  // The page is fitted to the window: a large JPEG without a thumbnail is
  // first shown decoded at the scale that just covers the window.
  bool covering_preview = false;
};

// The preview of a large JPEG from its EXIF thumbnail, upright, with the
// full picture's size as its full size; none whenever a step fails.
std::optional<DecodedImage> first_image_preview(const std::filesystem::path& file);

// The preview of a large JPEG decoded at the coarsest scale that covers the
// box, when that is coarser than the page's own decode; its full size as
// the preview above. None whenever a step fails.
std::optional<DecodedImage> first_image_covering(const std::filesystem::path& file, DecodeTarget target);

// Thread body: at most one Preview, then (for a page decoded at full size
// in a single view) one Growing, then one Decoded, each followed by a FirstImageReady,
// as is each step of the growing page; then the sender is dropped.
void first_image_worker(FirstImageJob job);

// The longest the renderer waits for the first page to be painted without
// it (a window never shown paints nothing).
inline constexpr auto RENDERER_WAIT_LIMIT = std::chrono::milliseconds(1000);

// The first frame once the main window exists, and what waits for it: the
// renderer's creation (loading the GPU driver alongside slowed the paint
// without it several times), the UI font (that paint shows no text) and the
// start page's neighbour work (prefetch, composing ahead, the size probe,
// which would take cores from the renderer's start). `decide` is the one
// place that lets them go.
class FirstFrame {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // What has happened, as the caller sees it now.
  struct Seen {
    Instant now;
    bool windowless = false;    // no window: no frame to wait for
    bool page_coming = false;   // the first page is still being decoded
    bool painted = false;       // the paint without a renderer shows the current picture (or its absence)
    bool page_painted = false;  // ... and that picture is a page
    bool renderer = false;      // a renderer is installed
    bool page_drawn = false;    // the renderer has just drawn a frame with the page on screen
    bool page_growing = false;  // the page shows its rows while it decodes
    bool growing_needs_renderer = false;  // ... in a view only the renderer can draw (scaled or turned)
  };
  struct Steps {
    bool start_renderer = false;
    bool load_font = false;
    bool release_neighbours = false;
    bool start_later_work = false;  // what the first frame does not need
    std::optional<Instant> wake;  // when the renderer's bound runs out
    bool operator==(const Steps&) const = default;
  };

  // The window exists: with a page coming or in hand the renderer waits for
  // its paint (bounded), otherwise it may start at once.
  void window_shown(Instant now, bool page_expected) {
    renderer_due_by_ = page_expected ? now + RENDERER_WAIT_LIMIT : now;
    font_due_ = true;
    later_work_due_ = true;
  }
  // No window was made: the font still loads (the next decide lets it go).
  void windowless() { font_due_ = true; }
  // The font was loaded another way (the settings window needed it).
  void font_loaded() { font_due_ = false; }
  bool font_due() const { return font_due_; }
  // The renderer waits for the first page's paint.
  bool renderer_waiting() const { return renderer_due_by_.has_value(); }
  // The start page's result is about to be taken in: what it asks for waits.
  void hold_neighbours() { neighbours_held_ = true; }
  // It put nothing on screen: no frame of it will come to wait for.
  void drop_neighbours() { neighbours_held_ = neighbours_due_ = false; }
  // The presented page asks for its neighbours: true when they wait for its
  // first drawn frame (decide then lets them go).
  bool defer_neighbours() {
    if (neighbours_held_) neighbours_due_ = true;
    return neighbours_held_;
  }
  // Clears what it lets go.
  Steps decide(const Seen& seen);

 private:
  // Set from the window's creation until the renderer starts.
  std::optional<Instant> renderer_due_by_;
  bool font_due_ = false;
  // The start page's neighbour work waits for its first drawn frame;
  // `neighbours_due_` once the page was presented and asked for it.
  bool neighbours_held_ = false;
  bool neighbours_due_ = false;
  // Work the first frame does not need goes with the renderer's start.
  bool later_work_due_ = false;
};

}  // namespace quillmere
