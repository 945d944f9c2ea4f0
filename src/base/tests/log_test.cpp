/*
 * Checks how log lines are built and where they go: format_event joins a message with its
 * key=value fields, quoted and escaped make outside text fit on one line, and sinks receive what
 * named loggers emit. CaptureSink both records events and lets debug ones through while it lives.
 */
#include "base/log.hpp"

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

namespace quillmere::log {
namespace {

TEST(Log, EventIsMessageThenFields) {
  EXPECT_EQ(format_event("디코드 완료", {{"width", 640u}, {"format", "PNG"}, {"vector", false}}),
            "디코드 완료 width=640 format=PNG vector=false");
  EXPECT_EQ(format_event("plain", {}), "plain");
}

TEST(Log, OutsideTextIsQuotedWithItsControlsEscaped) {
  // A control that is valid UTF-8, such as C2 85, is shown by its code point as \x85, while broken
  // bytes are shown one by one; a real U+FFFD is left alone.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://a.invalid/x", R"("https://a.invalid/x")"},
      {"", R"("")"},
      {"a\nb\r\tc", R"("a\nb\r\tc")"},
      {R"(say "hi" \n)", R"("say \"hi\" \\n")"},
      {"bell\a del\x7f nel\xc2\x85", R"("bell\x07 del\x7f nel\x85")"},
      {"\xe2\x80\xa8line \xe2\x80\xaertl \xe2\x81\xa6iso", R"("\u{2028}line \u{202e}rtl \u{2066}iso")"},
      {"bad\xff\xc3", R"("bad\xff\xc3")"},
      {"ダウンロード \xef\xbf\xbd é", "\"ダウンロード \xef\xbf\xbd é\""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(quoted(text), want) << text;
  // Unlike quoted, escaped leaves quotes and backslashes as they are and changes only the newline
  // here.
  EXPECT_EQ(escaped("reply: \"x\\y\"\n"), "reply: \"x\\y\"\\n");
}

// A newline sent by a server must not make a second, forged line.
TEST(Log, QuotedTextStaysOnItsOwnLine) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  add_sink(sink);
  get("quillmere_test_forge").warn("refused: " + quoted("https://a.invalid/\n[2026-01-01 00:00:00.000] [x] [info] ok"));
  // The sink writes into the local stream, so it must be detached before that goes away.
  remove_sink(sink);
  const std::string text = out.str();
  // The one newline is the line's own ending; the sent one would make two.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST(Log, CaptureSeesDebugEventsOfItsTargetOnly) {
  CaptureSink capture;
  get("quillmere_test_a").debug("first", {{"n", 3}});
  get("quillmere_test_b").info("second");
  EXPECT_TRUE(capture.contains("quillmere_test_a", {"first", "n=3"}));
  EXPECT_FALSE(capture.contains("quillmere_test_a", {"second"}));
  ASSERT_EQ(capture.records().size(), 2u);
  EXPECT_EQ(capture.records()[0].level, Level::debug);
}

TEST(Log, FilterAppliesToExistingLoggersAndIsRestoredAfterCapture) {
  Logger logger = get("quillmere_test_filter");
  EXPECT_FALSE(logger.enabled(Level::debug));
  {
    CaptureSink capture;
    EXPECT_TRUE(logger.enabled(Level::debug));
  }
  EXPECT_FALSE(logger.enabled(Level::debug));
  EXPECT_TRUE(logger.enabled(Level::info));
}

}  // namespace
}  // namespace quillmere::log
