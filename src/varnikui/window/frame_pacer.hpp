// The thread that paces a view's animation frames: woken after a painted
// frame, it sleeps until shortly before the next frame is due, waits for the
// display's next refresh and then asks the UI thread for a frame.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace varnikui {

class FramePacer {
public:
    // Called on the pacer thread; must only post to the UI thread.
    using PostFn = void (*)(void* receiver);

    FramePacer(PostFn post, void* receiver);
    ~FramePacer();
    FramePacer(const FramePacer&) = delete;
    FramePacer& operator=(const FramePacer&) = delete;

    // False when the thread could not be started.
    bool running() const { return thread_.joinable(); }
    // A frame is wanted after next_frame_delay ms.
    void request(float next_frame_delay);
    // Hz of the display the window is on; 0 or less when unknown.
    void set_refresh_rate(double hz) { refresh_hz_.store(hz); }
    // Once the window is gone nothing more is posted.
    void set_window_alive(bool alive) { window_alive_.store(alive); }
    // Stop, signal, join.
    void stop();
    // Ticks posted so far.
    unsigned ticks() const { return ticks_.load(); }

private:
    void run();
    // False when stopped during the wait.
    bool wait_ms(double ms);

    PostFn post_;
    void* receiver_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;  // guarded by mutex_
    std::atomic<bool> stop_{false};
    std::atomic<bool> window_alive_{true};
    std::atomic<float> delay_{0};
    std::atomic<double> refresh_hz_{0};
    std::atomic<unsigned> ticks_{0};
    std::thread thread_;
};

}  // namespace varnikui
