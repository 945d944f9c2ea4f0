// The viewer's loop on a real display (Xvfb in CI).

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/qt_shell.hpp"
#include "test_dir.hpp"
#include "text-table/text_table.hpp"

namespace quillmere {
namespace {

using namespace testing_support;

// User plus system CPU time of this process, in clock ticks.
long cpu_ticks() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

class Gui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
  }
};

TEST_F(Gui, AnIdleViewerSleeps) {
  TempDir dir;
  override_config_dir_for_tests(dir.path());
  set_current_language(0);
  QtEventLoop loop;
  App app(AppInit{loop.make_proxy(), Settings{}});
  long start = 0, end = 0;
  QTimer::singleShot(500, [&] { start = cpu_ticks(); });
  QTimer::singleShot(2500, [&] {
    end = cpu_ticks();
    loop.exit();
  });
  EXPECT_EQ(loop.run(app), 0);
  ASSERT_TRUE(app.window);
  // Two seconds of waiting: at most a few ticks of work (a busy loop burns ~200).
  const long hz = ::sysconf(_SC_CLK_TCK);
  EXPECT_LE(end - start, hz / 10) << "ticks used while idle";
}

TEST_F(Gui, ExitFromAWorkerEndsTheLoopAndSaves) {
  TempDir dir;
  override_config_dir_for_tests(dir.path());
  QtEventLoop loop;
  App app(AppInit{loop.make_proxy(), Settings{}});
  EventLoopProxy worker_side = app.proxy;
  std::thread([worker_side] { (void)worker_side.send(AppEvent::Exit{}); }).detach();
  EXPECT_EQ(loop.run(app), 0);
  // The exit step ran with the window alive: the placement is on disk.
  EXPECT_TRUE(std::filesystem::exists(dir / "Quillmere.toml"));
  // After the loop the proxy hands events back.
  EXPECT_FALSE(worker_side.send(AppEvent::Exit{}));
}

}  // namespace
}  // namespace quillmere
