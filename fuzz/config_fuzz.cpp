// The configuration reader: any bytes give a record or the defaults, and a
// record it reads is saved as text that reads back as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <spdlog/sinks/null_sink.h>

#include "app/config.hpp"
#include "base/log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere;
  // A damaged file is logged; thousands a second would drown the run.
  static const bool quiet = [] {
    log::set_console_sink(std::make_shared<spdlog::sinks::null_sink_mt>());
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto [read, trusted] = Settings::from_text(text, "Quillmere.toml");
  if (!trusted) {
    if (!(read == Settings{})) std::abort();
    return 0;
  }
  const auto [again, still] = Settings::from_text(settings_to_toml(read), "Quillmere.toml");
  if (!still || !(again == read)) std::abort();
  return 0;
}
