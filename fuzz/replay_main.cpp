// Replays a harness over files and folders of inputs, each once: the
// regression run of the test builds, where there is no libFuzzer (gcc). An
// input that runs longer than --timeout seconds fails the run, so that a hang
// cannot pass.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Gathers the regular files named by the arguments or found below the folders, sorts them, and
// feeds them one by one to the harness on the main thread. A second thread compares the clock with
// a shared deadline and ends the process when an input overruns it. The deadline, the current
// input's name and the done flag are shared, so once the watchdog runs they are read and written
// under g_mutex. Main signals g_changed after it sets a new deadline or the done flag.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_done = false;
Clock::time_point g_deadline = Clock::time_point::max();
std::string g_current;

void watchdog(long seconds) {
    std::unique_lock lock(g_mutex);
    while (!g_done) {
        if (Clock::now() >= g_deadline) {
            std::fprintf(stderr, "replay: %s ran longer than %ld s\n", g_current.c_str(), seconds);
            std::fflush(stderr);
            // The main thread is still inside the harness, so the process ends at once, without
            // running destructors or exit handlers. Those skip flushing too, hence the explicit
            // fflush.
            _exit(1);
        }
        // The one-second cap keeps the wait short while the deadline is time_point::max(), between
        // inputs.
        g_changed.wait_until(lock, std::min(g_deadline, Clock::now() + std::chrono::seconds(1)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    long seconds = 60;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--timeout=", 10) == 0) {
            seconds = std::strtol(argv[i] + 10, nullptr, 10);
            continue;
        }
        std::error_code error;
        const fs::path path(argv[i]);
        if (fs::is_directory(path, error)) {
            for (const auto& entry : fs::recursive_directory_iterator(path))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else if (fs::is_regular_file(path, error)) {
            inputs.push_back(path);
        } else {
            std::fprintf(stderr, "replay: no input at %s\n", argv[i]);
            return 1;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s [--timeout=SECONDS] FILE-OR-FOLDER...\n", argv[0]);
        return 1;
    }
    // Directory iteration has no fixed order; sorting makes runs over the same paths repeatable.
    std::sort(inputs.begin(), inputs.end());
    std::thread guard(watchdog, seconds);
    for (const fs::path& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        {
            std::lock_guard lock(g_mutex);
            g_current = path.string();
            g_deadline = Clock::now() + std::chrono::seconds(seconds);
        }
        g_changed.notify_all();
        // As under libFuzzer, an empty input still comes with a pointer.
        static const std::uint8_t no_bytes = 0;
        LLVMFuzzerTestOneInput(bytes.empty() ? &no_bytes : reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               bytes.size());
        {
            std::lock_guard lock(g_mutex);
            // Reading the next file is not timed, since its deadline is set after the read.
            g_deadline = Clock::time_point::max();
        }
    }
    {
        std::lock_guard lock(g_mutex);
        g_done = true;
    }
    g_changed.notify_all();
    // Destroying a joinable std::thread would call std::terminate.
    guard.join();
    std::printf("replay: %zu inputs\n", inputs.size());
    return 0;
}
