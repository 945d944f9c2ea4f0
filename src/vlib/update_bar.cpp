// The update notice strip: a thin frameless tool window that hangs below
// (or above) its owner and opens an address when clicked. A thread of its
// own ("vlib-update-bar") owns the strip's lifetime and the slot entry,
// while the widget itself lives on the UI thread like every Qt object.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include "vlib/dialog.hpp"
#include "vlib/thread.hpp"

namespace vlib {
namespace {

// Signalled when the strip's widget is gone.
struct BarLife {
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex. A flag and not just a signal: if the widget goes before the thread starts to
  // wait, the thread finds true and doesn't block.
  bool gone = false;
  void end() {
    {
      std::lock_guard lock(mutex);
      gone = true;
    }
    changed.notify_all();
  }
};

// The current strip. A closing strip may overlap its replacement, so id tells a finishing thread
// whether the entry is still its own.
struct UpdateBarSlot {
  std::mutex mutex;
  std::uint64_t id = 0;  // 0: empty
  QPointer<QWidget> bar;
};

UpdateBarSlot& slot() {
  // Never freed, so a strip thread still running at process exit finds the mutex intact.
  static auto* s = new UpdateBarSlot();
  return *s;
}

std::atomic<std::uint64_t> g_next_id{1};
std::atomic<int> g_threads{0};

class UpdateBar : public QWidget {
 public:
  UpdateBar(QWindow* owner, QString text, std::string url, std::shared_ptr<BarLife> life)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
        owner_(owner),
        text_(std::move(text)),
        url_(std::move(url)),
        life_(std::move(life)) {
    setObjectName("vlib-update-bar");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // Forces the native window into being; without it windowHandle() could be null and no
    // transient parent would be set.
    winId();
    if (windowHandle()) windowHandle()->setTransientParent(owner);
    owner->installEventFilter(this);
    connect(owner, &QObject::destroyed, this, &QWidget::close);
  }
  // Wakes the waiting strip thread. WA_DeleteOnClose makes an accepted close() lead here.
  ~UpdateBar() override { life_->end(); }

  void place() {
    QWindow* owner = owner_.data();
    if (!owner) {
      close();
      return;
    }
    // Only hidden, not closed: the owner's next Show or WindowStateChange event calls place()
    // again.
    if (!owner->isVisible() || (owner->windowStates() & Qt::WindowMinimized)) {
      hide();
      return;
    }
    // Device pixels for the arithmetic, logical ones for Qt.
    const qreal ratio = owner->devicePixelRatio() > 0 ? owner->devicePixelRatio() : 1.0;
    const QRect frame = owner->frameGeometry();
    const QRect device_frame(qRound(frame.x() * ratio), qRound(frame.y() * ratio), qRound(frame.width() * ratio),
                             qRound(frame.height() * ratio));
    // With no screen the work area is invalid, and the strip stays below the owner.
    QRect work = owner->screen() ? owner->screen()->availableGeometry() : QRect();
    const QRect device_work(qRound(work.x() * ratio), qRound(work.y() * ratio), qRound(work.width() * ratio),
                            qRound(work.height() * ratio));
    // At ratio 1.5 the dpi is 144: the height is 28 * 144 / 96 = 42 device pixels, which the
    // division below turns back into 28 logical ones.
    const QRect g = update_bar_geometry(device_frame, qRound(96 * ratio), device_work);
    setGeometry(qRound(g.x() / ratio), qRound(g.y() / ratio), qRound(g.width() / ratio), qRound(g.height() / ratio));
    if (!isVisible()) show();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == owner_.data()) {
      switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
        case QEvent::Expose:
          // After the owner has applied the change.
          QMetaObject::invokeMethod(this, [this] { place(); }, Qt::QueuedConnection);
          break;
        default:
          break;
      }
    }
    // The owner's events are only observed here, never swallowed by the switch.
    return QWidget::eventFilter(watched, event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(QColor(0xCC, 0xCC, 0xCC));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(QColor(0xFF, 0x00, 0x00));
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || clicked_) return;
    clicked_ = true;
    // Copied first, so that the address doesn't depend on the widget once close() has been called.
    const std::string url = url_;
    close();
    open_url_as_user(url);
  }

 private:
  QPointer<QWindow> owner_;
  QString text_;
  std::string url_;
  std::shared_ptr<BarLife> life_;
  bool clicked_ = false;
};

void update_bar_thread(QPointer<QWindow> owner, QString text, std::string url) {
  QCoreApplication* app = QCoreApplication::instance();
  auto life = std::make_shared<BarLife>();
  const std::uint64_t id = g_next_id.fetch_add(1);
  bool created = false;
  if (app) {
    // Blocks until the UI thread has run the lambda, which makes the captures by reference valid.
    // Called on the UI thread itself, this would deadlock.
    QMetaObject::invokeMethod(
        app,
        [&] {
          if (!owner) return;
          auto* bar = new UpdateBar(owner.data(), text, url, life);
          {
            UpdateBarSlot& s = slot();
            std::lock_guard lock(s.mutex);
            // Entered before place(), which may already close the strip.
            s.id = id;
            s.bar = bar;
          }
          created = true;
          bar->place();
        },
        Qt::BlockingQueuedConnection);
  }
  if (created) {
    std::unique_lock lock(life->mutex);
    life->changed.wait(lock, [&] { return life->gone; });
  }
  {
    UpdateBarSlot& s = slot();
    std::lock_guard lock(s.mutex);
    // If strip 2 has taken the slot while strip 1 was closing, thread 1 finds id 2 and leaves the
    // entry alone.
    if (s.id == id) {
      s.id = 0;
      s.bar = nullptr;
    }
  }
  g_threads.fetch_sub(1);
}

}  // namespace

QRect update_bar_geometry(const QRect& owner_frame, int dpi, const QRect& work_area) {
  const int d = dpi < 97 ? 96 : dpi;
  // Multiplied before dividing, to keep the fraction until the end: dpi 120 gives a height of 35
  // and a gap of 7 (7.5 cut down).
  const int h = 28 * d / 96;
  const int g = 6 * d / 96;
  const int top = owner_frame.y();
  const int bottom = owner_frame.y() + owner_frame.height();  // one past the last row
  int y = bottom + g;
  // Flips above when the strip would pass the work area's bottom. At dpi 96, an owner with top 100
  // and bottom 1050 needs 1084; if the work area ends at 1080, y becomes 100 - 6 - 28 = 66.
  if (work_area.isValid() && work_area.y() + work_area.height() < bottom + g + h) y = top - g - h;
  return QRect(owner_frame.x(), y, owner_frame.width(), h);
}

std::expected<void, VLibError> show_update_bar(QPointer<QWindow> owner, std::string text, std::string url) {
  if (url.empty()) return std::unexpected(VLibError("empty_url", "알림 바에 URL 이 없습니다."));
  if (!owner) return std::unexpected(VLibError("no_host", "알림 바는 호스트 창 핸들을 요구합니다."));
  if (!has_url_opener()) install_qt_url_opener();
  {
    UpdateBarSlot& s = slot();
    std::lock_guard lock(s.mutex);
    // The request crosses to the UI thread, which checks the strip is still there.
    if (s.id != 0 && QCoreApplication::instance()) {
      // Queued, so close() doesn't run under the slot's lock. The old entry stays until its thread
      // clears it or the new strip overwrites it.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [bar = s.bar] {
            if (bar) bar->close();
          },
          Qt::QueuedConnection);
    }
  }
  // Counted before the spawn, since the new thread may finish and subtract at once; a failed spawn
  // takes it back below.
  g_threads.fetch_add(1);
  auto thread = spawn_thread("vlib-update-bar", 0,
                             [owner, text = QString::fromStdString(text), url = std::move(url)]() mutable {
                               update_bar_thread(owner, std::move(text), std::move(url));
                             });
  if (!thread) {
    g_threads.fetch_sub(1);
    return std::unexpected(VLibError("spawn_failed", "바 스레드를 만들지 못했습니다: " + thread.error().message));
  }
  // From here BarLife alone decides when the thread ends. While it runs it counts in
  // detached_threads_running(), so leave_process() ends through _exit.
  thread->detach();
  return {};
}

namespace testing {
QWidget* update_bar_in_slot() {
  UpdateBarSlot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.bar.data();
}
int update_bar_threads() { return g_threads.load(); }
}  // namespace testing

}  // namespace vlib
