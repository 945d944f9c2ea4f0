#include "base/log.hpp"

#include <gtest/gtest.h>

namespace quillmere::log {
namespace {

TEST(Log, EventIsMessageThenFields) {
  EXPECT_EQ(format_event("디코드 완료", {{"width", 640u}, {"format", "PNG"}, {"vector", false}}),
            "디코드 완료 width=640 format=PNG vector=false");
  EXPECT_EQ(format_event("plain", {}), "plain");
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
