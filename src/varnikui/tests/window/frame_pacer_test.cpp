#include "window/frame_pacer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace varnikui {
namespace {

// Counts the pacer's posts and lets a test wait for the next one.
struct Receiver {
    std::mutex mutex;
    std::condition_variable posted;
    unsigned count = 0;

    static void post(void* self) {
        auto* r = static_cast<Receiver*>(self);
        {
            std::lock_guard lock(r->mutex);
            ++r->count;
        }
        r->posted.notify_all();
    }

    // Generous: the machine may be loaded; only a missing post fails.
    bool wait_for_count(unsigned n) {
        std::unique_lock lock(mutex);
        return posted.wait_for(lock, std::chrono::seconds(20), [&] { return count >= n; });
    }
};

TEST(FramePacer, PostsOncePerRequestAndJoinsOnStop) {
    Receiver receiver;
    FramePacer pacer(Receiver::post, &receiver);
    ASSERT_TRUE(pacer.running());
    for (unsigned i = 1; i <= 3; ++i) {
        pacer.set_refresh_rate(i == 2 ? 60.0 : 0.0);  // known and unknown rates
        pacer.request(i == 3 ? 5.0f : 0.0f);
        ASSERT_TRUE(receiver.wait_for_count(i));
    }
    pacer.stop();
    EXPECT_FALSE(pacer.running());
    EXPECT_EQ(pacer.ticks(), 3u);
    EXPECT_EQ(receiver.count, 3u);
    pacer.stop();  // twice is harmless
}

TEST(FramePacer, StopCutsALongWaitShortAndAGoneWindowGetsNothing) {
    Receiver receiver;
    {
        FramePacer pacer(Receiver::post, &receiver);
        pacer.request(1.0e7f);  // hours away: only the stop can end this wait
        pacer.stop();
        EXPECT_EQ(pacer.ticks(), 0u);
    }
    FramePacer pacer(Receiver::post, &receiver);
    pacer.set_window_alive(false);
    for (int i = 0; i < 3; ++i) pacer.request(0);
    pacer.stop();
    EXPECT_EQ(receiver.count, 0u);
    EXPECT_EQ(pacer.ticks(), 0u);
}

}  // namespace
}  // namespace varnikui
