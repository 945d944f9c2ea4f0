// Deflate64, PPMd and the legacy PKZIP methods, read by the ZIP engine itself.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend/unzip/zip_engine.hpp"
#include "boxhaven-archive/unzip.hpp"
#include "stand_in.hpp"
#include "zip_fixtures.hpp"
#include "zipio/zip_reader.hpp"

namespace boxhaven {
namespace {

namespace fs = std::filesystem;
using testing::BuildEntry;

const fs::path DATA = UNZIP_TEST_DATA;

// A ZIP engine whose fallback records every call; the methods here must
// never reach it.
struct Engine {
  Engine() : engine(std::make_unique<testing::StandInBackend>("recording", std::vector<std::string_view>{})) {}
  const testing::StandInBackend& fallback() const {
    return static_cast<const testing::StandInBackend&>(*engine.fallback());
  }
  UnzipBackend engine;
};

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::expected<std::string, IoError> read_all(zipio::EntryReader& reader) {
  std::string out;
  std::uint8_t buf[7000];
  for (;;) {
    auto n = reader.read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(reinterpret_cast<char*>(buf), *n);
  }
}

zipio::ZipArchive open_archive(const fs::path& path) {
  auto source = zipio::open_file_source(path);
  EXPECT_TRUE(source) << path;
  auto archive = zipio::ZipArchive::open(std::move(*source));
  EXPECT_TRUE(archive) << path;
  return std::move(*archive);
}

// The stored bytes of entry 0 and its header record.
std::pair<std::string, zipio::ZipEntryInfo> stored_entry(const fs::path& path) {
  zipio::ZipArchive archive = open_archive(path);
  auto raw = archive.raw_entry(0);
  EXPECT_TRUE(raw);
  std::string data(raw->compressed_size, '\0');
  EXPECT_EQ(archive.read_raw(raw->data_offset, std::span(reinterpret_cast<std::uint8_t*>(data.data()), data.size()))
                .value_or(0),
            data.size());
  return {data, **archive.entry(0)};
}

void flip_middle_of_first_entry(const fs::path& path) {
  std::uint64_t offset = 0;
  {
    zipio::ZipArchive archive = open_archive(path);
    auto raw = archive.raw_entry(0);
    ASSERT_TRUE(raw);
    offset = raw->data_offset + raw->compressed_size / 2;
  }
  testing::flip_byte(path, offset);
}

class SevenZipMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    // Text, then a random 48 KiB block twice, so copies reach beyond 32 KiB.
    std::string random(48 * 1024, '\0');
    unsigned x = 11;
    for (char& c : random) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    content_ = testing::sample_text(120000) + random + random + testing::sample_text(30000, 5);
    testing::write_file(dir_.path() / "book.txt", content_);
    testing::write_file(dir_.path() / "small.txt", "a short page\n");
  }
  fs::path make(const std::string& name, const std::string& switches) {
    EXPECT_TRUE(testing::run_in(dir_.path(), "7z a -tzip " + switches + " " + name + " book.txt small.txt"))
        << switches;
    return dir_.path() / name;
  }

  testing::TempDir dir_;
  std::string content_;
};

TEST_F(SevenZipMethods, ReadBackByteForByteWithoutTheFallback) {
  const struct {
    std::string name, switches;
    Password password;
    std::uint16_t method;
    bool outside_check;  // unzip -t knows the method and the encryption
  } cases[] = {
      {"d64.zip", "-mm=Deflate64", {}, 9, true},
      {"d64-zipcrypto.zip", "-mm=Deflate64 -mem=ZipCrypto -ppw", "pw", 9, true},
      {"d64-aes.zip", "-mm=Deflate64 -mem=AES256 -ppw", "pw", 9, false},
      {"ppmd.zip", "-mm=PPMd", {}, 98, false},
      {"ppmd-zipcrypto.zip", "-mm=PPMd -mem=ZipCrypto -ppw", "pw", 98, false},
      {"ppmd-aes.zip", "-mm=PPMd -mem=AES256 -ppw", "pw", 98, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = make(c.name, c.switches);
    {
      zipio::ZipArchive archive = open_archive(path);
      const zipio::ZipEntryInfo& e = **archive.entry(0);
      EXPECT_EQ(e.aes ? e.aes->method : e.method, c.method);
      if (e.aes) {
        EXPECT_EQ(e.aes->vendor_version, 2);
      }
    }
    Engine engine;
    auto listing = engine.engine.list(path.string(), std::nullopt);
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_EQ(listing->size(), 2u);
    auto book = engine.engine.read_entry(path.string(), "book.txt", c.password);
    ASSERT_TRUE(book) << book.error().message;
    EXPECT_TRUE(as_text(*book) == content_);
    auto small = engine.engine.read_entry(path.string(), "small.txt", c.password);
    ASSERT_TRUE(small) << small.error().message;
    EXPECT_EQ(as_text(*small), "a short page\n");
    EXPECT_TRUE(engine.engine.test(path.string(), c.password));
    EXPECT_TRUE(engine.fallback().calls.empty());
    if (c.outside_check) {
      EXPECT_TRUE(testing::run_in(dir_.path(), "unzip -tq " + std::string(c.password ? "-P pw " : "") + c.name));
    }
  }
}

TEST_F(SevenZipMethods, FlippedByteIsCorruptFromTheZipEngine) {
  const struct {
    std::string name, switches;
    Password password;
  } cases[] = {
      {"d64.zip", "-mm=Deflate64", {}},
      {"ppmd.zip", "-mm=PPMd", {}},
      {"ppmd-aes.zip", "-mm=PPMd -mem=AES256 -ppw", "pw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = make(c.name, c.switches);
    flip_middle_of_first_entry(path);
    Engine engine;
    auto bytes = engine.engine.read_entry(path.string(), "book.txt", c.password);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().code, "corrupt");
    EXPECT_TRUE(bytes.error().message.starts_with("압축을 풀지 못했습니다: ")) << bytes.error().message;
    auto report = engine.engine.test_report(path.string(), c.password, [](ProgressInfo) {}, make_cancel_flag());
    ASSERT_TRUE(report);
    ASSERT_EQ(report->size(), 2u);
    EXPECT_FALSE(report->at(0).ok);
    EXPECT_TRUE(report->at(1).ok);
    const fs::path out = dir_.path() / ("out-" + c.name);
    auto extracted = engine.engine.extract(ExtractRequest{.archive = path.string(), .output_dir = out.string(),
                                                          .password = c.password},
                                           [](ProgressInfo) {}, make_cancel_flag());
    ASSERT_TRUE(extracted) << extracted.error().message;
    ASSERT_EQ(extracted->warnings.size(), 1u);
    EXPECT_EQ(extracted->warnings[0].subject, "book.txt");
    EXPECT_FALSE(fs::exists(out / "book.txt"));
    EXPECT_EQ(testing::read_file(out / "small.txt"), "a short page\n");
    EXPECT_TRUE(engine.fallback().calls.empty());
  }
}

TEST(ZipMethodList, DecodableMethodsOpenAndOthersGoToTheFallback) {
  testing::TempDir dir;
  for (const std::uint16_t method : {0, 1, 2, 3, 4, 5, 6, 8, 9, 12, 14, 95, 98}) {
    const fs::path path = dir.path() / "m.zip";
    testing::write_file(path, testing::build_zip({{.name = "a", .data = "x", .method = method}}));
    EXPECT_TRUE(std::holds_alternative<ZipHandle>(open_zip_archive(path.string()))) << method;
  }
  for (const std::uint16_t method : {7, 10, 18, 19, 93, 94, 96, 97}) {
    const fs::path path = dir.path() / "m.zip";
    testing::write_file(path, testing::build_zip({{.name = "a", .data = "x", .method = method}}));
    auto outcome = open_zip_archive(path.string());
    ASSERT_TRUE(std::holds_alternative<ZipUnparsable>(outcome)) << method;
    EXPECT_EQ(std::get<ZipUnparsable>(outcome).reason, fmt::format("지원하지 않는 압축 방식({})", method));
  }
}

// Bits least significant first; prefix codes go in most significant bit first.
class BitWriter {
 public:
  void bits(std::uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) put((value >> i) & 1);
  }
  void code(std::uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) put((value >> i) & 1);
  }
  std::string done() const { return out_; }

 private:
  void put(unsigned b) {
    if (used_ % 8 == 0) out_.push_back('\0');
    if (b) out_.back() = static_cast<char>(out_.back() | (1 << (used_ % 8)));
    ++used_;
  }
  std::string out_;
  std::size_t used_ = 0;
};

// The fixed literal/length code of deflate.
void fixed_symbol(BitWriter& w, unsigned sym) {
  if (sym < 144) w.code(0x30 + sym, 8);
  else if (sym < 256) w.code(0x190 + sym - 144, 9);
  else if (sym < 280) w.code(sym - 256, 7);
  else w.code(0xC0 + sym - 280, 8);
}

TEST(Deflate64, FixedBlockWithLongLengthsAndFarDistances) {
  BitWriter w;
  std::string expected;
  w.bits(1, 1);  // last block
  w.bits(1, 2);  // fixed codes
  for (char c : std::string("0123456789")) {
    fixed_symbol(w, static_cast<unsigned char>(c));
    expected.push_back(c);
  }
  const auto copy = [&](unsigned length_extra, unsigned dist_code, unsigned dist_extra_bits, unsigned dist_extra,
                        std::uint32_t distance) {
    fixed_symbol(w, 285);
    w.bits(length_extra, 16);
    w.code(dist_code, 5);
    w.bits(dist_extra, dist_extra_bits);
    for (std::uint32_t i = 0; i < 3 + length_extra; ++i) expected.push_back(expected[expected.size() - distance]);
  };
  copy(65535, 6, 2, 1, 10);  // 65538 bytes from 10 back (distance code 6: 9 + 1)
  fixed_symbol(w, 'x');
  expected.push_back('x');
  copy(0, 30, 14, 100, 32869);   // 3 bytes, distance code 30: 32769 + 100
  copy(7, 31, 14, 16383, 65536);  // 10 bytes from the far end of the window
  fixed_symbol(w, 256);
  ASSERT_EQ(expected.size(), 10u + 65538 + 1 + 3 + 10);

  testing::TempDir dir;
  const fs::path path = dir.path() / "fixed.zip";
  testing::write_file(path, testing::build_zip({{.name = "d.bin", .data = w.done(), .method = 9, .plain = expected}}));
  Engine engine;
  auto bytes = engine.engine.read_entry(path.string(), "d.bin", std::nullopt);
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_TRUE(as_text(*bytes) == expected);
  EXPECT_TRUE(engine.fallback().calls.empty());
}

struct Sample {
  std::string file, entry;
  std::uint16_t method;
  std::uint16_t implode_flags = 0;  // window and tree bits
  std::optional<std::string> content_file;
  bool outside_check = true;  // Debian's unzip unshrinks and explodes, but cannot unreduce
};

const Sample SAMPLES[] = {
    {"zip2/shrink.zip", "FIRST.TXT", 1, 0, "zip2/first.txt"},
    {"zip2/reduce.zip", "first.txt", 5, 0, "zip2/first.txt", false},
    {"zip2/implode.zip", "first.txt", 6, 6, "zip2/first.txt"},
    {"pkzip/shrink.zip", "TEST.PCX", 1},  // clears its table partly, twice
    {"pkzip/reduce1.zip", "TEST.GIF", 2, 0, {}, false},
    {"pkzip/reduce2.zip", "TEST.GIF", 3, 0, {}, false},
    {"pkzip/reduce3.zip", "TEST.GIF", 4, 0, {}, false},
    {"pkzip/reduce4.zip", "TEST.GIF", 5, 0, {}, false},
    {"pkzip/implode.zip", "TEST.GIF", 6, 0},
};

TEST(LegacyMethods, RealSamplesMatchTheirContentOrCrc) {
  for (const Sample& s : SAMPLES) {
    SCOPED_TRACE(s.file);
    const fs::path path = DATA / s.file;
    const auto [stored, info] = stored_entry(path);
    EXPECT_EQ(info.method, s.method);
    EXPECT_EQ(info.flags & 0x0006, s.implode_flags);
    Engine engine;
    auto listing = engine.engine.list(path.string(), std::nullopt);
    ASSERT_TRUE(listing);
    auto bytes = engine.engine.read_entry(path.string(), s.entry, std::nullopt);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(bytes->size(), info.uncompressed_size);
    EXPECT_EQ(testing::crc_of(as_text(*bytes)), info.crc32);
    if (s.content_file) {
      EXPECT_TRUE(as_text(*bytes) == testing::read_file(DATA / *s.content_file));
    }
    EXPECT_TRUE(engine.fallback().calls.empty());
    if (s.outside_check) {
      EXPECT_TRUE(testing::run_in(DATA, "unzip -tq " + s.file));
    }
  }
}

TEST(LegacyMethods, FlippedImplodeByteIsCorrupt) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "implode.zip";
  fs::copy_file(DATA / "pkzip/implode.zip", path);
  flip_middle_of_first_entry(path);
  Engine engine;
  auto bytes = engine.engine.read_entry(path.string(), "TEST.GIF", std::nullopt);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().code, "corrupt");
  EXPECT_TRUE(bytes.error().message.starts_with("압축을 풀지 못했습니다: ")) << bytes.error().message;
  EXPECT_TRUE(engine.fallback().calls.empty());
}

TEST_F(SevenZipMethods, TruncatedStreamsEndInAReadError) {
  std::vector<std::pair<std::string, fs::path>> streams = {
      {"deflate64", make("d64.zip", "-mm=Deflate64")},
      {"ppmd", make("ppmd.zip", "-mm=PPMd")},
  };
  for (const Sample& s : SAMPLES) streams.emplace_back(s.file, DATA / s.file);
  for (const auto& [label, path] : streams) {
    SCOPED_TRACE(label);
    const auto [stored, info] = stored_entry(path);
    for (const std::size_t keep : {stored.size() * 9 / 10, stored.size() / 2, std::size_t{0}}) {
      SCOPED_TRACE(keep);
      const BuildEntry cut{.name = "cut",
                           .data = stored.substr(0, keep),
                           .method = info.method,
                           .flags = info.flags,
                           .crc = info.crc32,
                           .usize = info.uncompressed_size};
      auto archive = zipio::ZipArchive::open(zipio::memory_source([&] {
        const std::string bytes = testing::build_zip({cut});
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
      }()));
      ASSERT_TRUE(archive);
      auto reader = archive->open_entry(0, std::nullopt);
      ASSERT_TRUE(reader);
      EXPECT_FALSE(read_all(**reader));
    }
  }
}

}  // namespace
}  // namespace boxhaven
