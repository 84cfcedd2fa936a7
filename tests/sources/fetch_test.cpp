/*
 * Tests `fetchers::get`, `post` and `get_json` against a fixture server that can misbehave on
 * purpose. For each failure it checks the class, how many requests were made, the pauses recorded
 * between tries, and the user text from friendly_error. Interrupted, timed-out and unreachable
 * attempts get three tries in all, with recorded pauses of 2 and then 4 seconds. HTTP error
 * statuses, parse errors and other failures end after one request. `pauses()` and `clear_pauses()`
 * come from the fixture and hold the pauses asked for so far.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "sources/fetch.hpp"
#include "sources_env.hpp"

namespace zentavo::testing {
namespace {

using namespace std::chrono_literals;
using fetchers::FailureClass;
using fetchers::FetchError;

// User texts for the retried classes. The first two name the three tries.
const std::string BROKEN = "連線被對方中斷（已自動重試 3 次），請稍後按右上角「立即更新」再試";
const std::string TIMED_OUT = "連線逾時（已自動重試 3 次），請稍後按右上角「立即更新」再試";
const std::string UNREACHABLE = "無法連線到資料來源網站，請確認網路是否正常";

using FetchTest = SourcesTest;

// The failure `get` raises for a URL, or fails the test when it succeeds.
FetchError get_failure(const std::string& url, double timeout = 30) {
    try {
        fetchers::get(url, timeout);
    } catch (const FetchError& e) {
        return e;
    }
    // ADD_FAILURE marks the test failed without stopping it, so the caller still gets an error
    // object to compare.
    ADD_FAILURE() << "no failure for " << url;
    return FetchError(FailureClass::other, "none");
}

// One case: the replies served in turn on the path, the request count expected, the pauses, the
// failure class and the user text.
struct Misbehaviour {
    const char* name;
    std::vector<Reply> replies;
    std::size_t requests;
    std::vector<double> pauses;
    FailureClass failure;
    std::string message;
};

// 4xx and 5xx statuses fail after one request with the status in the text. A broken or malformed
// answer is tried three times with pauses of 2 and 4. A redirect is followed, so redirecting to a
// 404 reports 404. A path that redirects to itself reports 302, and its request count is not
// checked.
TEST_F(FetchTest, FailuresAreRetriedByClassAndWorded) {
    const std::vector<Misbehaviour> cases = {
        {"status 404", {Reply::with_status(404)}, 1, {}, FailureClass::http_status, "網站回覆錯誤（404）"},
        {"status 503", {Reply::with_status(503, "busy")}, 1, {}, FailureClass::http_status, "網站回覆錯誤（503）"},
        {"status 429", {Reply::with_status(429)}, 1, {}, FailureClass::http_status, "網站回覆錯誤（429）"},
        {"closed after the request", {Reply::close()}, 3, {2, 4}, FailureClass::interrupted, BROKEN},
        {"reset after the request", {Reply::reset()}, 3, {2, 4}, FailureClass::interrupted, BROKEN},
        {"answer cut short", {Reply::ok(std::string(1000, 'x')).cut(300)}, 3, {2, 4}, FailureClass::interrupted,
         BROKEN},
        {"malformed status line", {Reply::raw("garbage\r\n\r\n")}, 3, {2, 4}, FailureClass::interrupted, BROKEN},
        {"redirect to an error", {Reply::redirect("/gone")}, 1, {}, FailureClass::http_status, "網站回覆錯誤（404）"},
        {"redirect loop", {Reply::redirect("/case")}, 1, {}, FailureClass::http_status, "網站回覆錯誤（302）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first means no replies or counts carry over from the previous case.
        server.clear();
        server.on("/case", c.replies);
        server.on("/gone", Reply::with_status(404));
        FetchError e = get_failure(server.url() + "/case");
        EXPECT_EQ(e.failure_class(), c.failure);
        EXPECT_EQ(fetchers::friendly_error(e), c.message);
        if (std::string(c.name) != "redirect loop") {
            EXPECT_EQ(server.count("/case"), c.requests);
        }
        EXPECT_EQ(pauses(), c.pauses);
        // The pauses are reset per case, or the vectors compared would grow across cases.
        clear_pauses();
    }
}

// One closed connection and then a good answer: 2 requests, a single pause of 2, and the payload
// returned.
TEST_F(FetchTest, GoodAnswerAfterOneBrokenAttemptIsReturned) {
    server.on("/data", {Reply::close(), Reply::ok("payload")});
    EXPECT_EQ(fetchers::get(server.url() + "/data"), "payload");
    EXPECT_EQ(server.count("/data"), 2u);
    EXPECT_EQ(pauses(), std::vector<double>{2});
}

// Each of the three tries waits out the 0.3 s limit, so at least 0.9 s pass in all.
TEST_F(FetchTest, SilentServerTimesOutOncePerAttempt) {
    server.on("/slow", Reply::hang());
    auto start = std::chrono::steady_clock::now();
    FetchError e = get_failure(server.url() + "/slow", 0.3);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(fetchers::friendly_error(e), TIMED_OUT);
    EXPECT_EQ(server.count("/slow"), 3u);
    EXPECT_EQ(pauses(), (std::vector<double>{2, 4}));
    EXPECT_GE(elapsed, 0.9);  // three limits of 0.3 s
    EXPECT_LT(elapsed, 2.5);
}

TEST_F(FetchTest, TimeLimitIsPerWaitNotPerTransfer) {
    // About 0.5 s in all, but never more than 0.25 s without data.
    server.on("/trickle", Reply::ok("abcdefghij").paced(40, 250ms));
    // The limit is 0.4 s. It is longer than each 0.25 s gap but shorter than the whole transfer,
    // so success shows the limit restarts as data arrives.
    EXPECT_EQ(fetchers::get(server.url() + "/trickle", 0.4), "abcdefghij");
    EXPECT_TRUE(pauses().empty());
}

// Three ways to reach no server: a name in the reserved .invalid domain, which does not resolve; a
// port freed once its server was destroyed; and TLS to a plain-HTTP server. Each is classed
// unreachable and paused 2 then 4.
TEST_F(FetchTest, UnreachableServersAreTriedThreeTimes) {
    int closed_port;
    {
        // The block ends the server's life, so nothing listens on its port afterwards.
        FixtureServer gone;
        closed_port = gone.port();
    }
    // The fixture server speaks no TLS: the handshake never ends, which is a
    // time limit running out before the request went out.
    server.on("/x", Reply::ok("plain"));
    for (const std::string& url :
         {std::string("http://zentavo-fixture.invalid/x"), "http://127.0.0.1:" + std::to_string(closed_port) + "/x",
          "https://127.0.0.1:" + std::to_string(server.port()) + "/x"}) {
        SCOPED_TRACE(url);
        clear_pauses();
        FetchError e = get_failure(url, 0.3);
        EXPECT_EQ(e.failure_class(), FailureClass::unreachable);
        EXPECT_EQ(fetchers::friendly_error(e), UNREACHABLE);
        EXPECT_EQ(pauses(), (std::vector<double>{2, 4}));
    }
}

// An unsupported scheme is class other: one try with no pause, and friendly_error returns the
// error's own text. A plain runtime_error also passes through unchanged.
TEST_F(FetchTest, OtherFailuresKeepTheirOwnTextAndAreNotRetried) {
    FetchError e = get_failure("ftp://127.0.0.1/x");
    EXPECT_EQ(e.failure_class(), FailureClass::other);
    EXPECT_EQ(fetchers::friendly_error(e), e.what());
    EXPECT_TRUE(pauses().empty());
    EXPECT_EQ(fetchers::friendly_error(std::runtime_error("查無明細")), "查無明細");
}

// Both the first request and the redirected one carry a fixed User-Agent and the caller's extra
// header. Neither asks for compressed answers or sends cookies.
TEST_F(FetchTest, RequestsCarryTheOneIdentityHeader) {
    server.on("/a", Reply::redirect("/b"));
    server.on("/b", Reply::ok("done"));
    EXPECT_EQ(fetchers::get(server.url() + "/a", 30, {{"X-Probe", "1"}}), "done");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
        EXPECT_FALSE(r.has_header("Accept-Encoding"));
        EXPECT_FALSE(r.has_header("Cookie"));
        EXPECT_EQ(r.header("X-Probe"), "1");
    }
}

// An empty body is sent with Content-Length 0. A post whose connection closes is sent just once,
// unlike a get.
TEST_F(FetchTest, PostSendsItsBodyOnceUnlessAskedToRetry) {
    server.on("/api/shutdown", Reply::ok(R"({"ok": true})"));
    EXPECT_EQ(fetchers::post(server.url() + "/api/shutdown", "", 3, {{"Origin", server.url()}}), R"({"ok": true})");
    auto r = server.requests("/api/shutdown").at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Origin"), server.url());
    EXPECT_EQ(r.header("Content-Length"), "0");

    server.on("/form", Reply::close());
    EXPECT_THROW(fetchers::post(server.url() + "/form", "a=1"), FetchError);
    EXPECT_EQ(server.count("/form"), 1u);
    EXPECT_EQ(server.requests("/form").at(0).body, "a=1");
}

// A non-UTF-8 byte and a non-JSON page both throw. The HTML page is requested only once, so a
// parse failure is not retried.
TEST_F(FetchTest, GetJsonRefusesWhatIsNotUtf8Json) {
    server.on("/ok", Reply::ok(R"({"a": [1, "台"]})"));
    server.on("/latin", Reply::ok("{\"a\": \"\xe9\"}"));
    server.on("/html", Reply::ok("<html></html>"));
    EXPECT_EQ(fetchers::get_json(server.url() + "/ok")["a"][1], "台");
    EXPECT_ANY_THROW(fetchers::get_json(server.url() + "/latin"));
    EXPECT_ANY_THROW(fetchers::get_json(server.url() + "/html"));
    EXPECT_EQ(server.count("/html"), 1u);
}

}  // namespace
}  // namespace zentavo::testing
