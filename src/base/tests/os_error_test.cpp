/*
 * Checks that os_error_text gives the system's message for an errno value, then its number in
 * parentheses.
 */
#include "base/os_error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(OsError, SystemTextThenCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace quillmere
