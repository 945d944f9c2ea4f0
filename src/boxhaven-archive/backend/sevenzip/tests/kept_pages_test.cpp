// A solid book read through the pages decoded ahead: the same bytes and
// errors as reading each page on its own, in any order, within the budget.

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "boxhaven-archive/held.hpp"
#include "boxhaven-archive/sevenzip.hpp"
#include "kept_pages.hpp"
#include "test_util.hpp"

using namespace boxhaven;
using sztest::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr int PAGES = 24;

// Pages of different sizes that do not compress away.
std::string page_bytes(int n, int generation = 0) {
  std::mt19937 rng(static_cast<unsigned>(n * 31 + generation));
  std::string out = fmt::format("page {:03} of book {}\n", n, generation);
  out.resize(out.size() + 3000 + static_cast<std::size_t>(n) * 700);
  for (std::size_t i = 40; i < out.size(); ++i) out[i] = static_cast<char>(rng() % 64 + 32);
  return out;
}

std::vector<std::string> page_names() {
  std::vector<std::string> names;
  for (int n = 1; n <= PAGES; ++n) names.push_back(fmt::format("pages/{:03}.jpg", n));
  return names;
}

// Takes the first bytes of an entry, then refuses more, as the size probe does.
class HeadWriter final : public EntryWriter {
 public:
  explicit HeadWriter(std::string& out) : out_(out) {}
  IoStatus write_all(std::span<const std::uint8_t> bytes) override {
    if (out_.size() >= 1000) return std::unexpected(IoError::other("head only"));
    out_.append(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 1000 - out_.size()));
    return {};
  }
  IoStatus flush() override { return {}; }

 private:
  std::string& out_;
};

std::string read_answer(const SevenZipBackend& engine, const std::string& archive, const std::string& name) {
  auto r = engine.read_entry(archive, name, std::nullopt);
  return r ? "bytes " + std::string(r->begin(), r->end()) : "error " + r.error().code + " " + r.error().message;
}

std::string head_answer(const SevenZipBackend& engine, const std::string& archive, const std::string& name) {
  std::string head;
  auto r = engine.extract_entry_to_writer(archive, name, std::make_unique<HeadWriter>(head), std::nullopt);
  return "head " + head + (r ? "" : " error " + r.error().code);
}

class KeptPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sztest::engine_present()) GTEST_SKIP() << "no 7-Zip engine";
  }

  // Writes the pages and packs them with the given 7z switches as `name`.
  std::string pack(const std::string& name, const std::string& switches, int generation = 0) {
    const fs::path src = dir_ / ("src-" + name);
    fs::remove_all(src);
    for (int n = 1; n <= PAGES; ++n) sztest::write_file(src / fmt::format("pages/{:03}.jpg", n), page_bytes(n, generation));
    fs::remove(dir_ / name);
    EXPECT_TRUE(sztest::run_in(src, "7z a " + switches + " ../" + name + " pages"));
    return (dir_ / name).string();
  }

  // A copy nobody holds, to read the plain way.
  std::string plain_copy(const std::string& archive) {
    const std::string copy = archive + ".plain";
    fs::copy_file(archive, copy, fs::copy_options::overwrite_existing);
    return copy;
  }

  static std::shared_ptr<sz::KeptPages> kept(const std::string& archive) {
    auto held = find_held_archive(archive);
    return held ? held->state<sz::KeptPages>("sevenzip") : nullptr;
  }

  TempDir dir_;
  SevenZipBackend engine_{SevenZipBackend::default_dll_path(std::nullopt)};
};

TEST_F(KeptPagesTest, SolidBookInRandomOrderAnswersAsPagesReadAlone) {
  const std::string book = pack("book.cb7", "-ms=on");
  const std::string plain = plain_copy(book);
  std::vector<std::string> names = page_names();
  names.push_back("pages");
  names.push_back("missing.jpg");
  names.push_back("PAGES/001.jpg");

  ArchiveHold hold(book);
  std::mt19937 rng(11);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> order = names;
    std::shuffle(order.begin(), order.end(), rng);
    for (const auto& n : order) {
      EXPECT_EQ(head_answer(engine_, book, n), head_answer(engine_, plain, n)) << n;
      EXPECT_EQ(read_answer(engine_, book, n), read_answer(engine_, plain, n)) << n;
    }
  }
  EXPECT_GT(kept(book)->count(), 0u);
  EXPECT_EQ(read_answer(engine_, book, "pages\\002.jpg"), "bytes " + page_bytes(2));
}

TEST_F(KeptPagesTest, DamagedPageInsideASolidBlock) {
  struct Case {
    std::string switches;
  };
  for (const Case& c : {Case{"-ms=on -m0=Copy"}, Case{"-ms=on -m0=LZMA2 -mx=1"}}) {
    SCOPED_TRACE(c.switches);
    const std::string book = pack("damaged.cb7", c.switches);
    {
      std::string bytes = sztest::read_file(book);
      const std::size_t at = c.switches.find("Copy") != std::string::npos
                                 ? bytes.find(page_bytes(PAGES / 2).substr(0, 60)) + 100
                                 : bytes.size() / 2;
      ASSERT_LT(at, bytes.size());
      bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
      sztest::write_file(book, bytes);
    }
    const std::string plain = plain_copy(book);
    const std::vector<std::string> names = page_names();
    std::vector<std::string> expected;
    for (const auto& n : names) expected.push_back(read_answer(engine_, plain, n));
    ASSERT_NE(std::count_if(expected.begin(), expected.end(), [](const std::string& a) { return a.starts_with("error"); }), 0);
    ASSERT_TRUE(expected.front().starts_with("bytes"));

    // From the front (the whole block at once), then from behind the damage.
    for (const std::size_t start : {std::size_t{0}, names.size() / 2 - 1}) {
      ArchiveHold hold(book);
      for (std::size_t k = 0; k < names.size(); ++k) {
        const std::size_t i = (start + k) % names.size();
        EXPECT_EQ(read_answer(engine_, book, names[i]), expected[i]) << names[i];
      }
    }
  }
}

TEST_F(KeptPagesTest, StaysWithinItsBudgetAndFollowsTheFile) {
  const std::string book = pack("small.cb7", "-ms=on");
  const std::uint64_t budget = page_bytes(PAGES).size() * 3;
  const std::vector<std::string> names = page_names();
  {
    ArchiveHold hold(book, budget);
    for (int round = 0; round < 2; ++round) {
      for (int n = 1; n <= PAGES; ++n) {
        EXPECT_EQ(read_answer(engine_, book, names[n - 1]), "bytes " + page_bytes(n));
        EXPECT_LE(kept(book)->bytes(), budget);
      }
    }
    EXPECT_GT(kept(book)->count(), 0u);

    // Rewritten under the open book: the pages kept of the old file are gone.
    pack("small.cb7", "-ms=on", 1);
    for (int n = PAGES; n >= 1; --n) EXPECT_EQ(read_answer(engine_, book, names[n - 1]), "bytes " + page_bytes(n, 1));
  }
  EXPECT_EQ(find_held_archive(book), nullptr);
}

TEST_F(KeptPagesTest, ReadersOnSeveralThreadsGetTheirOwnPages) {
  const std::string book = pack("shared.cb7", "-ms=on");
  const std::vector<std::string> names = page_names();
  ArchiveHold hold(book);
  std::vector<std::thread> readers;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int k = 0; k < PAGES; ++k) {
        const int n = (k * (t + 1) * 7 + t * 5) % PAGES + 1;
        if (read_answer(engine_, book, names[n - 1]) != "bytes " + page_bytes(n)) ++wrong[t];
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST_F(KeptPagesTest, NonSolidBookIsReadThePlainWay) {
  const std::string book = pack("loose.cb7", "-ms=off");
  ArchiveHold hold(book);
  for (int n = PAGES; n >= 1; --n) EXPECT_EQ(read_answer(engine_, book, page_names()[n - 1]), "bytes " + page_bytes(n));
  EXPECT_EQ(kept(book)->count(), 0u);
}

// The store on its own: least recently used out first, a changed file empties it.
TEST(KeptPagesStore, LeastRecentlyUsedWithinBudget) {
  sz::KeptPages pages;
  const FileStamp one{10, 1, 1, 1};
  const auto page = [](std::size_t n) { return std::make_shared<const Bytes>(n, std::uint8_t{7}); };
  pages.store(one, "a", page(40), 100);
  pages.store(one, "b", page(40), 100);
  ASSERT_NE(pages.find(one, "a"), nullptr);  // a is now the most recent
  pages.store(one, "c", page(40), 100);
  EXPECT_EQ(pages.find(one, "b"), nullptr);
  EXPECT_NE(pages.find(one, "a"), nullptr);
  EXPECT_EQ(pages.bytes(), 80u);
  pages.store(one, "huge", page(101), 100);
  EXPECT_EQ(pages.find(one, "huge"), nullptr);
  EXPECT_EQ(pages.count(), 2u);
  EXPECT_EQ(pages.find(FileStamp{10, 2, 1, 1}, "a"), nullptr);
  EXPECT_EQ(pages.bytes(), 0u);
}

}  // namespace
