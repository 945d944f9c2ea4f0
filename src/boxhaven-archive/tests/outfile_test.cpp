#include "boxhaven-archive/outfile.hpp"

#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "siphash.hpp"
#include "test_dir.hpp"

namespace boxhaven {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> folder_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

IoStatus write_text(int fd, std::string_view text) {
  return write_all_fd(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(SipHash, ReferenceVector) {
  // The reference SipHash-2-4 vector: key 00..0f, message 00..0e.
  SipHasher24 h(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
  for (std::uint8_t b = 0; b < 15; ++b) h.write_byte(b);
  EXPECT_EQ(h.finish(), 0xa129ca6149be45e5ULL);
}

TEST(CreateTempBeside, NamePatternAndPendingSet) {
  TempDir dir;
  const fs::path target = dir.path() / "a.zip";
  auto temp = create_temp_beside(target);
  ASSERT_TRUE(temp) << temp.error().message;
  EXPECT_EQ(temp->path.parent_path(), dir.path());
  EXPECT_TRUE(std::regex_match(temp->path.filename().string(),
                               std::regex(R"(a\.zip\.bhtmp-[0-9a-f]{32})")));
  EXPECT_TRUE(fs::exists(temp->path));
  EXPECT_TRUE(is_pending_temp(temp->path));
  unregister_pending_temp(temp->path);
  EXPECT_FALSE(is_pending_temp(temp->path));

  // Non-UTF-8 names are kept byte for byte.
  auto odd = create_temp_beside(dir.path() / "\xB0\xA1.zip");
  ASSERT_TRUE(odd);
  EXPECT_TRUE(odd->path.filename().string().starts_with("\xB0\xA1.zip.bhtmp-"));
  unregister_pending_temp(odd->path);

  auto missing = create_temp_beside(dir.path() / "no" / "x.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "output_error");
  EXPECT_EQ(missing.error().message, "임시 파일을 만들지 못했습니다: No such file or directory (os error 2)");
}

TEST(CreateTempBeside, ThreadsGetDifferentNames) {
  TempDir dir;
  const fs::path target = dir.path() / "same.zip";
  std::vector<fs::path> names(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < names.size(); ++i) {
      threads.emplace_back([&, i] {
        auto temp = create_temp_beside(target);
        if (temp) names[i] = temp->path;
      });
    }
  }
  std::set<fs::path> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  EXPECT_FALSE(unique.contains(fs::path()));
  for (const auto& n : names) unregister_pending_temp(n);
}

TEST(AtomicOutputFile, DropWithoutCommitLeavesNothing) {
  TempDir dir;
  const std::size_t pending_before = pending_temp_count();
  fs::path temp;
  {
    auto out = AtomicOutputFile::create(dir.path() / "a.zip");
    ASSERT_TRUE(out);
    temp = out->temp_path();
    ASSERT_TRUE(write_text(out->file()->get(), "partial"));
  }
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(is_pending_temp(temp));
  EXPECT_EQ(pending_temp_count(), pending_before);
  EXPECT_TRUE(folder_entries(dir.path()).empty());
}

TEST(AtomicOutputFile, CommitReplacesTargetAndIsNotUndone) {
  TempDir dir;
  const fs::path target = dir.path() / "a.zip";
  std::ofstream(target) << "old";
  fs::path temp;
  {
    auto out = AtomicOutputFile::create(target);
    ASSERT_TRUE(out);
    temp = out->temp_path();
    ASSERT_TRUE(write_text(out->file()->get(), "new"));
    ASSERT_TRUE(std::move(*out).commit());
  }  // the drop after commit must not delete the renamed file
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(is_pending_temp(temp));
  EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"a.zip"});
}

TEST(AtomicOutputFile, FailingCommitKeepsOldTarget) {
  TempDir dir;
  const fs::path target = dir.path() / "busy";
  fs::create_directories(target / "inside");  // a non-empty folder cannot be replaced by a file
  auto out = AtomicOutputFile::create(target);
  ASSERT_TRUE(out);
  const fs::path temp = out->temp_path();
  auto committed = std::move(*out).commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().code, "output_error");
  EXPECT_TRUE(committed.error().message.starts_with(
      "산출물을 제자리에 놓지 못했습니다(기존 파일은 그대로입니다): "));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(is_pending_temp(temp));
}

TEST(StagedFile, PersistAndDiscard) {
  TempDir dir;
  const fs::path target = dir.path() / "page.jpg";
  std::ofstream(target) << "old";
  {
    auto staged = StagedFile::create(target);
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->write_all(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>("abandoned"), 9)));
    std::move(*staged).discard();
  }
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"page.jpg"});
  {
    auto staged = StagedFile::create(target);
    ASSERT_TRUE(staged);
    const fs::path temp = staged->guard().temp_path();
    ASSERT_TRUE(write_text(staged->fd(), "fresh"));
    ASSERT_TRUE(std::move(*staged).persist());
    EXPECT_FALSE(is_pending_temp(temp));
  }
  EXPECT_EQ(read_file(target), "fresh");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"page.jpg"});

  auto missing = StagedFile::create(dir.path() / "no" / "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.starts_with("임시 파일을 만들지 못했습니다: "));
}

}  // namespace
}  // namespace boxhaven
