// Views in child QWindows: creation, the window's events turned into the
// engine's input calls, painting through the back-end renderer into the
// backing store, timers, the frame pacer and the top-level activation hook.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QWheelEvent>
#include <algorithm>
#include <new>

#include "dom/document.hpp"
#include "events/input.hpp"
#include "layout/layout.hpp"
#include "varnikui/events.hpp"
#include "varnikui/varnikui.hpp"
#include "varnikui/view.hpp"
#include "window/qt_host.hpp"
#include "window/qt_window.hpp"
#include "window/view.hpp"

namespace varnikui {

namespace {

// Runs each view in a child QWindow and carries traffic both ways. Window events enter
// ViewWindow::event, are converted to the engine's units and codes and go to its input calls; the
// engine calls back through QT_OPS and render_frame, which draws into the backing store. A QtHost
// ties together host, window, renderer, pacer and timers, and views in one top level share a
// RootHook for activation and keyboard focus. Engine calls may end the view, so handlers look at
// the host pointer again before using it, and a nonzero depth defers deletion.
QEvent::Type frame_tick_event() {
    // The pacer thread can be the first caller, through post_tick. Initialising a local static is
    // thread-safe in C++, and so is registerEventType.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type activation_event() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Carries the activation state as it was when posted, so a quick on-off pair reaches the view as
// two distinct changes in order.
class ActivationEvent final : public QEvent {
public:
    explicit ActivationEvent(bool active) : QEvent(activation_event()), active(active) {}
    bool active;
};

// One entry per hooked top level: subclass_root adds it and the RootHook destructor removes it.
// There is no lock, so it must stay on the GUI thread.
std::vector<RootHook*> root_hooks;

QWindow* top_level_of(QWindow* window) {
    while (window->parent()) window = window->parent();
    return window;
}

// Called on the pacer thread: posting is all it may do.
void post_tick(void* receiver) {
    auto* qt = static_cast<QtHost*>(receiver);
    // The event queue takes ownership of the event. The receiver must outlive the pacer thread,
    // which is why op_destroy joins that thread before deleting the QtHost.
    auto* tick = new QEvent(frame_tick_event());
    // Qt's queue orders the hand-over, but out of the thread sanitizer's
    // sight; this pair states it.
    qt->tick_handoff.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(qt, tick);
}

void subclass_root(QtHost* qt, QWindow* parent) {
    QWindow* top = top_level_of(parent);
    auto it = std::find_if(root_hooks.begin(), root_hooks.end(), [top](RootHook* h) { return h->top_level == top; });
    RootHook* hook = it != root_hooks.end() ? *it : nullptr;
    if (!hook) {
        hook = new RootHook(top);
        // Seeded from the window because set_active reports changes only; a wrong start value
        // would swallow the first one.
        hook->active = top->isActive();
        root_hooks.push_back(hook);
    }
    // The front of the list is the view that gets the keyboard, so a new view takes precedence:
    // adding B to [A] gives [B, A].
    hook->hosts.insert(hook->hosts.begin(), qt);
    qt->root = hook;
}

// Does nothing when the hook is already gone, as after the top level was destroyed first. The last
// view to leave deletes the hook.
void unsubclass_root(QtHost* qt) {
    RootHook* hook = qt->root;
    if (!hook) return;
    qt->root = nullptr;
    std::erase(hook->hosts, qt);
    if (hook->hosts.empty()) delete hook;
}

// Fills the window with the clear colour until a renderer draws into it.
void fill_window(ViewWindow* window, uint32_t clear_color) {
    const QRect all(QPoint(), window->size());
    if (all.isEmpty()) return;
    window->backing_store.beginPaint(all);
    {
        // The inner scope destroys the painter before endPaint; a painter must not still be active
        // on the paint device at that point.
        QPainter painter(window->backing_store.paintDevice());
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(all, QColor(qRed(clear_color), qGreen(clear_color), qBlue(clear_color)));
    }
    window->backing_store.endPaint();
    if (window->isExposed()) window->backing_store.flush(all);
}

// Copies what the renderer presented into the backing store and flushes it.
void present(QtHost* qt, const DirtyRect& presented) {
    ViewWindow* window = qt->window;
    const QImage* back = renderer_back_buffer(qt->renderer);
    const qreal dpr = window->devicePixelRatio();
    QRect region;
    if (back && presented.right > presented.left && presented.bottom > presented.top) {
        const QRectF device(presented.left, presented.top, presented.right - presented.left,
                            presented.bottom - presented.top);
        // Rounds outwards to whole logical pixels. At a ratio of 1.5, device columns 10 to 20 are
        // 6.67 to 13.33 logical and become 6 to 14.
        const QRect logical =
            QRectF(device.x() / dpr, device.y() / dpr, device.width() / dpr, device.height() / dpr).toAlignedRect() &
            QRect(QPoint(), window->size());
        if (!logical.isEmpty()) {
            window->backing_store.beginPaint(logical);
            {
                QPainter painter(window->backing_store.paintDevice());
                painter.setCompositionMode(QPainter::CompositionMode_Source);
                // The source is computed back from the rounded rectangle, not from the presented
                // one: logical 6 to 14 reads device columns 9 to 21, so the image is not stretched
                // to fit the wider target.
                const QRectF source(logical.x() * dpr, logical.y() * dpr, logical.width() * dpr,
                                    logical.height() * dpr);
                painter.drawImage(QRectF(logical), *back, source & QRectF(back->rect()));
            }
            window->backing_store.endPaint();
            region = logical;
        }
    }
    // After an expose the whole window has to reach the screen, even if the renderer presented a
    // small part or nothing.
    if (qt->flush_all) region = QRect(QPoint(), window->size());
    // Returning here leaves flush_all set, so a full flush requested while the window is not
    // exposed is still owed later.
    if (region.isEmpty() || !window->isExposed()) return;
    qt->flush_all = false;
    window->backing_store.flush(region);
}

void render_frame(void* user, const DisplayList* list, const AtomTable* atoms, uint32_t clear_color,
                  const UiRect* damage, const UiRect* bounds) {
    auto* qt = static_cast<QtHost*>(user);
    HostWindow* host = qt->host;
    if (!qt->window || host->client_width <= 0 || host->client_height <= 0) return;
    if (!qt->renderer) {
        // Shows the clear colour while the renderer is being created, which happens on the first
        // frame that has a usable size. Composition mode goes without the fill.
        if (!host->composition_mode) fill_window(qt->window, clear_color);
        qt->renderer = renderer_create(host->client_width, host->client_height, host_window_scale(host));
        if (!qt->renderer) return;  // the fill stays; the next paint tries again
    }
    // Starts out empty, so present copies nothing unless the renderer reports an area.
    DirtyRect presented{};
    if (!renderer_render(qt->renderer, list, atoms, clear_color, damage, bounds, &presented)) {
        // Lost back buffer: a new renderer draws the next frame in full.
        renderer_destroy(qt->renderer);
        qt->renderer = nullptr;
        qt->window->requestUpdate();
        return;
    }
    present(qt, presented);
}

// Device rectangle of the parent's client area to the window's logical one.
void op_set_rect(HostWindow* host, int32_t x, int32_t y, int32_t width, int32_t height) {
    QtHost* qt = qt_host(host);
    if (!qt || !qt->window) return;
    ViewWindow* window = qt->window;
    const qreal dpr = window->devicePixelRatio();
    // Rounding to logical pixels can change the device size: at a ratio of 2, a width of 301
    // becomes 151 logical, which apply_size turns into 302. The minimum of 1 keeps a zero-sized
    // rectangle from producing an empty window.
    window->setGeometry(QRect(qRound(x / dpr), qRound(y / dpr), std::max(1, qRound(width / dpr)),
                              std::max(1, qRound(height / dpr))));
    // Hidden windows get their resize event only when shown; the view lays
    // out at the new size at once.
    qt->check_scale();
}

// The order matters: the view leaves its hook first so no activation is posted to it, then the
// pacer thread is joined so no tick can reach a deleted QtHost, and only then are renderer, window
// and QtHost released.
void op_destroy(HostWindow* host) {
    QtHost* qt = qt_host(host);
    if (!qt) return;
    unsubclass_root(qt);
    qt->pacer.reset();  // stop, signal, join
    renderer_destroy(qt->renderer);
    qt->renderer = nullptr;
    // A depth above zero means one of this view's event handlers is still on the stack and will
    // touch both objects when the engine call returns.
    const bool nested = qt->depth > 0;
    if (ViewWindow* window = qt->window) {
        // Clearing the link tells running handlers that the view is gone, and keeps the ViewWindow
        // destructor from calling window_gone on a QtHost being taken down.
        window->host = nullptr;
        qt->window = nullptr;
        // Inside the window's own event handling it goes once that returns.
        if (nested)
            window->deleteLater();
        else
            delete window;
    }
    // A QtHost waiting for deferred deletion can still receive events; with host null its methods
    // return early. Clearing native makes qt_host return null for the engine's host from now on.
    qt->host = nullptr;
    host->native = nullptr;
    if (nested)
        qt->deleteLater();
    else
        delete qt;
}

// Nothing is drawn here. Qt merges repeated requests into one UpdateRequest event, which does the
// painting.
void op_invalidate(HostWindow* host) {
    if (QtHost* qt = qt_host(host); qt && qt->window) qt->window->requestUpdate();
}

void op_show(HostWindow* host, int visible) {
    if (QtHost* qt = qt_host(host); qt && qt->window) qt->window->setVisible(visible != 0);
}

void op_raise(HostWindow* host) {
    if (QtHost* qt = qt_host(host); qt && qt->window) qt->window->raise();
}

void op_focus(HostWindow* host) {
    if (QtHost* qt = qt_host(host); qt && qt->window) qt->window->requestActivate();
}

void op_set_timer(HostWindow* host, int timer, int on) {
    QtHost* qt = qt_host(host);
    if (!qt) return;
    // Any timer value other than frame and caret selects the tooltip timer.
    QBasicTimer* t = timer == HOST_TIMER_FRAME ? &qt->frame_timer
                     : timer == HOST_TIMER_CARET ? &qt->caret_timer
                                                 : &qt->tooltip_timer;
    const int interval = timer == HOST_TIMER_FRAME ? 16 : timer == HOST_TIMER_CARET ? 500 : 600;
    // Starting a timer that already runs restarts its interval, so a repeated caret request begins
    // a fresh 500 ms phase.
    if (on && qt->window)
        t->start(interval, qt);
    else
        t->stop();
}

// Without a renderer there is nothing to update: render_frame passes the current scale when it
// creates one.
void op_scale_changed(HostWindow* host) {
    if (QtHost* qt = qt_host(host); qt && qt->renderer) renderer_set_scale(qt->renderer, host_window_scale(host));
}

// The entries are positional and must follow the member order of HostWindowOps. The table's
// address also serves as the mark by which qt_host recognises its own hosts.
constexpr HostWindowOps QT_OPS{op_destroy, op_invalidate, op_set_rect, op_show,
                               op_raise,   op_focus,      op_set_timer, op_scale_changed};

HostWindow* create_host(UiView* view, void* parent, int composition) {
    auto* parent_window = static_cast<QWindow*>(parent);
    // The caller's pointer is only compared with the application's existing windows before it is
    // used, so a null or stale one fails here without being dereferenced.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !QGuiApplication::allWindows().contains(parent_window)) {
        set_last_error("attach: parent is not a window");
        return nullptr;
    }
    HostWindow* host = host_window_alloc(view, static_cast<float>(parent_window->devicePixelRatio()));
    if (!host) return nullptr;
    QtHost* qt = nullptr;
    try {
        qt = new QtHost(host);
        // The table and native are set before the window and pacer are allocated, because
        // op_destroy finds the QtHost through them if a later allocation throws.
        host->ops = &QT_OPS;
        host->native = qt;
        host->composition_mode = composition != 0;
        host->render = render_frame;
        host->render_user = qt;
        qt->window = new ViewWindow(qt, parent_window);
        subclass_root(qt, parent_window);
        qt->pacer = std::make_unique<FramePacer>(post_tick, qt);
        if (QScreen* screen = qt->window->screen()) qt->pacer->set_refresh_rate(screen->refreshRate());
    } catch (const std::bad_alloc&) {
        // If creating the QtHost itself failed there is nothing for op_destroy to release.
        // Otherwise it frees whatever was built so far, accepting a missing window, hook or pacer.
        if (qt) op_destroy(host);
        host->ops = nullptr;
        host_window_destroy(host);
        set_last_error("out of memory");
        return nullptr;
    }
    // A view attached to a window that is already active gets no activation event, since nothing
    // changes, so the current state is handed over directly.
    if (qt->root) document_set_window_active(view->document, qt->root->active);
    return host;
}

constexpr WindowSystem QT_SYSTEM{create_host, clipboard_get_text, clipboard_set_text};

}  // namespace

// The cast of native is valid only for hosts carrying this file's table. Other hosts, null and
// destroyed ones give null, which callers must check.
QtHost* qt_host(const HostWindow* host) {
    return host && host->ops == &QT_OPS ? static_cast<QtHost*>(host->native) : nullptr;
}

const WindowSystem* qt_window_system() { return &QT_SYSTEM; }

QWindow* host_window_qwindow(const HostWindow* host) {
    QtHost* qt = qt_host(host);
    return qt ? qt->window : nullptr;
}

size_t root_hook_host_count(const QWindow* top_level) {
    for (RootHook* hook : root_hooks)
        if (hook->top_level == top_level) return hook->hosts.size();
    return 0;
}

// Counts passes through paint, including those in which render_frame returned early without
// drawing.
uint32_t host_window_frame_count(const HostWindow* host) {
    QtHost* qt = qt_host(host);
    return qt ? qt->frames : 0;
}

void host_window_schedule_frames(HostWindow* host) {
    if (QtHost* qt = qt_host(host)) qt->schedule_frames();
}

// The pacer stays owned by the QtHost; the pointer is good only until the host is destroyed.
const FramePacer* host_window_pacer(const HostWindow* host) {
    QtHost* qt = qt_host(host);
    return qt ? qt->pacer.get() : nullptr;
}

// ---- ViewWindow

ViewWindow::ViewWindow(QtHost* host, QWindow* parent) : QWindow(parent), host(host), backing_store(this) {
    setSurfaceType(QSurface::RasterSurface);
    // A placeholder size until op_set_rect supplies the real rectangle.
    resize(1, 1);
    // Another screen can bring another pixel ratio and refresh rate. The QtHost is the
    // connection's context, so the connection ends with it; the member is tested because
    // op_destroy clears it earlier.
    QObject::connect(this, &QWindow::screenChanged, host, [this] {
        if (this->host) this->host->check_scale();
    });
}

ViewWindow::~ViewWindow() {
    // The host is still set only when Qt deletes the window by itself, for example along with its
    // parent. The QtHost then lives on without a window until op_destroy.
    if (host) host->window_gone();
}

namespace {

// Goes from logical to device pixels by the window's ratio, then to CSS pixels by the view's
// scale. With ratio 2 and scale 3, logical 30 is device 60 and CSS 20.
QPointF to_css(const QtHost* qt, QPointF logical) {
    const qreal factor = qt->window->devicePixelRatio() / host_window_scale(qt->host);
    return logical * factor;
}

int32_t mouse_button(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton: return UI_BUTTON_LEFT;
        case Qt::MiddleButton: return UI_BUTTON_MIDDLE;
        case Qt::RightButton: return UI_BUTTON_RIGHT;
        default: return -1;
    }
}

// The last shape is remembered so that a stream of mouse moves calls setCursor only when the shape
// changes.
void update_cursor(QtHost* qt) {
    const Qt::CursorShape shape = cursor_for_keyword(current_cursor(qt->document()));
    if (shape == qt->cursor || !qt->window) return;
    qt->cursor = shape;
    qt->window->setCursor(shape);
}

void paint(QtHost* qt) {
    view_frame(qt->host->view);
    ++qt->frames;
    // Comes after the frame so that the next one is planned from the animation state and delay as
    // they stand once this frame is done.
    qt->schedule_frames();
}

// Each handler re-checks the window's record after an engine call: a
// listener may have detached or destroyed the view.
bool handle_key_press(ViewWindow* window, QKeyEvent* event) {
    QtHost* qt = window->host;
    UiView* view = qt->host->view;
    const uint32_t modifiers = current_modifiers(event->modifiers());
    document_stamp_time(view);
    const int handled = handle_key(view->document, 1, translate_key(*event), modifiers, key_character(*event),
                                   event->isAutoRepeat());
    // The window can still be read even if the view was just destroyed: the caller raised depth,
    // so op_destroy only scheduled the deletion.
    if (!window->host) return true;
    qt->ime_sync();
    // One event delivers at most 16 characters; typed_characters drops the rest.
    uint32_t characters[16];
    const size_t count = typed_characters(*event, characters, std::size(characters));
    // Handling one character may end the view, in which case the remaining ones are discarded.
    for (size_t i = 0; i < count && window->host; ++i) {
        document_stamp_time(view);
        handle_char(view->document, characters[i], modifiers);
        if (window->host) qt->ime_sync();
    }
    // Acceptance follows the key press alone; whether characters were inserted makes no
    // difference.
    event->setAccepted(handled != 0);
    return true;
}

bool handle_mouse(ViewWindow* window, QMouseEvent* event) {
    QtHost* qt = window->host;
    const int32_t button = mouse_button(event->button());
    const bool double_click = event->type() == QEvent::MouseButtonDblClick;
    // A middle double click is no event of the document's.
    if (button < 0 || (double_click && button == UI_BUTTON_MIDDLE)) return false;
    // Qt sends a double click in place of the second press, so it counts as a button going down.
    const bool down = event->type() != QEvent::MouseButtonRelease;
    if (down && QGuiApplication::focusWindow() != window) window->requestActivate();
    const QPointF p = to_css(qt, event->position());
    UiView* view = qt->host->view;
    document_stamp_time(view);
    handle_mouse_button(view->document, button, down, static_cast<float>(p.x()), static_cast<float>(p.y()),
                        current_modifiers(event->modifiers()), double_click);
    if (!window->host) return true;
    qt->ime_sync();
    update_cursor(qt);
    // The menu request is collected on release only, after the engine has processed the button.
    if (!down) {
        float x, y;
        uint8_t flags[8];
        if (take_context_menu_request(view->document, &x, &y, flags)) show_edit_context_menu(qt->host, x, y, flags);
    }
    return true;
}

bool handle_input_method(ViewWindow* window, QInputMethodEvent* event) {
    QtHost* qt = window->host;
    UiDocument* doc = qt->document();
    if (!ime_accepts_input(doc)) return false;
    UiView* view = qt->host->view;
    document_stamp_time(view);
    const QString commit = event->commitString();
    const QString preedit = event->preeditString();
    // One event can both commit text and start a new preedit. The commit goes first, so the new
    // composition follows the finished text.
    if (!commit.isEmpty()) {
        const QByteArray text = commit.toUtf8();
        ime_commit_text(doc, text.constData(), static_cast<size_t>(text.size()));
        if (!window->host) return true;
    }
    if (!preedit.isEmpty()) {
        // The caret defaults to the end of the preedit. A cursor attribute overrides it and is
        // clamped, since its position comes from the input method.
        qsizetype caret = preedit.size();
        for (const QInputMethodEvent::Attribute& a : event->attributes())
            if (a.type == QInputMethodEvent::Cursor) caret = std::clamp<qsizetype>(a.start, 0, preedit.size());
        const QByteArray text = preedit.toUtf8();
        // Qt counts UTF-16 units while the engine is given UTF-8 bytes. For the preedit "é漢",
        // caret 1 becomes 2 bytes and caret 2 becomes 5.
        const auto caret_bytes = static_cast<uint32_t>(preedit.left(caret).toUtf8().size());
        ime_set_composition(doc, text.constData(), static_cast<size_t>(text.size()), caret_bytes);
    } else if (commit.isEmpty()) {
        // Neither commit nor preedit means the input method dropped its composition.
        ime_end_composition(doc);
    }
    if (window->host) qt->ime_sync();
    event->accept();
    return true;
}

bool answer_input_method_query(QtHost* qt, QInputMethodQueryEvent* event) {
    UiDocument* doc = qt->document();
    const bool accepts = ime_accepts_input(doc) != 0;
    if (event->queries() & Qt::ImEnabled) event->setValue(Qt::ImEnabled, accepts);
    UiRect rect;
    if ((event->queries() & Qt::ImCursorRectangle) && accepts && ime_caret_rect(doc, &rect)) {
        // The inverse of to_css: with scale 3 and ratio 2, CSS 20 becomes logical 30.
        const qreal factor = host_window_scale(qt->host) / qt->window->devicePixelRatio();
        event->setValue(Qt::ImCursorRectangle,
                        QRectF(rect.x * factor, rect.y * factor, rect.width * factor, rect.height * factor));
    }
    event->accept();
    return true;
}

}  // namespace

bool ViewWindow::event(QEvent* event) {
    QtHost* qt = host;
    // Without a record nothing reaches the engine.
    if (!qt) return QWindow::event(event);
    // While depth is above zero, op_destroy defers deletion, which is what makes the local qt
    // usable after engine calls and at the decrement below. Leaving this function between the two
    // would keep the count raised for good.
    ++qt->depth;
    bool handled = true;
    UiView* view = qt->host->view;
    switch (event->type()) {
        case QEvent::Expose:
            qt->check_scale();
            // An expose event also reports that the window became hidden, and then there is
            // nothing to paint.
            if (this->host && isExposed()) {
                qt->flush_all = true;
                paint(qt);
            }
            break;
        case QEvent::UpdateRequest:
            paint(qt);
            break;
        case QEvent::Resize:
            qt->check_scale();
            if (this->host) qt->apply_size(static_cast<QResizeEvent*>(event)->size());
            break;
        case QEvent::FocusIn:
            qt->refocus_on_activation = true;
            // The last view with the keyboard is the one its top level hands it back to.
            if (RootHook* hook = qt->root) {
                std::erase(hook->hosts, qt);
                hook->hosts.insert(hook->hosts.begin(), qt);
            }
            qt->ime_sync();
            break;
        case QEvent::FocusOut: {
            // Focus moving elsewhere inside the same top level is the user's choice.
            QWindow* next = QGuiApplication::focusWindow();
            // True when the focus leaves for another top level or another application, so the view
            // reclaims the keyboard on reactivation; false when a sibling inside the same top
            // level took it.
            qt->refocus_on_activation = !(next && top_level_of(next) == top_level_of(this));
            handled = QWindow::event(event);
            break;
        }
        case QEvent::ShortcutOverride:
            // The document takes every key, as a text field must.
            event->accept();
            break;
        case QEvent::KeyPress:
            handled = handle_key_press(this, static_cast<QKeyEvent*>(event));
            break;
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            // Held keys repeat presses only, as the engine expects.
            if (key->isAutoRepeat()) break;
            document_stamp_time(view);
            const int used = handle_key(view->document, 0, translate_key(*key), current_modifiers(key->modifiers()), 0, 0);
            key->setAccepted(used != 0);
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            handled = handle_mouse(this, static_cast<QMouseEvent*>(event));
            if (!handled) handled = QWindow::event(event);
            break;
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QPointF p = to_css(qt, mouse->position());
            document_stamp_time(view);
            handle_mouse_move(view->document, static_cast<float>(p.x()), static_cast<float>(p.y()),
                              current_modifiers(mouse->modifiers()));
            if (this->host) update_cursor(qt);
            break;
        }
        case QEvent::Leave:
            document_stamp_time(view);
            handle_mouse_leave(view->document);
            break;
        case QEvent::Wheel: {
            const auto* wheel = static_cast<QWheelEvent*>(event);
            const int steps = wheel->angleDelta().y();
            // Horizontal wheels are left alone.
            if (!steps) {
                handled = QWindow::event(event);
                break;
            }
            const QPointF p = to_css(qt, wheel->position());
            document_stamp_time(view);
            // Qt reports 120 units per wheel notch: 120 becomes 1.0, and a fine-grained device
            // sending 40 gives about 0.33.
            handle_wheel(view->document, static_cast<float>(p.x()), static_cast<float>(p.y()),
                         static_cast<float>(steps / 120.0), current_modifiers(wheel->modifiers()));
            break;
        }
        case QEvent::InputMethod:
            handled = handle_input_method(this, static_cast<QInputMethodEvent*>(event));
            if (!handled) handled = QWindow::event(event);
            break;
        case QEvent::InputMethodQuery:
            handled = answer_input_method_query(qt, static_cast<QInputMethodQueryEvent*>(event));
            break;
        default:
            handled = QWindow::event(event);
            break;
    }
    --qt->depth;
    return handled;
}

// ---- QtHost

QtHost::~QtHost() = default;

UiDocument* QtHost::document() const { return host ? host->view->document : nullptr; }

// Picks a single driver for the next animation frame: the frame timer while the window cannot be
// seen, otherwise the pacer if it runs, otherwise a plain update request.
void QtHost::schedule_frames() {
    if (!host || !host->animating || !window) return;
    QWindow* top = top_level_of(window);
    const bool unseen = !window->isExposed() || (top->windowStates() & Qt::WindowMinimized) ||
                        (renderer && renderer_is_occluded(renderer));
    if (unseen) {
        host_window_set_frame_timer(host, 1);
        return;
    }
    // Turned off before the pacer or an update request takes over, so that two sources do not
    // drive frames at once.
    host_window_set_frame_timer(host, 0);
    if (pacer && pacer->running())
        pacer->request(host->next_frame_delay);
    else
        window->requestUpdate();
}

// Reached through a queued call from the context menu, by which time the view may have been
// destroyed.
void QtHost::edit_command(int command) {
    if (!host) return;
    document_stamp_time(host->view);
    handle_edit_command(host->view->document, command);
}

// Tells the platform's input method that its answers are out of date; Qt then queries the window,
// and answer_input_method_query supplies the new values. Enabling is announced only on a change,
// the caret rectangle on every call, and both only while this window has the focus.
void QtHost::ime_sync() {
    if (!host || !window) return;
    const bool allowed = ime_accepts_input(host->view->document) != 0;
    const bool focused = QGuiApplication::focusWindow() == window;
    if (allowed != ime_enabled) {
        ime_enabled = allowed;
        if (focused) QGuiApplication::inputMethod()->update(Qt::ImEnabled);
    }
    if (allowed && focused) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

// Runs from the ViewWindow destructor, so it drops whatever depends on the window but keeps host
// and pacer; a later op_destroy finishes the job.
void QtHost::window_gone() {
    renderer_destroy(renderer);
    renderer = nullptr;
    window = nullptr;
    frame_timer.stop();
    caret_timer.stop();
    tooltip_timer.stop();
    if (pacer) pacer->set_window_alive(false);
}

void QtHost::check_scale() {
    if (!host || !window) return;
    const auto dpr = static_cast<float>(window->devicePixelRatio());
    host_window_set_dpi_scale(host, dpr);
    // Checked again because the scale change goes through the engine, which may have ended the
    // view.
    if (!host || !window) return;
    if (pacer)
        if (QScreen* screen = window->screen()) pacer->set_refresh_rate(screen->refreshRate());
    // The device size depends on the ratio even if the logical size is unchanged: 400 logical
    // pixels go from 400 to 800 when the ratio goes from 1 to 2.
    apply_size(window->size());
}

void QtHost::apply_size(QSize logical) {
    if (!host || !window) return;
    // The device size follows the logical size and the ratio.
    const qreal dpr = window->devicePixelRatio();
    // 301 logical pixels at a ratio of 1.5 give 451.5, rounded to 452.
    const int32_t width = qRound(logical.width() * dpr), height = qRound(logical.height() * dpr);
    if (width == host->client_width && height == host->client_height) return;
    // Renderer and backing store are resized before the engine is told, so a frame drawn in
    // response finds both at the new size. The backing store takes logical units, the renderer
    // device ones.
    if (renderer) renderer_resize(renderer, width, height);
    window->backing_store.resize(logical);
    host_window_resized(host, width, height);
}

bool QtHost::event(QEvent* event) {
    // Pairs with the release in post_tick. Only the ordering matters; the value is not used.
    tick_handoff.load(std::memory_order_acquire);
    if (event->type() == frame_tick_event()) {
        // A tick may still be queued after the animation stopped or the window went away, and is
        // then dropped.
        if (host && host->animating && window) window->requestUpdate();
        return true;
    }
    if (event->type() == activation_event()) {
        if (!host) return true;
        // A listener for the activation change may destroy the view; the raised depth keeps this
        // object alive until the count is lowered again.
        ++depth;
        const bool active = static_cast<ActivationEvent*>(event)->active;
        if (active && refocus_on_activation && window) window->requestActivate();
        document_stamp_time(host->view);
        document_set_window_active(host->view->document, active);
        --depth;
        return true;
    }
    return QObject::event(event);
}

void QtHost::timerEvent(QTimerEvent* event) {
    if (!host || !window) return;
    ++depth;
    const int id = event->timerId();
    if (id == frame_timer.timerId()) {
        window->requestUpdate();
    } else if (id == caret_timer.timerId()) {
        // Alternates between 0 and 1, so the caret changes state at each expiry.
        host->view->document->caret_blink_phase ^= 1;
        window->requestUpdate();
    } else if (id == tooltip_timer.timerId()) {
        if (host->tooltip_timer) {
            host->tooltip_timer = 0;
            // The underlying timer repeats, so it is stopped to show the tooltip once, and before
            // the engine call, after which the view may be gone.
            tooltip_timer.stop();
            document_stamp_time(host->view);
            show_tooltip(host->view->document);
            if (window) window->requestUpdate();
        }
    }
    --depth;
}

// ---- RootHook

RootHook::RootHook(QWindow* top_level) : top_level(top_level) {
    top_level->installEventFilter(this);
    // The top level going first unhooks every view in it.
    QObject::connect(top_level, &QObject::destroyed, this, [this] {
        // Clearing each back pointer makes a later unsubclass_root a no-op; otherwise it would use
        // the hook deleted below.
        for (QtHost* qt : hosts) qt->root = nullptr;
        hosts.clear();
        delete this;
    });
    // Under QApplication a window's activation shows as a focus change only.
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] {
        set_active(this->top_level->isActive());
        hand_keyboard_to_view();
    });
}

// Covers both ways a hook ends, the last view leaving and the top level being destroyed, so the
// list never keeps a dead pointer.
RootHook::~RootHook() { std::erase(root_hooks, this); }

void RootHook::set_active(bool now_active) {
    // One activation can be noticed both by the event filter and by the focus signal; the
    // comparison lets it through once.
    if (now_active == active) return;
    active = now_active;
    // Posted, not called directly: a document listener could detach a view and change hosts in the
    // middle of this loop.
    for (QtHost* qt : hosts)
        if (qt->window) QCoreApplication::postEvent(qt, new ActivationEvent(now_active));
}

// Only the front entry is considered. If that view is hidden or has lost its window the result is
// null, and the next view is not tried.
QWindow* RootHook::keyboard_view() const {
    if (hosts.empty()) return nullptr;
    ViewWindow* w = hosts.front()->window;
    return w && w->isVisible() ? w : nullptr;
}

void RootHook::hand_keyboard_to_view() {
    QWindow* view = keyboard_view();
    // Ends the retries when no view can take the keyboard, the top level is inactive, or the focus
    // is no longer on the top level itself, which includes the view having received it.
    if (!view || !top_level->isActive() || QGuiApplication::focusWindow() != top_level) {
        refocus_timer_.stop();
        refocus_tries_ = 0;
        return;
    }
    view->requestActivate();
    // The manager may focus the top level again after the view's request
    // (a later timestamp wins): asked again until the view holds the keyboard.
    // Bounded, so a manager that never lets go is not asked forever.
    if (!refocus_timer_.isActive() && refocus_tries_ < 100) refocus_timer_.start(50, this);
}

// Acts as a single shot: the timer is stopped, the try counted, and hand_keyboard_to_view starts
// it again if needed. With 100 tries 50 ms apart, asking ends after about five seconds.
void RootHook::timerEvent(QTimerEvent* event) {
    if (event->timerId() != refocus_timer_.timerId()) return QObject::timerEvent(event);
    refocus_timer_.stop();
    ++refocus_tries_;
    hand_keyboard_to_view();
}

bool RootHook::eventFilter(QObject* watched, QEvent* event) {
    if (watched != top_level) return false;
    // A window manager focuses the top level itself (on mapping it, on every
    // click): the view that last had the keyboard takes it back, as a child
    // keeps the focus of an activated window.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::WindowActivate) {
        // A new focus or activation event allows a full new round of tries.
        refocus_tries_ = 0;
        hand_keyboard_to_view();
    }
    // A key that reaches the top level before the view holds the keyboard
    // is the view's: the first key after opening is never lost.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
        if (QWindow* view = keyboard_view()) {
            // Delivered synchronously, and returning true keeps the top level from handling the
            // same key as well.
            QCoreApplication::sendEvent(view, event);
            return true;
        }
    if (event->type() == QEvent::WindowActivate) set_active(true);
    // Qt sends a plain QWindow WindowDeactivate also when the focus moves on
    // to a child window of its own, a view taking the keyboard on a click:
    // the top level is still active then.
    if (event->type() == QEvent::WindowDeactivate && !top_level->isActive()) set_active(false);
    return false;
}

}  // namespace varnikui

// Linking the library installs its window system; the build asks the linker
// for this symbol so the installation is never dropped from the archive.
extern "C" {
// The comma expression installs the window system while static variables are initialised and then
// yields 1. QT_SYSTEM is a compile-time constant, so its address is valid however early this runs,
// and C linkage keeps the symbol name plain for the linker option.
int varnikui_qt_windows = (varnikui::install_window_system(varnikui::qt_window_system()), 1);
}
