#include "zipio/zip_reader.hpp"

#include <gtest/gtest.h>

#include "zip_fixtures.hpp"

namespace boxhaven::zipio {
namespace {

namespace fs = std::filesystem;
using testing::BuildEntry;

ZipArchive open_path(const fs::path& path) {
  auto source = open_file_source(path);
  EXPECT_TRUE(source) << path;
  auto archive = ZipArchive::open(std::move(*source));
  EXPECT_TRUE(archive) << path << ": " << archive.error().describe();
  return std::move(*archive);
}

ZipResult<ZipArchive> open_bytes(const std::string& bytes) {
  return ZipArchive::open(memory_source(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
}

std::expected<std::string, IoError> read_all_entries(EntryReader& reader) {
  std::string out;
  std::uint8_t buf[5000];  // odd size, so reads end mid-block
  for (;;) {
    auto n = reader.read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(reinterpret_cast<char*>(buf), *n);
  }
}

std::optional<std::size_t> index_of(const ZipArchive& archive, std::string_view name) {
  for (std::size_t i = 0; i < archive.size(); ++i) {
    if (auto e = archive.entry(i); e && (*e)->name == name) return i;
  }
  return std::nullopt;
}

class ToolFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    text_ = testing::sample_text(200000);
    std::string random(70000, '\0');
    unsigned x = 7;
    for (char& c : random) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    random_ = random;
    testing::write_file(dir_.path() / "text.txt", text_);
    testing::write_file(dir_.path() / "random.bin", random_);
    testing::write_file(dir_.path() / "empty.txt", "");
  }
  std::string source(std::string_view name) const {
    return name == "text.txt" ? text_ : name == "random.bin" ? random_ : std::string();
  }
  // Makes out.zip in the fixture folder.
  fs::path make(const std::string& command) {
    fs::remove(dir_.path() / "out.zip");
    EXPECT_TRUE(testing::run_in(dir_.path(), command)) << command;
    return dir_.path() / "out.zip";
  }

  testing::TempDir dir_;
  std::string text_, random_;
};

TEST_F(ToolFixtures, EveryMethodAndEncryptionReadsBackItsSource) {
  const struct {
    std::string_view label;
    std::string command;
    Password password;
    std::uint16_t method;  // of text.txt
    bool bit3 = false;
    std::optional<std::uint16_t> aes_version = std::nullopt;
  } cases[] = {
      {"store", "zip -q -0 out.zip text.txt random.bin empty.txt", {}, 0},
      {"deflate", "zip -q -9 out.zip text.txt random.bin empty.txt", {}, 8},
      {"zip64", "zip -q -fz out.zip text.txt empty.txt", {}, 8},
      {"traditional", "zip -q -P pw out.zip text.txt random.bin empty.txt", "pw", 8, true},
      {"streaming", "zip -q -P pw - text.txt random.bin > out.zip", "pw", 8, true},
      {"zipcrypto", "7z a -tzip -mem=ZipCrypto -ppw out.zip text.txt random.bin", "pw", 8},
      {"bzip2", "7z a -tzip -mm=BZip2 out.zip text.txt random.bin empty.txt", {}, 12},
      {"lzma", "7z a -tzip -mm=LZMA out.zip text.txt random.bin empty.txt", {}, 14},
      {"xz", "7z a -tzip -mm=XZ out.zip text.txt random.bin", {}, 95},
      {"aes128", "7z a -tzip -mem=AES128 -ppw out.zip text.txt random.bin empty.txt", "pw", 99, false, 2},
      {"aes256 bzip2", "7z a -tzip -mm=BZip2 -mem=AES256 -ppw out.zip text.txt random.bin", "pw", 99, false,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ZipArchive archive = open_path(make(c.command));
    ASSERT_GE(archive.size(), 2u);
    auto text_index = index_of(archive, "text.txt");
    ASSERT_TRUE(text_index);
    const ZipEntryInfo& text_entry = **archive.entry(*text_index);
    EXPECT_EQ(text_entry.method, c.method);
    EXPECT_EQ((text_entry.flags & 0x0008) != 0, c.bit3);
    EXPECT_EQ(text_entry.encrypted, c.password.has_value());
    if (c.aes_version) {
      ASSERT_TRUE(text_entry.aes);
      EXPECT_EQ(text_entry.aes->vendor_version, *c.aes_version);
    }
    for (std::size_t i = 0; i < archive.size(); ++i) {
      const ZipEntryInfo& e = **archive.entry(i);
      SCOPED_TRACE(e.name);
      auto reader = archive.open_entry(i, c.password);
      ASSERT_TRUE(reader) << reader.error().describe();
      auto bytes = read_all_entries(**reader);
      ASSERT_TRUE(bytes) << bytes.error().text;
      EXPECT_TRUE(*bytes == source(e.name == "-" ? "text.txt" : e.name));
    }
  }
}

TEST_F(ToolFixtures, MissingAndWrongPasswords) {
  const struct {
    std::string_view label;
    std::string command;
  } cases[] = {
      {"traditional", "zip -q -P right out.zip text.txt"},
      {"zipcrypto", "7z a -tzip -mem=ZipCrypto -pright out.zip text.txt"},
      {"aes256", "7z a -tzip -mem=AES256 -pright out.zip text.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ZipArchive archive = open_path(make(c.command));
    auto missing = archive.open_entry(0, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ZipError::Kind::Unsupported);
    EXPECT_EQ(missing.error().text, PASSWORD_REQUIRED_TEXT);

    // The traditional check byte lets one wrong password in 256 through; such
    // a password then fails on the data instead.
    for (const char* wrong : {"wrong", "Right", "right!"}) {
      auto reader = archive.open_entry(0, std::string(wrong));
      if (reader) {
        EXPECT_FALSE(read_all_entries(**reader)) << wrong;
      } else {
        EXPECT_EQ(reader.error().kind, ZipError::Kind::InvalidPassword) << wrong;
      }
    }
    auto right = archive.open_entry(0, std::string("right"));
    ASSERT_TRUE(right);
    EXPECT_TRUE(read_all_entries(**right));
  }
}

TEST_F(ToolFixtures, AlteredDataFailsItsCheckAtTheEnd) {
  const struct {
    std::string_view label;
    std::string command;
    Password password;
    std::string_view error;
  } cases[] = {
      {"store", "zip -q -0 out.zip text.txt", {}, "Invalid checksum"},
      {"traditional", "zip -q -0 -P pw out.zip text.txt", "pw", "Invalid checksum"},
      // AE-2 keeps no CRC: only the authentication code notices.
      {"aes256 store", "7z a -tzip -mx=0 -mem=AES256 -ppw out.zip text.txt", "pw", "Invalid authentication code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path path = make(c.command);
    std::uint64_t offset = 0;
    {
      ZipArchive archive = open_path(path);
      auto raw = archive.raw_entry(0);
      ASSERT_TRUE(raw);
      offset = raw->data_offset + raw->compressed_size / 2;
    }
    testing::flip_byte(path, offset);
    ZipArchive archive = open_path(path);
    auto reader = archive.open_entry(0, c.password);
    ASSERT_TRUE(reader);
    auto bytes = read_all_entries(**reader);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().text, c.error);
    // The failure stays: no later read reports a clean end.
    std::uint8_t one[1];
    EXPECT_FALSE((*reader)->read(one));
  }
}

TEST(ZipReaderNames, ReaderNameTextRule) {
  const std::string cp437 = "caf\x82.txt";  // é in code page 437
  const std::string korean = "\xEA\xB0\x80.jpg";
  const struct {
    std::string_view label;
    BuildEntry entry;
    std::string name;
  } cases[] = {
      {"ascii", {.name = "a.txt"}, "a.txt"},
      {"cp437", {.name = cp437}, "caf\xC3\xA9.txt"},
      {"utf8 flag", {.name = korean, .flags = 0x0800}, korean},
      {"utf8 flag, malformed", {.name = "a\xFF.txt", .flags = 0x0800}, "a\xEF\xBF\xBD.txt"},
      {"unicode path", {.name = cp437, .extra = testing::unicode_path_field(cp437, korean)}, korean},
      {"unicode path, wrong crc",
       {.name = cp437, .extra = testing::unicode_path_field(cp437, korean, 0x1234)},
       "caf\xC3\xA9.txt"},
  };
  std::vector<BuildEntry> entries;
  for (const auto& c : cases) entries.push_back(c.entry);
  auto archive = open_bytes(testing::build_zip(entries));
  ASSERT_TRUE(archive) << archive.error().describe();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ((*archive->entry(i))->name, cases[i].name) << cases[i].label;
    EXPECT_EQ((*archive->entry(i))->raw_name, cases[i].entry.name) << cases[i].label;
  }
}

TEST(ZipReaderDates, ValidDosDates) {
  const struct {
    std::uint16_t date, time;
    bool valid;
  } cases[] = {
      {0x0021, 0x0000, true},                        // 1980-01-01 00:00:00
      {0x0020, 0x0000, false},                       // day 0
      {0x0001, 0x0000, false},                       // month 0
      {(20 << 9) | (2 << 5) | 29, 0, true},          // 2000-02-29
      {(21 << 9) | (2 << 5) | 29, 0, false},         // 2001-02-29
      {(120 << 9) | (2 << 5) | 29, 0, false},        // 2100-02-29
      {(0 << 9) | (2 << 5) | 30, 0, false},          // February 30
      {(0 << 9) | (4 << 5) | 31, 0, false},          // April 31
      {(127 << 9) | (12 << 5) | 31, 0xBF7D, true},   // 2107-12-31 23:59:58
      {0x0021, (24 << 11), false},                   // hour 24
      {0x0021, (60 << 5), false},                    // minute 60
      {0x0021, 31, false},                           // 62 seconds
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dos_datetime_valid(c.date, c.time), c.valid) << std::hex << c.date << " " << c.time;
  }
}

TEST(ZipReaderLayout, DamagedAndUnsupportedDirectories) {
  const std::vector<BuildEntry> two = {{.name = "a.txt", .data = "alpha"}, {.name = "b.txt", .data = "beta"}};
  const struct {
    std::string_view label;
    std::string bytes;
    ZipError::Kind kind;
  } cases[] = {
      {"truncated directory", testing::build_zip(two, {.cut_directory = 10}), ZipError::Kind::InvalidArchive},
      {"multi-disk", testing::build_zip(two, {.disk = 1}), ZipError::Kind::Unsupported},
      {"no end record", std::string("PK\x03\x04 not really a zip archive at all"), ZipError::Kind::InvalidArchive},
      {"empty file", std::string(), ZipError::Kind::InvalidArchive},
  };
  for (const auto& c : cases) {
    auto archive = open_bytes(c.bytes);
    ASSERT_FALSE(archive) << c.label;
    EXPECT_EQ(archive.error().kind, c.kind) << c.label << ": " << archive.error().describe();
  }
  // Directory records that share stored bytes: the second points at the
  // first's local header, or into its data.
  for (const std::uint32_t offset : {0u, 30u + 5u + 2u}) {
    std::string shared = testing::build_zip(two);
    const std::size_t cd_start = shared.size() - 22 - 2 * 46 - 10;
    const std::size_t field = cd_start + 46 + 5 + 42;  // second record's local header offset
    for (int i = 0; i < 4; ++i) shared[field + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
    auto archive = open_bytes(shared);
    ASSERT_FALSE(archive) << offset;
    EXPECT_EQ(archive.error().kind, ZipError::Kind::Refused);
    EXPECT_EQ(archive.error().text, "overlapping entries: \"a.txt\" and \"b.txt\"") << offset;
  }
  // Intact, the same entries read back, also behind a prepended stub.
  const std::string good = testing::build_zip(two);
  auto archive = open_bytes("#!/bin/sh stub\n" + good);
  ASSERT_TRUE(archive) << archive.error().describe();
  auto reader = archive->open_entry(1, std::nullopt);
  ASSERT_TRUE(reader);
  EXPECT_EQ(read_all_entries(**reader).value_or("?"), "beta");
}

TEST(ZipReaderEntries, MethodsAndHeaderProblemsShowOnOpen) {
  const std::string text = testing::sample_text(3000);
  std::vector<BuildEntry> entries = {
      {.name = "deflated.txt", .data = testing::deflate_raw(text), .method = 8, .plain = text},
      {.name = "zstd.bin", .data = "whatever", .method = 93},
      // Sizes point into a ZIP64 field the record does not carry.
      {.name = "big.bin", .data = "x", .usize = 0xFFFFFFFF},
      {.name = "aes-no-field.bin", .data = std::string(40, 'x'), .method = 99, .flags = 1},
  };
  auto archive = open_bytes(testing::build_zip(entries));
  ASSERT_TRUE(archive) << archive.error().describe();
  ASSERT_EQ(archive->size(), 4u);
  auto reader = archive->open_entry(0, std::string("ignored for plain entries"));
  ASSERT_TRUE(reader);
  EXPECT_EQ(read_all_entries(**reader).value_or("?"), text);

  auto zstd = archive->open_entry(1, std::nullopt);
  ASSERT_FALSE(zstd);
  EXPECT_EQ(zstd.error().kind, ZipError::Kind::UnsupportedMethod);
  EXPECT_EQ(zstd.error().method, 93);
  EXPECT_FALSE(archive->entry(2));
  EXPECT_FALSE(archive->entry(3));
  EXPECT_EQ(archive->entry(4).error().kind, ZipError::Kind::FileNotFound);
}

}  // namespace
}  // namespace boxhaven::zipio
