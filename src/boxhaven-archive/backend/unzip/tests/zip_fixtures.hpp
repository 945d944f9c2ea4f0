#pragma once

// Test helpers: a small ZIP byte builder for layouts no tool writes, and
// fixtures made by zip and 7z at test time.

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_dir.hpp"

namespace boxhaven::testing {

inline std::uint32_t crc_of(std::string_view data) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// Raw deflate of the bytes.
inline std::string deflate_raw(std::string_view data, int level = 6) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct BuildEntry {
  std::string name;  // stored bytes
  std::string data;  // bytes as stored (already compressed for method 8)
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0x0021;
  std::optional<std::uint32_t> crc;    // default: CRC of `plain` or `data`
  std::optional<std::uint64_t> usize;  // default: size of `plain` or `data`
  std::optional<std::string> plain;    // the uncompressed bytes when they differ from data
  std::string extra;
  std::uint16_t made_by = 0x031E;  // Unix
  std::uint32_t external = 0;
};

struct BuildOptions {
  std::uint16_t disk = 0;          // "this disk" in the end record
  std::size_t cut_directory = 0;   // bytes cut off the end of the central directory
};

class ByteWriter {
 public:
  void u16(std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  void u32(std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
  void bytes(std::string_view s) { out.append(s); }
  std::string out;
};

inline std::string extra_field(std::uint16_t id, std::string_view body) {
  ByteWriter w;
  w.u16(id);
  w.u16(static_cast<std::uint32_t>(body.size()));
  w.bytes(body);
  return w.out;
}

// Info-ZIP Unicode Path field naming `utf8_name` for a stored name.
inline std::string unicode_path_field(std::string_view stored, std::string_view utf8_name,
                                      std::optional<std::uint32_t> crc = std::nullopt) {
  ByteWriter body;
  body.bytes(std::string(1, '\x01'));
  body.u32(crc.value_or(crc_of(stored)));
  body.bytes(utf8_name);
  return extra_field(0x7075, body.out);
}

inline std::string build_zip(const std::vector<BuildEntry>& entries, BuildOptions options = {}) {
  ByteWriter w;
  std::vector<std::uint32_t> offsets;
  for (const BuildEntry& e : entries) {
    const std::string& plain = e.plain ? *e.plain : e.data;
    offsets.push_back(static_cast<std::uint32_t>(w.out.size()));
    w.u32(0x04034b50);
    w.u16(20);
    w.u16(e.flags);
    w.u16(e.method);
    w.u16(e.time);
    w.u16(e.date);
    w.u32(e.crc.value_or(crc_of(plain)));
    w.u32(static_cast<std::uint32_t>(e.data.size()));
    w.u32(static_cast<std::uint32_t>(e.usize.value_or(plain.size())));
    w.u16(static_cast<std::uint32_t>(e.name.size()));
    w.u16(0);
    w.bytes(e.name);
    w.bytes(e.data);
  }
  const std::size_t cd_start = w.out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const BuildEntry& e = entries[i];
    const std::string& plain = e.plain ? *e.plain : e.data;
    w.u32(0x02014b50);
    w.u16(e.made_by);
    w.u16(20);
    w.u16(e.flags);
    w.u16(e.method);
    w.u16(e.time);
    w.u16(e.date);
    w.u32(e.crc.value_or(crc_of(plain)));
    w.u32(static_cast<std::uint32_t>(e.data.size()));
    w.u32(static_cast<std::uint32_t>(e.usize.value_or(plain.size())));
    w.u16(static_cast<std::uint32_t>(e.name.size()));
    w.u16(static_cast<std::uint32_t>(e.extra.size()));
    w.u16(0);
    w.u16(0);
    w.u16(0);
    w.u32(e.external);
    w.u32(offsets[i]);
    w.bytes(e.name);
    w.bytes(e.extra);
  }
  std::size_t cd_size = w.out.size() - cd_start;
  if (options.cut_directory > 0) {
    w.out.resize(w.out.size() - options.cut_directory);
  }
  w.u32(0x06054b50);
  w.u16(options.disk);
  w.u16(0);
  w.u16(static_cast<std::uint32_t>(entries.size()));
  w.u16(static_cast<std::uint32_t>(entries.size()));
  w.u32(static_cast<std::uint32_t>(cd_size));
  w.u32(static_cast<std::uint32_t>(cd_start));
  w.u16(0);
  return w.out;
}

inline void write_file(const std::filesystem::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a shell command in `dir`; true on exit status 0.
inline bool run_in(const std::filesystem::path& dir, const std::string& command) {
  const std::string line = "cd '" + dir.string() + "' && (" + command + ") >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

inline std::string hex_of(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += DIGITS[static_cast<unsigned char>(c) >> 4];
    out += DIGITS[static_cast<unsigned char>(c) & 0x0F];
  }
  return out;
}

// An entry for python_zip: stored name bytes exactly as given, no UTF-8 flag
// unless asked for, extra fields as given.
struct PyEntry {
  std::string raw_name;
  std::string data;
  std::string extra;
  std::uint16_t flags = 0;
  int create_system = 3;  // the host of "version made by": 0 DOS, 3 Unix, 11 NTFS
};

// Python's zipfile writes the archive (deflated), the stored names being the
// raw bytes; false when python3 failed.
inline bool python_zip(const std::filesystem::path& zip_path, const std::vector<PyEntry>& entries) {
  const std::filesystem::path script = zip_path.parent_path() / "raw_names.py";
  {
    std::ofstream out(script);
    out << "import sys, zipfile\n"
           "class Raw(zipfile.ZipInfo):\n"
           "    def _encodeFilenameFlags(self):\n"
           "        return self.raw, self.flag_bits | self.extra_flags\n"
           "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
           "    for item in sys.argv[2:]:\n"
           "        name, data, extra, flags, host = item.split(':')\n"
           "        info = Raw(name)\n"
           "        info.create_system = int(host)\n"
           "        info.raw = bytes.fromhex(name)\n"
           "        info.extra = bytes.fromhex(extra)\n"
           "        info.extra_flags = int(flags)\n"
           "        info.compress_type = zipfile.ZIP_DEFLATED\n"
           "        z.writestr(info, bytes.fromhex(data))\n";
  }
  std::string command = "python3 '" + script.string() + "' '" + zip_path.string() + "'";
  for (const PyEntry& e : entries) {
    command += " " + hex_of(e.raw_name) + ":" + hex_of(e.data) + ":" + hex_of(e.extra) + ":" + std::to_string(e.flags) +
               ":" + std::to_string(e.create_system);
  }
  return run_in(zip_path.parent_path(), command);
}

// Compressible text of about `size` bytes.
inline std::string sample_text(std::size_t size, unsigned seed = 1) {
  std::string out;
  unsigned x = seed;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    out += "page " + std::to_string((x >> 8) % 1000) + " of a comic book, panel text\n";
  }
  out.resize(size);
  return out;
}

// Flips one byte at `offset` of the file.
inline void flip_byte(const std::filesystem::path& path, std::size_t offset) {
  std::string bytes = read_file(path);
  bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5A);
  write_file(path, bytes);
}

}  // namespace boxhaven::testing
