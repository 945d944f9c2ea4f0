// A frame presented to a real X window (xvfb in CI) and read back from the server.

#include <vulkan/vulkan_core.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

#include "gpu_fixture.hpp"

namespace quillmere::testing {
namespace {

// Keeps Qt handling events for at least ms milliseconds. The 10 caps a single processEvents call,
// so the loop can overrun slightly.
void spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QGuiApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Asks the server for a 1x1 image and blocks until the reply arrives. A failed request gives -1 in
// each channel, which no real byte from 0 to 255 can match.
Rgba window_pixel(xcb_connection_t* c, xcb_window_t w, std::int16_t x, std::int16_t y) {
  auto* reply = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, 1, 1, ~0u), nullptr);
  if (!reply) return {-1, -1, -1, -1};
  const std::uint8_t* d = xcb_get_image_data(reply);
  Rgba p{d[2], d[1], d[0], 255};  // BGRX on a 24-bit visual
  // The caller owns an xcb reply, and d points into it, so the bytes are copied into p first.
  std::free(reply);
  return p;
}

TEST(WindowTarget, PresentsToAQWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  prepare_gpu_environment();
  const std::uint32_t before = renderer_test::hooks().validation_messages.load();
  // Qt picks its platform plugin while QGuiApplication is constructed, so this must come before
  // it.
  qputenv("QT_QPA_PLATFORM", "xcb");
  int argc = 1;
  char name[] = "renderer_gpu_tests";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x11, nullptr);
  QWindow window;
  window.resize(64, 48);
  window.show();
  QElapsedTimer t;
  // Mapping is asynchronous: exposure arrives as an event, so pump for up to 3 seconds.
  t.start();
  while (!window.isExposed() && t.elapsed() < 3000) QGuiApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_TRUE(window.isExposed());
  const auto id = static_cast<xcb_window_t>(window.winId());
  {
    // The inner block destroys the renderer while the window and connection still exist, and
    // before the final message count.
    auto created = Renderer::create(RendererTarget::xcb(x11->connection(), id, 64, 48), true);
    ASSERT_TRUE(created.has_value()) << created.error().message;
    Renderer& r = **created;
    EXPECT_EQ(r.surface_format_name(), "B8G8R8A8_SRGB");
    EXPECT_FALSE(r.is_configured());
    r.resize(64, 48);
    ASSERT_TRUE(r.is_configured());
    EXPECT_TRUE(r.draw_frame({}, {}, {}, {}, {}).has_value());
    // A suboptimal image is drawn like a good one.
    renderer_test::hooks().inject_at = renderer_test::Hooks::Acquire;
    renderer_test::hooks().inject_result = VK_SUBOPTIMAL_KHR;
    EXPECT_TRUE(r.draw_frame({}, {}, {}, {}, {}).has_value());
    // An outdated surface is the shell's to reconfigure.
    renderer_test::hooks().inject_result = VK_ERROR_OUT_OF_DATE_KHR;
    auto outdated = r.draw_frame({}, {}, {}, {}, {});
    // Restored before the ASSERT, which returns from the test on failure and would leave Acquire
    // set in the shared hooks.
    renderer_test::hooks().inject_at = renderer_test::Hooks::Any;
    ASSERT_FALSE(outdated.has_value());
    EXPECT_EQ(outdated.error(), FrameError::Outdated);
    r.reconfigure();
    EXPECT_TRUE(r.draw_frame({}, {}, {}, {}, {}).has_value());
    // Presentation completes asynchronously, so allow time before reading back.
    spin(100);
    const Rgba p = window_pixel(x11->connection(), id, 10, 10);
    EXPECT_EQ(p.r, BG);
    EXPECT_EQ(p.g, BG);
    EXPECT_EQ(p.b, BG);
  }
  EXPECT_EQ(renderer_test::hooks().validation_messages.load(), before);
}

}  // namespace
}  // namespace quillmere::testing
