/*
 * Checks how settings are read from and written to a TOML file, and when a file must not be
 * written over. The loading tests put a text in a temporary directory, load it and compare both
 * the settings and the `trusted` flag; a damaged file must give the defaults and a log line, and
 * later saves must leave it alone. Tests that go through the configuration directory redirect it
 * first, then check that saving preferences and changing the recent list do not undo each other.
 */
#include "app/config.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "test_dir.hpp"

namespace quillmere {
namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Compared byte for byte, so order and spacing count. The keys table closes the file even when
// empty: in TOML, a plain entry after its header would belong to that table.
constexpr const char* DEFAULT_FILE =
    "language = \"system\"\n"
    "start_fit = \"window\"\n"
    "view_mode = \"single\"\n"
    "fit_upscale = false\n"
    "cover_alone = false\n"
    "smart_pairs = false\n"
    "show_scrollbar = true\n"
    "show_minimap = true\n"
    "info_exif = true\n"
    "show_side_arrows = true\n"
    "end_of_list = \"stop\"\n"
    "wheel_pages = false\n"
    "always_on_top = false\n"
    "esc_quits = true\n"
    "confirm_delete = true\n"
    "resume_last = true\n"
    "log_file = false\n"
    "window_width = 0\n"
    "window_height = 0\n"
    "window_x = 0\n"
    "window_y = 0\n"
    "window_maximized = false\n"
    "recent = []\n"
    "last_paths = []\n"
    "last_item = \"\"\n"
    "\n"
    "[keys]\n";

TEST(Settings, DefaultFileText) { EXPECT_EQ(settings_to_toml(Settings{}), DEFAULT_FILE); }

TEST(Settings, LoadTable) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    // False when the file is damaged. The load is then all or nothing: the row with the negative
    // width also sets show_minimap, yet the result must equal the defaults.
    bool trusted;
    void (*check)(const Settings&);
  };
  // An unknown language falls back to English and an unknown entry such as zoom is passed over,
  // both still trusted, while an unknown spelling of an enumeration damages the file. The large
  // refused numbers lie one past the limits: 4294967296 is 2 to the 32nd, 2147483648 is 2 to the
  // 31st.
  const Case cases[] = {
      {"empty", "", true, [](const Settings& s) { EXPECT_EQ(s, Settings{}); }},
      {"only keys", "[keys]\n", true, [](const Settings& s) { EXPECT_TRUE(s.keys.empty()); }},
      {"language KO-kr", "language = \"KO-kr\"\n", true, [](const Settings& s) { EXPECT_EQ(s.language, "ko"); }},
      {"language xx", "language = \"xx\"\n", true, [](const Settings& s) { EXPECT_EQ(s.language, "en"); }},
      {"language System", "language = \"System\"\n", true, [](const Settings& s) { EXPECT_EQ(s.language, "en"); }},
      {"values", "view_mode = \"dual_rtl\"\nwindow_x = -2147483648\nrecent = [\"a\", 'b']\nzoom = 3\n"
                 "[keys]\nnext_page = \"Ctrl+Right\"\nfoo = \"X\"\n",
       true,
       [](const Settings& s) {
         EXPECT_EQ(s.view_mode, ViewMode::DualRtl);
         EXPECT_EQ(s.window_x, INT32_MIN);
         EXPECT_EQ(s.recent, (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(s.keys.at("foo"), "X");
       }},
      {"enum as table", "start_fit = { width = {} }\nend_of_list = { wrap = [] }\n", true,
       [](const Settings& s) {
         // An enumeration may also be a table with one spelling as its key, if the value under it
         // is empty.
         EXPECT_EQ(s.start_fit, StartFit::Width);
         EXPECT_EQ(s.end_of_list, EndOfList::Wrap);
       }},
      {"negative width", "show_minimap = false\nwindow_width = -1\n", false, [](const Settings& s) { EXPECT_EQ(s, Settings{}); }},
      {"width too large", "window_width = 4294967296\n", false, nullptr},
      {"x out of range", "window_x = 2147483648\n", false, nullptr},
      {"quoted boolean", "show_minimap = \"false\"\n", false, nullptr},
      {"repeated key", "esc_quits = false\nesc_quits = false\n", false, nullptr},
      {"unknown spelling", "view_mode = \"double\"\n", false, nullptr},
      {"spelling case", "view_mode = \"Single\"\n", false, nullptr},
      {"enum table with data", "start_fit = { width = 1 }\n", false, nullptr},
      {"enum empty table", "start_fit = {}\n", false, nullptr},
      {"non-text recent", "recent = [1]\n", false, nullptr},
      {"non-text binding", "[keys]\nnext_page = 3\n", false, nullptr},
      {"syntax", "language = \n", false, nullptr},
      {"invalid utf-8", "last_item = \"\xFF\"\n", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "Quillmere.toml";
    write_file(path, c.text);
    log::CaptureSink capture;
    auto [s, trusted] = Settings::load_from(path);
    EXPECT_EQ(trusted, c.trusted);
    if (!c.trusted) {
      EXPECT_EQ(s, Settings{});
      EXPECT_TRUE(capture.contains("Quillmere::config", {"설정", "path="}));
    } else {
      EXPECT_TRUE(capture.contains("Quillmere::config", {"설정을 읽었습니다", "s=Settings {"}));
    }
    if (c.check) c.check(s);
  }
}

// The TOML parser must never be asked whether these are whitespace (one from
// each range where it once could not answer): between tokens or escaped they
// make the file damaged; in strings (basic, literal, multi-line, keys) and
// comments they are kept, after a line-ending backslash too.
TEST(Settings, NonAsciiCharactersOutsideAndInsideStrings) {
  for (const std::string ch : {"\u00E9", "\u3042", "\uFE70", "\U0001F600"}) {
    SCOPED_TRACE(ch);
    const std::string damaged[] = {"language = \"ko\" " + ch + "\n", ch + " = 1\n", "esc_quits =" + ch + "true\n",
                                   "last_paths = +\"" + ch + "\"\n", "last_item = \"\\" + ch + "\"\n",
                                   "last_item = \"\\ " + ch + "\"\n", "last_item = \"\"\"\\ " + ch + "\"\"\"\n"};
    for (const std::string& text : damaged) {
      SCOPED_TRACE(text);
      log::CaptureSink capture;
      const auto [s, trusted] = Settings::from_text(text, "Quillmere.toml");
      EXPECT_FALSE(trusted);
      EXPECT_EQ(s, Settings{});
      EXPECT_TRUE(capture.contains("Quillmere::config", {"설정 파일이 손상되어 기본값을 씁니다", "at line 1 "}));
    }
    const std::string kept = "last_item = \"" + ch + "\" # " + ch + "\nrecent = ['" + ch + "', \"\"\"\n" + ch +
                             "\"\"\", \"\"\"a\\\n  \t\n " + ch + "b\"\"\", '''\\\n" + ch + "''', 'C:\\p \"q\" " +
                             ch + "', \"\"\"" + ch + "\"\"\"\"\"]\n[keys]\n'" + ch + " key' = '" + ch + "'\n";
    const auto [s, trusted] = Settings::from_text(kept, "Quillmere.toml");
    EXPECT_TRUE(trusted);
    EXPECT_EQ(s.last_item, ch);
    // How the list decodes: a line break right after the opening quotes is dropped; a backslash at
    // a line end swallows the break and the blanks after it, so a and b meet around the character;
    // literal strings keep their backslashes; and of five closing quotes three end the string and
    // two belong to it.
    EXPECT_EQ(s.recent, (std::vector<std::string>{ch, ch, "a" + ch + "b", "\\\n" + ch, "C:\\p \"q\" " + ch,
                                                  ch + "\"\""}));
    EXPECT_EQ(s.keys, (std::map<std::string, std::string>{{ch + " key", ch}}));
  }
}

// A missing file counts as trusted defaults, while one that exists but cannot be read does not, so
// it is not mistaken for an empty one.
TEST(Settings, AbsentAndUnreadableFiles) {
  TempDir dir;
  auto [absent, t1] = Settings::load_from(dir / "missing" / "Quillmere.toml");
  EXPECT_TRUE(t1);
  EXPECT_EQ(absent, Settings{});
  std::filesystem::create_directory(dir / "Quillmere.toml");  // unreadable even as root
  auto [unreadable, t2] = Settings::load_from(dir / "Quillmere.toml");
  EXPECT_FALSE(t2);
}

// A settings file is a few kilobytes: one over 1 MiB is refused from its
// size as damaged, before it is read, and kept; up to 1 MiB is read.
TEST(Settings, AFileOverOneMebibyteIsDamagedAndKept) {
  TempDir dir;
  override_config_dir_for_tests(dir.path());
  const auto path = dir / "Quillmere.toml";
  for (const std::size_t size : {std::size_t(1) << 20, (std::size_t(1) << 20) + 1, std::size_t(200) << 20}) {
    SCOPED_TRACE(size);
    const std::string head = "esc_quits = false\n#";
    const bool fits = size <= (std::size_t(1) << 20);
    if (fits) {
      // The head is 19 bytes and the newline one, so 1048556 letters fill the file to exactly
      // 1048576. They sit in a comment and do not affect the values.
      write_file(path, head + std::string(size - head.size() - 1, 'x') + "\n");
    } else {
      write_file(path, head);
      std::filesystem::resize_file(path, size);  // sparse: the size is what counts
    }
    auto [loaded, trusted] = Settings::load_from(path);
    EXPECT_EQ(trusted, fits);
    // The default is true and the file says false, so the value shows whether the file was read.
    EXPECT_EQ(loaded.esc_quits, !fits);
    Settings live;
    live.confirm_delete = false;
    // Saving goes to the redirected directory, which holds this same file. It has to refuse a
    // damaged one and leave its size unchanged.
    const SaveResult saved = Settings::save_preferences(live);
    EXPECT_EQ(saved.has_value(), fits);
    if (!fits) {
      EXPECT_EQ(saved.error(), (SaveFailure{SaveFailure::Kind::Damaged, 0, path}));
      EXPECT_EQ(std::filesystem::file_size(path), size);
    }
  }
}

TEST(Settings, SaveLoadRoundTrip) {
  TempDir dir;
  Settings s;
  s.language = "ko";
  s.view_mode = ViewMode::Webtoon;
  s.end_of_list = EndOfList::NextBook;
  s.window_width = 4294967295u;
  s.window_x = -5;
  s.recent = {"/a/\"quoted\"", "C:\\back\\slash", "new\nline", "\xF0\x9F\x98\x80 emoji", "tab\there\x7F"};
  s.last_paths = {"/only"};
  s.last_item = "sub/page 1.png";
  // Only simple names can stand bare in TOML. A space, a non-ASCII letter or an empty name needs
  // quotes, and an unquoted a.b would be read as b inside a table a.
  s.keys = {{"next_page", "Ctrl+Right"}, {"my key", "A"}, {"a.b", "B"}, {"\xED\x95\x9C", "C"}, {"", "D"}};
  const auto path = dir / "Quillmere.toml";
  s.save_to(path);
  auto [back, trusted] = Settings::load_from(path);
  EXPECT_TRUE(trusted);
  EXPECT_EQ(back, s);
  EXPECT_FALSE(std::filesystem::exists(dir / "Quillmere.toml.tmp"));
  const std::string text = read_file(path);
  EXPECT_NE(text.find("next_page = \"Ctrl+Right\""), std::string::npos);
  EXPECT_NE(text.find("\"my key\" = \"A\""), std::string::npos);
  EXPECT_NE(text.find("last_paths = [\"/only\"]\n"), std::string::npos);
  // A list of several entries is written one to a line, while a single entry stays on the line of
  // its key.
  EXPECT_NE(text.find("recent = [\n    \"/a/\\\"quoted\\\"\",\n"), std::string::npos);
}

// The new text goes to a temporary file first, so a failure there must leave the old settings
// whole and log the cause.
TEST(Settings, FailedSaveLeavesTheOldFile) {
  TempDir dir;
  const auto path = dir / "Quillmere.toml";
  write_file(path, "esc_quits = false\n");
  std::filesystem::create_directory(dir / "Quillmere.toml.tmp");  // the temporary file cannot be made
  log::CaptureSink capture;
  Settings{}.save_to(path);
  EXPECT_EQ(read_file(path), "esc_quits = false\n");
  EXPECT_TRUE(capture.contains("Quillmere::config", {"설정 저장 실패:", "path="}));
}

// Gives each test its own directory and points the configuration there before the test body runs,
// so loading and the recent list functions work on `config()`.
class RecentFiles : public ::testing::Test {
 protected:
  void SetUp() override { override_config_dir_for_tests(dir_.path()); }
  std::filesystem::path config() const { return dir_ / "Quillmere.toml"; }
  TempDir dir_;
};

TEST_F(RecentFiles, Rules) {
  Settings seven;
  seven.recent = {"/1", "/2", "/3", "/4", "/5", "/6", "/7"};
  seven.save_to(config());
  EXPECT_EQ(Settings::load().recent.size(), 7u);

  // Loading keeps all seven entries; adding puts the new one first and cuts the list to five.
  add_recent_file({"/new"});
  EXPECT_EQ(Settings::load().recent, (std::vector<std::string>{"/new", "/1", "/2", "/3", "/4"}));

  const std::string before = read_file(config());
  std::filesystem::remove(config());
  write_file(config(), before);
  const auto stamp = std::filesystem::last_write_time(config());
  add_recent_file({"/new"});                 // already first: nothing written
  add_recent_file({"/x", "/y"});             // two paths: nothing recorded
  add_recent_file({std::string("/bad\xFF")});  // would name another file
  EXPECT_EQ(std::filesystem::last_write_time(config()), stamp);
  EXPECT_EQ(read_file(config()), before);

  add_recent_file({"/NEW"});  // another case is another entry
  EXPECT_EQ(Settings::load().recent, (std::vector<std::string>{"/NEW", "/new", "/1", "/2", "/3"}));

  remove_recent_file("/1");
  EXPECT_EQ(Settings::load().recent, (std::vector<std::string>{"/NEW", "/new", "/2", "/3"}));
}

TEST_F(RecentFiles, RelativePathIsMadeAbsolute) {
  add_recent_file({"relative.png"});
  EXPECT_EQ(Settings::load().recent, (std::vector<std::string>{(std::filesystem::current_path() / "relative.png").native()}));
}

// Both ways of saving are tried, the recent list and the preferences, and the damaged file must
// keep its text to the byte.
TEST_F(RecentFiles, DamagedFileIsNeverOverwritten) {
  write_file(config(), "window_width = -1\nrecent = [\"/keep\"]\n");
  log::CaptureSink capture;
  add_recent_file({"/new"});
  Settings live;
  live.esc_quits = false;
  Settings::save_preferences(live);
  EXPECT_EQ(read_file(config()), "window_width = -1\nrecent = [\"/keep\"]\n");
  EXPECT_TRUE(capture.contains("Quillmere::config", {"설정을 믿을 수 없어 최근 목록을 저장하지 않습니다"}));
}

TEST_F(RecentFiles, SavePreferencesKeepsStateFromDisk) {
  Settings disk;
  disk.recent = {"/r"};
  disk.last_paths = {"/p"};
  disk.last_item = "i";
  disk.window_width = 800;
  disk.window_maximized = true;
  disk.save_to(config());

  Settings live;  // a copy taken before the recent list changed
  live.view_mode = ViewMode::DualLtr;
  live.keys["next_page"] = "N";
  // Preferences come from `live`, while the recent list, last paths, last item and window state
  // come from the file. Writing `live` as a whole would reset them, as its own are still at their
  // defaults.
  Settings::save_preferences(live);

  Settings after = Settings::load();
  EXPECT_EQ(after.view_mode, ViewMode::DualLtr);
  EXPECT_EQ(after.keys.at("next_page"), "N");
  EXPECT_EQ(after.recent, disk.recent);
  EXPECT_EQ(after.last_paths, disk.last_paths);
  EXPECT_EQ(after.last_item, "i");
  EXPECT_EQ(after.window_width, 800u);
  EXPECT_TRUE(after.window_maximized);
}

TEST(PathLabel, Cases) {
  // A trailing slash or a final dot is passed over. Where no name can be taken, as for the root or
  // a path ending in two dots, the whole text comes back.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/books/One Piece/", "One Piece"}, {"/books/a.cbz", "a.cbz"}, {"a.cbz", "a.cbz"},
      {"/", "/"},                         {"/books/..", "/books/.."}, {"", ""},
      {"/x/y/.", "y"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(path_label(in), want) << in;
}

}  // namespace
}  // namespace quillmere
