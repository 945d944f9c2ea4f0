#include "app/log.hpp"

#include <gtest/gtest.h>

#include "app/config.hpp"
#include "test_dir.hpp"

namespace quillmere {
namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(LogFilter, ParseAndMatch) {
  auto d = parse_log_filter(DEFAULT_LOG_FILTER);
  ASSERT_TRUE(d);
  EXPECT_EQ(filter_level(*d, "Quillmere::config"), log::Level::info);
  EXPECT_EQ(filter_level(*d, "qt.qpa.xcb"), log::Level::warn);
  EXPECT_EQ(filter_level(*d, "vulkan"), log::Level::warn);

  auto custom = parse_log_filter("warn,Quillmere=debug,Quillmere::imgcache=trace, quillmere_decoder_raster=OFF");
  ASSERT_TRUE(custom);
  EXPECT_EQ(filter_level(*custom, "Quillmere::imgcache"), log::Level::trace);  // longest prefix
  EXPECT_EQ(filter_level(*custom, "Quillmere::config"), log::Level::debug);
  EXPECT_EQ(filter_level(*custom, "quillmere_decoder_raster"), log::Level::off);
  EXPECT_EQ(filter_level(*custom, "other"), log::Level::warn);
  EXPECT_EQ(filter_level(*parse_log_filter("Quillmere=debug"), "other"), log::Level::off);

  for (std::string_view bad : {"info,loud", "=info", "a=", "a=b=c", "Quillmere=verbose"})
    EXPECT_FALSE(parse_log_filter(bad)) << bad;
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { override_config_dir_for_tests(dir_.path()); }
  void TearDown() override { set_log_file(false); }
  std::filesystem::path log() const { return dir_ / "Quillmere.log"; }
  std::filesystem::path rotated() const { return dir_ / "Quillmere.log.1"; }
  TempDir dir_;
};

TEST_F(LogFileTest, RotatesOnlyAboveOneMebibyte) {
  for (std::size_t size : {std::size_t(1048577), std::size_t(1048576)}) {
    SCOPED_TRACE(size);
    std::filesystem::remove(rotated());
    write_file(rotated(), "older");
    write_file(log(), std::string(size, 'x'));
    ASSERT_TRUE(set_log_file(true));
    if (size > 1048576) {
      EXPECT_EQ(std::filesystem::file_size(rotated()), size);  // replaced the older copy
      EXPECT_EQ(std::filesystem::file_size(log()), 0u);
    } else {
      EXPECT_EQ(read_file(rotated()), "older");
      EXPECT_EQ(std::filesystem::file_size(log()), size);
    }
    ASSERT_TRUE(set_log_file(false));
  }
}

TEST_F(LogFileTest, OffAndOnReopensAndAppliesTheSizeTestAgain) {
  ASSERT_TRUE(set_log_file(true));
  write_file(log(), std::string(1048577, 'y'));  // grows past the limit while open
  EXPECT_TRUE(set_log_file(true));                 // already open: nothing moves
  EXPECT_FALSE(std::filesystem::exists(rotated()));
  EXPECT_TRUE(set_log_file(false));
  EXPECT_TRUE(set_log_file(true));
  EXPECT_TRUE(std::filesystem::exists(rotated()));
}

TEST_F(LogFileTest, UnopenableFileFails) {
  std::filesystem::create_directory(log());  // cannot be opened for appending, even as root
  EXPECT_FALSE(set_log_file(true));
}

}  // namespace
}  // namespace quillmere
