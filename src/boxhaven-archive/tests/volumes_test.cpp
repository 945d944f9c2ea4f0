#include "boxhaven-archive/volumes.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "test_dir.hpp"

namespace boxhaven {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i);
  return v;
}

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(VolumeNames, FirstVolumeBaseAndVolumePath) {
  const struct {
    const char* path;
    std::optional<const char*> base;
  } cases[] = {
      {"x.7z.001", "x.7z"},      {"/d/x.7z.0001", "/d/x.7z"}, {"x.7z.002", std::nullopt},
      {"x.7z.01", std::nullopt}, {"x.7z.1a1", std::nullopt},  {".001", std::nullopt},
      {"x.7z", std::nullopt},    {"x.99999999999999999999999", std::nullopt},
      {"x.000", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = first_volume_base(c.path);
    if (c.base) {
      ASSERT_TRUE(got) << c.path;
      EXPECT_EQ(*got, fs::path(*c.base)) << c.path;
    } else {
      EXPECT_FALSE(got) << c.path;
    }
  }
  EXPECT_EQ(volume_path("/d/x.zip", 1), fs::path("/d/x.zip.001"));
  EXPECT_EQ(volume_path("x.zip", 12), fs::path("x.zip.012"));
  EXPECT_EQ(volume_path("x.zip", 1000), fs::path("x.zip.1000"));
}

TEST(VolumeWriter, SpreadsWritesOverVolumes) {
  TempDir dir;
  const fs::path base = dir.path() / "x.zip";
  VolumeWriter writer(base, 100);
  const auto data = pattern(250);
  ASSERT_TRUE(writer.write_all(data));
  EXPECT_EQ(writer.volume_count(), 3u);
  auto finals = std::move(writer).finish();
  ASSERT_TRUE(finals) << finals.error().message;
  ASSERT_EQ(finals->size(), 3u);
  EXPECT_EQ((*finals)[0], volume_path(base, 1));
  EXPECT_EQ((*finals)[2], volume_path(base, 3));
  std::vector<std::uint8_t> joined;
  for (const auto& p : *finals) {
    const auto part = read_bytes(p);
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_EQ(fs::file_size((*finals)[0]), 100u);
  EXPECT_EQ(fs::file_size((*finals)[2]), 50u);
  EXPECT_EQ(joined, data);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"x.zip.001", "x.zip.002", "x.zip.003"}));
}

TEST(VolumeWriter, WriteStopsAtVolumeEnd) {
  TempDir dir;
  VolumeWriter writer(dir.path() / "x.zip", 100);
  ASSERT_EQ(*writer.seek(SeekFrom::start(90)), 90u);
  auto n = writer.write(pattern(50));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 10u);
  EXPECT_EQ(writer.position(), 100u);
}

TEST(VolumeWriter, SeekFromEndAndOutOfRange) {
  TempDir dir;
  VolumeWriter writer(dir.path() / "x.zip", 100);
  EXPECT_EQ(*writer.seek(SeekFrom::end(7)), 7u);  // no volume yet
  ASSERT_TRUE(writer.seek(SeekFrom::start(0)));
  ASSERT_TRUE(writer.write_all(pattern(130)));
  ASSERT_EQ(*writer.seek(SeekFrom::end(0)), 130u);
  auto refused = writer.seek(SeekFrom::current(-200));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "탐색 위치 범위 밖");
  EXPECT_EQ(writer.position(), 130u);
  EXPECT_FALSE(writer.seek(SeekFrom::current(INT64_MIN)));
  ASSERT_TRUE(writer.seek(SeekFrom::start(UINT64_MAX - 1)));
  EXPECT_FALSE(writer.seek(SeekFrom::current(5)));
}

TEST(VolumeWriter, WriteFarAheadFillsEarlierVolumes) {
  TempDir dir;
  const fs::path base = dir.path() / "x.zip";
  VolumeWriter writer(base, 100);
  ASSERT_TRUE(writer.write_all(pattern(100)));
  ASSERT_TRUE(writer.seek(SeekFrom::start(350)));
  ASSERT_TRUE(writer.write_all(pattern(5, 7)));
  EXPECT_EQ(writer.volume_count(), 4u);
  auto finals = std::move(writer).finish();
  ASSERT_TRUE(finals);
  ASSERT_EQ(finals->size(), 4u);
  EXPECT_EQ(fs::file_size((*finals)[1]), 100u);
  EXPECT_EQ(fs::file_size((*finals)[2]), 100u);
  const auto last = read_bytes((*finals)[3]);
  ASSERT_EQ(last.size(), 55u);
  EXPECT_EQ(std::vector<std::uint8_t>(last.begin() + 50, last.end()), pattern(5, 7));
  EXPECT_EQ(std::vector<std::uint8_t>(last.begin(), last.begin() + 50), std::vector<std::uint8_t>(50, 0));
}

TEST(VolumeWriter, SingleVolumeTakesBaseName) {
  TempDir dir;
  const fs::path base = dir.path() / "x.zip";
  std::ofstream(base) << "old";
  VolumeWriter writer(base, 100);
  ASSERT_TRUE(writer.write_all(pattern(40)));
  auto finals = std::move(writer).finish();
  ASSERT_TRUE(finals);
  EXPECT_EQ(*finals, std::vector<fs::path>{base});
  EXPECT_EQ(read_bytes(base), pattern(40));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"x.zip"});
}

TEST(VolumeWriter, StaleVolumesRefuseFinish) {
  const struct {
    std::size_t bytes;
    const char* stale;
  } cases[] = {{40, "x.zip.001"}, {250, "x.zip.004"}};
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path base = dir.path() / "x.zip";
    std::ofstream(dir.path() / c.stale) << "older output";
    const std::size_t pending_before = pending_temp_count();
    VolumeWriter writer(base, 100);
    ASSERT_TRUE(writer.write_all(pattern(c.bytes)));
    auto finals = std::move(writer).finish();
    ASSERT_FALSE(finals) << c.stale;
    EXPECT_EQ(finals.error(), ArchiveError("stale_volume", "옛 분할 파일이 남아 있습니다: " +
                                                              (dir.path() / c.stale).string()));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{c.stale});
    EXPECT_EQ(pending_temp_count(), pending_before);
  }
}

TEST(VolumeWriter, EmptyOutputAndDropDiscardAll) {
  TempDir dir;
  auto empty = VolumeWriter(dir.path() / "x.zip", 100);
  auto finals = std::move(empty).finish();
  ASSERT_FALSE(finals);
  EXPECT_EQ(finals.error(), ArchiveError("output_error", "산출물이 비었습니다."));
  {
    VolumeWriter writer(dir.path() / "x.zip", 100);
    ASSERT_TRUE(writer.write_all(pattern(250)));
    EXPECT_EQ(names_in(dir.path()).size(), 3u);
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(VolumeWriter, FailedRenameRollsBack) {
  TempDir dir;
  const fs::path base = dir.path() / "x.zip";
  fs::create_directories(dir.path() / "x.zip.002" / "blocker");
  VolumeWriter writer(base, 100);
  ASSERT_TRUE(writer.write_all(pattern(250)));
  auto finals = std::move(writer).finish();
  ASSERT_FALSE(finals);
  EXPECT_EQ(finals.error().code, "output_error");
  EXPECT_TRUE(finals.error().message.starts_with("산출물을 제자리에 놓지 못했습니다"));
  // Volume 1 was moved back and deleted with the others; the blocker is untouched.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"x.zip.002"});
  EXPECT_TRUE(fs::is_directory(dir.path() / "x.zip.002" / "blocker"));
}

TEST(ArchiveSink, BufferedPlainAndVolumeOutputs) {
  TempDir dir;
  const auto data = pattern(70000, 3);
  {
    auto out = AtomicOutputFile::create(dir.path() / "plain.zip");
    ASSERT_TRUE(out);
    ArchiveSink sink = ArchiveSink::plain(std::move(*out));
    ASSERT_TRUE(sink.write_all(std::span(data).first(10)));
    ASSERT_TRUE(sink.write_all(std::span(data).subspan(10)));
    EXPECT_EQ(sink.position(), data.size());
    ASSERT_EQ(*sink.seek(SeekFrom::start(2)), 2u);  // patch a header in place
    const std::uint8_t patch[] = {0xAA, 0xBB};
    ASSERT_TRUE(sink.write_all(patch));
    EXPECT_EQ(*sink.seek_end(), data.size());
    auto finals = std::move(sink).finish();
    ASSERT_TRUE(finals);
    auto expected = data;
    expected[2] = 0xAA;
    expected[3] = 0xBB;
    EXPECT_EQ(read_bytes(dir.path() / "plain.zip"), expected);
  }
  {
    ArchiveSink sink = ArchiveSink::volumes(VolumeWriter(dir.path() / "split.zip", 30000));
    ASSERT_TRUE(sink.write_all(data));
    EXPECT_EQ(*sink.seek_end(), data.size());
    auto finals = std::move(sink).finish();
    ASSERT_TRUE(finals);
    EXPECT_EQ(finals->size(), 3u);
  }
}

}  // namespace
}  // namespace boxhaven
