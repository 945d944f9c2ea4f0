// One ZIP creation timed from start to the committed archive; the worker
// count follows the processors this process may run on (taskset).
// Usage: bench_zip_create OUTPUT.zip LEVEL INPUT...
// Prints: milliseconds, archive bytes, worker count, bytes the process wrote
// (from the kernel's I/O accounting; 0 where there is none), peak resident
// memory in KiB.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backend/unzip/create.hpp"

namespace {

std::uint64_t bytes_written_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUTPUT.zip LEVEL INPUT...\n", argv[0]);
    return 2;
  }
  boxhaven::CreateRequest request;
  request.output = argv[1];
  request.level = static_cast<std::uint8_t>(std::atoi(argv[2]));
  for (int i = 3; i < argc; ++i) request.inputs.push_back(argv[i]);
  std::filesystem::remove(request.output);
  const std::uint64_t written_before = bytes_written_so_far();
  const auto start = std::chrono::steady_clock::now();
  auto report = boxhaven::create_zip(request, {}, std::make_shared<std::atomic<bool>>(false));
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (!report) {
    std::fprintf(stderr, "%s: %s\n", report.error().code.c_str(), report.error().message.c_str());
    return 1;
  }
  const std::uint64_t written = bytes_written_so_far() - written_before;
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%lld %llu %llu %llu %ld\n", static_cast<long long>(ms),
              static_cast<unsigned long long>(std::filesystem::file_size(request.output)),
              static_cast<unsigned long long>(boxhaven::worker_count()), static_cast<unsigned long long>(written),
              usage.ru_maxrss);
  return 0;
}
