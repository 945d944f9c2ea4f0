// Linux names through create, list, read, extract and edit on every engine
// and format that writes them: no file is lost, and a name Linux can store
// comes back as it went in.

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "boxhaven-archive/sevenzip.hpp"
#include "boxhaven-archive/unzip.hpp"
#include "test_util.hpp"
#include "utf8.hpp"

namespace names_test {

using namespace boxhaven;
using sztest::TempDir;
namespace fs = std::filesystem;

// Pairs that Windows rules would make one name, and names no rule may touch.
const char* const NAMES[] = {
    "back\\slash.txt", "back/slash.txt", "a:b.txt",   "a_b.txt",    "note.",         "note",
    "con.txt",         "_con.txt",       " sp.txt",   "sp.txt",     "trail ",        "trail",
    "q?*<>|\".txt",    "q_______.txt",   "LPT1",      "_LPT1",      "tab\tname.txt", "dot./in.txt",
    "dot/in.txt",      "C:",             "\xFF.txt",  "\xFE.txt",
};

// The bytes carry the source name, so a file that was renamed, swapped or overwritten on the way
// can still be traced to its origin.
std::string content_of(const std::string& name) { return "bytes of [" + name + "]"; }

// Relative path -> bytes of every file below `root`.
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> out;
  // Keys are relative paths with '/' between folders, the same form as entry names, so
  // expect_all_there can take either. Folders themselves are left out. A missing root makes the
  // iterator throw, which fails the test.
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[e.path().lexically_relative(root).string()] = sztest::read_file(e.path());
  return out;
}

// Every source file's bytes exactly once, and each name that is text under
// its own name.
void expect_all_there(const std::map<std::string, std::string>& got, const std::string& road) {
  // Contents are compared without their names first. A multiset keeps repeats, so a file that came
  // back twice fails just as a lost one does, and a file stored under a changed name still counts
  // as present.
  std::multiset<std::string> contents;
  for (const auto& [name, bytes] : got) contents.insert(bytes);
  std::multiset<std::string> want;
  for (const char* n : NAMES) want.insert(content_of(n));
  EXPECT_EQ(contents, want) << road;
  for (const char* n : NAMES) {
    // "\xFF.txt" and "\xFE.txt" are not UTF-8, so they may come back under another name; for these
    // two the comparison of contents above is the whole check.
    if (!utf8::valid(n)) continue;
    auto it = got.find(n);
    EXPECT_TRUE(it != got.end() && it->second == content_of(n)) << road << ": " << n;
  }
}

// Each test gets a fresh folder with the NAMES files under src, and two engines: the 7-Zip one,
// and the ZIP one with a 7-Zip backend of its own to fall back on.
class ArchiveNames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sztest::engine_present()) GTEST_SKIP() << "no 7-Zip engine";
    // Names with a '/' become files in subfolders of src, while 'back\slash.txt' is one file
    // directly in src, since '\' is an ordinary character in a Linux name.
    for (const char* n : NAMES) sztest::write_file(dir / "src" / n, content_of(n));
  }

  // Everything each engine that reads the archive makes of it: listing and
  // reading, then extraction.
  void check_roads(const fs::path& archive, const std::vector<const ArchiveBackend*>& readers) {
    for (const ArchiveBackend* reader : readers) {
      // Goes into the failure messages, because the same checks run for several archives and
      // readers. An ASSERT in this helper leaves the helper alone; the calling test goes on with
      // its next archive.
      const std::string road = archive.filename().string() + " by " + std::string(reader->name());
      auto listed = reader->list(archive.string(), std::nullopt);
      ASSERT_TRUE(listed) << road << ": " << listed.error().message;
      std::map<std::string, std::string> read;
      for (const ArchiveEntry& e : *listed) {
        if (e.is_dir) continue;
        auto bytes = reader->read_entry(archive.string(), e.name, std::nullopt);
        ASSERT_TRUE(bytes) << road << ": " << e.name << ": " << bytes.error().message;
        // emplace reports false when the name is there already, so two entries listed under one
        // name fail here instead of the second being dropped without notice.
        EXPECT_TRUE(read.emplace(e.name, std::string(bytes->begin(), bytes->end())).second) << road << e.name;
      }
      expect_all_there(read, road + " (read)");

      const fs::path out = dir / "out";
      // The folder is shared by the readers, so it is emptied first; files left by the previous
      // reader would hide ones this reader failed to write.
      fs::remove_all(out);
      ExtractRequest request;
      request.archive = archive.string();
      request.output_dir = out.string();
      auto report = reader->extract(request, [](ProgressInfo) {}, make_cancel_flag());
      ASSERT_TRUE(report) << road << ": " << report.error().message;
      // Extraction may report a name clash without failing the test, but a warning of another kind
      // counts as a failure.
      for (const OperationWarning& w : report->warnings)
        EXPECT_EQ(w.kind, static_cast<std::uint8_t>(WarningKind::NameClash)) << road << ": " << w.subject;
      expect_all_there(files_below(out), road + " (extract)");
    }
  }

  TempDir dir;
  SevenZipBackend sevenzip{sztest::ENGINE_PATH};
  UnzipBackend unzip{std::make_unique<SevenZipBackend>(sztest::ENGINE_PATH)};
};

// Archives src with each creator and format, then hands the result to check_roads with the engines
// able to read it. The ZIP files go through both engines, so a name one engine writes must also be
// understood by the other.
TEST_F(ArchiveNames, CreateThenEveryReaderKeepsEveryFile) {
  // (creator, format index, extension, the engines that read it)
  const struct {
    const ArchiveBackend* creator;
    std::uint8_t format;
    const char* ext;
    std::vector<const ArchiveBackend*> readers;
  } roads[] = {
      {&unzip, 0, "zip", {&unzip, &sevenzip}},
      {&sevenzip, 0, "7z", {&sevenzip}},
      {&sevenzip, 1, "zip", {&unzip, &sevenzip}},
      {&sevenzip, 2, "tar", {&sevenzip}},
  };
  for (const auto& road : roads) {
    std::vector<std::string> inputs;
    // Only the top level of src is passed; folders such as "back", "dot" and "dot." go in as
    // folders and bring their files along.
    for (const auto& e : fs::directory_iterator(dir / "src")) inputs.push_back(e.path().string());
    CreateRequest create;
    // The creator's name is part of the file name because two of the roads end in .zip.
    create.output = (dir / (std::string(road.creator->name()) + "." + road.ext)).string();
    create.inputs = inputs;
    create.format = road.format;
    create.level = 5;
    auto made = road.creator->create(create, [](ProgressInfo) {}, make_cancel_flag());
    ASSERT_TRUE(made) << create.output << ": " << made.error().message;
    check_roads(create.output, road.readers);
  }
}

// The archive starts with the file slash.txt in the folder back, and the edit adds a file whose
// own name is 'back\slash.txt'. If '\' were turned into '/', the added file would land on the
// first one and replace it.
TEST_F(ArchiveNames, AnEditAddingABackslashNameKeepsTheFolderName) {
  sztest::write_file(dir / "add/back\\slash.txt", "added");
  // The first row spells out its tuple type because the element type is deduced from it; the bare
  // braces of the other rows are then converted to that type.
  for (const auto& [engine, format, ext] : {std::tuple<const ArchiveBackend*, std::uint8_t, const char*>{&sevenzip, 0, "7z"},
                                            {&sevenzip, 1, "zip"},
                                            {&sevenzip, 2, "tar"},
                                            {&unzip, 0, "zip"}}) {
    const std::string archive = (dir / (std::string("edit-") + std::string(engine->name()) + "." + ext)).string();
    CreateRequest create;
    create.output = archive;
    // src/back holds just slash.txt, so the new archive has the one file "back/slash.txt".
    create.inputs = {(dir / "src/back").string()};
    create.format = format;
    ASSERT_TRUE(engine->create(create, [](ProgressInfo) {}, make_cancel_flag())) << archive;
    EditRequest edit;
    edit.archive = archive;
    edit.inputs = {(dir / "add/back\\slash.txt").string()};
    auto edited = engine->edit(edit, [](ProgressInfo) {}, make_cancel_flag());
    ASSERT_TRUE(edited) << archive << ": " << edited.error().message;
    // The two contents differ, so reading both names also shows which file is which: the folder's
    // file must keep its original bytes, and the new one must read "added".
    for (const auto& [name, bytes] : {std::pair{"back/slash.txt", content_of("back/slash.txt")}, {"back\\slash.txt", "added"}}) {
      auto got = engine->read_entry(archive, name, std::nullopt);
      ASSERT_TRUE(got) << archive << ": " << name << ": " << got.error().message;
      EXPECT_EQ(std::string(got->begin(), got->end()), bytes) << archive << ": " << name;
    }
    // Removing the one name leaves the other.
    EditRequest remove;
    remove.archive = archive;
    // The delete must match the exact name. Treating '\' as a separator here would remove the
    // folder's file as well, or in its place.
    remove.deletes = {"back\\slash.txt"};
    ASSERT_TRUE(engine->edit(remove, [](ProgressInfo) {}, make_cancel_flag())) << archive;
    auto left = engine->list(archive, std::nullopt);
    ASSERT_TRUE(left);
    std::set<std::string> names;
    // A format may store an entry for the folder back itself, so folders are left out of the
    // comparison.
    for (const ArchiveEntry& e : *left)
      if (!e.is_dir) names.insert(e.name);
    EXPECT_EQ(names, std::set<std::string>{"back/slash.txt"}) << archive;
  }
}

// A DOS host's 'dir\f.txt' (A) beside 'dir/f.txt' (B): one name after the
// host's '\' rule. Every engine and road keeps both, the later under a free
// name with a NameClash warning: listed, read, extracted (all or selected)
// and matched by an edit under the same names.
TEST_F(ArchiveNames, StoredNamesThatReadAlikeStayTwoEntriesOnEveryRoad) {
  // fat.zip: the pair; fat-fallback.zip: the pair and an entry whose method
  // (93) only the ZIP engine's fallback takes, which then reads it all.
  sztest::write_file(dir / "make.py", R"(import zipfile, struct
def make(path, extra):
    z = zipfile.ZipFile(path, 'w')
    for n, d in [('dir\\f.txt', b'A'), ('dir/f.txt', b'B')] + extra:
        i = zipfile.ZipInfo(n); i.create_system = 0; z.writestr(i, d)
    z.close()
make('fat.zip', [])
make('fat-fallback.zip', [('zz.bin', b'Z')])
b = bytearray(open('fat-fallback.zip', 'rb').read())
for sig, length_at, name_at, method_at in ((b'PK\x03\x04', 26, 30, 8), (b'PK\x01\x02', 28, 46, 10)):
    p = b.find(sig)
    while p >= 0:
        n = struct.unpack_from('<H', b, p + length_at)[0]
        if b[p + name_at:p + name_at + n] == b'zz.bin': struct.pack_into('<H', b, p + method_at, 93)
        p = b.find(sig, p + 4)
open('fat-fallback.zip', 'wb').write(b)
)");
  // The script marks the entries as made on a DOS host (create_system 0), which is what brings the
  // '\' rule into play. For zz.bin it rewrites the method in both the local header and the central
  // directory, so the two agree. Its data stays the plain byte 'Z', so the checks below neither
  // read nor extract that entry.
  ASSERT_TRUE(sztest::run_in(dir.path(), "python3 make.py"));
  // Without a fallback backend the ZIP engine has to resolve the clash in fat.zip by itself.
  UnzipBackend zip_alone{nullptr};
  // Both stored names become "dir/f.txt". A comes first in the archive and keeps it; B gets " (2)"
  // before the extension, giving "dir/f (2).txt".
  const std::map<std::string, std::string> both{{"dir/f.txt", "A"}, {"dir/f (2).txt", "B"}};
  const struct {
    const ArchiveBackend* engine;
    const char* archive;
    std::vector<std::string> selected;  // what extraction asks for
    std::map<std::string, std::string> extracted;
  } roads[] = {
      {&zip_alone, "fat.zip", {}, both},
      {&unzip, "fat.zip", {"dir/f (2).txt"}, {{"dir/f (2).txt", "B"}}},
      {&sevenzip, "fat.zip", {}, both},
      {&sevenzip, "fat.zip", {"dir/f (2).txt"}, {{"dir/f (2).txt", "B"}}},
      {&sevenzip, "fat.zip", {"dir"}, both},
      {&unzip, "fat-fallback.zip", {"dir"}, both},
  };
  // Listing and reading cover the pair on each road, whatever the selection; the selection applies
  // to extraction. An empty one asks for everything, and "dir" asks for what lies below that
  // folder.
  for (const auto& road : roads) {
    const std::string archive = (dir / road.archive).string();
    const std::string what = std::string(road.archive) + " by " + std::string(road.engine->name());
    auto listed = road.engine->list(archive, std::nullopt);
    ASSERT_TRUE(listed) << what << ": " << listed.error().message;
    std::map<std::string, std::string> read;
    for (const ArchiveEntry& e : *listed) {
      // Skips folders and zz.bin, whose rewritten method does not fit its data.
      if (e.is_dir || !e.name.starts_with("dir")) continue;
      auto bytes = road.engine->read_entry(archive, e.name, std::nullopt);
      ASSERT_TRUE(bytes) << what << ": " << e.name << ": " << bytes.error().message;
      EXPECT_TRUE(read.emplace(e.name, std::string(bytes->begin(), bytes->end())).second) << what << ": " << e.name;
    }
    EXPECT_EQ(read, both) << what;

    const fs::path out = dir / "out";
    fs::remove_all(out);
    ExtractRequest request;
    request.archive = archive;
    request.output_dir = out.string();
    request.entries = road.selected;
    auto report = road.engine->extract(request, [](ProgressInfo) {}, make_cancel_flag());
    ASSERT_TRUE(report) << what << ": " << report.error().message;
    EXPECT_EQ(files_below(out), road.extracted) << what;
    // One warning is expected even where B alone is selected and A is never written. The free name
    // therefore comes from the whole archive and not from the files extracted, which keeps it
    // equal to the listed name.
    ASSERT_EQ(report->warnings.size(), 1u) << what;
    EXPECT_EQ(report->warnings[0].kind, static_cast<std::uint8_t>(WarningKind::NameClash)) << what;
    // The subject is the name B was given, and the detail is the name it could not have.
    EXPECT_EQ(report->warnings[0].subject, "dir/f (2).txt") << what;
    EXPECT_EQ(report->warnings[0].detail, "dir/f.txt") << what;
  }

  // An edit matches by the same names: removing the free name removes B only.
  for (const ArchiveBackend* engine : {static_cast<const ArchiveBackend*>(&unzip), static_cast<const ArchiveBackend*>(&sevenzip)}) {
    const fs::path copy = dir / ("edit-" + std::string(engine->name()) + ".zip");
    // The edit changes the archive in place, so each engine works on its own copy of fat.zip.
    fs::copy_file(dir / "fat.zip", copy, fs::copy_options::overwrite_existing);
    EditRequest remove;
    remove.archive = copy.string();
    // This name is not stored in the archive; it exists only after the clash is resolved. The edit
    // must resolve names as the listing does before it matches.
    remove.deletes = {"dir/f (2).txt"};
    auto edited = engine->edit(remove, [](ProgressInfo) {}, make_cancel_flag());
    ASSERT_TRUE(edited) << copy << ": " << edited.error().message;
    auto left = engine->list(copy.string(), std::nullopt);
    ASSERT_TRUE(left) << copy;
    ASSERT_EQ(left->size(), 1u) << copy;
    EXPECT_EQ((*left)[0].name, "dir/f.txt") << copy;
    // The name alone does not prove the right entry is gone: had A been removed, B would now be
    // listed as "dir/f.txt", as nothing would clash with it. The byte "A" settles it.
    auto bytes = engine->read_entry(copy.string(), "dir/f.txt", std::nullopt);
    ASSERT_TRUE(bytes) << copy;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "A") << copy;
  }
}

}  // namespace names_test
