// The Qt side of an attached view's host window: the child QWindow, the
// record that outlives it, and the hook on its top-level window.
#pragma once

#include <QBackingStore>
#include <QBasicTimer>
#include <QObject>
#include <QWindow>
#include <atomic>
#include <memory>
#include <vector>

#include "backend/renderer.hpp"
#include "window/frame_pacer.hpp"
#include "window/host_window.hpp"

namespace varnikui {

class QtHost;
class RootHook;

// The child window. Its parent may delete it at any time; it then tells its
// record, which lives on inert until the view frees it.
class ViewWindow final : public QWindow {
public:
    ViewWindow(QtHost* host, QWindow* parent);
    ~ViewWindow() override;

    QtHost* host;  // null once the record let go of the window
    QBackingStore backing_store;

protected:
    bool event(QEvent* event) override;
};

// Owned by the HostWindow (its `native`); receives the pacer's ticks, the
// top-level hook's activation changes and the timers.
class QtHost final : public QObject {
public:
    explicit QtHost(HostWindow* host) : host(host) {}
    ~QtHost() override;

    HostWindow* host;
    ViewWindow* window = nullptr;  // null after the parent deleted it
    UiRenderer* renderer = nullptr;  // made at the first frame with a client area
    std::unique_ptr<FramePacer> pacer;  // null or not running: no pacing thread
    RootHook* root = nullptr;
    QBasicTimer frame_timer;
    QBasicTimer caret_timer;
    QBasicTimer tooltip_timer;
    bool refocus_on_activation = false;
    bool ime_enabled = false;
    bool flush_all = false;  // the next frame flushes the whole window
    Qt::CursorShape cursor = Qt::ArrowCursor;
    uint32_t frames = 0;
    int depth = 0;  // nesting of event handling, so that a listener may free the view
    std::atomic<unsigned> tick_handoff{0};  // the pacer's posts, for the sanitizer

    // A frame was painted: pace the next one while animations run.
    void schedule_frames();
    void edit_command(int command);
    void ime_sync();
    void window_gone();
    void check_scale();
    // Client size from the window's logical size.
    void apply_size(QSize logical);
    UiDocument* document() const;

protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
};

// One per hooked top-level window; reports its activation to every host in it.
class RootHook final : public QObject {
public:
    explicit RootHook(QWindow* top_level);
    ~RootHook() override;

    QWindow* top_level;
    std::vector<QtHost*> hosts;
    bool active = false;

    // Posts the change to every host once the state differs.
    void set_active(bool now_active);
    // While the top level itself holds the keyboard, the view that last had
    // it asks for it, again until it has it.
    void hand_keyboard_to_view();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // The view that takes the keyboard of the top level; null when none shows.
    QWindow* keyboard_view() const;
    QBasicTimer refocus_timer_;
    int refocus_tries_ = 0;
};

QtHost* qt_host(const HostWindow* host);

}  // namespace varnikui
