// One ZIP creation timed from start to the committed archive; the worker
// count follows the processors this process may run on (taskset).
// Usage: bench_zip_create OUTPUT.zip LEVEL INPUT...
// Prints: milliseconds, archive bytes, worker count.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/unzip/create.hpp"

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
  const auto start = std::chrono::steady_clock::now();
  auto report = boxhaven::create_zip(request, {}, std::make_shared<std::atomic<bool>>(false));
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (!report) {
    std::fprintf(stderr, "%s: %s\n", report.error().code.c_str(), report.error().message.c_str());
    return 1;
  }
  std::printf("%lld %llu %llu\n", static_cast<long long>(ms),
              static_cast<unsigned long long>(std::filesystem::file_size(request.output)),
              static_cast<unsigned long long>(boxhaven::worker_count()));
  return 0;
}
