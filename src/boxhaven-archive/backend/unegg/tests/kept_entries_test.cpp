// A book's EGG/ALZ entry list kept between reads: the same answers as reading
// without a book, a fresh parse once the file changes, gone with the book.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "boxhaven-archive/held.hpp"
#include "boxhaven-archive/unegg.hpp"
#include "reader.hpp"
#include "egg_builder.hpp"
#include "tests/test_dir.hpp"

using namespace boxhaven;
using namespace unegg_test;
namespace fs = std::filesystem;

namespace {

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class StringWriter final : public EntryWriter {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  IoStatus write_all(std::span<const std::uint8_t> bytes) override {
    out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  }
  IoStatus flush() override { return {}; }

 private:
  std::string& out_;
};

std::string text_of(const Result<Bytes>& r) {
  return r ? "bytes " + std::string(r->begin(), r->end()) : "error " + r.error().code + " " + r.error().message;
}

// What the single-entry operations answer for one name, as comparable text.
std::string answers(const UneggBackend& engine, const std::string& archive, const std::string& name,
                    const fs::path& scratch) {
  std::string out = text_of(engine.read_entry(archive, name, std::nullopt));
  std::string written;
  auto wrote = engine.extract_entry_to_writer(archive, name, std::make_unique<StringWriter>(written), std::nullopt);
  out += " | writer " + written + (wrote ? " ok" : " error " + wrote.error().message);
  const fs::path target = scratch / "one.out";
  fs::remove(target);
  auto filed = engine.extract_entry_to_file(archive, name, target.string(), std::nullopt);
  out += filed ? " | file " + text_of(read_bytes(target)) : " | file error " + filed.error().message;
  return out;
}

Bytes egg_book(const Bytes& first, bool with_second) {
  EggAlzBuilder b = EggAlzBuilder::egg();
  b.file(egg_folder(1, "pages"));
  b.file(egg_file(2, "pages/001.jpg", first));
  if (with_second) {
    b.file(egg_file(3, "pages/002.jpg", bytes_of("second page " + std::string(3000, 'x')), true));
    EggFile bad = egg_file(4, "pages/003.jpg", bytes_of("third page"));
    bad.blocks[0].crc ^= 1;
    b.file(bad);
    b.file(egg_file(5, "pages/004.jpg", bytes_of("fourth page")));
  }
  return b.build();
}

TEST(KeptEggEntries, SameAnswersAsWithoutABookAndFollowsTheFile) {
  boxhaven::testing::TempDir dir;
  const fs::path path = dir.path() / "book.egg";
  write_bytes(path, egg_book(bytes_of("first page"), true));
  const std::string archive = path.string();
  const std::vector<std::string> names = {"pages/001.jpg", "pages\\002.jpg", "pages/003.jpg",
                                          "pages/004.jpg", "pages",         "missing.jpg"};
  const UneggBackend engine;
  std::vector<std::string> plain;
  for (const auto& n : names) plain.push_back(answers(engine, archive, n, dir.path()));
  EXPECT_EQ(plain[0], "bytes first page | writer first page ok | file bytes first page");
  EXPECT_NE(plain[2].find("CRC"), std::string::npos) << plain[2];

  ArchiveHold hold(archive);
  auto listed = engine.list(archive, std::nullopt);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 5u);
  EXPECT_EQ(engine.list(archive, std::nullopt), listed);
  std::mt19937 rng(3);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (std::size_t i : order) EXPECT_EQ(answers(engine, archive, names[i], dir.path()), plain[i]) << names[i];
  }

  // Rewritten under the open book, shorter: its new entries are read.
  fs::remove(path);
  write_bytes(path, egg_book(bytes_of("a new first page"), false));
  EXPECT_EQ(answers(engine, archive, names[0], dir.path()),
            "bytes a new first page | writer a new first page ok | file bytes a new first page");
  EXPECT_EQ(answers(engine, archive, names[3], dir.path()), plain[5]);
  listed = engine.list(archive, std::nullopt);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
}

TEST(KeptEggEntries, ParsedOnceWhileTheBookIsOpen) {
  boxhaven::testing::TempDir dir;
  const fs::path path = dir.path() / "book.egg";
  const Bytes page = bytes_of("the only page of this book");
  write_bytes(path, egg_book(page, false));
  const std::string archive = path.string();
  const UneggBackend engine;
  {
    ArchiveHold hold(archive);
    ASSERT_EQ(engine.read_entry(archive, "pages/001.jpg", std::nullopt), page);
    // Read again, the page comes through the entry list the book keeps, not
    // a new parse of the file: the kept list is the same one. (A rewrite of
    // the file can no longer stand in for this: one that keeps its size and
    // times still moves its change time, and is read again.)
    auto kept = find_held_archive(archive)->state<StampedValue<const std::vector<unegg::EggEntry>>>("unegg");
    const auto first = kept->get(*stamp_file(archive));
    ASSERT_TRUE(first);
    EXPECT_EQ(engine.read_entry(archive, "pages/001.jpg", std::nullopt), page);
    EXPECT_EQ(kept->get(*stamp_file(archive)), first);
  }
  EXPECT_FALSE(find_held_archive(archive));
  EXPECT_EQ(engine.read_entry(archive, "pages/001.jpg", std::nullopt), page);
}

}  // namespace
