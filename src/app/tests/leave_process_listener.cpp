// The test program ends where the viewer does: a page's worker may still be
// inside a library when the last test is done, and the static destructors
// of exit must not run under it.

#include <gtest/gtest.h>

#include "vlib/thread.hpp"

namespace quillmere::test_exit {

class LeaveProcess final : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override { vlib::leave_process(unit.Passed() ? 0 : 1); }
};

const bool g_listening = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new LeaveProcess);
  return true;
}();

}  // namespace quillmere::test_exit
