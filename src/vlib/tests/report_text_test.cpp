/*
 * Pins the exact wording and limits of error report text. The first tests feed inputs to single
 * steps: building the header, flattening a message, keeping notes, fitting the size limit and
 * hiding user paths. The BuildReport tests then check whole reports, which draw on process-wide
 * state that the suite setup fills once beforehand. Cases that depend on environment variables set
 * them through EnvGuard, so nothing carries over into the next case.
 */
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/sonames.hpp"
#include "vlib/except_report.hpp"
#include "vlib/thread.hpp"

namespace vlib {
namespace {

ExceptConfig quillmere_config() {
  ExceptConfig c;
  c.project = "Quillmere 1!";
  c.version = "1.0.2";
  c.language = "ko";
  c.user_agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";
  return c;
}

bool has(const std::string& text, std::string_view piece) { return text.find(piece) != std::string::npos; }

// Overrides environment variables for one scope; a null value unsets the variable. Names within
// one guard must differ: a name listed twice would save its first override as an old value, and
// the destructor would leave that one in place.
class EnvGuard {
 public:
  explicit EnvGuard(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (auto [name, value] : vars) {
      const char* old = std::getenv(name);
      // Copied at once, because the setenv below may invalidate the pointer getenv returned.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) setenv(name, value, 1);
      else unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ReportContext, HeaderTable) {
  struct Case {
    const char* project;
    const char* version;
    const char* language;
    const char* lang_env;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"Quillmere 1!", "1.0.2", "ko", "ko_KR.UTF-8@euro",
       {"executable        : Quillmere.exe\r\n", "version           : 1.0.2.0\r\n",
        "app language      : ko\r\n", "system language   : ko-KR\r\n", "report format     : 2\r\n",
        "build             : release\r\n"},
       {}},
      {"Quillmere", "2", "   ", "C", {"version           : 2.0\r\n"}, {"app language", "system language"}},
      {"Quillmere", "1", " de", "", {"app language      :  de\r\n"}, {"system language"}},
  };
  for (const Case& c : cases) {
    // LC_ALL and LC_MESSAGES outrank LANG in the usual locale lookup, so they are unset to let
    // LANG decide.
    EnvGuard env({{"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANG", c.lang_env}});
    ExceptConfig config = quillmere_config();
    config.project = c.project;
    config.version = c.version;
    config.language = c.language;
    auto ctx = make_report_context(config);
    std::string all = ctx->header_head + "MSG" + ctx->header_tail;
    EXPECT_TRUE(ctx->header_head.ends_with("exception message : ")) << c.project;
    EXPECT_TRUE(ctx->header_tail.starts_with("\r\n\r\noperating system  : ")) << c.project;
    EXPECT_TRUE(has(all, "compiled with     : g++ ")) << all;
    EXPECT_TRUE(has(all, " x86_64\r\n")) << all;
    for (const auto& p : c.present) EXPECT_TRUE(has(all, p)) << p << "\n" << all;
    for (const auto& p : c.absent) EXPECT_FALSE(has(all, p)) << p << "\n" << all;
  }
}

TEST(ReportContext, CallstackHeadAndLetters) {
  auto ctx = make_report_context(quillmere_config());
  EXPECT_EQ(ctx->callstack_head, "\r\ncallstack:\r\nQuillmere.exe    quillmere    initialization\r\n");
  EXPECT_EQ(project_letters("Quillmere 1!"), "quillmere");
  EXPECT_EQ(project_letters("123 !"), "");
  EXPECT_EQ(ctx->caption, to_wide_nul("Quillmere 1!"));
}

TEST(FlattenLine, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  // CR LF, a lone LF and a lone CR each become one " / ". The limit counts bytes: 249 plus a
  // three-byte character makes 252, so the character goes and the y is not moved up; 247 plus
  // three is exactly 250 and stays.
  const Case cases[] = {
      {"one\r\ntwo\nthree", "one / two / three"},
      {"  a\rb  ", "a / b"},
      {std::string(300, 'x'), std::string(250, 'x')},
      // A three-byte character across byte 250 is dropped whole.
      {std::string(249, 'x') + "\xED\x95\x9C" + "y", std::string(249, 'x')},
      {std::string(247, 'x') + "\xED\x95\x9C" + "y", std::string(247, 'x') + "\xED\x95\x9C"},
  };
  for (const Case& c : cases) EXPECT_EQ(flatten_line(c.in), c.want);
}

TEST(NoteRing, KeepsTheLast32InOrder) {
  auto ring = std::make_unique<NoteRing>();
  // Notes 0 to 39 go into 32 places, so the first 40 - 32 = 8 are lost and note 8 is the oldest
  // left.
  for (int i = 0; i < 40; ++i) ring->write(fmt::format("note {}", i));
  auto notes = ring->read_all();
  ASSERT_EQ(notes.size(), 32u);
  EXPECT_EQ(notes.front(), "note 8");
  EXPECT_EQ(notes.back(), "note 39");
}

TEST(NoteRing, CutsAt160BytesOnACharacterAndBlanksControls) {
  auto ring = std::make_unique<NoteRing>();
  ring->write(std::string(200, 'a'));
  // The two-byte character would end at byte 161, so it is dropped whole, with the text after it.
  ring->write(std::string(159, 'b') + "\xC3\xA9" + "tail");  // é across byte 160
  ring->write("decode\t/a/b\nc");
  auto notes = ring->read_all();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0], std::string(160, 'a'));
  EXPECT_EQ(notes[1], std::string(159, 'b'));
  EXPECT_EQ(notes[2], "decode /a/b c");
}

TEST(AssembleReport, SizeLimitCases) {
  const std::string a(1000, 'A'), b(2000, 'B'), c(500, 'C');
  const std::string m(TRUNCATION_MARKER);
  // 1. Everything fits.
  EXPECT_EQ(assemble_report(a, b, c, "DD", false), a + b + c + "DD");
  // 2. The modules do not fit: notes kept, marker at the end.
  const std::string big_d(REPORT_LIMIT, 'D');
  EXPECT_EQ(assemble_report(a, b, c, big_d, false), a + b + c + m);
  // 3. The notes do not fit either.
  const std::string big_c(REPORT_LIMIT - a.size() - b.size(), 'C');
  // Header, callstack and notes add up to exactly REPORT_LIMIT, which leaves no room for the
  // marker, so the notes are dropped whole rather than cut.
  EXPECT_EQ(assemble_report(a, b, big_c, big_d, false), a + b + m);
  // 4. The callstack alone is too long: cut on a character boundary.
  std::string big_b;
  while (big_b.size() < REPORT_LIMIT) big_b += "\xED\x95\x9C";  // 3-byte characters
  std::string out = assemble_report(a, big_b, c, "D", false);
  EXPECT_LE(out.size(), REPORT_LIMIT);
  EXPECT_TRUE(out.ends_with(m));
  // What remains after the header and the marker is callstack. A multiple of three means no
  // character was split; the lower bound means fewer than three bytes of room went unused.
  std::size_t b_kept = out.size() - a.size() - m.size();
  EXPECT_EQ(b_kept % 3, 0u);
  EXPECT_GT(b_kept, REPORT_LIMIT - a.size() - m.size() - 3);
  EXPECT_EQ(out.find('C'), std::string::npos);
}

TEST(ScrubUserPaths, Table) {
  struct Case {
    const char* profile;
    const char* home;
    const char* username;
    const char* user;
    std::string in;
    std::string want;
  };
  // HOME is replaced as plain text, so with /home/ann even /home/anna turns into %USER%a. The user
  // name must match a whole folder name, which leaves /home/anna alone. USERNAME wins over USER
  // when both are set, and a one-letter name is not replaced.
  const Case cases[] = {
      // A profile of three bytes is too short to be replaced.
      {"C:\\", nullptr, nullptr, nullptr, "C:\\x", "C:\\x"},
      {nullptr, "/home/ann", nullptr, "ann", "/home/ann/a /home/anna/b", "%USER%/a %USER%a/b"},
      {nullptr, nullptr, nullptr, "ann", "/home/ann/a /home/anna/b", "/home/%USER%/a /home/anna/b"},
      {nullptr, nullptr, "bob", "ann", "\\Users\\bob\\x /home/bob/y /home/ann/z",
       "\\Users\\%USER%\\x /home/%USER%/y /home/ann/z"},
      {nullptr, nullptr, nullptr, "a", "/home/a/x", "/home/a/x"},
  };
  for (const Case& c : cases) {
    EnvGuard env({{"USERPROFILE", c.profile}, {"HOME", c.home}, {"USERNAME", c.username}, {"USER", c.user}});
    EXPECT_EQ(scrub_user_paths(c.in), c.want) << c.in;
  }
}

class BuildReport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    build_system_header(quillmere_config());
    capture_executable_name();
    refresh_module_table();
  }
};

TEST_F(BuildReport, LaysOutHeadCallstackNotesAndModules) {
  except_note("decode /books/a.cbz");
  // The message holds a CR LF, which must come out as " / "; the trace ends in a bare LF, which
  // must come out as CR LF.
  std::string r = build_report("panic", "panic: bad\r\nindex", "src/a.cpp:10:5", "0000000000001234 +00000034 x\n");
  EXPECT_TRUE(r.starts_with(report_context()->header_head + "panic: bad / index" + "\r\n\r\noperating system"));
  EXPECT_TRUE(has(r, "exception type    : panic\r\n"));
  EXPECT_TRUE(has(r, "fault location    : src/a.cpp:10:5\r\n"));
  EXPECT_TRUE(has(r, fmt::format("thread id         : {} (main)\r\n", current_thread_id())));
  // The heading gives the thread id in hex, padded to four digits, while the header line gives it
  // in decimal: id 300 shows as $012c.
  EXPECT_TRUE(has(r, fmt::format("initialization\r\nmain thread (${:04x}):\r\n0000000000001234 +00000034 x\r\n",
                                 current_thread_id())));
  EXPECT_TRUE(has(r, "\r\nnotes:\r\n"));
  EXPECT_TRUE(has(r, "decode /books/a.cbz\r\n"));
  EXPECT_TRUE(has(r, "\r\nmodules:\r\n"));
  EXPECT_TRUE(has(r, fmt::format("  {}\r\n", quillmere::soname::LIBC)));
  EXPECT_TRUE(has(r, "  vlib_except_tests\r\n"));
  EXPECT_TRUE(has(r, "date/time         : 20"));
  EXPECT_TRUE(has(r, "up time           : 00:"));
  // Every line ends in CR LF.
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i] == '\n') {
      ASSERT_TRUE(i > 0 && r[i - 1] == '\r') << i;
    }
  }
}

TEST_F(BuildReport, ThreadNamesComeFromTheThreadHelper) {
  std::string foreign, named;
  // A plain std::thread never passes through spawn_thread, so its report has an id but no name.
  // Both threads are joined before their strings are read, so no lock is needed.
  std::thread([&] { foreign = build_report("handled", "m", "", ""); }).join();
  auto t = spawn_thread("loader-7", 0, [&] { named = build_report("handled", "m", "", ""); });
  ASSERT_TRUE(t.has_value());
  t->join();
  EXPECT_TRUE(has(foreign, "thread id         : ")) << foreign;
  EXPECT_FALSE(has(foreign, "(main)"));
  EXPECT_FALSE(has(foreign, "fault location"));
  // Cuts out the thread id line alone, because a bracket elsewhere in the report would spoil the
  // check for a missing name.
  auto line_of = [](const std::string& r) {
    auto at = r.find("thread id         : ");
    return r.substr(at, r.find("\r\n", at) - at);
  };
  EXPECT_EQ(line_of(foreign).find('('), std::string::npos) << line_of(foreign);
  EXPECT_TRUE(line_of(named).ends_with("(loader-7)")) << line_of(named);
  EXPECT_TRUE(has(named, "\r\nthread ($"));
}

}  // namespace
}  // namespace vlib
