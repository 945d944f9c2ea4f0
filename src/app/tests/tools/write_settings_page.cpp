// Writes the English settings page, as a new window shows it with default
// settings, and its style sheet into a folder: the engine benchmarks' input
// (settings.html and settings.css; the bench build runs it).
//   write_settings_page <folder>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/settings_page.hpp"
#include "text-table/text_table.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  quillmere::set_current_language(quillmere::language_index("en"));
  const std::filesystem::path dir = argv[1];
  const std::pair<const char*, std::string> files[] = {
      {"settings.html", quillmere::settings_page_html()},
      {"settings.css", quillmere::settings_page_css()},
  };
  for (const auto& [name, text] : files) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
      return 1;
    }
  }
  return 0;
}
