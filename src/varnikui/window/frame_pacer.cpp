#include "window/frame_pacer.hpp"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <system_error>

#include "varnikui/view.hpp"

namespace varnikui {

namespace {

// Lead before the due time, so that the refresh wait lands on the frame.
constexpr double LEAD_MS = 2.0;
// Stands in for the refresh wait when the display's rate is unknown.
constexpr double UNKNOWN_REFRESH_WAIT_MS = 0.5;

}  // namespace

FramePacer::FramePacer(PostFn post, void* receiver) : post_(post), receiver_(receiver) {
    try {
        thread_ = std::thread([this] { run(); });
        pthread_setname_np(thread_.native_handle(), "varnikui-pacer");
    } catch (const std::system_error&) {
        // No pacer: the host invalidates at once after each frame instead.
    }
}

FramePacer::~FramePacer() { stop(); }

void FramePacer::request(float next_frame_delay) {
    delay_.store(next_frame_delay);
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    wake_.notify_one();
}

void FramePacer::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stop_.store(true);
    }
    wake_.notify_one();
    thread_.join();
}

bool FramePacer::wait_ms(double ms) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::duration<double, std::milli>(ms), [this] { return stop_.load(); });
}

void FramePacer::run() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return pending_ || stop_.load(); });
            pending_ = false;
            if (stop_.load()) return;
        }
        const double wait = static_cast<double>(delay_.load()) - LEAD_MS;
        if (wait > 0 && !wait_ms(wait)) return;
        // The next refresh boundary of the display.
        const double hz = refresh_hz_.load();
        double refresh_wait = UNKNOWN_REFRESH_WAIT_MS;
        if (hz > 0) {
            const double period = 1000.0 / hz;
            const double now = clock_ms();
            refresh_wait = (std::floor(now / period) + 1) * period - now;
        }
        if (!wait_ms(refresh_wait)) return;
        if (window_alive_.load()) {
            ticks_.fetch_add(1);
            post_(receiver_);
        }
    }
}

}  // namespace varnikui
