// Coverage-guided fuzzing of the ZIP reader: bytes in, then the central
// directory, entry names, lookup and entry reading with and without a password.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "backend/unzip/zip_engine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace boxhaven;
  ZipOpenOutcome outcome = open_zip_source(zipio::memory_source(std::vector<std::uint8_t>(data, data + size)));
  auto* handle = std::get_if<ZipHandle>(&outcome);
  if (!handle) return 0;
  std::vector<std::uint8_t> buf(65536);
  for (std::size_t i = 0; i < handle->archive.size() && i < 64; ++i) {
    auto info = handle->archive.entry(i);
    if (!info) continue;
    const std::string name = decode_entry_name(**info);
    (void)find_zip_entry(*handle, name);
    (void)handle->archive.raw_entry(i);
    for (const Password& password : {Password{}, Password{"pw"}}) {
      auto reader = handle->archive.open_entry(i, password);
      if (!reader) {
        (void)archive_error_from_zip(reader.error(), password.has_value());
        continue;
      }
      // Bounded, so a small input that inflates hugely does not stall the run.
      std::size_t produced = 0;
      while (produced < (16u << 20)) {
        auto n = (*reader)->read(buf);
        if (!n || *n == 0) break;
        produced += *n;
      }
    }
  }
  return 0;
}
