/*
 * Creates and edits 7z, zip and tar archives through SevenZipBackend and has outside tools judge
 * the results. The fixture lays out a small tree of inputs in a temporary folder, request() turns
 * some of them into a creation, and the archive is read back through the backend and through 7z,
 * unzip or bsdtar. Some tests go below the backend, to handler properties, item attributes, the
 * update callback and the finishing of split output. Refusals, cancellations and failures are also
 * checked for what they leave in the folder.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <map>

#include <gtest/gtest.h>

#include "boxhaven-archive/outfile.hpp"
#include "boxhaven-archive/sevenzip.hpp"
#include "test_util.hpp"
#include "update_callback.hpp"

using namespace boxhaven;
using namespace boxhaven::sz;
using sztest::TempDir;
namespace fs = std::filesystem;

namespace {

// These values index EXT and are the format numbers put into a request, so both lines have to keep
// the same order.
constexpr std::uint8_t SEVEN_Z = 0, ZIP = 1, TAR = 2;
const char* const EXT[] = {"7z", "zip", "tar"};

// Whether the outside tools accept the archive.
void expect_outside_tools_accept(const fs::path& archive, std::uint8_t format, const std::string& password = "") {
  const std::string q = "'" + archive.string() + "'";
  // The password goes into the command as it is. One with a space has to arrive with its own shell
  // quotes, as the encrypted-names test passes it.
  const std::string p = password.empty() ? "" : " -p" + password;
  EXPECT_TRUE(sztest::run_in(archive.parent_path(), "7z t" + p + " " + q)) << archive;
  // The engine's tool tests all three formats; zip and tar also get a reader that shares no code
  // with the engine.
  if (format == ZIP) {
    EXPECT_TRUE(sztest::run_in(archive.parent_path(), "unzip -t " + q)) << archive;
  } else if (format == TAR) {
    EXPECT_TRUE(sztest::run_in(archive.parent_path(), "bsdtar -tf " + q)) << archive;
  }
}

std::vector<std::string> names_in(const SevenZipBackend& b, const fs::path& archive) {
  auto listed = b.list(archive.string(), std::nullopt);
  std::vector<std::string> out;
  // A failed listing becomes one bracketed entry, so a comparison of names fails and shows the
  // reason. Sorting below frees the expected lists from the order in the archive, and folders are
  // told apart by a trailing slash.
  if (!listed) return {"<" + listed.error().message + ">"};
  for (const auto& e : *listed) out.push_back(e.name + (e.is_dir ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

// The engine tool's technical listing, without the zero fractions of whole seconds.
std::string technical_listing(const fs::path& archive) {
  // UTC keeps the listed times the same on machines in other time zones.
  std::string slt = sztest::capture("TZ=UTC 7z l -slt '" + archive.string() + "'");
  // Erases the eight characters of ".0000000" and leaves the newline. A fraction that is not zero
  // stays and makes the time comparisons fail.
  for (std::size_t at; (at = slt.find(".0000000\n")) != std::string::npos;) slt.erase(at, 8);
  return slt;
}

// The listing's lines about one path.
std::string listing_block(const std::string& slt, const std::string& path) {
  // The newlines on both sides match a whole line, so "pics/sub" does not find "pics/sub/2.jpg".
  // The block runs to the next blank line, or to the end of the text when there is none.
  const std::size_t start = slt.find("\nPath = " + path + "\n");
  if (start == std::string::npos) return {};
  return slt.substr(start, slt.find("\n\n", start + 1) - start);
}

// Looks at the folder itself and not below it, so a test that writes into a subfolder has to ask
// for that one too.
std::vector<std::string> stray_temp_files(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".bhtmp-") != std::string::npos) out.push_back(e.path().filename());
  return out;
}

class SevenZipUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!sztest::engine_present()) GTEST_SKIP() << "no 7-Zip engine";
    sztest::write_file(dir / "in/pics/1.jpg", "one");
    sztest::write_file(dir / "in/pics/sub/2.jpg", "two");
    // "pics2" begins with "pics", so deleting the folder "pics" by a plain prefix match would
    // wrongly take this one as well.
    sztest::write_file(dir / "in/pics2/3.jpg", "three");
    sztest::write_file(dir / "in/cover.jpg", "old cover");
    // Has the same file name as in/cover.jpg, to provoke a clash on creation and a replacement on
    // edit. The folder now holds two entries, `in` and `new`, and later tests count on that 2.
    sztest::write_file(dir / "new/cover.jpg", "new cover");
  }

  // `format` indexes EXT here, so a test that wants an unknown format sets it on the finished
  // request.
  CreateRequest request(std::uint8_t format, std::vector<std::string> inputs) const {
    CreateRequest r;
    r.output = (dir / (std::string("out.") + EXT[format])).string();
    r.inputs = std::move(inputs);
    r.format = format;
    r.level = 5;
    return r;
  }
  std::string in(const std::string& name) const { return (dir / "in" / name).string(); }

  TempDir dir;
  SevenZipBackend backend{sztest::ENGINE_PATH};
};

TEST(SevenZipHandlerProperties, FollowFormatLevelThreadsAndPassword) {
  struct Row {
    std::uint8_t format;
    std::uint8_t level;
    std::optional<std::uint32_t> threads;
    Password password;
    bool encrypt_names;
    std::vector<std::tuple<std::string, std::uint16_t, std::uint32_t>> want;
  };
  // In these rows an even level drops to the odd one below it (4 to 3, 8 to 7) and 200 is held at
  // 9. Thread count 0 becomes 1, and no count means no "mt". Tar gets no level at all. "he" needs
  // 7z, the names option and a password that is not empty; zip with the same options goes without
  // it.
  const Row rows[] = {
      {TAR, 9, std::nullopt, "pw", true, {}},
      {TAR, 9, 4, std::nullopt, false, {{"mt", VT_UI4, 4}}},
      {SEVEN_Z, 4, std::nullopt, std::nullopt, false, {{"x", VT_UI4, 3}}},
      {SEVEN_Z, 200, 0, std::nullopt, false, {{"x", VT_UI4, 9}, {"mt", VT_UI4, 1}}},
      {SEVEN_Z, 0, std::nullopt, "pw", true, {{"x", VT_UI4, 0}, {"he", VT_BOOL, 0xFFFF}}},
      {SEVEN_Z, 1, std::nullopt, "", true, {{"x", VT_UI4, 1}}},
      {SEVEN_Z, 6, std::nullopt, "pw", false, {{"x", VT_UI4, 5}}},
      {ZIP, 8, 2, "pw", true, {{"x", VT_UI4, 7}, {"mt", VT_UI4, 2}}},
  };
  for (const auto& row : rows) {
    CreateRequest r;
    r.format = row.format;
    r.level = row.level;
    r.threads = row.threads;
    r.password = row.password;
    r.encrypt_names = row.encrypt_names;
    std::vector<std::tuple<std::string, std::uint16_t, std::uint32_t>> got;
    for (const auto& p : handler_properties(r)) {
      std::string name;
      // Null characters in the wide name are skipped, and the expected names are ASCII, so the
      // narrowing cast loses nothing.
      for (wchar_t c : p.name)
        if (c) name += static_cast<char>(c);
      // A true VARIANT_BOOL is -1. Going through uint16 gives 0xFFFF; widening it directly would
      // give 0xFFFFFFFF and miss the expected value.
      const std::uint32_t value = p.value.vt == VT_BOOL ? static_cast<std::uint16_t>(p.value.boolVal) : p.value.ulVal;
      got.emplace_back(name, p.value.vt, value);
    }
    EXPECT_EQ(got, row.want) << int(row.format) << " level " << int(row.level);
  }
}

TEST_F(SevenZipUpdate, CreatesEveryFormatWithFoldersAndWarnsOfMissingInputs) {
  for (std::uint8_t format : {SEVEN_Z, ZIP, TAR}) {
    // One input of three does not exist. The archive is still made from the other two, and the
    // missing one shows up as a warning and in the status.
    CreateRequest r = request(format, {in("pics"), in("missing.jpg"), in("cover.jpg")});
    int reports = 0;
    auto report = backend.create(r, [&](ProgressInfo) { ++reports; }, make_cancel_flag());
    ASSERT_TRUE(report.has_value()) << EXT[format] << ": " << report.error().message;
    EXPECT_GT(reports, 0);
    EXPECT_EQ(report->status, "warning");
    ASSERT_EQ(report->warnings.size(), 1u);
    EXPECT_EQ(report->warnings[0].subject, in("missing.jpg"));
    EXPECT_EQ(report->warnings[0].kind, static_cast<std::uint8_t>(WarningKind::Missing));

    const fs::path out = r.output;
    expect_outside_tools_accept(out, format);
    // Entries are named from the input's last component, so "in/" does not appear, and folders get
    // entries of their own.
    EXPECT_EQ(names_in(backend, out),
              (std::vector<std::string>{"cover.jpg", "pics/", "pics/1.jpg", "pics/sub/", "pics/sub/2.jpg"}))
        << EXT[format];
    // The folders are folders to the engine's own tool too, not names with a backslash.
    const std::string slt = technical_listing(out);
    const std::string sub = listing_block(slt, "pics/sub");
    // The listing may mark a folder in either of two ways, depending on the format, so one of them
    // is enough.
    EXPECT_TRUE(sub.find("Folder = +") != std::string::npos || sub.find("Attributes = D") != std::string::npos)
        << EXT[format] << slt;
    EXPECT_EQ(slt.find('\\'), std::string::npos) << EXT[format];
    auto bytes = backend.read_entry(out.string(), "pics/sub/2.jpg", std::nullopt);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "two");
    fs::remove(out);
  }
  EXPECT_TRUE(stray_temp_files(dir.path()).empty());
}

// A backslash is a character of a Linux name, kept through the engine; two
// inputs of one name get two names.
TEST_F(SevenZipUpdate, NamesStayAsTheFileSystemHasThemAndNeverRepeat) {
  // Two different files on Linux whose names would become one if a backslash were turned into a
  // separator.
  sztest::write_file(dir / "in/src/back/slash.txt", "in the folder back");
  sztest::write_file(dir / "in/src/back\\slash.txt", "one name with a backslash");
  for (std::uint8_t format : {SEVEN_Z, ZIP, TAR}) {
    SCOPED_TRACE(EXT[format]);
    CreateRequest r = request(format, {in("src"), in("cover.jpg"), (dir / "new/cover.jpg").string()});
    auto report = backend.create(r, [](ProgressInfo) {}, make_cancel_flag());
    ASSERT_TRUE(report.has_value()) << report.error().message;
    // The first input keeps its name and the second gets " (2)" before the extension. The warning
    // gives the new name first and then the one it had.
    EXPECT_EQ(report->warnings, (std::vector<OperationWarning>{{"cover (2).jpg", "cover.jpg",
                                                                static_cast<std::uint8_t>(WarningKind::NameClash)}}));
    const fs::path out = r.output;
    expect_outside_tools_accept(out, format);
    const std::string slt = technical_listing(out);
    EXPECT_NE(slt.find("\nPath = src/back\\slash.txt\n"), std::string::npos) << slt;
    EXPECT_NE(slt.find("\nPath = src/back/slash.txt\n"), std::string::npos) << slt;
    // The engine's own tool extracts two files, each with its bytes.
    const fs::path x = dir / "x";
    // Cleared for each format, so files extracted from the one before cannot satisfy the checks.
    fs::remove_all(x);
    ASSERT_TRUE(sztest::run_in(dir.path(), "7z x -ox '" + out.string() + "' >/dev/null"));
    EXPECT_EQ(sztest::read_file(x / "src/back/slash.txt"), "in the folder back");
    EXPECT_EQ(sztest::read_file(x / "src/back\\slash.txt"), "one name with a backslash");
    EXPECT_EQ(sztest::read_file(x / "cover.jpg"), "old cover");
    EXPECT_EQ(sztest::read_file(x / "cover (2).jpg"), "new cover");
    fs::remove(out);
  }
}

// An output the system refuses to grow fails with the system's own words.
TEST_F(SevenZipUpdate, AnOutputThatCannotGrowSaysWhy) {
  sztest::write_file(dir / "in/big.bin", std::string(1 << 20, 'x'));
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Passing the size limit raises SIGXFSZ, which would end the test process. With the signal
  // ignored, write fails with EFBIG instead.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Lowers the soft limit and leaves the hard one, so the saved value can be put back without
  // privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  CreateRequest r = request(SEVEN_Z, {in("big.bin")});
  // Level 0 stores the data. A megabyte of one repeated byte would otherwise shrink below 4096
  // bytes and the limit would not be reached.
  r.level = 0;
  auto report = backend.create(r, [](ProgressInfo) {}, make_cancel_flag());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  // Checked after the limit and the signal handler are restored. A failing ASSERT leaves the test
  // at once, and before that point it would have left the limit on the tests that follow.
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().code, codes::ENGINE_ERROR);
  EXPECT_EQ(report.error().message, "압축에 실패했습니다: File too large (os error 27)");
  EXPECT_FALSE(fs::exists(r.output));
  // The partly written temporary file has to be gone too, not just the final name.
  EXPECT_TRUE(stray_temp_files(dir.path()).empty());
}

TEST_F(SevenZipUpdate, TimesAreClampedTo1970AndCutToWholeSeconds) {
  ASSERT_TRUE(sztest::run_in(dir.path(), "touch -d '1965-06-01 10:00:00 UTC' in/pics/1.jpg"));
  // The .9 has to be dropped, not rounded: 12:00:00 is expected and not 12:00:01.
  ASSERT_TRUE(sztest::run_in(dir.path(), "touch -d '2020-01-02 12:00:00.9 UTC' in/cover.jpg"));
  for (std::uint8_t format : {SEVEN_Z, ZIP, TAR}) {
    CreateRequest r = request(format, {in("pics/1.jpg"), in("cover.jpg")});
    // An empty progress function is accepted and simply means no reports.
    ASSERT_TRUE(backend.create(r, {}, make_cancel_flag()).has_value()) << EXT[format];
    const std::string slt = technical_listing(r.output);
    EXPECT_NE(listing_block(slt, "1.jpg").find("Modified = 1970-01-01 00:00:00\n"), std::string::npos)
        << EXT[format] << slt;
    EXPECT_NE(listing_block(slt, "cover.jpg").find("Modified = 2020-01-02 12:00:00\n"), std::string::npos)
        << EXT[format] << slt;
    fs::remove(r.output);
  }
}

TEST_F(SevenZipUpdate, SplitSevenZipPassesTheEngineTest) {
  std::string noise(200000, '\0');
  std::uint32_t x = 12345;
  // A generator with a fixed start gives the same bytes on each run. The product wraps at 32 bits,
  // and the top byte is used because the low bits of such a generator repeat quickly. The result
  // hardly compresses, so the archive stays about as big as the input.
  for (auto& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  sztest::write_file(dir / "in/noise.bin", noise);
  CreateRequest r = request(SEVEN_Z, {in("noise.bin"), in("pics")});
  // Three volumes hold 196608 bytes, less than the 200000 of noise alone, so a fourth one is
  // needed.
  r.split_size = 65536;
  r.threads = 2;
  auto report = backend.create(r, {}, make_cancel_flag());
  ASSERT_TRUE(report.has_value()) << report.error().message;
  EXPECT_EQ(report->status, "ok");
  EXPECT_TRUE(fs::exists(r.output + ".004"));
  // The plain name does not exist in a split result; the engine is given ".001" and finds the
  // others from it.
  EXPECT_FALSE(fs::exists(r.output));
  EXPECT_EQ(fs::file_size(r.output + ".001"), 65536u);
  EXPECT_TRUE(sztest::run_in(dir.path(), "7z t out.7z.001"));
  EXPECT_TRUE(stray_temp_files(dir.path()).empty());
}

TEST_F(SevenZipUpdate, SplitOutputStillHeldByTheStreamIsNotFinished) {
  // With volumes of 10 bytes, 25 bytes make parts of 10, 10 and 5.
  auto write = [](const ComPtr& stream) {
    const std::string bytes(25, 'v');
    std::uint32_t done = 0;
    return stream.vt<OutStreamVtbl>().Write(stream.get(), bytes.data(), 25, &done);
  };
  const fs::path base = dir / "split.7z";
  auto held = std::make_shared<SharedVolumes>(VolumeWriter(base, 10));
  // The pointer takes over the reference the stream was created with, so reset() below is what
  // destroys the stream.
  ComPtr stream(OutStream::over_volumes(held)->out_stream());
  ASSERT_EQ(write(stream), S_OK);
  // The test gives up its share here, but the stream still has one. The writer therefore cannot be
  // taken out and finished, and the call answers an error instead of finishing files that could
  // still be written to.
  auto early = finish_archive_output(ArchiveOutput(std::move(held)));
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error(), ArchiveError(codes::OUTPUT_ERROR, "분할 산출물이 아직 사용 중입니다."));
  stream.reset();
  // Dropping the stream drops the last share of the unfinished volumes, and their files go with
  // it: `in` and `new` are the two entries left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);

  auto released = std::make_shared<SharedVolumes>(VolumeWriter(base, 10));
  stream = ComPtr(OutStream::over_volumes(released)->out_stream());
  ASSERT_EQ(write(stream), S_OK);
  // The same steps, but with the stream gone before finishing, so the output has a single owner
  // and can be completed.
  stream.reset();
  ASSERT_TRUE(finish_archive_output(ArchiveOutput(std::move(released))).has_value());
  EXPECT_EQ(fs::file_size(base.string() + ".003"), 5u);
  EXPECT_TRUE(stray_temp_files(dir.path()).empty());
}

TEST_F(SevenZipUpdate, EncryptedNamesNeedThePasswordToList) {
  CreateRequest r = request(SEVEN_Z, {in("pics")});
  // Holds a space and characters outside ASCII, so the conversion of the password for the engine
  // is tested as well.
  r.password = "비밀 pw";
  r.encrypt_names = true;
  ASSERT_TRUE(backend.create(r, {}, make_cancel_flag()).has_value());
  auto listed = backend.list(r.output, std::nullopt);
  ASSERT_FALSE(listed.has_value());
  // With encrypted names the listing itself needs the password, and the caller gets a code of its
  // own for that, not a general engine error.
  EXPECT_EQ(listed.error().code, codes::PASSWORD_REQUIRED);
  EXPECT_TRUE(backend.test(r.output, "비밀 pw").has_value());
  // The inner quotes are for the shell, since the helper puts the password into the command
  // unquoted.
  expect_outside_tools_accept(r.output, SEVEN_Z, "'비밀 pw'");
}

TEST_F(SevenZipUpdate, RefusalsComeBeforeAnyOutputExists) {
  struct Row {
    CreateRequest r;
    ArchiveError want;
  };
  CreateRequest zero = request(SEVEN_Z, {in("pics")});
  zero.split_size = 0;
  // Built as 7z first, because 3 would be past the end of EXT.
  CreateRequest bad_format = request(SEVEN_Z, {in("pics")});
  bad_format.format = 3;
  // Inputs that are all missing are an error, while a single missing one among others is a warning
  // in the creation test.
  const Row rows[] = {
      {request(SEVEN_Z, {}), ArchiveError(codes::NO_INPUT, "압축할 파일이 없습니다.")},
      {request(SEVEN_Z, {in("missing")}), ArchiveError(codes::NO_INPUT, "압축할 파일이 없습니다.")},
      {zero, ArchiveError(codes::INVALID_VOLUME, "분할 크기가 0 입니다.")},
      {bad_format, ArchiveError(codes::UNSUPPORTED, "이 포맷의 쓰기 핸들러를 만들지 못했습니다.")},
  };
  for (const auto& row : rows) {
    auto got = backend.create(row.r, {}, make_cancel_flag());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), row.want);
    // The two entries are `in` and `new`; an output or temporary file made before the refusal
    // would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2) << row.want.message;
  }
}

TEST_F(SevenZipUpdate, CanceledCreateLeavesNothing) {
  auto cancel = make_cancel_flag();
  // Set before the call, so the run is canceled from its start. That is reported as a status in a
  // normal report, not as an error.
  cancel->store(true);
  auto report = backend.create(request(ZIP, {in("pics")}), {}, cancel);
  ASSERT_TRUE(report.has_value()) << report.error().message;
  EXPECT_EQ(report->status, "canceled");
  EXPECT_FALSE(fs::exists(dir / "out.zip"));
  EXPECT_TRUE(stray_temp_files(dir.path()).empty());
}

TEST_F(SevenZipUpdate, SourceGoneAfterGatheringIsAnInputError) {
  auto [items, warnings] = updates_from_inputs({in("pics")});
  // The folder pics, pics/1.jpg, the folder pics/sub and pics/sub/2.jpg.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(warnings.empty());
  items[0].index_in_archive = 7;
  // The callback gets a copy that cannot change, so `items` is still the test's own below.
  auto shared = std::make_shared<const UpdateItems>(items);
  auto [callback, cells] = build_update_callback(shared, make_cancel_flag(), std::nullopt, {});
  auto& vt = callback.vt<ArchiveUpdateCallbackVtbl>();

  std::int32_t data = -1, props = -1;
  std::uint32_t index = 0;
  vt.GetUpdateItemInfo(callback.get(), 0, &data, &props, &index);
  // An item with an archive index is carried over: no new data, no new properties, and entry 7 of
  // the old archive as its source.
  EXPECT_EQ(std::tie(data, props, index), std::make_tuple(0, 0, 7u));
  // 99 is past the four items. It is answered as a new item, with 0xFFFFFFFF for "not in the
  // archive", instead of being read out of range.
  vt.GetUpdateItemInfo(callback.get(), 99, &data, &props, &index);
  EXPECT_EQ(std::tie(data, props, index), std::make_tuple(1, 1, 0xFFFFFFFFu));
  PropVariant v;
  // A property with nothing to give is S_OK with an empty value, not a failure.
  EXPECT_EQ(vt.GetProperty(callback.get(), 1, kpidCTime, &v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);

  // Folders have no data to open, so the first item that is a file is looked for.
  std::size_t file = 0;
  while (items[file].is_dir) ++file;
  fs::remove(*items[file].source);
  // A value that is not null, so the null seen after the call has to have been written by
  // GetStream.
  void* stream = reinterpret_cast<void*>(1);
  EXPECT_EQ(vt.GetStream(callback.get(), static_cast<std::uint32_t>(file), &stream), HRESULT_INPUT_MISSING);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(*cells->update_result.lock(), 2u);
  // The result code alone cannot tell which file failed, so the callback leaves a full error in
  // the cells it shares with its creator. The test takes a copy, which stays valid after the lock
  // is gone.
  auto error = *cells->input_error.lock();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, codes::IO_ERROR);
  EXPECT_TRUE(error->message.starts_with("입력 파일을 열지 못했습니다: ")) << error->message;
}

TEST_F(SevenZipUpdate, EditRemovesFoldersByNameAndReplacesSameNamedEntries) {
  for (std::uint8_t format : {SEVEN_Z, ZIP, TAR}) {
    CreateRequest r = request(format, {in("pics"), in("pics2"), in("cover.jpg")});
    ASSERT_TRUE(backend.create(r, {}, make_cancel_flag()).has_value()) << EXT[format];
    EditRequest e;
    e.archive = r.output;
    // Naming the folder removes its entry and all below it, while pics2 stays.
    e.deletes = {"pics"};
    // A creation would rename a second cover.jpg; an edit puts the new one in place of the old, so
    // the list below has a single cover.jpg with the new bytes.
    e.inputs = {(dir / "new/cover.jpg").string()};
    auto report = backend.edit(e, {}, make_cancel_flag());
    ASSERT_TRUE(report.has_value()) << EXT[format] << ": " << report.error().message;
    EXPECT_EQ(report->status, "ok");
    EXPECT_EQ(names_in(backend, r.output), (std::vector<std::string>{"cover.jpg", "pics2/", "pics2/3.jpg"}))
        << EXT[format];
    auto cover = backend.read_entry(r.output, "cover.jpg", std::nullopt);
    ASSERT_TRUE(cover.has_value());
    EXPECT_EQ(std::string(cover->begin(), cover->end()), "new cover");
    expect_outside_tools_accept(r.output, format);
    fs::remove(r.output);
  }
  EXPECT_TRUE(stray_temp_files(dir.path()).empty());
}

TEST_F(SevenZipUpdate, EditRefusesOtherFormatsAndEmptyRequests) {
  struct Row {
    std::string archive;
    bool empty;
    ArchiveError want;
  };
  const ArchiveError unsupported(codes::UNSUPPORTED, "이 형식은 편집을 지원하지 않습니다.");
  // Neither file exists: a refusal that came after opening would read differently.
  const Row rows[] = {
      {(dir / "book.rar").string(), false, unsupported},
      {(dir / "book.7z.001").string(), false, unsupported},
      {(dir / "book.7z").string(), true, ArchiveError(codes::NO_INPUT, "편집할 내용이 없습니다.")},
  };
  for (const auto& row : rows) {
    EditRequest e;
    e.archive = row.archive;
    if (!row.empty) e.deletes = {"x"};
    auto got = backend.edit(e, {}, make_cancel_flag());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), row.want) << row.archive;
  }
}

TEST_F(SevenZipUpdate, CanceledEditLeavesTheArchiveAsItWas) {
  CreateRequest r = request(SEVEN_Z, {in("pics"), in("cover.jpg")});
  ASSERT_TRUE(backend.create(r, {}, make_cancel_flag()).has_value());
  // Kept for the byte comparison at the end. Comparing names would miss a rewrite that gives the
  // same entries.
  ASSERT_TRUE(sztest::run_in(dir.path(), "cp out.7z before.7z"));
  EditRequest e;
  e.archive = r.output;
  e.deletes = {"cover.jpg"};
  e.inputs = {in("pics2")};
  auto cancel = make_cancel_flag();
  cancel->store(true);
  auto report = backend.edit(e, {}, cancel);
  ASSERT_TRUE(report.has_value()) << report.error().message;
  EXPECT_EQ(report->status, "canceled");
  EXPECT_TRUE(sztest::run_in(dir.path(), "cmp out.7z before.7z"));
  EXPECT_TRUE(stray_temp_files(dir.path()).empty());
}

// Permission bits of every file and folder below `root`, by relative path.
std::map<std::string, unsigned> modes_below(const fs::path& root) {
  std::map<std::string, unsigned> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    // lstat describes a link itself and not its target. The mask 07777 keeps the set-id and sticky
    // bits, so one that slipped through an archive would show.
    if (::lstat(e.path().c_str(), &st) == 0) out[fs::relative(e.path(), root).string()] = st.st_mode & 07777;
  }
  return out;
}

// Extracts with an outside tool into a fresh folder and reads the modes back.
std::map<std::string, unsigned> modes_extracted_by(const std::string& tool, const fs::path& archive,
                                                   const fs::path& into) {
  // Emptied first, so modes left by an earlier tool cannot pass for this one's.
  fs::remove_all(into);
  fs::create_directories(into);
  const std::string q = "'" + archive.string() + "'";
  std::string command;
  if (tool == "unzip") command = "unzip -q " + q;
  if (tool == "7z") command = "7z x -y " + q;
  // With -p bsdtar restores the stored modes without applying the umask.
  if (tool == "bsdtar") command = "bsdtar -xpf " + q;
  EXPECT_TRUE(sztest::run_in(into, command)) << tool << " " << archive;
  return modes_below(into);
}

class SevenZipModes : public SevenZipUpdate {
 protected:
  void SetUp() override {
    SevenZipUpdate::SetUp();
    // The skip in the base SetUp returns from that function alone, so it has to be asked for here
    // before going on.
    if (IsSkipped()) return;
    const std::pair<const char*, unsigned> files[] = {
        {"modes/shared.txt", 0644}, {"modes/private.txt", 0600}, {"modes/run.sh", 0755},
        {"modes/sub/inner.txt", 0640}, {"modes/setid", 06755}};
    for (const auto& [name, mode] : files) {
      sztest::write_file(dir / "in" / name, name);
      // Files are created under the umask, so the exact mode is set afterwards.
      ASSERT_EQ(::chmod((dir / "in" / name).c_str(), mode), 0);
    }
    ASSERT_EQ(::chmod((dir / "in/modes/sub").c_str(), 0750), 0);
    ASSERT_EQ(::chmod((dir / "in/modes").c_str(), 0755), 0);
    // Lies outside in/modes, so it enters the archive by the edit and not by the creation.
    sztest::write_file(dir / "new/added.sh", "added");
    ASSERT_EQ(::chmod((dir / "new/added.sh").c_str(), 0700), 0);
  }
  // Set-id bits never go into an archive.
  const std::map<std::string, unsigned> want{{"modes", 0755},
                                             {"modes/shared.txt", 0644},
                                             {"modes/private.txt", 0600},
                                             {"modes/run.sh", 0755},
                                             {"modes/sub", 0750},
                                             {"modes/sub/inner.txt", 0640},
                                             {"modes/setid", 0755}};
};

TEST_F(SevenZipModes, ArchivesCarryTheFilesModesToOutsideTools) {
  // unzip reads zip alone; the other two tools judge all the formats.
  const std::map<std::uint8_t, std::vector<std::string>> tools = {
      {ZIP, {"unzip", "7z", "bsdtar"}}, {SEVEN_Z, {"7z", "bsdtar"}}, {TAR, {"7z", "bsdtar"}}};
  for (const auto& [format, judges] : tools) {
    CreateRequest r = request(format, {in("modes")});
    auto made = backend.create(r, {}, make_cancel_flag());
    ASSERT_TRUE(made.has_value()) << EXT[format] << ": " << made.error().message;
    for (const auto& tool : judges)
      EXPECT_EQ(modes_extracted_by(tool, r.output, dir / "x"), want) << EXT[format] << " by " << tool;

    // A file the engine adds to the archive carries its mode the same way.
    EditRequest e;
    e.archive = r.output;
    e.inputs = {(dir / "new/added.sh").string()};
    auto edited = backend.edit(e, {}, make_cancel_flag());
    ASSERT_TRUE(edited.has_value()) << EXT[format] << ": " << edited.error().message;
    // The edit must keep the modes of the entries already there as well as give the new file its
    // own.
    std::map<std::string, unsigned> after = want;
    after["added.sh"] = 0700;
    for (const auto& tool : judges)
      EXPECT_EQ(modes_extracted_by(tool, r.output, dir / "x"), after) << EXT[format] << " edited, by " << tool;
    fs::remove(r.output);
  }
}

TEST_F(SevenZipUpdate, AttributesCarryTheUnixModeBesideTheWindowsBits) {
  UpdateItem file;
  file.mode = S_IFREG | 04755;
  UpdateItem folder;
  folder.is_dir = true;
  folder.mode = S_IFDIR | 0750;
  UpdateItem unknown;
  // The high half is the Unix mode, 0x8000 says that it is there, and the low bits are the Windows
  // attributes: 0x20 for a file, 0x10 for a folder. Mode 04755 loses its set-uid bit, so the file
  // comes to 0x81ED8020 and the folder to 0x41E88010.
  EXPECT_EQ(item_attributes(file), 0x8000u | ((S_IFREG | 0755u) << 16) | 0x20u);
  EXPECT_EQ(item_attributes(folder), 0x8000u | ((S_IFDIR | 0750u) << 16) | 0x10u);
  // Without a mode the 0x8000 mark stays off too, so a reader does not take the zero high half for
  // permissions of 000.
  EXPECT_EQ(item_attributes(unknown), 0x20u);
  EXPECT_EQ(item_posix_mode(file), S_IFREG | 0755u);
  EXPECT_EQ(item_posix_mode(unknown), std::nullopt);
}

// Rewriting an archive keeps its mode, its owner and the link it is reached by;
// so does a creation over an existing archive.
TEST_F(SevenZipUpdate, RewritesKeepTheArchivesModeOwnerAndLink) {
  for (std::uint8_t format : {SEVEN_Z, ZIP, TAR}) {
    fs::create_directories(dir / "real");
    const fs::path real = dir / (std::string("real/book.") + EXT[format]);
    const fs::path link = dir / (std::string("book.") + EXT[format]);
    CreateRequest r = request(format, {in("pics"), in("cover.jpg")});
    r.output = real.string();
    ASSERT_TRUE(backend.create(r, {}, make_cancel_flag()).has_value()) << EXT[format];
    // Narrower than the usual mode of a new file, so a rewrite that starts from default
    // permissions shows.
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    // Giving a file to another user takes root, so the owner is checked just in that case.
    const bool root = ::geteuid() == 0;
    if (root) { ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0); }
    // The target is relative and is resolved from the link's own folder, which gives real/ below
    // it.
    fs::create_symlink(fs::path("real") / real.filename(), link);

    EditRequest e;
    // The edit is given the link. Putting the new file in place at that path would replace the
    // link and leave the real archive as it was.
    e.archive = link.string();
    e.inputs = {(dir / "new/cover.jpg").string()};
    auto edited = backend.edit(e, {}, make_cancel_flag());
    ASSERT_TRUE(edited.has_value()) << EXT[format] << ": " << edited.error().message;
    // Created again over the link: the same holds.
    CreateRequest again = request(format, {in("pics2")});
    again.output = link.string();
    auto created = backend.create(again, {}, make_cancel_flag());
    ASSERT_TRUE(created.has_value()) << EXT[format] << ": " << created.error().message;

    EXPECT_TRUE(fs::is_symlink(link)) << EXT[format];
    // Creation over an existing archive replaces its content: nothing of pics or cover.jpg
    // remains.
    EXPECT_EQ(names_in(backend, real), (std::vector<std::string>{"pics2/", "pics2/3.jpg"})) << EXT[format];
    const std::string by_link = sztest::capture("7z l '" + link.string() + "' | grep pics2");
    EXPECT_FALSE(by_link.empty()) << EXT[format];
    // Equal listings by both paths show that the link still leads to the rewritten archive.
    EXPECT_EQ(sztest::capture("7z l '" + real.string() + "' | grep pics2"), by_link) << EXT[format];
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << EXT[format];
    if (root) { EXPECT_EQ(std::pair(st.st_uid, st.st_gid), std::pair(65534u, 65534u)) << EXT[format]; }
    EXPECT_TRUE(stray_temp_files(dir.path()).empty());
    // The temporary file could be beside the link or beside the real archive, so both folders are
    // searched.
    EXPECT_TRUE(stray_temp_files(dir / "real").empty());
    fs::remove_all(dir / "real");
    fs::remove(link);
  }
}

}  // namespace
