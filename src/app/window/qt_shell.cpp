#include "app/qt_shell.hpp"

#include "app/keys.hpp"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleHints>
#include <QUrl>
#include <QWheelEvent>

#include <utility>

namespace quillmere {

namespace {

std::uint32_t modifier_bits(Qt::KeyboardModifiers m) {
  std::uint32_t bits = 0;
  if (m & Qt::ShiftModifier) bits |= MOD_SHIFT;
  if (m & Qt::ControlModifier) bits |= MOD_CTRL;
  if (m & Qt::AltModifier) bits |= MOD_ALT;
  if (m & Qt::MetaModifier) bits |= MOD_SUPER;
  return bits;
}

// Events made by Qt itself (tests, input methods) carry no X keycode; they
// are placed by their key, as on a US layout.
std::optional<std::uint32_t> key_from_qt(int key, bool keypad) {
  if (keypad) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return KEY_NUMPAD_0 + (key - Qt::Key_0);
    switch (key) {
      case Qt::Key_Plus: return KEY_NUMPAD_ADD;
      case Qt::Key_Minus: return KEY_NUMPAD_SUBTRACT;
      case Qt::Key_Asterisk: return KEY_NUMPAD_MULTIPLY;
      case Qt::Key_Slash: return KEY_NUMPAD_DIVIDE;
      case Qt::Key_Enter: return KEY_NUMPAD_ENTER;
      default: break;
    }
  }
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return KEY_A + (key - Qt::Key_A);
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return KEY_DIGIT_0 + (key - Qt::Key_0);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return 159 + (key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Space: return KEY_SPACE;
    case Qt::Key_Escape: return KEY_ESCAPE;
    case Qt::Key_Left: return KEY_ARROW_LEFT;
    case Qt::Key_Right: return KEY_ARROW_RIGHT;
    case Qt::Key_Up: return KEY_ARROW_UP;
    case Qt::Key_Down: return KEY_ARROW_DOWN;
    case Qt::Key_Home: return KEY_HOME;
    case Qt::Key_End: return KEY_END;
    case Qt::Key_PageUp: return KEY_PAGE_UP;
    case Qt::Key_PageDown: return KEY_PAGE_DOWN;
    case Qt::Key_Insert: return 76;
    case Qt::Key_Delete: return KEY_DELETE;
    case Qt::Key_Backspace: return 52;
    case Qt::Key_Tab: return KEY_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return KEY_ENTER;
    case Qt::Key_Equal:
    case Qt::Key_Plus: return KEY_EQUAL;
    case Qt::Key_Minus: return KEY_MINUS;
    case Qt::Key_BracketLeft: return 2;
    case Qt::Key_BracketRight: return 3;
    case Qt::Key_Semicolon: return 48;
    case Qt::Key_Apostrophe: return 47;
    case Qt::Key_Comma: return 4;
    case Qt::Key_Period: return 46;
    case Qt::Key_Slash: return 49;
    case Qt::Key_Backslash: return 1;
    case Qt::Key_QuoteLeft: return 0;
    default: return std::nullopt;
  }
}

// The viewer only reads what is dropped. Answering Move would tell the
// source it may delete the original, so a drop is a copy, else a link, and a
// source offering neither is refused.
bool accept_as_copy(QDropEvent& d) {
  const Qt::DropActions offered = d.possibleActions();
  if (offered & Qt::CopyAction) d.setDropAction(Qt::CopyAction);
  else if (offered & Qt::LinkAction) d.setDropAction(Qt::LinkAction);
  else {
    d.ignore();
    return false;
  }
  d.accept();
  return true;
}

std::uint32_t physical_key(const QKeyEvent& k) {
  if (k.nativeScanCode() != 0) return key_from_x11(k.nativeScanCode()).value_or(KEY_UNIDENTIFIED);
  return key_from_qt(k.key(), k.modifiers() & Qt::KeypadModifier).value_or(KEY_UNIDENTIFIED);
}

}  // namespace

QEvent::Type AppEventQt::type() {
  static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
  return t;
}

namespace {
// A redraw posted to the window's own queue, not paced by the toolkit's
// update timer.
QEvent::Type posted_redraw_type() {
  static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
  return t;
}
}  // namespace

QtEventLoop::QtEventLoop() {
  wake_.setSingleShot(true);
  wake_.setTimerType(Qt::PreciseTimer);
  // The timer only wakes the loop; the idle step that follows does the work.
  QObject::connect(&wake_, &QTimer::timeout, this, [] {});
  if (auto* d = QAbstractEventDispatcher::instance())
    QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [this] { idle(); });
}

QtEventLoop::~QtEventLoop() {
  if (proxy_) proxy_->close();
}

namespace {

EventLoopProxy::Deliver post_to(QObject* receiver) {
  // postEvent is thread-safe; the proxy's lock keeps it from running once closed.
  return [receiver](std::unique_ptr<AppEvent> e) { QCoreApplication::postEvent(receiver, new AppEventQt(std::move(e))); };
}

}  // namespace

EventLoopProxy QtEventLoop::make_proxy() {
  if (!proxy_) proxy_.emplace(post_to(this));
  return *proxy_;
}

void QtEventLoop::adopt_proxy(const EventLoopProxy& proxy) {
  if (proxy_) proxy_->close();
  proxy_.emplace(proxy);
  proxy_->bind(post_to(this));
}

int QtEventLoop::run(App& app) {
  app_ = &app;
  app.on_resumed(*this, [this](App& a) { return make_main_window(a, *this); });
  const int code = QCoreApplication::exec();
  wake_.stop();
  app.on_exit();
  if (proxy_) proxy_->close();
  app_ = nullptr;
  return code;
}

void QtEventLoop::exit() { QCoreApplication::exit(0); }

bool QtEventLoop::event(QEvent* e) {
  if (e->type() == AppEventQt::type()) {
    auto* carrier = static_cast<AppEventQt*>(e);
    if (app_ && carrier->event) app_->on_app_event(*this, std::move(*carrier->event), app_->clock.now());
    return true;
  }
  return QObject::event(e);
}

void QtEventLoop::idle() {
  if (!app_ || idling_) return;
  idling_ = true;
  const Instant now = app_->clock.now();
  const std::optional<Instant> wake = app_->on_idle(*this, now);
  if (wake) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
    wake_.start(static_cast<int>(std::clamp<long long>(ms, 0, 24LL * 3600 * 1000)));
  } else {
    wake_.stop();
  }
  idling_ = false;
}

MainWindow::MainWindow(App& app, EventLoop& loop, bool decorated) : app_(app), loop_(loop) {
  setSurfaceType(QSurface::RasterSurface);
  // Without the button hints the window manager refuses to minimise or
  // maximise a frameless window, and the own title bar needs both.
  if (!decorated)
    setFlags(flags() | Qt::FramelessWindowHint | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  QObject::connect(this, &QWindow::screenChanged, this, [this](QScreen*) { check_scale(); });
}

std::pair<std::uint32_t, std::uint32_t> MainWindow::inner_size() const {
  const double r = devicePixelRatio();
  return {static_cast<std::uint32_t>(std::max(1L, std::lround(width() * r))),
          static_cast<std::uint32_t>(std::max(1L, std::lround(height() * r)))};
}

double MainWindow::scale_factor() const { return devicePixelRatio(); }
bool MainWindow::is_fullscreen() const { return windowStates() & Qt::WindowFullScreen; }
bool MainWindow::is_maximized() const { return windowStates() & Qt::WindowMaximized; }
void MainWindow::set_title(const std::string& title) { setTitle(QString::fromStdString(title)); }
void MainWindow::request_redraw() {
  // While the toolkit's painter draws (before the renderer), the update goes
  // out at once: a requested one first waits out the toolkit's interval,
  // which a picture decoded after the window showed would add to the first
  // frame.
  if (backing_) {
    request_redraw_at_once();
    return;
  }
  // Asked after a posted redraw drew: the paced update draws again.
  update_stale_ = false;
  update_pending_ = true;
  requestUpdate();
}

void MainWindow::request_redraw_at_once() {
  if (!redraw_posted_) QCoreApplication::postEvent(this, new QEvent(posted_redraw_type()));
  redraw_posted_ = true;
}

void MainWindow::set_cursor(std::uint8_t icon) {
  // In CursorIcon order: arrow, open and closed hand, then N S E W NE NW SE SW.
  static constexpr Qt::CursorShape shapes[] = {
      Qt::ArrowCursor,   Qt::OpenHandCursor, Qt::ClosedHandCursor, Qt::SizeVerCursor,   Qt::SizeVerCursor,
      Qt::SizeHorCursor, Qt::SizeHorCursor,  Qt::SizeBDiagCursor,  Qt::SizeFDiagCursor, Qt::SizeFDiagCursor,
      Qt::SizeBDiagCursor};
  setCursor(QCursor(shapes[icon < std::size(shapes) ? icon : 0]));
}

void MainWindow::start_system_move() { (void)try_system_move(); }

bool MainWindow::try_system_move() {
  sync_position();
  // The move starts once the pointer has left the press by the drag
  // distance, and the manager moves the window from there: it is first
  // brought along by that much, so the point grabbed stays under the pointer.
  return start_move_from_press();
}

double MainWindow::drag_distance() const {
  return QGuiApplication::styleHints()->startDragDistance() * devicePixelRatio();
}

void MainWindow::set_fullscreen(bool on) {
  if (on) showFullScreen();
  else showNormal();
}

void MainWindow::minimize() { showMinimized(); }

// The same hint the window was created with; Qt re-applies it to a shown window.
void MainWindow::set_always_on_top(bool on) { setFlag(Qt::WindowStaysOnTopHint, on); }

void MainWindow::activate() { requestActivate(); }

void MainWindow::start_system_resize(ResizeEdge edge) {
  Qt::Edges edges;
  switch (edge) {
    case ResizeEdge::Left: edges = Qt::LeftEdge; break;
    case ResizeEdge::Right: edges = Qt::RightEdge; break;
    case ResizeEdge::Top: edges = Qt::TopEdge; break;
    case ResizeEdge::Bottom: edges = Qt::BottomEdge; break;
    case ResizeEdge::TopLeft: edges = Qt::TopEdge | Qt::LeftEdge; break;
    case ResizeEdge::TopRight: edges = Qt::TopEdge | Qt::RightEdge; break;
    case ResizeEdge::BottomLeft: edges = Qt::BottomEdge | Qt::LeftEdge; break;
    case ResizeEdge::BottomRight: edges = Qt::BottomEdge | Qt::RightEdge; break;
  }
  sync_position();
  startSystemResize(edges);
}

std::optional<std::uint64_t> MainWindow::native_id() const {
  if (!handle()) return std::nullopt;
  return static_cast<std::uint64_t>(winId());
}

void MainWindow::forward(const WindowEvent& e) { app_.on_window_event(loop_, e, app_.clock.now()); }

void MainWindow::check_scale() {
  const double r = devicePixelRatio();
  if (last_scale_ != 0 && r != last_scale_) forward(WindowEvent::ScaleFactorChanged{r});
  last_scale_ = r;
}

bool MainWindow::event(QEvent* e) {
  if (e->type() == posted_redraw_type()) {
    redraw_posted_ = false;
    // A paced update asked before comes to a frame already drawn, unless
    // something asks again meanwhile (a fade's next step).
    update_stale_ = update_pending_;
    forward(WindowEvent::RedrawRequested{});
    return true;
  }
  switch (e->type()) {
    case QEvent::Resize: {
      auto [w, h] = inner_size();
      forward(WindowEvent::Resized{w, h});
      break;
    }
    case QEvent::Move:
      forward(WindowEvent::Moved{});
      break;
    case QEvent::Close:
      // The window stays alive until the exit step has run.
      e->ignore();
      forward(WindowEvent::CloseRequested{});
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* k = static_cast<QKeyEvent*>(e);
      // The modifiers first: the key is judged with the state it came with.
      forward(WindowEvent::ModifiersChanged{modifier_bits(k->modifiers()), 0});
      forward(WindowEvent::Keyboard{physical_key(*k), k->text().toStdString(), e->type() == QEvent::KeyPress,
                                    k->isAutoRepeat(), false});
      return true;
    }
    case QEvent::MouseMove: {
      auto* m = static_cast<QMouseEvent*>(e);
      const double r = devicePixelRatio();
      pointer_root_ = m->globalPosition();
      forward(WindowEvent::CursorMoved{m->position().x() * r, m->position().y() * r});
      return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
      auto* m = static_cast<QMouseEvent*>(e);
      const std::uint8_t b = m->button() == Qt::RightButton ? 1 : m->button() == Qt::MiddleButton ? 2 : 0;
      if (e->type() == QEvent::MouseButtonPress) {
        press_root_ = pointer_root_ = m->globalPosition();
        press_button_ = b == 1 ? 3 : b == 2 ? 2 : 1;
      }
      forward(WindowEvent::MouseButton{b, e->type() == QEvent::MouseButtonPress});
      return true;
    }
    case QEvent::Leave:
      forward(WindowEvent::CursorLeft{});
      break;
    case QEvent::Wheel: {
      auto* w = static_cast<QWheelEvent*>(e);
      if (!w->pixelDelta().isNull())
        forward(WindowEvent::Wheel{double(w->pixelDelta().x()), double(w->pixelDelta().y()), true});
      else
        forward(WindowEvent::Wheel{w->angleDelta().x() / 120.0, w->angleDelta().y() / 120.0, false});
      return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* d = static_cast<QDropEvent*>(e);
      if (d->mimeData() && d->mimeData()->hasUrls()) accept_as_copy(*d);
      else d->ignore();
      return true;
    }
    case QEvent::Drop: {
      auto* d = static_cast<QDropEvent*>(e);
      if (!accept_as_copy(*d)) return true;
      if (d->mimeData())
        for (const QUrl& url : d->mimeData()->urls())
          if (url.isLocalFile()) forward(WindowEvent::FileDropped{std::filesystem::path(QFile::encodeName(url.toLocalFile()).toStdString())});
      return true;
    }
    case QEvent::FocusOut:
      forward(WindowEvent::FocusLost{});
      break;
    case QEvent::FocusIn:
      forward(WindowEvent::FocusGained{});
      break;
    case QEvent::Expose:
      check_scale();
      reflush_fallback();
      if (isExposed()) forward(WindowEvent::RedrawRequested{});
      break;
    case QEvent::UpdateRequest:
      update_pending_ = false;
      // Nothing was asked since a posted redraw drew this frame.
      if (std::exchange(update_stale_, false)) return true;
      forward(WindowEvent::RedrawRequested{});
      return true;
    default:
      break;
  }
  return QWindow::event(e);
}

}  // namespace quillmere
