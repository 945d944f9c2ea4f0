#pragma once

// Small files and archives the app tests build at run time.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "boxhaven-archive/archive.hpp"
#include "test_dir.hpp"

namespace quillmere::testing_support {

// A 2x1 RGBA PNG.
inline const std::string& tiny_png() {
  static const std::string bytes = [] {
    const unsigned char b[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xF4, 0x22, 0x7F,
        0x8A, 0x00, 0x00, 0x00, 0x0E, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0x00,
        0x42, 0x0D, 0x00, 0x0F, 0x7A, 0x03, 0x7E, 0x77, 0xE9, 0x7F, 0x97, 0x00, 0x00, 0x00, 0x00, 0x49,
        0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    return std::string(reinterpret_cast<const char*>(b), sizeof b);
  }();
  return bytes;
}

// Runs a shell command line; true when it exited with 0.
inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline std::string quoted(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.native()) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// An engine over archives held in memory: archive path -> members.
class MemoryArchives final : public boxhaven::ArchiveBackend {
 public:
  using Members = std::vector<std::pair<std::string, std::string>>;
  std::map<std::string, Members> archives;
  std::vector<std::string> extensions_list = {"zip", "cbz"};
  std::map<std::string, boxhaven::ArchiveError> read_errors;  // member -> error
  mutable std::size_t bytes_streamed = 0;

  std::string_view name() const override { return "memory"; }
  std::span<const std::string_view> extensions() const override {
    static const std::vector<std::string_view> views = {"zip", "cbz"};
    return views;
  }
  bool is_catch_all() const override { return true; }
  boxhaven::Result<std::vector<boxhaven::ArchiveEntry>> list(const std::string& archive,
                                                            const boxhaven::Password&) const override {
    auto it = archives.find(archive);
    if (it == archives.end()) return std::unexpected(boxhaven::ArchiveError("not_found", "아카이브가 없습니다"));
    std::vector<boxhaven::ArchiveEntry> out;
    for (auto& [n, data] : it->second) {
      boxhaven::ArchiveEntry e;
      e.name = n;
      e.size = data.size();
      e.is_dir = !n.empty() && n.back() == '/';
      out.push_back(e);
    }
    return out;
  }
  boxhaven::Result<boxhaven::OperationReport> extract(const boxhaven::ExtractRequest&, const boxhaven::ProgressCallback&,
                                                      boxhaven::CancelFlag) const override {
    return std::unexpected(boxhaven::ArchiveError("unsupported", "no"));
  }
  boxhaven::Result<boxhaven::OperationReport> create(const boxhaven::CreateRequest&, const boxhaven::ProgressCallback&,
                                                     boxhaven::CancelFlag) const override {
    return std::unexpected(boxhaven::ArchiveError("unsupported", "no"));
  }
  boxhaven::Status test(const std::string&, const boxhaven::Password&) const override { return {}; }
  const std::string* find(const std::string& archive, const std::string& member) const {
    auto it = archives.find(archive);
    if (it == archives.end()) return nullptr;
    for (auto& [n, data] : it->second)
      if (n == member) return &data;
    return nullptr;
  }
  boxhaven::Result<boxhaven::Bytes> read_entry(const std::string& archive, const std::string& member,
                                               const boxhaven::Password&) const override {
    if (auto e = read_errors.find(member); e != read_errors.end()) return std::unexpected(e->second);
    const std::string* data = find(archive, member);
    if (!data) return std::unexpected(boxhaven::ArchiveError("not_found", "항목이 없습니다"));
    return boxhaven::Bytes(data->begin(), data->end());
  }
  boxhaven::Status extract_entry_to_writer(const std::string& archive, const std::string& member,
                                           std::unique_ptr<boxhaven::EntryWriter> writer,
                                           const boxhaven::Password&) const override {
    const std::string* data = find(archive, member);
    if (!data) return std::unexpected(boxhaven::ArchiveError("not_found", "항목이 없습니다"));
    for (std::size_t off = 0; off < data->size(); off += 65536) {
      const std::size_t n = std::min<std::size_t>(65536, data->size() - off);
      auto w = writer->write_all({reinterpret_cast<const std::uint8_t*>(data->data()) + off, n});
      if (!w) return std::unexpected(boxhaven::ArchiveError("output_error", "쓰기 실패: " + w.error().text));
      bytes_streamed += n;
    }
    (void)writer->flush();
    return {};
  }
};

}  // namespace quillmere::testing_support
