// The main window on Qt and X11: creation and placement, the renderer's
// target, and the paint without a renderer.

#include <QBackingStore>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QResource>
#include <QPainter>
#include <QScreen>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/qt_shell.hpp"
#include "base/background.hpp"
#include "base/log.hpp"
#include "decoder-raster/pixel_work.hpp"
#include "decoder-raster/raster.hpp"
#include "platform/appearance.hpp"
#include "platform/placement_lock.hpp"
#include "platform/startup_notification.hpp"
#include "text-table/text_table.hpp"
#include "vlib/panic.hpp"
#include "vlib/thread.hpp"

namespace quillmere {

namespace {

xcb_connection_t* x11_connection() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : XCB_NONE;
  std::free(r);
  return a;
}

// Several atoms for one round trip: every request goes out before the
// first answer is awaited.
template <std::size_t N>
std::array<xcb_atom_t, N> atoms(xcb_connection_t* c, const std::array<const char*, N>& names) {
  std::array<xcb_intern_atom_cookie_t, N> cookies;
  for (std::size_t i = 0; i < N; ++i)
    cookies[i] = xcb_intern_atom(c, 0, std::uint16_t(std::strlen(names[i])), names[i]);
  std::array<xcb_atom_t, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    auto* r = xcb_intern_atom_reply(c, cookies[i], nullptr);
    out[i] = r ? r->atom : XCB_NONE;
    std::free(r);
  }
  return out;
}

// A window property as raw bytes; empty when absent.
std::vector<std::uint8_t> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
  std::vector<std::uint8_t> out;
  auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1 << 16), nullptr);
  if (r) {
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(r));
    const int n = xcb_get_property_value_length(r);
    out.assign(data, data + std::max(n, 0));
    std::free(r);
  }
  return out;
}

template <class T>
std::vector<T> as(const std::vector<std::uint8_t>& bytes) {
  std::vector<T> v(bytes.size() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

void set_wm_class(xcb_connection_t* c, xcb_window_t w) {
  static const char value[] = "quillmere\0Quillmere";  // instance, class
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof value, value);
  xcb_flush(c);
}

xcb_get_property_cookie_t class_request(xcb_connection_t* c, xcb_window_t w) {
  return xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1 << 16);
}

bool is_quillmere(xcb_connection_t* c, xcb_get_property_cookie_t class_cookie) {
  std::vector<std::uint8_t> cls;
  if (auto* r = xcb_get_property_reply(c, class_cookie, nullptr)) {
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(r));
    cls.assign(data, data + std::max(xcb_get_property_value_length(r), 0));
    std::free(r);
  }
  // "instance\0class\0": the class is the second string.
  auto nul = std::find(cls.begin(), cls.end(), std::uint8_t(0));
  if (nul == cls.end()) return false;
  std::string klass(nul + 1, std::find(nul + 1, cls.end(), std::uint8_t(0)));
  return klass == "Quillmere";
}

// A window's outer top-left corner on the root, in device pixels, as the X
// server has it (the frame extents taken off).
std::optional<Position> outer_corner(xcb_connection_t* c, xcb_screen_t* screen, xcb_window_t w, xcb_atom_t extents) {
  auto* tr = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, screen->root, 0, 0), nullptr);
  if (!tr) return std::nullopt;
  Position p{tr->dst_x, tr->dst_y};
  std::free(tr);
  const std::vector<std::uint32_t> ext = as<std::uint32_t>(property(c, w, extents, XCB_ATOM_CARDINAL));
  if (ext.size() >= 4) {
    p.x -= std::int32_t(ext[0]);
    p.y -= std::int32_t(ext[2]);
  }
  return p;
}

// The outer top-left corners of the other instances' visible main windows.
std::vector<Position> other_instance_corners(xcb_window_t self) {
  std::vector<Position> corners;
  xcb_connection_t* c = x11_connection();
  if (!c) return corners;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (!screen) return corners;
  // Asked together, answered in one round trip.
  const auto [client_list, wm_state, hidden, extents] =
      atoms<4>(c, {"_NET_CLIENT_LIST", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_FRAME_EXTENTS"});
  std::vector<xcb_window_t> windows = as<xcb_window_t>(property(c, screen->root, client_list, XCB_ATOM_WINDOW));
  const bool managed = !windows.empty();
  if (!managed) {
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
    if (tree) {
      const xcb_window_t* kids = xcb_query_tree_children(tree);
      windows.assign(kids, kids + xcb_query_tree_children_length(tree));
      std::free(tree);
    }
  }
  // Every window's class asked for at once, the answers read in turn.
  std::erase(windows, self);
  std::vector<xcb_get_property_cookie_t> classes;
  classes.reserve(windows.size());
  for (xcb_window_t w : windows) classes.push_back(class_request(c, w));
  std::vector<xcb_window_t> ours;
  for (std::size_t i = 0; i < windows.size(); ++i)
    if (is_quillmere(c, classes[i])) ours.push_back(windows[i]);
  for (xcb_window_t w : ours) {
    const std::vector<xcb_atom_t> states = as<xcb_atom_t>(property(c, w, wm_state, XCB_ATOM_ATOM));
    if (std::find(states.begin(), states.end(), hidden) != states.end()) continue;
    auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attrs);
    if (!viewable) continue;  // minimised without a window manager's word, or not shown yet
    if (auto p = outer_corner(c, screen, w, extents)) corners.push_back(*p);
  }
  return corners;
}

std::vector<MonitorRect> monitor_rects() {
  std::vector<MonitorRect> out;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect g = s->geometry();
    const double r = s->devicePixelRatio();
    out.push_back({int(std::lround(g.x() * r)), int(std::lround(g.y() * r)), int(std::lround(g.width() * r)),
                   int(std::lround(g.height() * r))});
  }
  return out;
}

// Shrinks the window to the screen's available area (not below its minimum)
// and, given a position, moves that far in as the window needs to fit.
void fit_into(QWindow& window, QScreen* screen, std::optional<QPoint> at) {
  if (!screen) {
    if (at) window.setFramePosition(*at);
    return;
  }
  const QRect work = screen->availableGeometry();
  const QSize min = window.minimumSize();
  const QSize size(std::max(std::min(window.width(), work.width()), min.width()),
                   std::max(std::min(window.height(), work.height()), min.height()));
  if (size != window.size()) {
    log::get("Quillmere::app").info("저장된 창 크기가 화면보다 커서 줄입니다",
                                    {{"w", window.width()}, {"h", window.height()}, {"fit_w", size.width()}, {"fit_h", size.height()}});
    window.resize(size);
  }
  if (!at) return;
  const QPoint p(std::max(std::min(at->x(), work.right() + 1 - size.width()), work.x()),
                 std::max(std::min(at->y(), work.bottom() + 1 - size.height()), work.y()));
  window.setFramePosition(p);
}

}  // namespace

// Qt keeps the position of a reparented window relative to the window
// manager's frame (0,0 until the window is moved), so the server is asked.
std::pair<std::int32_t, std::int32_t> MainWindow::screen_origin() const {
  xcb_connection_t* c = x11_connection();
  xcb_screen_t* screen = c ? xcb_setup_roots_iterator(xcb_get_setup(c)).data : nullptr;
  if (screen && handle())
    if (auto p = outer_corner(c, screen, static_cast<xcb_window_t>(winId()), atom(c, "_NET_FRAME_EXTENTS")))
      return {p->x, p->y};
  const QRect frame = frameGeometry();
  const double r = devicePixelRatio();
  return {std::int32_t(std::lround(frame.x() * r)), std::int32_t(std::lround(frame.y() * r))};
}

void MainWindow::sync_position() {
  xcb_connection_t* c = x11_connection();
  if (!c || !handle() || !isVisible() || (windowStates() & (Qt::WindowFullScreen | Qt::WindowMaximized))) return;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (!screen) return;
  auto* tr = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, static_cast<xcb_window_t>(winId()), screen->root, 0, 0), nullptr);
  if (!tr) return;
  const double r = devicePixelRatio();
  const QPoint real(int(std::lround(tr->dst_x / r)), int(std::lround(tr->dst_y / r)));
  std::free(tr);
  if (real == position()) return;
  log::get("Quillmere::app").debug("창 위치를 X 서버의 것으로 맞춥니다",
                                   {{"qt_x", position().x()}, {"qt_y", position().y()}, {"x", real.x()}, {"y", real.y()}});
  setPosition(real);
}

bool MainWindow::start_move_from_press() {
  xcb_connection_t* c = x11_connection();
  xcb_screen_t* screen = c ? xcb_setup_roots_iterator(xcb_get_setup(c)).data : nullptr;
  if (!screen || !handle()) return startSystemMove();
  const xcb_atom_t move_resize = atom(c, "_NET_WM_MOVERESIZE");
  const std::vector<xcb_atom_t> supported =
      as<xcb_atom_t>(quillmere::property(c, screen->root, atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM));
  if (move_resize == XCB_NONE || std::find(supported.begin(), supported.end(), move_resize) == supported.end())
    return false;
  const double r = devicePixelRatio();
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = static_cast<xcb_window_t>(winId());
  ev.type = move_resize;
  ev.data.data32[0] = std::uint32_t(std::lround(press_root_.x() * r));
  ev.data.data32[1] = std::uint32_t(std::lround(press_root_.y() * r));
  ev.data.data32[2] = 8;  // move
  ev.data.data32[3] = press_button_;
  ev.data.data32[4] = 1;  // asked by an application
  // The press's implicit grab would keep the pointer from the manager.
  xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
  xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  xcb_flush(c);
  // Qt's own request follows only for its bookkeeping: it then watches for
  // the release the manager takes, which it would otherwise never see and
  // keep the button held. The manager is already moving and ignores it.
  (void)startSystemMove();
  return true;
}

std::expected<RendererTarget, std::string> MainWindow::renderer_target() const {
  xcb_connection_t* c = x11_connection();
  if (!c || !handle()) return std::unexpected(std::string("the window has no native X11 handle"));
  auto [w, h] = inner_size();
  return RendererTarget::xcb(c, static_cast<std::uint32_t>(winId()), w, h);
}

// The toolkit's smooth scaling of a whole page took several times as long as
// these block means (rows shared out to worker threads); the painter's
// bilinear step does the rest.
QImage box_reduced(const FallbackCopy& copy) {
  const std::uint32_t w = copy.image_width, h = copy.image_height;
  const std::uint32_t f = std::max<std::uint32_t>(
      1, std::min(w / std::max<std::uint32_t>(copy.width, 1), h / std::max<std::uint32_t>(copy.height, 1)));
  if (f == 1)
    return QImage(copy.pixels.data(), int(w), int(h), int(w) * 4, QImage::Format_RGBA8888_Premultiplied);
  const std::uint32_t ow = w / f, oh = h / f;
  QImage out(int(ow), int(oh), QImage::Format_RGBA8888_Premultiplied);
  if (out.isNull()) return out;
  parallel_rows(
      oh, [&](std::uint32_t oy) { return std::span<std::uint8_t>(out.scanLine(int(oy)), std::size_t(ow) * 4); },
      [&](std::uint32_t oy, std::span<std::uint8_t> dst) {
        // The last row and column of blocks take the pixels left over.
        const std::uint32_t y0 = oy * f, y1 = oy + 1 == oh ? h : y0 + f;
        thread_local std::vector<std::uint32_t> columns;
        columns.assign(std::size_t(w) * 4, 0);
        for (std::uint32_t y = y0; y < y1; ++y) {
          const std::uint8_t* row = copy.pixels.data() + std::size_t(y) * w * 4;
          for (std::size_t i = 0; i < columns.size(); ++i) columns[i] += row[i];
        }
        for (std::uint32_t ox = 0; ox < ow; ++ox) {
          const std::uint32_t x0 = ox * f, x1 = ox + 1 == ow ? w : x0 + f;
          const std::uint32_t n = (x1 - x0) * (y1 - y0);
          std::uint32_t sum[4] = {0, 0, 0, 0};
          for (std::uint32_t x = x0; x < x1; ++x)
            for (int ch = 0; ch < 4; ++ch) sum[ch] += columns[std::size_t(x) * 4 + ch];
          for (int ch = 0; ch < 4; ++ch) dst[std::size_t(ox) * 4 + ch] = std::uint8_t((sum[ch] + n / 2) / n);
        }
      },
      true);
  return out;
}

namespace {

// Two packed pixels mixed, the second weighted w/256, two channels at a time.
inline std::uint32_t mix(std::uint32_t p, std::uint32_t q, std::uint32_t w) {
  const std::uint32_t iw = 256 - w;
  const std::uint32_t rb = (((p & 0x00ff00ffu) * iw + (q & 0x00ff00ffu) * w) >> 8) & 0x00ff00ffu;
  const std::uint32_t ga = (((p >> 8) & 0x00ff00ffu) * iw + ((q >> 8) & 0x00ff00ffu) * w) & 0xff00ff00u;
  return rb | ga;
}

}  // namespace

// Texel centres as the painter places them, rows shared out to worker
// threads: the painter's smooth draw of a window-sized page took several
// milliseconds of the first frame.
bool draw_fallback_rows(QImage& target, const QImage& source, const FallbackCopy* copy) {
  if (target.format() != QImage::Format_RGB32 && target.format() != QImage::Format_ARGB32_Premultiplied) return false;
  if (copy && (source.format() != QImage::Format_RGBA8888_Premultiplied || source.isNull())) return false;
  const std::int64_t tw = target.width(), th = target.height();
  const std::int64_t sw = copy ? source.width() : 1, sh = copy ? source.height() : 1;
  const std::int64_t x0 = copy ? copy->x : 0, y0 = copy ? copy->y : 0;
  const std::int64_t dw = copy ? copy->width : 0, dh = copy ? copy->height : 0;
  // Rows are written from several threads: the store's buffer is taken once
  // here, where a shared one would be detached.
  std::uint8_t* const base = target.bits();
  const std::size_t stride = std::size_t(target.bytesPerLine());
  if (!base || tw <= 0 || th <= 0) return false;
  // Per target column: the two source columns and the weight of the second, in 1/256.
  struct Tap {
    std::uint32_t a, b, w;
  };
  auto taps = [](std::int64_t out, std::int64_t in) {
    std::vector<Tap> t(static_cast<std::size_t>(out));
    const double k = double(in) / double(out);
    for (std::int64_t i = 0; i < out; ++i) {
      const double c = std::clamp((double(i) + 0.5) * k - 0.5, 0.0, double(in - 1));
      const auto a = std::uint32_t(c);
      t[std::size_t(i)] = {a, std::min<std::uint32_t>(a + 1, std::uint32_t(in - 1)),
                           std::uint32_t(std::lround((c - a) * 256))};
    }
    return t;
  };
  const std::vector<Tap> cols = taps(dw, sw), rows = taps(dh, sh);
  // A copy at 1:1 reads only the rows in view and is quicker on this thread
  // than the threads would be to start (beside a decode, much quicker).
  const bool one_to_one = copy && dw == sw && dh == sh;
  const std::uint8_t* const source_base = copy ? source.constBits() : nullptr;
  const std::size_t source_stride = copy ? std::size_t(source.bytesPerLine()) : 0;
  const std::int64_t cx0 = std::clamp<std::int64_t>(x0, 0, tw), cx1 = std::clamp<std::int64_t>(x0 + dw, 0, tw);
  parallel_rows(
      std::uint32_t(th),
      [&](std::uint32_t y) { return std::span<std::uint8_t>(base + std::size_t(y) * stride, std::size_t(tw) * 4); },
      [&](std::uint32_t y, std::span<std::uint8_t> bytes) {
        auto* out = reinterpret_cast<std::uint32_t*>(bytes.data());
        const std::int64_t ry = std::int64_t(y) - y0;
        if (ry < 0 || ry >= dh || cx0 >= cx1) {
          std::fill(out, out + tw, BACKGROUND_ARGB);
          return;
        }
        std::fill(out, out + cx0, BACKGROUND_ARGB);
        std::fill(out + cx1, out + tw, BACKGROUND_ARGB);
        const Tap& ty = rows[std::size_t(ry)];
        const std::uint8_t* top = source_base + std::size_t(ty.a) * source_stride;
        const std::uint8_t* bottom = source_base + std::size_t(ty.b) * source_stride;
        const std::uint32_t wy = ty.w;
        const auto* upper_row = reinterpret_cast<const std::uint32_t*>(top);
        const auto* lower_row = reinterpret_cast<const std::uint32_t*>(bottom);
        // RGBA bytes to 0xAARRGGBB, the premultiplied page over the opaque background.
        auto over = [](std::uint32_t v) {
          std::uint32_t px = (v & 0x0000ff00u) | ((v & 0xffu) << 16) | ((v >> 16) & 0xffu);
          const std::uint32_t a = v >> 24;
          if (a != 255) {
            const std::uint32_t under = BACKGROUND_GREY * (255 - a) / 255;
            px += under * 0x010101u;
          }
          return 0xff000000u | px;
        };
        // One to one every weight is 0 and the mix gives the texel itself.
        if (one_to_one) {
          for (std::int64_t x = cx0; x < cx1; ++x) out[x] = over(upper_row[x - x0]);
          return;
        }
        for (std::int64_t x = cx0; x < cx1; ++x) {
          const Tap& tx = cols[std::size_t(x - x0)];
          out[x] = over(mix(mix(upper_row[tx.a], upper_row[tx.b], tx.w), mix(lower_row[tx.a], lower_row[tx.b], tx.w), wy));
        }
      },
      !one_to_one);
  return true;
}

bool MainWindow::paint_fallback(const std::optional<FallbackCopy>& copy) {
  if (!isExposed()) return false;
  if (!backing_) backing_ = std::make_unique<QBackingStore>(this);
  const QRect area(QPoint(0, 0), size());
  backing_->resize(area.size());
  backing_->beginPaint(area);
  const bool page = copy && copy->pixels.size() >= std::size_t(copy->image_width) * copy->image_height * 4;
  const QImage source = page ? box_reduced(*copy) : QImage();
  QPaintDevice* device = backing_->paintDevice();
  const bool drawn = device && device->devType() == QInternal::Image &&
                     draw_fallback_rows(*static_cast<QImage*>(device), source, page ? &*copy : nullptr);
  if (!drawn) {
    QPainter p(backing_->paintDevice());
    p.fillRect(area, QColor::fromRgb(BACKGROUND_ARGB));
    if (page) {
      const double r = devicePixelRatio();
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(QRectF(copy->x / r, copy->y / r, copy->width / r, copy->height / r), source);
    }
  }
  backing_->endPaint();
  backing_->flush(area);
  return true;
}

void MainWindow::end_fallback() { backing_.reset(); }

void MainWindow::reflush_fallback() {
  if (backing_ && isExposed()) backing_->flush(QRect(QPoint(0, 0), size()));
}

// show() would be showNormal() and drop the maximised state restored before it.
void MainWindow::show_window() {
  if (windowStates() & Qt::WindowMaximized) showMaximized();
  else show();
  end_startup_notification(*this);
}

namespace {

// Read as the PNG it is: a reader left to guess would first open every
// image-format plugin to ask whether the file is theirs.
QImage read_window_icon() {
  QImageReader icon_reader(QStringLiteral(":/quillmere/app-icon.png"), "png");
  icon_reader.setAutoDetectImageFormat(false);
  return icon_reader.read();
}

// The icon decoded by start_window_icon_read's thread: about a millisecond
// that the UI thread would otherwise spend before the window exists. The
// thread gets the resource's bytes and decodes them with the program's own
// PNG reader; the toolkit's reader there would meet the toolkit starting.
struct IconRead {
  vlib::ThreadHandle thread;
  std::shared_ptr<std::optional<DecodedImage>> image;
};
IconRead& icon_read() {
  static IconRead read;
  return read;
}

}  // namespace

void start_window_icon_read() {
  IconRead& read = icon_read();
  if (read.thread.joinable()) return;
  const QByteArray png = QResource(QStringLiteral(":/quillmere/app-icon.png")).uncompressedData();
  if (png.isEmpty()) return;
  auto image = std::make_shared<std::optional<DecodedImage>>();
  auto started = vlib::spawn_thread("window-icon", 0, [png, image] {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(png.constData()),
                                              std::size_t(png.size()));
    if (auto decoded = decode_raster(bytes, DecodeTarget::full(), false)) *image = std::move(*decoded);
  });
  if (!started) return;
  read.thread = std::move(*started);
  read.image = std::move(image);
}

std::shared_ptr<WindowHost> make_main_window(App& app, EventLoop& loop) {
  const log::Logger platform = log::get("quillmere_platform");
  // Title, size, minimum size and icon.
  auto window = std::make_shared<MainWindow>(app, loop, app.decorated);
  window->setTitle(QString::fromStdString(std::string(tr("app.name"))));
  const Settings& s = app.settings;
  const bool sized = s.window_width > 0 && s.window_height > 0;
  window->resize(int(sized ? s.window_width : DEFAULT_WINDOW_WIDTH),
                 int(sized ? s.window_height : DEFAULT_WINDOW_HEIGHT));
  window->setMinimumSize(QSize(int(MIN_WINDOW_WIDTH), int(MIN_WINDOW_HEIGHT)));
  QImage icon_image;
  if (IconRead& read = icon_read(); read.thread.joinable()) {
    read.thread.join();
    if (const auto& decoded = *read.image; decoded && decoded->width > 0 && decoded->height > 0)
      icon_image = QImage(decoded->pixels.data(), int(decoded->width), int(decoded->height), int(decoded->width) * 4,
                          QImage::Format_RGBA8888_Premultiplied)
                       .copy();
    read.image.reset();
  }
  if (icon_image.isNull()) icon_image = read_window_icon();
  const QIcon icon = icon_image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(icon_image));
  if (icon.isNull())
    platform.warn("exe 아이콘 리소스를 읽지 못했습니다: the icon resource is missing");
  else
    window->setIcon(icon);
  // The native window, still hidden.
  window->create();
  if (!window->handle()) vlib::panic("창 생성에 실패했습니다");
  if (xcb_connection_t* c = x11_connection()) set_wm_class(c, static_cast<xcb_window_t>(window->winId()));
  name_startup_id(*window);
  enable_dark_title_bar(*window);
  // Monitors, and the lock every starting instance takes around placement.
  const std::vector<MonitorRect> monitors = monitor_rects();
  std::optional<PlacementMutex> lock = acquire_placement_mutex();
  const double r = window->devicePixelRatio();
  // Where the user left it, else centred; either way inside the
  // screen's available area, which a size saved at another scale or on a
  // larger screen may not fit.
  if (auto pos = saved_position(s.window_x, s.window_y, s.window_width, s.window_height, monitors)) {
    const QPoint at(int(std::lround(pos->x / r)), int(std::lround(pos->y / r)));
    QScreen* screen = QGuiApplication::screenAt(at + QPoint(int(std::lround(40 / r)), int(std::lround(16 / r))));
    fit_into(*window, screen ? screen : window->screen(), at);
  } else {
    fit_into(*window, QGuiApplication::primaryScreen(), std::nullopt);
    center_on_monitor(*window, nullptr);
  }
  // Off the corners of the other instances' windows.
  const std::vector<Position> others = other_instance_corners(static_cast<xcb_window_t>(window->winId()));
  log::get("Quillmere::app").debug("다른 인스턴스의 창", {{"count", others.size()}});
  if (!others.empty()) {
    const QRect frame = window->frameGeometry();
    const auto x = std::int32_t(std::lround(frame.x() * r)), y = std::int32_t(std::lround(frame.y() * r));
    const Position next = cascade_position(x, y, std::int32_t(std::lround(frame.width() * r)),
                                           std::int32_t(std::lround(frame.height() * r)), cascade_step(r), others,
                                           monitors);
    if (next != Position{x, y})
      window->setFramePosition(QPoint(int(std::lround(next.x / r)), int(std::lround(next.y / r))));
  }
  // Placed: the next instance may place its own.
  release_placement_mutex(std::move(lock));
  // Maximised as it was left, and above others when asked.
  if (s.window_maximized) window->setWindowStates(Qt::WindowMaximized);
  window->setFlag(Qt::WindowStaysOnTopHint, app.always_on_top_applied);
  return window;
}

}  // namespace quillmere
