#include "vlib/http.hpp"

#include <sys/socket.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loopback_server.hpp"

namespace vlib {
namespace {

using testing::LoopbackOptions;
using testing::LoopbackServer;
using testing::ReceivedRequest;

std::string text_of(const std::vector<std::uint8_t>& body) { return std::string(body.begin(), body.end()); }

TEST(HttpRequest, BlankValuesAreNotStored) {
  HttpRequest req("http://127.0.0.1/");
  req.header("A", " \t").header("B", " v ").header("C", "");
  ASSERT_EQ(req.headers.size(), 1u);
  EXPECT_EQ(req.headers[0], (std::pair<std::string, std::string>{"B", " v "}));
  EXPECT_EQ(header_block({{"A", "1"}, {"B", "x y"}}), "A: 1\r\nB: x y\r\n");
  EXPECT_EQ(header_block({}), "");
}

TEST(HttpSend, HeadersGoInOrderAfterTheUserAgent) {
  LoopbackServer server([](const ReceivedRequest&) { return LoopbackServer::reply(200, "ok"); });
  HttpRequest req(server.url("/path?x=1&y=%20z"));
  req.user_agent("Agent/1").header("X-First", "1").header("X-Blank", "  ").header("X-Second", "2");
  auto res = req.send();
  ASSERT_TRUE(res.has_value()) << res.error().text;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(text_of(res->body), "ok");
  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].target, "/path?x=1&y=%20z");
  std::vector<std::string> ours;
  for (const auto& [name, value] : got[0].headers) {
    if (name == "User-Agent" || name.starts_with("X-")) ours.push_back(name + "=" + value);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"User-Agent=Agent/1", "X-First=1", "X-Second=2"}));
  EXPECT_FALSE(got[0].has_header("Accept-Encoding"));
}

TEST(HttpSend, BlankUserAgentSendsNoneAndBareHostRequestsRoot) {
  LoopbackServer server([](const ReceivedRequest&) { return LoopbackServer::reply(200); });
  HttpRequest req(server.url(""));
  req.user_agent("   ");
  req.decompress = true;
  ASSERT_TRUE(req.send().has_value());
  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/");
  EXPECT_FALSE(got[0].has_header("User-Agent"));
  EXPECT_EQ(got[0].header("Accept-Encoding"), "gzip, deflate");
}

TEST(HttpSend, PostCarriesTheBody) {
  LoopbackServer server([](const ReceivedRequest& r) { return LoopbackServer::reply(201, r.body); });
  HttpRequest req(server.url("/up"));
  req.post = true;
  req.body = {'a', 'b', 'c'};
  auto res = req.send();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(text_of(res->body), "abc");
  EXPECT_EQ(server.requests().at(0).method, "POST");
  EXPECT_FALSE(server.requests().at(0).has_header("Expect"));
  EXPECT_FALSE(server.requests().at(0).has_header("Content-Type"));

  // The caller's own type goes out as given.
  req.headers = {{"content-type", "application/json"}};
  ASSERT_TRUE(req.send().has_value());
  EXPECT_EQ(server.requests().at(1).header("Content-Type"), "application/json");
}

TEST(HttpSend, StatusOutcomes) {
  struct Case {
    int status;
    bool follow;
    bool ok;
  };
  const Case cases[] = {{204, true, true}, {301, false, false}, {404, true, false}, {500, true, false}};
  for (const Case& c : cases) {
    LoopbackServer server([&](const ReceivedRequest&) {
      return LoopbackServer::reply(c.status, c.status == 204 ? "" : "body", {{"Location", "/elsewhere"}});
    });
    HttpRequest req(server.url("/"));
    req.follow_redirects = c.follow;
    auto res = req.send();
    ASSERT_EQ(res.has_value(), c.ok) << c.status;
    if (c.ok) {
      EXPECT_EQ(res->status, c.status);
      EXPECT_TRUE(res->body.empty());
    } else {
      ASSERT_TRUE(res.error().is_status()) << res.error().text;
      EXPECT_EQ(res.error().status, c.status);
    }
    EXPECT_EQ(server.requests().size(), 1u) << c.status;
  }
}

TEST(HttpSend, RedirectIsFollowedWithinHttp) {
  LoopbackServer server([](const ReceivedRequest& r) {
    if (r.target == "/old") return LoopbackServer::reply(302, "", {{"Location", "/new?q=1"}});
    return LoopbackServer::reply(200, "moved " + r.target);
  });
  auto res = HttpRequest(server.url("/old")).send();
  ASSERT_TRUE(res.has_value()) << res.error().text;
  EXPECT_EQ(text_of(res->body), "moved /new?q=1");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpSend, RedirectToAnotherSchemeHandsBackTheReply) {
  LoopbackServer server([](const ReceivedRequest&) {
    return LoopbackServer::reply(301, "", {{"Location", "file:///etc/passwd"}});
  });
  auto res = HttpRequest(server.url("/")).send();
  ASSERT_FALSE(res.has_value());
  ASSERT_TRUE(res.error().is_status());
  EXPECT_EQ(res.error().status, 301);
}

TEST(HttpSend, EndlessRedirectsFailAsNoResponse) {
  LoopbackServer server([](const ReceivedRequest& r) {
    return LoopbackServer::reply(302, "", {{"Location", r.target + "x"}});
  });
  auto res = HttpRequest(server.url("/r")).send();
  ASSERT_FALSE(res.has_value());
  ASSERT_TRUE(res.error().is_api());
  EXPECT_TRUE(res.error().text.starts_with("응답을 받지 못했습니다: ")) << res.error().text;
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST(HttpSend, BodyStopsAtEightMebibytes) {
  const std::string big(9u * 1024u * 1024u, 'z');
  LoopbackServer server([&](const ReceivedRequest&) { return LoopbackServer::reply(200, big); });
  auto res = HttpRequest(server.url("/big")).send();
  ASSERT_TRUE(res.has_value()) << res.error().text;
  EXPECT_LE(res->body.size(), HTTP_BODY_LIMIT);
  EXPECT_GT(res->body.size(), HTTP_BODY_LIMIT - 65536);
}

TEST(HttpSend, SilentServerTimesOutAsNoResponse) {
  LoopbackOptions options;
  options.never_answer = true;
  LoopbackServer server(nullptr, options);
  HttpRequest req(server.url("/"));
  req.io_timeout = std::chrono::seconds(1);
  auto res = req.send();
  ASSERT_FALSE(res.has_value());
  ASSERT_TRUE(res.error().is_api());
  EXPECT_TRUE(res.error().text.starts_with("응답을 받지 못했습니다: ")) << res.error().text;
  EXPECT_NE(res.error().text.find("(0x8007001C)"), std::string::npos) << res.error().text;  // timed out
}

TEST(HttpSend, ClosedPortFailsAsNotSent) {
  HttpRequest req(fmt::format("http://127.0.0.1:{}/", testing::closed_loopback_port()));
  req.connect_timeout = Duration::zero();  // clamped to 1 ms, never curl's own default
  auto res = req.send();
  ASSERT_FALSE(res.has_value());
  ASSERT_TRUE(res.error().is_api());
  EXPECT_TRUE(res.error().text.starts_with("보내지 못했습니다: ")) << res.error().text;
  EXPECT_TRUE(res.error().text.ends_with(")")) << res.error().text;
}

TEST(HttpSend, BadAddressesFailWithoutTraffic) {
  LoopbackServer server(nullptr);
  struct Case {
    std::string url;
    const char* prefix;
  };
  const std::string host = fmt::format("127.0.0.1:{}", server.port());
  const Case cases[] = {
      {"ftp://" + host + "/", "주소는 전체 URL(https://...)이어야 합니다: ftp://"},
      {"http:/" + host, "주소는 전체 URL(https://...)이어야 합니다: http:/"},
      {" http://" + host + "/", "주소를 해석하지 못했습니다: "},
      {"http://" + host + "/" + std::string(2048, 'p'), "주소를 해석하지 못했습니다: "},
      {"http://" + host + "/?" + std::string(2049, 'q'), "주소를 해석하지 못했습니다: "},
      {"http://" + std::string(257, 'h') + "/", "주소를 해석하지 못했습니다: "},
  };
  for (const Case& c : cases) {
    auto res = HttpRequest(c.url).send();
    ASSERT_FALSE(res.has_value()) << c.url;
    EXPECT_TRUE(res.error().text.starts_with(c.prefix)) << res.error().text;
  }
  // A path and a query each just at the limit still go out.
  auto edge = HttpRequest("http://" + host + "/" + std::string(2047, 'p') + "?" + std::string(2048, 'q')).send();
  EXPECT_TRUE(edge.has_value());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpSession, IsMadeOnceAndShared) {
  auto a = http_session();
  auto b = http_session();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, *b);
}

}  // namespace
}  // namespace vlib
