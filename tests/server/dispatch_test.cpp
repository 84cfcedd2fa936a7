/*
 * Drives the request dispatcher through one server shared by every test here. It covers routing,
 * host and origin checks, static files, content types, query parsing and survival of malformed
 * requests. RoutesAndOriginRules is table-driven: each Case gives a method, a target, extra
 * headers and a body, with the expected status and, when expect_body is not empty, the exact body.
 * Every answer must also carry Cache-Control: no-store.
 */
#include <gtest/gtest.h>

#include "server/dispatch.hpp"
#include "support/paths.hpp"
#include "support/test_server.hpp"

using namespace zentavo;
using zentavo::testing::http;
using zentavo::testing::raw_exchange;
using zentavo::testing::TestServer;

namespace {

// The function-local static starts the server on first use and keeps it for the whole run, so
// state one test leaves behind is visible to later ones.
TestServer& server() {
    static TestServer s;
    return s;
}

struct Case {
    const char* name;
    const char* method;
    const char* target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status;
    std::string expect_body;  // exact body, or "" to skip
};

}  // namespace

TEST(Dispatch, RoutesAndOriginRules) {
    const int port = server().port();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::vector<Case> cases = {
        {"ping with foreign origin", "POST", "/api/ping", {{"Origin", "http://evil.example"}}, "", 200, ""},
        {"heartbeat other origin", "POST", "/api/heartbeat", {{"Origin", "http://127.0.0.1:9999"}}, "", 403,
         "{\"error\": \"forbidden\"}"},
        {"heartbeat GET any origin", "GET", "/api/heartbeat", {{"Origin", "http://evil.example"}}, "", 200,
         "{\"ok\": true}"},
        {"same origin passes", "POST", "/api/heartbeat", {{"Origin", "http://" + host}}, "", 200, "{\"ok\": true}"},
        {"localhost host vs 127 origin", "POST", "/api/heartbeat",
         {{"Origin", "http://" + host}, {"Host", "localhost:" + std::to_string(port)}}, "", 403, ""},
        {"shutdown GET", "GET", "/api/shutdown", {}, "", 404, "{\"error\": \"找不到這個功能\"}"},
        {"restore GET", "GET", "/api/restore", {}, "", 404, "{\"error\": \"找不到這個功能\"}"},
        {"PUT table without id", "PUT", "/api/stock_tx", {}, "{}", 400, "{\"error\": \"缺少 id\"}"},
        {"DELETE bad id", "DELETE", "/api/stock_tx/abc", {}, "", 500,
         "{\"error\": \"程式錯誤：invalid literal for int() with base 10: 'abc'\"}"},
        {"POST bad id", "POST", "/api/stock_tx/x", {}, "{}", 500, ""},
        {"GET funds id", "GET", "/api/funds/3", {}, "", 404, "{\"error\": \"找不到這個功能\"}"},
        {"trailing slash", "GET", "/api/summary/", {}, "", 404, ""},
        {"PUT fixed route", "PUT", "/api/settings/fees", {}, "{}", 404, ""},
        {"POST static", "POST", "/index.html", {}, "", 405, "{\"error\": \"method not allowed\"}"},
        {"body not object", "POST", "/api/stock_tx", {}, "[]", 500, ""},
        {"body not json", "POST", "/api/stock_tx", {}, "{nope", 500, ""},
        {"body not utf8", "POST", "/api/stock_tx", {}, "{\"a\": \"\xff\xfe\"}", 500, ""},
        {"unknown api", "GET", "/api/nothing", {}, "", 404, "{\"error\": \"找不到這個功能\"}"},
        {"traversal", "GET", "/../data/zentavo.db", {}, "", 404, "not found"},
        {"encoded traversal", "GET", "/%2e%2e/data/zentavo.db", {}, "", 404, "not found"},
        {"double traversal", "GET", "/js/../../data/zentavo.db", {}, "", 404, "not found"},
        {"absolute", "GET", "//etc/passwd", {}, "", 404, "not found"},
        {"directory", "GET", "/js", {}, "", 404, "not found"},
        {"foreign host", "GET", "/api/ping", {{"Host", "evil.example:" + std::to_string(port)}}, "", 403,
         "{\"error\": \"forbidden\"}"},
        {"rebinding host on static", "GET", "/", {{"Host", "attacker.test"}}, "", 403, ""},
        {"localhost host", "GET", "/api/ping", {{"Host", "localhost:" + std::to_string(port)}}, "", 200, ""},
        {"ipv6 host", "GET", "/api/ping", {{"Host", "[::1]:" + std::to_string(port)}}, "", 200, ""},
    };
    // Paths that climb out of the static root, encoded or not, and directories all answer the
    // plain "not found" text. A non-numeric id reaches the integer parse and comes back as a 500
    // with the parse message.
    for (const auto& c : cases) {
        auto r = http(port, c.method, c.target, c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        if (!c.expect_body.empty()) {
            EXPECT_EQ(r.body, c.expect_body) << c.name;
        }
        // no-store is expected on every answer, refusals and errors included.
        EXPECT_EQ(r.header("Cache-Control"), "no-store") << c.name;
    }
}

TEST(Dispatch, PingAnswer) {
    auto r = server().get("/api/ping");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    auto j = r.json();
    EXPECT_EQ(j["app"], "zentavo-v1");
    EXPECT_TRUE(j["pid"].is_number_integer());
    EXPECT_EQ(j["data"], case_normalised_for_test(server().dir().str() + "/data"));
    // The first 23 characters fix app as the first key and the ": " and ", " separators of the
    // serialised JSON.
    EXPECT_EQ(r.body.substr(0, 23), "{\"app\": \"zentavo-v1\", \"");
}

TEST(Dispatch, StaticFiles) {
    auto index = server().get("/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(index.body.find("立即更新"), std::string::npos);
    // The query string is ignored when the path is mapped to a file.
    auto js = server().get("/js/app.js?v=3");
    EXPECT_EQ(js.status, 200);
    EXPECT_EQ(js.header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(js.header("Cache-Control"), "no-store");
    auto missing = server().get("/nothing.png");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.header("Content-Type"), "text/plain");
    EXPECT_EQ(missing.body, "not found");
}

TEST(Dispatch, ContentTypes) {
    EXPECT_EQ(content_type_for("a.css"), "text/css; charset=utf-8");
    EXPECT_EQ(content_type_for("a.svg"), "image/svg+xml");
    EXPECT_EQ(content_type_for("a.ico"), "image/vnd.microsoft.icon");
    EXPECT_EQ(content_type_for("a.json"), "application/json");
    EXPECT_EQ(content_type_for("a.unknownext"), "application/octet-stream");
}

TEST(Dispatch, QueryParsing) {
    // a repeats; b has an empty value; c has no =; d uses + for a space; e is an escaped UTF-8
    // character; f is an invalid byte.
    auto q = parse_query("a=1&a=2&b=&c&d=x+y&e=%E5%8F%B0&f=%ff");
    EXPECT_EQ(q["a"], (std::vector<std::string>{"1", "2"}));
    // Keys with an empty value or without any value are dropped entirely.
    EXPECT_EQ(q.count("b"), 0u);
    EXPECT_EQ(q.count("c"), 0u);
    EXPECT_EQ(q["d"][0], "x y");
    EXPECT_EQ(q["e"][0], "台");
    // The invalid byte decodes to the replacement character U+FFFD.
    EXPECT_EQ(q["f"][0], "\xEF\xBF\xBD");
}

TEST(Dispatch, BadInputKeepsServerAlive) {
    const int port = server().port();
    // In order: an unparsable request line, a Content-Length beyond 64 bits, a 5e9-byte length, a
    // body shorter than its length, an unsupported method, and control bytes in the path.
    const std::vector<std::string> raws = {
        "GARBAGE\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
        "POST /api/stock_tx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5000000000\r\n\r\n{}",
        "POST /api/stock_tx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n{}",  // lies: closes early
        "PATCH /api/stock_tx HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        std::string("GET /\x01\x02 HTTP/1.1\r\n\r\n"),
    };
    for (const auto& raw : raws) {
        std::string answer;
        // Any exception from the exchange is ignored; only the ping that follows counts, showing
        // the server still answers.
        try {
            answer = raw_exchange(port, raw, 2000);
        } catch (...) {
        }
        auto ping = server().get("/api/ping");
        EXPECT_EQ(ping.status, 200) << raw;
    }
    auto patch = raw_exchange(port, "PATCH /api/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // An unknown method gets 501 in the status line.
    EXPECT_NE(patch.find(" 501 "), std::string::npos);
}
