#pragma once

// The viewer on Qt: the event that carries one AppEvent, the loop that runs
// App's handler, and the main window.

#include <memory>
#include <optional>

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QBackingStore>
#include <QImage>
#include <QWindow>

#include "app/app.hpp"

namespace quillmere {

class AppEventQt final : public QEvent {
 public:
  explicit AppEventQt(std::unique_ptr<AppEvent> e) : QEvent(type()), event(std::move(e)) {}
  static QEvent::Type type();
  std::unique_ptr<AppEvent> event;
};

// Runs App's handler on the UI thread: posted AppEvents, the idle step just
// before the loop blocks, and one precise timer for the next deadline.
class QtEventLoop final : public QObject, public EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;

  // A proxy that posts to this loop; thread-safe.
  EventLoopProxy make_proxy();
  // Makes a proxy made before the loop this loop's own: what it holds is
  // posted now, and it closes with the loop.
  void adopt_proxy(const EventLoopProxy& proxy);
  // Hands the App to the handler and runs until the loop ends; on_exit runs
  // before the return, with the window still alive.
  int run(App& app);
  void exit() override;

  bool event(QEvent* e) override;

 private:
  void idle();
  App* app_ = nullptr;
  QTimer wake_;
  std::optional<EventLoopProxy> proxy_;
  bool idling_ = false;
};

// The fallback's image shrunk by the largest whole factor that leaves it at
// least its box's size, each pixel the mean of its block; the copy's own
// pixels when the box is not at least half as small.
QImage box_reduced(const FallbackCopy& copy);

// The fallback's frame written into a 32-bit store (RGB32 or premultiplied
// ARGB32): the background, and over it, when `copy` is given, `source` (its
// box-reduced premultiplied RGBA8 image) scaled bilinearly into the copy's
// rectangle, clipped to the store. False, with nothing written, for any
// other layout.
bool draw_fallback_rows(QImage& target, const QImage& source, const FallbackCopy* copy);

// The main window: forwards what it receives to App, and answers App's
// questions about itself.
class MainWindow final : public QWindow, public WindowHost {
 public:
  MainWindow(App& app, EventLoop& loop, bool decorated);

  std::pair<std::uint32_t, std::uint32_t> inner_size() const override;
  double scale_factor() const override;
  bool is_fullscreen() const override;
  bool is_maximized() const override;
  void set_title(const std::string& title) override;
  void request_redraw() override;
  void request_redraw_at_once() override;
  void set_cursor(std::uint8_t icon) override;
  void start_system_move() override;
  bool try_system_move() override;
  void set_fullscreen(bool on) override;
  void minimize() override;
  void start_system_resize(ResizeEdge edge) override;
  std::pair<std::int32_t, std::int32_t> screen_origin() const override;
  std::optional<std::uint64_t> native_id() const override;
  std::expected<RendererTarget, std::string> renderer_target() const override;
  bool paint_fallback(const std::optional<FallbackCopy>& copy) override;
  void end_fallback() override;
  void show_window() override;
  void set_always_on_top(bool on) override;
  void activate() override;
  double drag_distance() const override;
  // Hands Qt the position the X server has for the window. Under a
  // reparenting manager Qt may still hold the frame-relative (0,0) until the
  // manager's first configure after a move; moves and resizes, which start
  // from the pointer's root position Qt derives, and dialogs centred on the
  // window would all go astray.
  void sync_position();
  // The manager's own move from where the button went down, in the X
  // server's root coordinates; false when the manager offers no such move.
  bool start_move_from_press();

 protected:
  bool event(QEvent* e) override;

 private:
  void forward(const WindowEvent& e);
  void check_scale();
  // An expose loses what X11 showed; the backing store still has it.
  void reflush_fallback();
  App& app_;
  EventLoop& loop_;
  double last_scale_ = 0;
  std::unique_ptr<QBackingStore> backing_;
  bool redraw_posted_ = false;  // a redraw posted at once, not yet handled
  bool update_pending_ = false;  // the toolkit's paced update asked, not yet come
  bool update_stale_ = false;    // a posted redraw drew what the paced one would
  // Root positions of the last press and of the pointer since, as X gives
  // them (the server's, whatever Qt believes of the window).
  QPointF press_root_, pointer_root_;
  std::uint32_t press_button_ = 1;  // X numbering
};

// The window factory App::on_resumed uses: a MainWindow sized and placed
// from the saved settings, still hidden (App::show_main_window shows it).
// Starts reading the window icon on a thread of its own, beside the
// toolkit's start; make_main_window takes it from there (or reads it itself
// when this was not called or its thread did not start).
void start_window_icon_read();
std::shared_ptr<WindowHost> make_main_window(App& app, EventLoop& loop);

}  // namespace quillmere
