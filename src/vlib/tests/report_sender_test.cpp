/*
 * Runs the report sender against a small HTTP server on the loopback interface and examines the
 * requests that arrive. The first tests call send_report directly and check the exact multipart
 * body, the kinds of error and the limit on a slow answer. The Sender tests go through
 * submit_report and the process's sender, which must be started first, and check order and waiting
 * time. The endpoint is shared by the whole process, so each test sets its own before sending.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "vlib/except_report.hpp"

namespace vlib {
namespace {

using testing::LoopbackServer;
using testing::ReceivedRequest;

// The expected texts below depend on these values: the user agent arrives unchanged, and version
// 1.0.2 arrives in the mail body as 1.0.2.0.
ExceptConfig sender_config() {
  ExceptConfig c;
  c.project = "Quillmere";
  c.version = "1.0.2";
  c.user_agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";
  c.connect_timeout = std::chrono::seconds(2);
  c.io_timeout = std::chrono::seconds(5);
  c.scrub_paths = false;
  return c;
}

// Cuts the report out of a multipart body, or returns an empty string when the part is absent. It
// relies on the report being the last part.
std::string bug_report_of(const std::string& body) {
  const std::string head = "filename=\"bugreport.txt\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  auto at = body.find(head);
  if (at == std::string::npos) return {};
  at += head.size();
  // Searching from the end finds the closing delimiter, so a report that itself contains a line
  // starting with two dashes is still returned whole.
  auto end = body.rfind("\r\n--");
  return body.substr(at, end - at);
}

TEST(SendReport, BodyIsTheFixedPartsAndTheReport) {
  LoopbackServer server([](const ReceivedRequest&) { return LoopbackServer::reply(200, "thanks"); });
  ::vlib::testing::set_report_endpoint(server.url("/except.php"));
  const std::string report(100, 'r');
  auto sent = send_report(sender_config(), report);
  ASSERT_TRUE(sent.has_value()) << sent.error().display();
  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/except.php");
  EXPECT_EQ(got[0].header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
  const std::string type = got[0].header("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  // 30 is the length of the prefix just checked.
  const std::string boundary = type.substr(30);
  // 14 characters of fixed prefix and 32 lowercase hex digits.
  ASSERT_EQ(boundary.size(), 46u);
  EXPECT_TRUE(boundary.starts_with("----VLibExcept"));
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef", 14), std::string::npos);
  // The boundary is taken from the request's own header. Each delimiter is that boundary with two
  // more dashes in front, and the last one also has two behind.
  const std::string want = "--" + boundary + "\r\n" +
                           "Content-Disposition: form-data; name=\"MailSubject\"\r\n\r\nbug report\r\n" + "--" +
                           boundary + "\r\n" +
                           "Content-Disposition: form-data; name=\"MailBody\"\r\n\r\nQuillmere 1.0.2.0\r\n" + "--" +
                           boundary + "\r\n" +
                           "Content-Disposition: form-data; name=\"BugReport\"; filename=\"bugreport.txt\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n" +
                           report + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(got[0].body, want);
}

TEST(SendReport, ErrorKinds) {
  LoopbackServer server([](const ReceivedRequest&) { return LoopbackServer::reply(503); });
  ::vlib::testing::set_report_endpoint(server.url("/except.php"));
  auto status = send_report(sender_config(), "x");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), VLibError("http", "보고 서버가 503 응답을 보냈습니다."));
  ::vlib::testing::set_report_endpoint(fmt::format("http://127.0.0.1:{}/except.php", testing::closed_loopback_port()));
  // Nothing listens on this port, so the connection fails before there is any status. That must
  // give the kind "network", where an answer of 503 gave "http".
  auto network = send_report(sender_config(), "x");
  ASSERT_FALSE(network.has_value());
  EXPECT_EQ(network.error().kind, "network");
  EXPECT_TRUE(network.error().message.starts_with("보고 서버에 연결하지 못했습니다: 보내지 못했습니다: "))
      << network.error().message;
}

// Two bytes a second never trip the inactivity limit; the bound on the
// whole upload ends it anyway, so the sender thread is free for the next.
TEST(SendReport, ATricklingServerIsCutOffByTheUploadBound) {
  testing::LoopbackOptions options;
  options.drip = std::chrono::milliseconds(500);
  // Long enough for the whole answer (100 s) to arrive when nothing cuts it off.
  options.lifetime = std::chrono::minutes(10);
  LoopbackServer server([](const ReceivedRequest&) { return LoopbackServer::reply(200, std::string(400, 'x')); },
                        options);
  ::vlib::testing::set_report_endpoint(server.url("/except.php"));
  ExceptConfig config = sender_config();
  // A byte arrives every half second, far inside these 10 seconds, so only the 1.5 second bound on
  // the upload can end the exchange.
  config.io_timeout = std::chrono::seconds(10);
  config.upload_timeout = std::chrono::milliseconds(1500);
  auto sent = send_report(config, "x");
  ASSERT_FALSE(sent.has_value()) << "the whole answer arrived";
  EXPECT_EQ(sent.error().kind, "network") << sent.error().message;
  // The upload that was cut off is not sent a second time.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(ExceptConfig{}.upload_timeout, std::chrono::seconds(30));
}

class Sender : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so its tests share one sender and one
  // configuration.
  static void SetUpTestSuite() { ASSERT_TRUE(start_report_sender(sender_config())); }
};

TEST_F(Sender, SubmittersAreServedInQueueOrder) {
  std::atomic<int> replies{0};
  LoopbackServer server([&](const ReceivedRequest& r) {
    // Holds back the first answer for 300 ms, so that the other two reports are submitted while
    // the sender is still busy.
    if (bug_report_of(r.body) == "first") std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ++replies;
    return LoopbackServer::reply(200);
  });
  ::vlib::testing::set_report_endpoint(server.url("/except.php"));
  // The counter covers the whole process, so the test works with the difference from this starting
  // value.
  const std::uint64_t base = ::vlib::testing::reports_submitted();
  std::thread first([] { submit_report("first"); });
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(5)));  // "first" is being answered
  std::atomic<bool> second_done{false};
  std::thread second([&] {
    submit_report("second");
    second_done = true;
  });
  while (::vlib::testing::reports_submitted() < base + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Started only once the counter shows two new submissions, so "second" is ahead of "third"
  // whatever the thread scheduling.
  std::thread third([] { submit_report("third"); });
  first.join();
  second.join();
  third.join();
  EXPECT_TRUE(second_done);
  auto got = server.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(bug_report_of(got[0].body), "first");
  EXPECT_EQ(bug_report_of(got[1].body), "second");
  EXPECT_EQ(bug_report_of(got[2].body), "third");
}

TEST_F(Sender, UnreachableServiceReturnsWithinTheWait) {
  ::vlib::testing::set_report_endpoint(fmt::format("http://127.0.0.1:{}/except.php", testing::closed_loopback_port()));
  auto start = std::chrono::steady_clock::now();
  submit_report("lost");
  // submit_report gives no result to check here; what matters is that a failed delivery does not
  // hold the caller beyond this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6500));
}

}  // namespace
}  // namespace vlib
