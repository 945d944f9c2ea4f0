/*
 * Drives the EGG/ALZ backend through its public calls, on small archives that a builder composes
 * in memory and the fixture writes to a temporary directory. The tests compare listings, entry
 * bytes, extracted trees, progress calls and errors, many with their exact message text, so
 * rewording a message means changing them as well. Several also check what an operation leaves
 * behind: no partial file, no pending temporary file, and no extra reference to the cancel flag.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "boxhaven-archive/held.hpp"
#include "boxhaven-archive/outfile.hpp"
#include "boxhaven-archive/registry.hpp"
#include "boxhaven-archive/unegg.hpp"
#include "egg_builder.hpp"
#include "tests/test_dir.hpp"

using namespace boxhaven;
using namespace unegg_test;
namespace fs = std::filesystem;

namespace {

// Creates missing parent folders and replaces an existing file. The stream is a temporary that
// closes at the end of its statement, so the bytes are written out before the path is returned.
std::string write_file(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

// A file that cannot be opened reads as empty bytes and raises no error, so comparing with
// non-empty content also proves that the file exists.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Every file below `dir`, relative and sorted.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    // Folders are listed too, with a trailing '/', so a stray empty folder fails a comparison.
    out.push_back(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
  }
  // Directory iteration has no defined order; sorting makes the lists comparable.
  std::sort(out.begin(), out.end());
  return out;
}

// GoogleTest builds a new fixture for each test, so files and engine state do not carry over from
// one to the next.
class UneggBackendTest : public ::testing::Test {
 protected:
  std::string archive(const std::string& name, const Bytes& bytes) { return write_file(dir_.path() / name, bytes); }
  fs::path out() const { return dir_.path() / "out"; }

  // Fills in just the archive and the destination; tests change other options on the returned
  // copy.
  ExtractRequest request(const std::string& path) {
    ExtractRequest r;
    r.archive = path;
    r.output_dir = out().string();
    return r;
  }

  boxhaven::testing::TempDir dir_;
  UneggBackend engine_;
};

TEST_F(UneggBackendTest, IdentityAndRefusals) {
  EXPECT_EQ(engine_.name(), "unegg");
  ASSERT_EQ(engine_.extensions().size(), 2u);
  EXPECT_EQ(engine_.extensions()[0], "egg");
  EXPECT_EQ(engine_.extensions()[1], "alz");
  EXPECT_TRUE(engine_.create_formats().empty());
  EXPECT_FALSE(engine_.is_catch_all());
  auto v = engine_.version();
  ASSERT_TRUE(v.has_value());
  EXPECT_NE(v->find("UnEGG"), std::string::npos);
  EXPECT_NE(v->find("0.1.0"), std::string::npos);

  auto cancel = make_cancel_flag();
  auto created = engine_.create(CreateRequest{}, {}, cancel);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), ArchiveError(codes::UNSUPPORTED,
                                          "EGG/ALZ 형식으로 압축하는 기능은 지원하지 않습니다(해제 전용)."));
  // Back to 1 means that the engine dropped its copy of the flag, even though the call failed.
  EXPECT_EQ(cancel.use_count(), 1);

  std::vector<std::unique_ptr<ArchiveBackend>> engines;
  engines.push_back(std::make_unique<UneggBackend>());
  const BackendRegistry registry(std::move(engines));
  // The extension is matched whatever its case, and the earlier dot in the name does not confuse
  // it. An extension that no engine claims ends at the fallback called "none".
  EXPECT_EQ(find_backend(registry, "/books/Vol.1.EGG").name(), "unegg");
  EXPECT_EQ(find_backend(registry, "b.alz").name(), "unegg");
  EXPECT_EQ(find_backend(registry, "b.zip").name(), "none");
}

TEST_F(UneggBackendTest, ReadingTheArchiveFile) {
  auto missing = engine_.list((dir_.path() / "nope.egg").string(), std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            ArchiveError(codes::IO_ERROR, "아카이브를 열지 못했습니다: No such file or directory (os error 2)"));
  // An empty file opens without trouble and fails at the signature check instead, which needs four
  // bytes. That is why the code is UNSUPPORTED and not IO_ERROR.
  auto empty = engine_.list(archive("empty.egg", {}), std::nullopt);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), ArchiveError(codes::UNSUPPORTED, "EGG/ALZ 아카이브가 아닙니다."));
  // The numbers in these messages are Linux errno values: 2 for a missing file, 21 for a
  // directory.
  auto folder = engine_.read_entry(dir_.path().string(), "a", std::nullopt);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message, "아카이브를 열지 못했습니다: Is a directory (os error 21)");
}

// The engine holds an archive whole: a huge one (here sparse, its tail past
// the cap never written) is refused from its size by every operation, held
// by a book or not, before a byte of it is read.
TEST_F(UneggBackendTest, AnArchiveOverTheCapIsRefusedUnread) {
  const std::string egg =
      archive("huge.egg", EggAlzBuilder::egg().file(egg_file(1, "a.txt", bytes_of("text"))).build());
  // Shows that the archive is good before it grows, so the refusals below can come from nothing
  // but its size.
  ASSERT_TRUE(engine_.list(egg, std::nullopt));
  // One byte over the cap is the smallest size that must be refused. Growing the file this way
  // needs no data to be written.
  fs::resize_file(egg, unegg::MAX_ARCHIVE_SIZE + 1);
  const ArchiveError refused(codes::TOO_LARGE, fmt::format("아카이브를 열지 못했습니다: 파일이 너무 큽니다: {}바이트",
                                                           unegg::MAX_ARCHIVE_SIZE + 1));
  std::optional<ArchiveHold> hold;
  // The first round runs without a hold. The second creates one, which lives until the test ends,
  // and expects the same four errors.
  for (int held = 0; held < 2; ++held) {
    SCOPED_TRACE(held ? "held" : "not held");
    if (held) hold.emplace(egg);
    EXPECT_EQ(engine_.list(egg, std::nullopt).error(), refused);
    EXPECT_EQ(engine_.test(egg, std::nullopt).error(), refused);
    EXPECT_EQ(engine_.read_entry(egg, "a.txt", std::nullopt).error(), refused);
    EXPECT_EQ(engine_.extract(request(egg), {}, nullptr).error(), refused);
  }
  EXPECT_FALSE(fs::exists(out() / "a.txt"));
}

TEST_F(UneggBackendTest, ListAndReadEntry) {
  // The file name is stored with a backslash and has to be listed with '/', while the folder keeps
  // its trailing slash.
  const std::string alz = archive(
      "a.alz", EggAlzBuilder::alz().record(AlzRecord::folder("pics/")).record(AlzRecord::file("pics\\1.jpg", bytes_of("one"), 2)).build());
  auto listed = engine_.list(alz, std::nullopt);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  // An ALZ folder shows a CRC of zeros because the parser sets the field for every record. The EGG
  // folder and the empty EGG file below have no block to take one from and show none.
  EXPECT_EQ((*listed)[0], (ArchiveEntry{"pics/", "2025-04-11 12:00:00", "00000000", 0, 0, true}));
  EXPECT_EQ((*listed)[1].name, "pics/1.jpg");
  EXPECT_EQ((*listed)[1].crc, fmt::format("{:08X}", crc_of(bytes_of("one"))));
  EXPECT_EQ((*listed)[1].modified, "2025-04-11 12:00:00");

  // The last file declares 300,000,000 bytes but carries no data, so reading it has to fail on the
  // declared size, before anything is decoded.
  const std::string egg = archive("a.egg", EggAlzBuilder::egg()
                                               .file(egg_folder(1, "dir"))
                                               .file(EggFile{2, 0, {filename_field("dir/empty")}, {}})
                                               .file(egg_file(3, "dir/a.txt", bytes_of("text"), true))
                                               .file(EggFile{4, 300'000'000, {filename_field("big")},
                                                             {Block{0, 300'000'000, 0, {}, {}, {}}}})
                                               .build());
  listed = engine_.list(egg, std::nullopt);
  ASSERT_TRUE(listed.has_value());
  EXPECT_FALSE((*listed)[0].crc);
  EXPECT_TRUE((*listed)[0].is_dir);
  EXPECT_FALSE((*listed)[1].crc);

  // The lookup accepts a backslash although the listed name has '/'.
  EXPECT_EQ(engine_.read_entry(egg, "dir\\a.txt", std::nullopt), bytes_of("text"));
  EXPECT_EQ(engine_.read_entry(alz, "pics/1.jpg", std::nullopt), bytes_of("one"));
  // A file without blocks is valid and reads as zero bytes.
  EXPECT_EQ(engine_.read_entry(egg, "dir/empty", std::nullopt), Bytes{});
  // A folder is not readable as an entry, even under the exact name that the listing gives.
  EXPECT_EQ(engine_.read_entry(egg, "dir", std::nullopt).error().code, codes::NOT_FOUND);
  EXPECT_EQ(engine_.read_entry(alz, "pics/", std::nullopt).error().code, codes::NOT_FOUND);
  EXPECT_EQ(engine_.read_entry(egg, "big", std::nullopt).error(),
            ArchiveError(codes::CORRUPT, "해제 크기 상한을 넘습니다(300000000 > 268435456)"));
}

TEST_F(UneggBackendTest, TestStopsAtTheFirstFailure) {
  // The second file uses stored method 4, which maps to LZMA, and the third has a wrong CRC.
  // Getting the LZMA error shows that entries are tested in order and that the run ends at the
  // first failure.
  const std::string path = archive(
      "t.egg", EggAlzBuilder::egg()
                   .file(egg_file(1, "ok.txt", bytes_of("fine")))
                   .file(EggFile{2, 5, {filename_field("x.txt")}, {Block{4, 5, 0, Bytes(20), {}, {}}}})
                   .file(EggFile{3, 1, {filename_field("bad.txt")}, {Block{0, 1, 1, bytes_of("z"), {}, {}}}})
                   .build());
  const ArchiveError lzma(codes::UNSUPPORTED, "LZMA 압축은 아직 지원하지 않습니다.");
  EXPECT_EQ(engine_.test(path, std::nullopt).error(), lzma);
  auto cancel = make_cancel_flag();
  EXPECT_EQ(engine_.test_report(path, std::nullopt, {}, cancel).error(), lzma);
  EXPECT_EQ(cancel.use_count(), 1);

  const std::string good = archive("g.egg", EggAlzBuilder::egg().file(egg_folder(1, "d")).file(egg_file(2, "d/a", bytes_of("a"), true)).build());
  EXPECT_TRUE(engine_.test(good, std::nullopt).has_value());
  // For a good archive the report exists but is empty; here success is the absence of items.
  auto report = engine_.test_report(good, std::nullopt, {}, make_cancel_flag());
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->empty());
}

TEST_F(UneggBackendTest, ExtractWarnsPerDamagedEntryAndReportsProgress) {
  // Two files are good, one has a wrong CRC, and one declares 12 bytes while its block yields 10.
  // Damage in one entry must not stop the others.
  const std::string path = archive(
      "x.egg", EggAlzBuilder::egg()
                   .file(egg_file(1, "a/one.txt", bytes_of("first"), true))
                   .file(EggFile{2, 3, {filename_field("a/two.txt")}, {Block{0, 3, 1, bytes_of("bad"), {}, {}}}})
                   .file(egg_file(3, "three.txt", bytes_of("third")))
                   .file(EggFile{4, 12, {filename_field("short.txt")}, {Block::stored(bytes_of("0123456789"))}})
                   .build());
  std::vector<ProgressInfo> calls;
  auto report = engine_.extract(request(path), [&](ProgressInfo p) { calls.push_back(p); }, make_cancel_flag());
  ASSERT_TRUE(report.has_value()) << report.error().message;
  EXPECT_EQ(report->status, "warning");
  EXPECT_EQ(report->warning_count, 2u);
  // The size mismatch carries a detail, bytes produced against bytes declared; the CRC failure has
  // none. The last value differs with the kind of damage.
  EXPECT_EQ(report->warnings, (std::vector<OperationWarning>{{"a/two.txt", std::nullopt, 6},
                                                              {"short.txt", "10 / 12", 1}}));
  // Neither damaged entry leaves a file behind.
  EXPECT_EQ(tree(out()), (std::vector<std::string>{"a/", "a/one.txt", "three.txt"}));
  EXPECT_EQ(read_file(out() / "a/one.txt"), bytes_of("first"));

  ASSERT_EQ(calls.size(), 5u);
  // The total of 25 is the sum of the declared sizes, 5 + 3 + 5 + 12. The count before three.txt
  // is 5 and not 8, so the damaged a/two.txt added nothing. The closing call has no name and
  // reports the full total all the same.
  EXPECT_EQ(calls[0], ProgressInfo::make("a/one.txt", 0, 25));
  EXPECT_EQ(calls[2], ProgressInfo::make("three.txt", 5, 25));
  EXPECT_EQ(calls[3], ProgressInfo::make("short.txt", 10, 25));
  EXPECT_EQ(calls[4], (ProgressInfo{std::nullopt, 25, 25, 100}));
  EXPECT_EQ(pending_temp_count(), 0u);
}

TEST_F(UneggBackendTest, ExtractStopsOnPasswordAndUnsafeNames) {
  PkwareEncryptor enc("pw");
  const Bytes plain = bytes_of("secret");
  EggFile locked{2, plain.size(),
                 {filename_field("locked.txt"), encryption_field(0, enc.header(crc_of(plain) >> 24), crc_of(plain))},
                 {Block::stored(plain)}};
  // Has to run after `enc.header` above, because the cipher's keys advance over the header bytes
  // before they reach the data. Just the data is replaced; the block's other fields still describe
  // the plain text.
  locked.blocks[0].data = enc.encrypt(plain);
  const std::string path = archive("p.egg", EggAlzBuilder::egg()
                                                .file(egg_file(1, "before.txt", bytes_of("b")))
                                                .file(locked)
                                                .file(egg_file(3, "after.txt", bytes_of("c")))
                                                .build());
  auto stopped = engine_.extract(request(path), {}, make_cancel_flag());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().code, codes::PASSWORD_REQUIRED);
  // What was extracted before the locked entry stays, and the entry after it is not reached.
  EXPECT_EQ(tree(out()), std::vector<std::string>{"before.txt"});

  ExtractRequest with_password = request(path);
  with_password.password = "pw";
  // This run meets the before.txt left by the first one and still ends with "ok".
  auto opened = engine_.extract(with_password, {}, make_cancel_flag());
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->status, "ok");
  EXPECT_EQ(read_file(out() / "locked.txt"), plain);

  const std::string evil = archive("e.egg", EggAlzBuilder::egg()
                                                .file(egg_file(1, "fine.txt", bytes_of("f")))
                                                .file(egg_file(2, "../evil.txt", bytes_of("e")))
                                                .build());
  // An unsafe name fails the whole operation instead of adding a warning, as damage would.
  auto refused = engine_.extract(request(evil), {}, make_cancel_flag());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, codes::UNSAFE_PATH);
  // This is where "../evil.txt" would land, one level above the output folder.
  EXPECT_FALSE(fs::exists(dir_.path() / "evil.txt"));
}

TEST_F(UneggBackendTest, FlatExtractionSelectionAndConflicts) {
  const std::string path = archive(
      "f.alz", EggAlzBuilder::alz()
                   .record(AlzRecord::folder("a/"))
                   .record(AlzRecord::folder("a/b/"))
                   .record(AlzRecord::file("a/b/c.jpg", bytes_of("new c"), 2))
                   .record(AlzRecord::file("a/d.jpg", bytes_of("new d")))
                   .record(AlzRecord::file("other/e.jpg", bytes_of("e")))
                   .build());
  ExtractRequest flat = request(path);
  flat.keep_paths = false;
  // Naming a folder selects everything below it, so other/e.jpg must not appear.
  flat.entries = {"a"};
  auto report = engine_.extract(flat, {}, make_cancel_flag());
  ASSERT_TRUE(report.has_value()) << report.error().message;
  EXPECT_EQ(report->status, "ok");
  // Without paths, files land directly in the output folder, and selected folders are still
  // created under their last name part: "a/b/" becomes "b/".
  EXPECT_EQ(tree(out()), (std::vector<std::string>{"a/", "b/", "c.jpg", "d.jpg"}));
  EXPECT_EQ(read_file(out() / "c.jpg"), bytes_of("new c"));

  write_file(out() / "c.jpg", bytes_of("old c"));
  write_file(out() / "d.jpg", bytes_of("old d"));
  // Asks for the flat layout, so a/b/c.jpg collides with out/c.jpg. The result gives names as in
  // the archive, and a folder written with a backslash is expanded to its files.
  auto conflicts = engine_.find_conflicts(path, out().string(), false, {"a\\b", "a/d.jpg"}, std::nullopt);
  ASSERT_TRUE(conflicts.has_value());
  EXPECT_EQ(*conflicts, (std::vector<std::string>{"a/b/c.jpg", "a/d.jpg"}));

  flat.on_conflict = ConflictPolicy::Skip;
  // The override for one entry beats the general policy: c.jpg is skipped while d.jpg is written
  // under a new name.
  flat.conflict_overrides = {{"a/d.jpg", ConflictPolicy::Rename}};
  report = engine_.extract(flat, {}, make_cancel_flag());
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->status, "ok");
  EXPECT_EQ(read_file(out() / "c.jpg"), bytes_of("old c"));
  EXPECT_EQ(read_file(out() / "d.jpg"), bytes_of("old d"));
  EXPECT_EQ(read_file(out() / "d (2).jpg"), bytes_of("new d"));
  // "d (2).jpg" is taken by now, so the same request moves on to the next free number, placed
  // before the extension.
  report = engine_.extract(flat, {}, make_cancel_flag());
  EXPECT_EQ(read_file(out() / "d (3).jpg"), bytes_of("new d"));

  flat.on_conflict = ConflictPolicy::Overwrite;
  flat.conflict_overrides.clear();
  // A full entry name selects that one file.
  flat.entries = {"a/b/c.jpg"};
  ASSERT_TRUE(engine_.extract(flat, {}, make_cancel_flag()).has_value());
  EXPECT_EQ(read_file(out() / "c.jpg"), bytes_of("new c"));
}

TEST_F(UneggBackendTest, CancelWhileWritingLeavesNoFile) {
  Bytes big(4 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  const std::string path = archive("big.egg", EggAlzBuilder::egg()
                                                  .file(egg_file(1, "small.txt", bytes_of("s")))
                                                  .file(egg_file(2, "big.bin", big, true))
                                                  .file(egg_file(3, "late.txt", bytes_of("l")))
                                                  .build());
  auto cancel = make_cancel_flag();
  auto report = engine_.extract(request(path),
                                [&](ProgressInfo p) {
                                  // Sets the flag from inside the progress call that announces
                                  // big.bin, so the cancel arrives while the engine is busy with
                                  // that entry.
                                  if (p.name == "big.bin") cancel->store(true);
                                },
                                cancel);
  // A cancel is not an error: the call succeeds, and the status says "canceled" with no warnings.
  // The finished small.txt stays; the 4 MiB file and the one after it leave nothing.
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->status, "canceled");
  EXPECT_EQ(report->warning_count, 0u);
  EXPECT_TRUE(report->warnings.empty());
  EXPECT_EQ(tree(out()), std::vector<std::string>{"small.txt"});
  EXPECT_EQ(pending_temp_count(), 0u);
  // The callback captures the flag by reference, so a count of 1 shows that the engine has let go
  // of its own copy.
  EXPECT_EQ(cancel.use_count(), 1);
}

// Collects what it is given and can fail on flush. The engine takes ownership of the writer, so
// bytes and counts go into variables of the test, which are still there to inspect after the call
// and must outlive the writer.
class FlakyWriter final : public EntryWriter {
 public:
  FlakyWriter(Bytes& out, int& flushes, bool fail_flush) : out_(out), flushes_(flushes), fail_(fail_flush) {}
  IoStatus write_all(std::span<const std::uint8_t> b) override {
    out_.insert(out_.end(), b.begin(), b.end());
    return {};
  }
  IoStatus flush() override {
    // Counts before failing, so a failed flush is included in the total.
    ++flushes_;
    if (fail_) return std::unexpected(IoError::other("disk full"));
    return {};
  }

 private:
  Bytes& out_;
  int& flushes_;
  bool fail_;
};

TEST_F(UneggBackendTest, NameNearTheLengthLimit) {
  // 41 times 6 bytes plus 4 makes 250, five short of the usual Linux limit of 255 for a file name.
  // A temporary name that appended more than five bytes to it could not be created.
  std::string name;
  for (int i = 0; i < 41; ++i) name += "한글";
  name += ".txt";  // 250 bytes
  const std::string path = archive("long.egg", EggAlzBuilder::egg().file(egg_file(1, name, bytes_of("long"))).build());
  auto report = engine_.extract(request(path), {}, make_cancel_flag());
  ASSERT_TRUE(report.has_value()) << report.error().message;
  EXPECT_EQ(report->status, "ok") << (report->warnings.empty() ? "" : report->warnings[0].detail.value_or(""));
  EXPECT_EQ(tree(out()), std::vector<std::string>{name});
  EXPECT_EQ(read_file(out() / name), bytes_of("long"));
}

TEST_F(UneggBackendTest, SingleEntryToFileAndWriter) {
  const std::string path = archive("s.egg", EggAlzBuilder::egg()
                                                .file(egg_file(1, "dir/page.jpg", bytes_of("page"), true))
                                                .file(EggFile{2, 12, {filename_field("short")}, {Block::stored(bytes_of("0123456789"))}})
                                                .build());
  const fs::path target = dir_.path() / "page.jpg";
  ASSERT_TRUE(engine_.extract_entry_to_file(path, "dir\\page.jpg", target.string(), std::nullopt).has_value());
  EXPECT_EQ(read_file(target), bytes_of("page"));

  // A size mismatch is an error for a single entry, where full extraction records a warning. The
  // target must not be left behind either.
  auto mismatch = engine_.extract_entry_to_file(path, "short", (dir_.path() / "short").string(), std::nullopt);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error(), ArchiveError(codes::CORRUPT, "목록은 12바이트인데 10바이트가 나왔습니다"));
  EXPECT_FALSE(fs::exists(dir_.path() / "short"));

  // Missing parent folders of the target are not created. Just the start of the message is
  // compared, since the rest depends on the cause.
  auto no_folder = engine_.extract_entry_to_file(path, "dir/page.jpg", (dir_.path() / "no/such/x").string(),
                                                 std::nullopt);
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().code, codes::IO_ERROR);
  EXPECT_TRUE(no_folder.error().message.starts_with("파일을 만들지 못했습니다: ")) << no_folder.error().message;
  EXPECT_EQ(pending_temp_count(), 0u);

  Bytes got;
  int flushes = 0;
  ASSERT_TRUE(engine_.extract_entry_to_writer(path, "dir/page.jpg", std::make_unique<FlakyWriter>(got, flushes, false),
                                              std::nullopt)
                  .has_value());
  // Checked before the next call, because both writers append to the same buffer.
  EXPECT_EQ(got, bytes_of("page"));
  EXPECT_EQ(flushes, 1);
  auto failed = engine_.extract_entry_to_writer(path, "dir/page.jpg",
                                                std::make_unique<FlakyWriter>(got, flushes, true), std::nullopt);
  // Every write succeeded, yet a failed flush must still fail the operation.
  EXPECT_EQ(failed.error(), ArchiveError(codes::IO_ERROR, "파일을 쓰지 못했습니다: disk full"));
  EXPECT_EQ(engine_.extract_entry_to_writer(path, "nope", std::make_unique<FlakyWriter>(got, flushes, false),
                                            std::nullopt)
                .error()
                .code,
            codes::NOT_FOUND);
  // Still 2: the two extractions flushed once each, and the unknown name failed without a flush.
  EXPECT_EQ(flushes, 2);
}

}  // namespace
