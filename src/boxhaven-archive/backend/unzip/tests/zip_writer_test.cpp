#include "zipio/zip_writer.hpp"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "zip_tool_checks.hpp"

namespace boxhaven::zipio {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A sink that fails every write from the n-th byte on.
class FailingSink final : public ZipSink {
 public:
  explicit FailingSink(std::size_t limit) : limit_(limit) {}
  IoStatus write_all(std::span<const std::uint8_t> bytes) override {
    if (written_ + bytes.size() > limit_) return std::unexpected(IoError::from_errno(ENOSPC));
    written_ += bytes.size();
    return {};
  }
  IoStatus seek_to(std::uint64_t) override { return {}; }
  IoStatus truncate(std::uint64_t) override { return {}; }

 private:
  std::size_t limit_;
  std::size_t written_ = 0;
};

TEST(ZipWriterTest, LargeFileEntriesModesAndNamesReadByTools) {
  boxhaven::testing::TempDir dir;
  const std::string text = boxhaven::testing::sample_text(200000);
  boxhaven::testing::write_file(dir.path() / "text.src", text);
  boxhaven::testing::write_file(dir.path() / "small.src", "tiny");

  MemorySink sink;
  ZipWriter writer(sink);
  EntryOptions deflated{.method = Method::Deflate, .level = 9, .modified = {0x58C1, 0x6DBD}, .large_file = true};
  EntryOptions stored{.large_file = true};
  ASSERT_TRUE(writer.add_folder("docs", {}));
  ASSERT_TRUE(writer.start_file("docs/text.txt", deflated));
  for (std::size_t at = 0; at < text.size(); at += 70000) {
    ASSERT_TRUE(writer.write(as_bytes(std::string_view(text).substr(at, 70000))));
  }
  ASSERT_TRUE(writer.start_file("small.txt", stored));
  ASSERT_TRUE(writer.write(as_bytes("tiny")));
  ASSERT_TRUE(writer.start_file("empty.txt", {}));
  ASSERT_TRUE(writer.add_folder("trailing/", {}));
  ASSERT_TRUE(writer.finish());

  const fs::path out = dir.path() / "out" / "w.zip";
  fs::create_directories(out.parent_path());
  boxhaven::testing::write_file(
      out, std::string_view(reinterpret_cast<const char*>(sink.bytes().data()), sink.bytes().size()));
  boxhaven::testing::write_file(dir.path() / "empty.src", "");
  EXPECT_EQ(boxhaven::testing::tool_failures(out,
                                             {{"docs/", std::nullopt},
                                              {"docs/text.txt", dir.path() / "text.src"},
                                              {"small.txt", dir.path() / "small.src"},
                                              {"empty.txt", dir.path() / "empty.src"},
                                              {"trailing/", std::nullopt}},
                                             std::nullopt),
            "");
  const std::string listing = boxhaven::testing::capture("zipinfo " + out.string());
  EXPECT_NE(listing.find("drwxr-xr-x"), std::string::npos) << listing;
  EXPECT_NE(listing.find("-rw-r--r--"), std::string::npos) << listing;
  EXPECT_NE(listing.find("24-Jun-01 13:45"), std::string::npos) << listing;
}

TEST(ZipWriterTest, ManyEntriesGetZip64EndRecords) {
  MemorySink sink;
  ZipWriter writer(sink);
  constexpr int COUNT = 0x10000 + 5;
  for (int i = 0; i < COUNT; ++i) ASSERT_TRUE(writer.add_folder(std::to_string(i), {}));
  ASSERT_TRUE(writer.finish());
  auto opened = ZipArchive::open(memory_source(sink.bytes()));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size(), static_cast<std::size_t>(COUNT));

  // Python's full check takes seconds over this many entries; the listing
  // tools read the ZIP64 end records all the same.
  boxhaven::testing::TempDir dir;
  const fs::path out = dir.path() / "many.zip";
  boxhaven::testing::write_file(
      out, std::string_view(reinterpret_cast<const char*>(sink.bytes().data()), sink.bytes().size()));
  int status = 0;
  const std::string unzip = boxhaven::testing::capture("unzip -tq " + out.string(), &status);
  EXPECT_EQ(status, 0) << unzip;
  EXPECT_NE(unzip.find("No errors"), std::string::npos) << unzip;
  const std::string seven = boxhaven::testing::capture("7z t " + out.string() + " </dev/null", &status);
  EXPECT_EQ(status, 0) << seven;
  EXPECT_NE(seven.find("Folders: 65541"), std::string::npos) << seven;
}

TEST(ZipWriterTest, SinkFailureStopsTheWriter) {
  FailingSink sink(100);
  ZipWriter writer(sink);
  ASSERT_TRUE(writer.start_file("a.txt", {}));
  const std::string data(200, 'x');
  auto written = writer.write(as_bytes(data));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ZipError::Kind::Io);
  EXPECT_NE(written.error().text.find("os error 28"), std::string::npos) << written.error().text;
  EXPECT_FALSE(writer.start_file("b.txt", {}));
  EXPECT_FALSE(writer.finish());
}

TEST(ZipWriterTest, SmallEntriesRefuse4GiB) {
  // Reserved, never touched: the writer refuses before reading a byte.
  constexpr std::size_t SIZE = 0xFFFFFFFF;
  void* map = ::mmap(nullptr, SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  MemorySink sink;
  ZipWriter writer(sink);
  ASSERT_TRUE(writer.start_file("big", {}));
  ASSERT_TRUE(writer.write(as_bytes("x")));
  auto written = writer.write(std::span(static_cast<const std::uint8_t*>(map), SIZE - 1));
  ::munmap(map, SIZE);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, LARGE_FILE_TEXT);
}

std::string stored_data(ZipArchive& archive, std::size_t index) {
  auto raw = archive.raw_entry(index);
  EXPECT_TRUE(raw);
  std::string data(static_cast<std::size_t>(raw->compressed_size), '\0');
  auto n = archive.read_raw(raw->data_offset, std::span(reinterpret_cast<std::uint8_t*>(data.data()), data.size()));
  EXPECT_EQ(n.value_or(0), data.size());
  return data;
}

TEST(ZipWriterTest, RawCopiesKeepStoredBytesUnderNewNames) {
  boxhaven::testing::TempDir dir;
  const std::string text = boxhaven::testing::sample_text(100000, 5);
  boxhaven::testing::write_file(dir.path() / "text.src", text);
  boxhaven::testing::write_file(dir.path() / "small.src", "tiny");
  MemorySink first;
  {
    ZipWriter writer(first);
    ASSERT_TRUE(writer.start_file("a", {.method = Method::Deflate, .level = 6, .modified = {0x58C1, 0x6DBD}}));
    ASSERT_TRUE(writer.write(as_bytes(text)));
    ASSERT_TRUE(writer.start_file("p", {.method = Method::Deflate, .level = 1, .password = "pw"}));
    ASSERT_TRUE(writer.write(as_bytes(text)));
    ASSERT_TRUE(writer.start_file("s", {}));
    ASSERT_TRUE(writer.write(as_bytes("tiny")));
    ASSERT_TRUE(writer.finish());
  }
  auto source = ZipArchive::open(memory_source(first.bytes()));
  ASSERT_TRUE(source);
  MemorySink second;
  {
    ZipWriter writer(second);
    ASSERT_TRUE(writer.raw_copy(*source, 0, "книги/текст.txt"));
    ASSERT_TRUE(writer.raw_copy(*source, 1, "secret.txt"));
    ASSERT_TRUE(writer.raw_copy(*source, 2));
    ASSERT_TRUE(writer.finish());
  }
  auto copy = ZipArchive::open(memory_source(second.bytes()));
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const ZipEntryInfo& was = **source->entry(i);
    const ZipEntryInfo& is = **copy->entry(i);
    EXPECT_EQ(stored_data(*copy, i), stored_data(*source, i)) << i;
    EXPECT_EQ(is.crc32, was.crc32);
    EXPECT_EQ(is.method, was.method);
    EXPECT_EQ(is.dos_time, was.dos_time);
    EXPECT_EQ(is.external_attributes >> 16, FILE_MODE);
  }
  EXPECT_EQ((**copy->entry(0)).flags & 0x0800, 0x0800);
  EXPECT_EQ((**copy->entry(1)).flags & 0x0009, 0x0009);
  EXPECT_EQ((**copy->entry(2)).name, "s");

  const fs::path out = dir.path() / "out" / "copy.zip";
  fs::create_directories(out.parent_path());
  boxhaven::testing::write_file(
      out, std::string_view(reinterpret_cast<const char*>(second.bytes().data()), second.bytes().size()));
  EXPECT_EQ(boxhaven::testing::tool_failures(out,
                                             {{"книги/текст.txt", dir.path() / "text.src"},
                                              {"secret.txt", dir.path() / "text.src"},
                                              {"s", dir.path() / "small.src"}},
                                             "pw"),
            "");
}

TEST(ZipWriterTest, RawCopyOfLargeSizesAndInvalidTimes) {
  constexpr std::uint64_t FIVE_GIB = 5ull << 30;
  boxhaven::testing::ByteWriter size;
  size.u64(FIVE_GIB);
  const std::string zip = boxhaven::testing::build_zip({
      {.name = "big", .data = "0123456789", .date = 0x58C1, .usize = 0xFFFFFFFF,
       .extra = boxhaven::testing::extra_field(0x0001, size.out)},
      {.name = "undated", .data = "x", .date = 0},
  });
  auto source = ZipArchive::open(memory_source(std::vector<std::uint8_t>(zip.begin(), zip.end())));
  ASSERT_TRUE(source);
  ASSERT_EQ((**source->entry(0)).uncompressed_size, FIVE_GIB);
  MemorySink sink;
  ZipWriter writer(sink);
  const DosDateTime before = default_stamp();
  ASSERT_TRUE(writer.raw_copy(*source, 0));
  ASSERT_TRUE(writer.raw_copy(*source, 1));
  const DosDateTime after = default_stamp();
  ASSERT_TRUE(writer.finish());

  auto copy = ZipArchive::open(memory_source(sink.bytes()));
  ASSERT_TRUE(copy);
  const ZipEntryInfo& big = **copy->entry(0);
  EXPECT_EQ(big.uncompressed_size, FIVE_GIB);
  EXPECT_EQ(big.compressed_size, 10u);
  EXPECT_EQ(big.dos_date, 0x58C1);
  auto raw = copy->raw_entry(0);
  ASSERT_TRUE(raw);
  auto local64 = find_extra_field(raw->local_extra, 0x0001);
  ASSERT_TRUE(local64);
  ASSERT_EQ(local64->size(), 16u);
  EXPECT_EQ(local64->substr(0, 8), std::string_view(size.out));
  EXPECT_EQ(stored_data(*copy, 0), "0123456789");

  // An unencrypted entry without a valid time gets the writer's stamp.
  const ZipEntryInfo& undated = **copy->entry(1);
  EXPECT_TRUE(undated.dos_valid);
  EXPECT_TRUE(undated.dos_date == before.date || undated.dos_date == after.date) << undated.dos_date;
}

}  // namespace
}  // namespace boxhaven::zipio
