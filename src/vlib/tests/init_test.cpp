#include "vlib/init.hpp"

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
// GCC 12 reports copies of std::regex's states as maybe uninitialised (a
// false positive in libstdc++, seen under the sanitizers).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include <gtest/gtest.h>

#include "base/utf8.hpp"

#include "loopback_server.hpp"
#include "platform/registry.hpp"

namespace vlib {
namespace {

namespace fs = std::filesystem;
namespace reg = quillmere::registry;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::LoopbackOptions;

const std::regex INSTALL_ID_FORM("^[0-9A-F]{8}[0-9]{6}[0-9A-F]{4}[0-9]{6}[0-9A-F]{8}$");

// Every test gets a registry of its own.
class InitClient : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("quillmere_init_{}", ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static InitConfig config_for(const LoopbackServer& server) {
    InitConfig config;
    config.url = server.url("/init");
    config.version = "1.2.3";
    config.language = "ko-KR";
    config.user_agent = "Quillmere/1.2.3";
    return config;
  }

  static std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
};

// The headers the client sets (User-Agent among them), "Name=value" in wire order.
std::vector<std::string> our_headers(const ReceivedRequest& request) {
  std::vector<std::string> out;
  for (const auto& [name, value] : request.headers)
    if (name.starts_with("User-")) out.push_back(name + "=" + value);
  return out;
}

std::string sent_install_id(const ReceivedRequest& request) { return request.header("User-Union"); }

TEST_F(InitClient, HeadersGoInOrderAndBlankOnesAreLeftOut) {
  LoopbackServer server([](const ReceivedRequest&) { return LoopbackServer::reply(200, R"({"status":"ok"})"); });
  struct Case {
    std::string language;
    bool debug;
    std::optional<std::string_view> command;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"zh_TW", false, "hold",
       {"User-Agent=Quillmere/1.2.3", "User-Version=1.2.3", "User-Language=zh-Hant", "User-Debug=false",
        "User-Union=U-1", "User-Command=hold"}},
      {" ", true, " \t",
       {"User-Agent=Quillmere/1.2.3", "User-Version=1.2.3", "User-Debug=true", "User-Union=U-1"}},
      {"ko-KR", false, std::nullopt,
       {"User-Agent=Quillmere/1.2.3", "User-Version=1.2.3", "User-Language=ko", "User-Debug=false",
        "User-Union=U-1"}},
  };
  for (const Case& c : cases) {
    InitConfig config = config_for(server);
    config.url = " " + config.url + "\n";  // the address is trimmed before use
    config.language = c.language;
    config.debug = c.debug;
    config.union_id = "U-1";
    auto body = fetch_init(config, c.command);
    ASSERT_TRUE(body.has_value()) << body.error().display();
    EXPECT_EQ(*body, R"({"status":"ok"})");
  }
  const auto got = server.requests();
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i].method, "GET");
    EXPECT_EQ(got[i].target, "/init");
    EXPECT_EQ(our_headers(got[i]), cases[i].want) << i;
  }
  // No identifier of our own was needed.
  EXPECT_FALSE(fs::exists(reg::registry_file()));
}

TEST_F(InitClient, InstallIdentifierIsMadeOnceAndKept) {
  LoopbackServer server([](const ReceivedRequest&) { return LoopbackServer::reply(200, "{}"); });
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(fetch_init(config_for(server)).has_value());
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(fetch_init(config_for(server), "hold").has_value());

  const auto got = server.requests();
  ASSERT_EQ(got.size(), 2u);
  const std::string id = sent_install_id(got[0]);
  ASSERT_TRUE(std::regex_match(id, INSTALL_ID_FORM)) << id;
  EXPECT_EQ(sent_install_id(got[1]), id);
  EXPECT_EQ(reg::get_string(VENDOR_KEY, "VUID").value(), id);

  // The date and time digits are UTC now.
  std::tm when{};
  when.tm_year = 100 + std::stoi(id.substr(8, 2));
  when.tm_mon = std::stoi(id.substr(10, 2)) - 1;
  when.tm_mday = std::stoi(id.substr(12, 2));
  when.tm_hour = std::stoi(id.substr(18, 2));
  when.tm_min = std::stoi(id.substr(20, 2));
  when.tm_sec = std::stoi(id.substr(22, 2));
  const std::time_t stamped = ::timegm(&when);
  EXPECT_GE(stamped, before - 2) << id;
  EXPECT_LE(stamped, after + 2) << id;
}

TEST_F(InitClient, BlankStoredIdentifierIsReplaced) {
  ASSERT_TRUE(reg::create_key("Software\\Vizidivor"));
  ASSERT_TRUE(reg::set_string("Software\\Vizidivor", "VUID", " \t "));
  LoopbackServer server([](const ReceivedRequest&) { return LoopbackServer::reply(200, "{}"); });
  ASSERT_TRUE(fetch_init(config_for(server)).has_value());
  const std::string id = sent_install_id(server.requests().at(0));
  EXPECT_TRUE(std::regex_match(id, INSTALL_ID_FORM)) << id;
  EXPECT_EQ(reg::get_string("Software\\Vizidivor", "VUID").value(), id);
}

TEST_F(InitClient, GivenUnionIdLeavesTheRegistryAlone) {
  LoopbackServer server([](const ReceivedRequest&) { return LoopbackServer::reply(200, "{}"); });
  InitConfig config = config_for(server);
  config.union_id = "  ";
  ASSERT_TRUE(fetch_init(config).has_value());
  EXPECT_FALSE(fs::exists(reg::registry_file()));

  ASSERT_TRUE(reg::create_key("Software\\Vizidivor"));
  ASSERT_TRUE(reg::set_string("Software\\Vizidivor", "VUID", "STORED"));
  const std::string stored = file_text(reg::registry_file());
  ASSERT_TRUE(fetch_init(config).has_value());
  config.union_id = "GIVEN";
  ASSERT_TRUE(fetch_init(config).has_value());
  EXPECT_EQ(file_text(reg::registry_file()), stored);

  const auto got = server.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(got[0].has_header("User-Union"));
  EXPECT_FALSE(got[1].has_header("User-Union"));
  EXPECT_EQ(sent_install_id(got[2]), "GIVEN");
}

TEST_F(InitClient, UnwritableRegistryFailsBeforeAnyConnection) {
  const fs::path file = dir_ / "config-is-a-file";
  std::ofstream(file) << "x";
  ::setenv("XDG_CONFIG_HOME", file.c_str(), 1);
  LoopbackServer server([](const ReceivedRequest&) { return LoopbackServer::reply(200, "{}"); });
  auto body = fetch_init(config_for(server));
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind, "registry");
  EXPECT_TRUE(body.error().message.starts_with("레지스트리 키를 열지 못했습니다: ")) << body.error().message;
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(InitClient, TransferFailures) {
  LoopbackServer missing([](const ReceivedRequest&) { return LoopbackServer::reply(404, R"({"update":"x"})"); });
  struct Case {
    std::string url;
    std::string kind;
    std::string message;  // the whole message, or its start when it ends in "…"
  };
  const std::string ftp = fmt::format("ftp://127.0.0.1:{}/init", missing.port());
  const Case cases[] = {
      {missing.url("/init"), "http", "업데이트 서버가 404 응답을 보냈습니다."},
      {fmt::format("http://127.0.0.1:{}/init", testing::closed_loopback_port()), "network",
       "업데이트 서버에 연결하지 못했습니다: …"},
      {ftp, "config", "업데이트 주소는 전체 URL(https://...)이어야 합니다: " + ftp},
  };
  for (const Case& c : cases) {
    InitConfig config = config_for(missing);
    config.url = c.url;
    auto body = fetch_init(config);
    ASSERT_FALSE(body.has_value()) << c.url;
    EXPECT_EQ(body.error().kind, c.kind) << c.url;
    if (c.message.ends_with("…")) {
      const std::string start = c.message.substr(0, c.message.size() - std::string("…").size());
      EXPECT_TRUE(body.error().message.starts_with(start)) << body.error().message;
      EXPECT_GT(body.error().message.size(), start.size()) << body.error().message;
    } else {
      EXPECT_EQ(body.error().message, c.message);
    }
  }
  EXPECT_EQ(missing.requests().size(), 1u);
}

// Two bytes a second never trip the inactivity limit; the bound on the whole
// transfer ends the request anyway.
TEST_F(InitClient, TricklingServerIsCutOffByTheWholeTransferBound) {
  const std::string body = R"({"status":"ok","update":")" + std::string(400, 'x') + R"("})";
  LoopbackOptions options;
  options.drip = std::chrono::milliseconds(1000);
  options.lifetime = std::chrono::milliseconds(60000);
  LoopbackServer server([&](const ReceivedRequest&) { return LoopbackServer::reply(200, body); }, options);
  InitConfig config = config_for(server);
  config.io_timeout = std::chrono::seconds(10);
  config.total_timeout = std::chrono::milliseconds(1500);
  auto reply = fetch_init(config);
  ASSERT_FALSE(reply.has_value()) << "the whole body arrived";
  EXPECT_EQ(reply.error().kind, "network") << reply.error().message;
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(InitConfig{}.total_timeout, std::chrono::seconds(30));
}

TEST_F(InitClient, InvalidUtf8InTheBodyBecomesReplacementCharacters) {
  LoopbackServer server([](const ReceivedRequest&) { return LoopbackServer::reply(200, "a\xff" "b\xc3"); });
  InitConfig config = config_for(server);
  config.union_id = "U";
  auto body = fetch_init(config);
  ASSERT_TRUE(body.has_value()) << body.error().display();
  EXPECT_EQ(*body, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(NonBlank, KeepsTextUnlessBlank) {
  EXPECT_EQ(non_blank(std::nullopt), std::nullopt);
  EXPECT_EQ(non_blank(""), std::nullopt);
  EXPECT_EQ(non_blank(" \t\u3000\n"), std::nullopt);
  EXPECT_EQ(non_blank(" a "), " a ");
}

InitReply reply_with(auto&& fill) {
  InitReply r;
  fill(r);
  return r;
}

TEST(ParseInitReply, Accepted) {
  struct Case {
    std::string text;
    InitReply want;
  };
  const Case cases[] = {
      {"{}", InitReply{}},
      {" \n{ } \t", InitReply{}},
      {R"({"status":"failed","error":"boom","update":"https://u","notify":"https://n","info":{"style":"note"}})",
       reply_with([](InitReply& r) { r.error = "boom"; })},
      {R"({"status":" OK ","update":"https://u"})", InitReply{}},
      {R"({"status":"oK","update":"https://u"})", reply_with([](InitReply& r) { r.update = "https://u"; })},
      {R"({"status":null,"update":"https://u"})", reply_with([](InitReply& r) { r.update = "https://u"; })},
      {R"({"info":{"style":" Note "}})", reply_with([](InitReply& r) { r.style = NoticeStyle::Note; })},
      {R"({"info":{"style":"HOLD"}})", reply_with([](InitReply& r) { r.style = NoticeStyle::Hold; })},
      {R"({"info":{"style":"notes"}})", InitReply{}},
      {R"({"info":{"flag":"StayOnTop,Other"}})", reply_with([](InitReply& r) { r.stay_on_top = true; })},
      {R"({"info":{"flag":"stay on top"}})", InitReply{}},
      {R"({"update":"  ","notify":"","error":"\t"})", InitReply{}},
      {R"({"x": [1, 2]})", reply_with([](InitReply& r) { r.extra["x"] = nlohmann::json::array({1, 2}); })},
      {R"({"update":"https://u","notify":"https://n","error":"e","info":null,"status":"ok"})",
       reply_with([](InitReply& r) {
         r.update = "https://u";
         r.notify = "https://n";
         r.error = "e";
       })},
      // Unknown members of "info" are skipped whatever they hold; unknown
      // outer members are kept whole.
      {R"({"n":null,"o":{"a":{"b":[true,-1,2.5,"s"]},"a2":{}},"info":{"more":{"deep":[1,{"k":[]}]},"text":" T ",)"
       R"("url":"https://l","style":"hold","flag":"x,STAYONTOP"},"z":"last","z":"again"})",
       reply_with([](InitReply& r) {
         r.text = " T ";
         r.url = "https://l";
         r.style = NoticeStyle::Hold;
         r.stay_on_top = true;
         r.extra["n"] = nullptr;
         r.extra["o"] = nlohmann::json::parse(R"({"a":{"b":[true,-1,2.5,"s"]},"a2":{}})");
         r.extra["z"] = "again";
       })},
  };
  for (const Case& c : cases) {
    auto got = parse_init_reply(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << "\n" << got.error().display();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseInitReply, Refused) {
  struct Case {
    std::string text;
    std::vector<std::string> says;  // parts of the description
  };
  const Case cases[] = {
      {R"({"status": 1})", {"integer `1`", "a string", "at line 1, column 12"}},
      {"{\n  \"update\": \"a\",\n  \"update\": \"b\"\n}", {"duplicate field `update`", "at line 3, column 10"}},
      {R"({"info": {"style": "a", "style": "b"}})", {"duplicate field `style`", "at line 1, column 31"}},
      {R"({"status": null, "status": "ok"})", {"duplicate field `status`"}},
      {"[1]", {"array", "struct RawResponse", "at line 1, column 1"}},
      {R"("ok")", {"struct RawResponse"}},
      {R"({"info": 5})", {"integer `5`", "struct RawInfo", "at line 1, column 10"}},
      {R"({"info": ["style"]})", {"array", "struct RawInfo"}},
      {R"({"error": {"x": 1}})", {"object", "a string"}},
      {R"({"info": {"url": true}})", {"boolean `true`", "a string"}},
      {R"({"notify": 1.5e3})", {"floating point `1.5e3`", "a string", "at line 1, column 16"}},
      {"{", {"syntax error", "at line 1, column 2"}},
      {"{} x", {"syntax error", "at line 1, column 4"}},
      {"", {"syntax error"}},
      {R"({"x": 1e999})", {"1e999", "at line 1, column 11"}},
  };
  for (const Case& c : cases) {
    auto got = parse_init_reply(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().kind, "parse");
    const std::string& message = got.error().message;
    EXPECT_TRUE(message.starts_with("업데이트 응답을 해석하지 못했습니다: ")) << message;
    for (const std::string& part : c.says) EXPECT_NE(message.find(part), std::string::npos) << c.text << "\n" << message;
  }
}

TEST(ParseInitReply, ErrorTextsQuoteAtMost200BytesOfTheReply) {
  // An unterminated string, an invalid literal and over-long numbers, each of
  // a MiB: the message stays short and still says where it stopped.
  const std::string big(1u << 20, 'x');
  const std::string digits(1u << 20, '7');
  const std::string korean = "\xED\x95\x9C";  // one three-byte character, repeated
  std::string many_korean;
  for (int i = 0; i < 100; ++i) many_korean += korean;
  const std::string cases[] = {
      "{\"notify\": \"" + big,
      "{\"x\": " + big + "}",
      "{\"notify\": 1." + digits + "}",
      "{\"x\": 1e" + digits + "}",
      "{\"notify\": \"" + many_korean,
      "{\"" + big + "\\q\": 1}",  // the quote is followed by "; expected string literal"
  };
  for (const std::string& text : cases) {
    auto got = parse_init_reply(text);
    ASSERT_FALSE(got.has_value());
    const std::string& message = got.error().message;
    EXPECT_TRUE(message.starts_with("업데이트 응답을 해석하지 못했습니다: ")) << message.substr(0, 300);
    EXPECT_LT(message.size(), 500u) << message.substr(0, 300);
    EXPECT_TRUE(quillmere::is_valid_utf8(message)) << message.substr(0, 300);
  }
  // Short texts are quoted whole, as before.
  auto got = parse_init_reply("{\"x\": tru}");
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message.find("tru}'"), std::string::npos) << got.error().message;
}

}  // namespace
}  // namespace vlib
