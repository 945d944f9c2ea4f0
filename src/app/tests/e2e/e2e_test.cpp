// The viewer as a user meets it: a real process on the display.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include "app/clock.hpp"
#include "app/geometry.hpp"
#include "loopback_server.hpp"
#include "viewer_session.hpp"

namespace quillmere::e2e {
namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string quoted(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.native()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void solid_pages(const std::filesystem::path& dir, const std::vector<std::pair<std::string, std::string>>& pages,
                 const std::string& size = "400x300") {
  std::filesystem::create_directories(dir);
  for (auto& [name, colour] : pages)
    ASSERT_TRUE(run("convert -size " + size + " xc:" + colour + " " + quoted(dir / name))) << name;
}

// A 640x480 window kept at (200, 100), launched and drawn.
void launch_placed(ViewerSession& v, const std::string& more_config = {}) {
  std::filesystem::create_directories(v.exe_dir());
  std::ofstream(v.config_file()) << "window_width = 640\nwindow_height = 480\nwindow_x = 200\nwindow_y = 100\n"
                                 << more_config;
  ASSERT_TRUE(v.launch({}));
  ASSERT_TRUE(v.wait_for_window());
  ASSERT_TRUE(v.wait_for_log({"GPU 렌더러 준비"}));
}

TEST(Viewer, OpensAFolderShowsThePageAndRemembersIt) {
  ViewerSession v;
  const auto dir = v.data_dir() / "dir";
  solid_pages(dir, {{"p1.png", "red"}, {"p2.png", "blue"}, {"p3.png", "lime"}});
  ASSERT_TRUE(v.launch({(dir / "p1.png").string()}));
  ASSERT_TRUE(v.wait_for_log({"이미지 표시", "index=0"})) << v.log_text();
  auto cap = v.capture();
  ASSERT_TRUE(cap);
  EXPECT_TRUE(v.wait_for_pixel(cap->width / 2, cap->height / 2, {255, 0, 0})) << v.log_text();
  cap = v.capture();
  ASSERT_TRUE(cap);
  // The page stands at its own size in the middle, over the dark grey.
  EXPECT_EQ(cap->at(2, 2), (Rgb{20, 20, 20}));
  EXPECT_EQ(cap->at(cap->width / 2 - 199, cap->height / 2), (Rgb{255, 0, 0}));
  EXPECT_EQ(cap->at(cap->width / 2 - 201, cap->height / 2), (Rgb{20, 20, 20}));
  EXPECT_EQ(v.title(), "dir > p1.png [1/3] - Quillmere");
  v.request_close();
  EXPECT_EQ(v.wait_exit(), 0) << v.log_text();
  EXPECT_NE(v.read_config().find("last_item = \"p1.png\""), std::string::npos) << v.read_config();
}

// Nothing writes the environment while a second thread runs: a setenv can
// free the array a getenv on another thread is walking.
TEST(Viewer, WritesTheEnvironmentOnlyWhileItHasOneThread) {
  ViewerSession v;
  const auto dir = v.data_dir() / "dir";
  solid_pages(dir, {{"p1.png", "red"}, {"p2.png", "blue"}});
  const auto notes = v.root() / "setenv-notes.txt";
  v.set_env("LD_PRELOAD", QUILLMERE_SETENV_SHIM);
  v.set_env("QUILLMERE_SETENV_NOTES", notes.string());
  // As a desktop launcher starts it: the toolkit would unset this one.
  v.set_env("DESKTOP_STARTUP_ID", "quillmere-e2e_TIME0");
  ASSERT_TRUE(v.launch({(dir / "p1.png").string()}));
  ASSERT_TRUE(v.wait_for_log({"이미지 표시", "index=0"})) << v.log_text();
  ASSERT_TRUE(v.wait_for_log({"GPU 렌더러 준비"})) << v.log_text();
  v.request_close();
  EXPECT_EQ(v.wait_exit(), 0) << v.log_text();

  std::ifstream in(notes);
  std::vector<std::string> writes;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("quillmere ")) writes.push_back(line);
  }
  // The shim saw the viewer's own writes, ImageMagick's folders among them.
  EXPECT_NE(std::find(writes.begin(), writes.end(), "quillmere setenv MAGICK_CODER_MODULE_PATH threads=1"),
            writes.end());
  EXPECT_NE(std::find(writes.begin(), writes.end(), "quillmere unsetenv DESKTOP_STARTUP_ID threads=1"), writes.end());
  for (const std::string& line : writes) EXPECT_TRUE(line.ends_with(" threads=1")) << line;
}

// A library that fails to load but leaves a thread of its own behind, which
// wakes in the unloaded code: the viewer still says why and sends a report.
// (The reporter's own tests check which image the report names.)
TEST(Viewer, AThreadLeftInAnUnloadedLibraryStillGivesAReport) {
  vlib::testing::LoopbackOptions options;
  options.lifetime = std::chrono::minutes(2);
  vlib::testing::LoopbackServer server(
      [](const vlib::testing::ReceivedRequest&) { return vlib::testing::LoopbackServer::reply(200); }, options);
  ViewerSession v;
  const auto dir = v.data_dir() / "dir";
  // A page only ImageMagick reads: its first use loads the stand-in.
  solid_pages(dir, {{"p1.pcx", "red"}});
  // Without the message box's helper the message goes to the error output.
  std::filesystem::remove(v.exe_dir() / "quillmere-crash-dialog");
  v.set_env("QUILLMERE_MAGICK_DIR", QUILLMERE_MAGICK_SLEEPER_DIR);
  v.set_env("QUILLMERE_REPORT_URL", server.url("/except.php"));
  ASSERT_TRUE(v.launch({(dir / "p1.pcx").string()}));
  EXPECT_EQ(v.wait_exit(), 128 + SIGSEGV) << v.log_text();
  EXPECT_NE(v.log_text().find("Quillmere: Access Violation at "), std::string::npos) << v.log_text();
  ASSERT_TRUE(server.wait_until_quiet(std::chrono::seconds(60)));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u) << v.log_text();
  EXPECT_NE(requests[0].body.find("exception code    : C0000005\r\n"), std::string::npos) << requests[0].body;
  EXPECT_NE(requests[0].body.find("\r\nmodules:\r\n"), std::string::npos) << requests[0].body;
}

// A fault in the first paint, milliseconds after start, while the process
// that sends reports may still be starting: the report goes out and the
// message says it was sent.
TEST(Viewer, AFaultDuringTheFirstPaintStillGivesASentReport) {
  vlib::testing::LoopbackOptions options;
  options.lifetime = std::chrono::minutes(2);
  vlib::testing::LoopbackServer server(
      [](const vlib::testing::ReceivedRequest&) { return vlib::testing::LoopbackServer::reply(200); }, options);
  ViewerSession v;
  const auto dir = v.data_dir() / "dir";
  solid_pages(dir, {{"p1.png", "red"}});
  std::filesystem::remove(v.exe_dir() / "quillmere-crash-dialog");
  v.set_env("LD_PRELOAD", QUILLMERE_FIRST_PAINT_FAULT);
  v.set_env("QUILLMERE_REPORT_URL", server.url("/except.php"));
  ASSERT_TRUE(v.launch({(dir / "p1.png").string()}));
  EXPECT_EQ(v.wait_exit(), 128 + SIGSEGV) << v.log_text();
  EXPECT_NE(v.log_text().find("Quillmere: Access Violation at "), std::string::npos) << v.log_text();
  EXPECT_EQ(v.log_text().find("could not be sent"), std::string::npos) << v.log_text();
  ASSERT_TRUE(server.wait_until_quiet(std::chrono::seconds(60)));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u) << v.log_text();
  EXPECT_NE(requests[0].body.find("exception code    : C0000005\r\n"), std::string::npos) << requests[0].body;
  EXPECT_NE(requests[0].body.find("libfirst_paint_fault.so"), std::string::npos) << requests[0].body;
}

// Without a display the viewer says so and leaves with status 1, with
// nothing reported as a crash, though the check ran beside the settings.
TEST(Viewer, WithoutADisplayItSaysSoAndLeaves) {
  for (const char* display : {":1999", ""}) {
    SCOPED_TRACE(std::string("DISPLAY=") + display);
    ViewerSession v;
    const auto dir = v.data_dir() / "dir";
    solid_pages(dir, {{"p1.png", "red"}});
    v.set_env("DISPLAY", display);
    v.set_env("QT_QPA_PLATFORM", "xcb");
    v.set_env("QUILLMERE_REPORT_URL", "http://127.0.0.1:9/except.php");
    ASSERT_TRUE(v.launch({(dir / "p1.png").string()}));
    EXPECT_EQ(v.wait_exit(), 1) << v.log_text();
    EXPECT_NE(v.log_text().find(std::string("Error: cannot open the X display \"") + display + "\""), std::string::npos)
        << v.log_text();
    EXPECT_EQ(v.log_text().find("Access Violation"), std::string::npos) << v.log_text();
  }
}

TEST(Viewer, PageDownTurnsToTheNextPage) {
  ViewerSession v;
  const auto dir = v.data_dir() / "dir";
  solid_pages(dir, {{"p1.png", "red"}, {"p2.png", "blue"}, {"p3.png", "lime"}});
  ASSERT_TRUE(v.launch({(dir / "p1.png").string()}));
  ASSERT_TRUE(v.wait_for_log({"이미지 표시", "index=0"})) << v.log_text();
  auto cap = v.capture();
  ASSERT_TRUE(cap);
  ASSERT_TRUE(v.wait_for_pixel(cap->width / 2, cap->height / 2, {255, 0, 0})) << v.log_text();
  // A real key press: the X keycode reaches the binding table.
  v.key("Next");
  EXPECT_TRUE(v.wait_for_pixel(cap->width / 2, cap->height / 2, {0, 0, 255})) << v.log_text();
  v.request_close();
  EXPECT_EQ(v.wait_exit(), 0) << v.log_text();
  EXPECT_NE(v.read_config().find("last_item = \"p2.png\""), std::string::npos) << v.read_config();
}

TEST(Viewer, ForcedSoftwareRendererSaysSo) {
  ViewerSession v;
  v.set_env("QUILLMERE_SOFTWARE_GPU", "1");
  ASSERT_TRUE(v.launch({}));
  EXPECT_TRUE(v.wait_for_log({"하드웨어 GPU 를 쓸 수 없습니다", "error=QUILLMERE_SOFTWARE_GPU"})) << v.log_text();
  EXPECT_TRUE(v.wait_for_log({"GPU 렌더러 준비", "ok=true"})) << v.log_text();
  v.request_close();
  EXPECT_EQ(v.wait_exit(), 0);
}

TEST(Viewer, TheStripStacksPagesAtTheWindowWidth) {
  ViewerSession v;
  const auto dir = v.data_dir() / "strip";
  solid_pages(dir, {{"a.png", "red"}, {"b.png", "blue"}, {"c.png", "lime"}}, "960x240");
  { std::ofstream(v.config_file()) << "view_mode = \"webtoon\"\n"; }
  ASSERT_TRUE(v.launch({(dir / "a.png").string()}));
  ASSERT_TRUE(v.wait_for_window());
  // Each page is 240 rows at the window's width of 960: red, blue, green.
  EXPECT_TRUE(v.wait_for_pixel(480, 120, {255, 0, 0})) << v.log_text();
  EXPECT_TRUE(v.wait_for_pixel(480, 360, {0, 0, 255})) << v.log_text();
  EXPECT_TRUE(v.wait_for_pixel(480, 600, {0, 255, 0})) << v.log_text();
  auto cap = v.capture();
  ASSERT_TRUE(cap);
  EXPECT_EQ(cap->at(10, 239), (Rgb{255, 0, 0}));
  EXPECT_EQ(cap->at(10, 240), (Rgb{0, 0, 255}));
  EXPECT_EQ(cap->at(10, 719), (Rgb{0, 255, 0}));
  v.request_close();
  EXPECT_EQ(v.wait_exit(), 0);
}

TEST(Viewer, ClosingWhileTheRendererIsMadeExitsCleanly) {
  for (int i = 0; i < 3; ++i) {
    ViewerSession v;
    ASSERT_TRUE(v.launch({}));
    ASSERT_TRUE(v.wait_for_window());
    v.request_close();
    EXPECT_EQ(v.wait_exit(), 0) << v.log_text();
  }
}

TEST(Viewer, ASecondInstanceCascadesUnlessTheFirstIsMinimised) {
  if (!start_window_manager()) GTEST_SKIP() << "openbox is not installed";
  ViewerSession first;
  ASSERT_TRUE(first.launch({}));
  ASSERT_TRUE(first.wait_for_window());
  ASSERT_TRUE(first.wait_for_log({"GPU 렌더러 준비"}));
  const auto a = first.position();
  ASSERT_TRUE(a);

  ViewerSession second;
  ASSERT_TRUE(second.launch({}));
  ASSERT_TRUE(second.wait_for_window());
  ASSERT_TRUE(second.wait_for_log({"GPU 렌더러 준비"}));
  const auto b = second.position();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->first - a->first, 32);
  EXPECT_EQ(b->second - a->second, 32);

  second.request_close();
  EXPECT_EQ(second.wait_exit(), 0);
  first.minimize();
  ASSERT_TRUE(first.wait_for_log({"GPU 렌더러 준비"}));  // still running
  ASSERT_TRUE(eventually([&] { return first.iconic(); })) << "the window manager did not iconify it";
  ViewerSession third;
  ASSERT_TRUE(third.launch({}));
  ASSERT_TRUE(third.wait_for_window());
  const auto c = third.position();
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, *a) << "a minimised window does not push the new one\n" << third.log_text();
  third.request_close();
  first.request_close();
  EXPECT_EQ(third.wait_exit(), 0);
}

TEST(Viewer, AnUnmovedWindowKeepsItsRestoredPlace) {
  if (!start_window_manager()) GTEST_SKIP() << "openbox is not installed";
  ViewerSession v;
  ASSERT_NO_FATAL_FAILURE(launch_placed(v));
  EXPECT_EQ(v.position(), (std::pair<int, int>{200, 100}));
  v.request_close();
  EXPECT_EQ(v.wait_exit(), 0) << v.log_text();
  const std::string config = v.read_config();
  EXPECT_NE(config.find("window_x = 200\n"), std::string::npos) << config;
  EXPECT_NE(config.find("window_y = 100\n"), std::string::npos) << config;
}

TEST(Viewer, AMaximisedWindowStartsMaximised) {
  if (!start_window_manager()) GTEST_SKIP() << "openbox is not installed";
  ViewerSession v;
  ASSERT_NO_FATAL_FAILURE(launch_placed(v, "window_maximized = true\n"));
  // The window manager maximises it on its own time.
  EXPECT_TRUE(eventually([&] { return v.position() == std::pair<int, int>{0, 0}; })) << v.log_text();
  v.request_close();
  EXPECT_EQ(v.wait_exit(), 0) << v.log_text();
  const std::string config = v.read_config();
  EXPECT_NE(config.find("window_maximized = true\n"), std::string::npos) << config;
  EXPECT_NE(config.find("window_x = 200\n"), std::string::npos) << "the normal place is kept\n" << config;
}

TEST(Viewer, TheViewMenuOpensAtItsButton) {
  if (!start_window_manager()) GTEST_SKIP() << "openbox is not installed";
  ViewerSession v;
  ASSERT_NO_FATAL_FAILURE(launch_placed(v));
  const auto origin = v.position();
  ASSERT_TRUE(origin);
  ASSERT_NE(*origin, (std::pair<int, int>{0, 0}));

  const ControlBarLayout l = control_bar_layout(640, 480, 1.0);
  const int bx = int((l.view.x0 + l.view.x1) / 2), by = int((l.view.y0 + l.view.y1) / 2);
  // The bar fades in under the pointer; a click before it is there does nothing.
  v.move_mouse(bx, by);
  std::optional<std::array<int, 4>> menu;
  // Clicks again until the bar takes one, however slow the machine is today.
  const auto give_up = quillmere::real_now() + 60s;
  while (!menu && quillmere::real_now() < give_up) {
    v.click(bx, by);
    menu = v.wait_for_popup(2s);
  }
  ASSERT_TRUE(menu) << v.log_text();
  // Its bottom-right corner is the button's top-right corner on the screen.
  const auto [x, y, w, h] = *menu;
  EXPECT_NEAR(x + w, origin->first + int(std::lround(l.view.x1)), 1);
  EXPECT_NEAR(y + h, origin->second + int(std::lround(l.view.y0)), 1);
  v.request_close();
  EXPECT_EQ(v.wait_exit(), 0) << v.log_text();
}

}  // namespace
}  // namespace quillmere::e2e
