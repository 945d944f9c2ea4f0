// Bytes in as an EGG/ALZ archive: parse, then decode every entry with a small
// output limit, once without and once with a password.
#include <cstddef>
#include <cstdint>

#include "codec.hpp"
#include "reader.hpp"

namespace {
class Discard final : public boxhaven::EntryWriter {
 public:
  boxhaven::IoStatus write_all(std::span<const std::uint8_t>) override { return {}; }
  boxhaven::IoStatus flush() override { return {}; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace boxhaven::unegg;
  const ByteView bytes(data, size);
  auto entries = parse_egg_alz(bytes);
  if (!entries) return 0;
  Discard sink;
  for (const EggEntry& e : *entries) {
    (void)decode_entry_data(bytes, e, std::nullopt, 1 << 20, sink);
    if (e.encryption) (void)decode_entry_data(bytes, e, std::string("pw"), 1 << 20, sink);
  }
  if (!entries->empty()) (void)find_egg_entry(*entries, entries->front().name);
  return 0;
}
