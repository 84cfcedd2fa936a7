// The request gate as an attacker meets it: a page of another site in the
// user's browser (cross-site requests, DNS rebinding to 127.0.0.1) must not
// read an answer, change a record or stop the program.
#include <algorithm>
#include <cctype>

#include "security_env.hpp"
#include "server/app.hpp"
#include "storage/database.hpp"

using namespace zentavo;
using namespace zentavo::security;
using zentavo::testing::HttpResult;
using zentavo::testing::raw_exchange;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request of the sweep. Method and target are held as plain pointers to the string literals in
// the table below, and the body is sent exactly as given, empty for none.
struct Probe {
    const char* method;
    const char* target;
    std::string body;
};

// One request of every kind the server answers.
const std::vector<Probe>& probes() {
    // Built once on first call and shared by every test, so each gate test sweeps the same 17
    // requests: reads, downloads, the changing POST, PUT and DELETE calls, restore, shutdown and
    // both update routes.
    static const std::vector<Probe> p = {
        {"GET", "/api/ping", ""},          {"POST", "/api/ping", ""},
        {"GET", "/", ""},                  {"GET", "/js/app.js", ""},
        {"GET", "/api/heartbeat", ""},     {"POST", "/api/heartbeat", ""},
        {"GET", "/api/backup", ""},        {"GET", "/api/report.csv", ""},
        {"GET", "/api/summary", ""},       {"GET", "/api/status", ""},
        {"POST", "/api/restore", "x"},     {"POST", "/api/shutdown", ""},
        {"POST", "/api/accounts", "{\"bank\": \"evil\"}"},
        {"PUT", "/api/accounts/1", "{\"bank\": \"evil\"}"},
        {"DELETE", "/api/accounts/1", ""}, {"POST", "/api/update", ""},
        {"POST", "/api/self-update/apply", ""},
    };
    return p;
}

// Counts rows in the live accounts table. Tests read it before and after a sweep, and equal counts
// show that none of the refused account writes reached the database.
std::int64_t account_count() {
    return connect()->rows("SELECT COUNT(*) AS n FROM accounts")[0]["n"].get<std::int64_t>();
}

// One exchange; a connection closed without an answer (a download that
// cannot be made) gives status 0.
HttpResult http(int port, const std::string& method, const std::string& target, const std::string& body = "",
                Headers headers = {}) {
    // The support client reports a dropped connection as std::runtime_error. Catching it here
    // keeps one probe from aborting the whole loop, and the empty result then fails any status
    // check other than 0.
    try {
        return zentavo::testing::http(port, method, target, body, std::move(headers));
    } catch (const std::runtime_error&) {
        return HttpResult{};
    }
}

// True when any answer header is a CORS header. Browsers only let another origin read an answer
// that carries one.
bool has_access_control_header(const HttpResult& r) {
    return std::any_of(r.headers.begin(), r.headers.end(), [](const auto& h) {
        std::string k = h.first;
        // Header names match without regard to case, so each name is lowered first; e.g.
        // "Access-Control-Allow-Origin" becomes "access-control-allow-origin". The cast to
        // unsigned char keeps std::tolower defined for bytes above 127.
        std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::tolower(c); });
        // rfind starting at position 0 can only match at index 0, so this is a prefix test.
        return k.rfind("access-control-", 0) == 0;
    });
}

}  // namespace

// 12 host values times 17 probes. Every one must get the same 403 body, so the gate has to decide
// before any handler runs, shutdown and restore included.
TEST(Gate, ForeignHostNamesAreRefusedOnEveryPath) {
    const std::string port = std::to_string(server().port());
    const std::string data = data_dir();
    // Each value is close to a loopback name but not one: names that start with a loopback name, a
    // trailing-dot localhost, another loopback or wildcard address, the shorthand 127.1, an IPv6
    // address other than ::1, broken brackets, and an empty value.
    const std::vector<std::string> hosts = {
        "evil.example:" + port, "evil.example", "127.0.0.1.evil.example:" + port, "localhost.evil.example",
        "localhost.:" + port,   "127.0.0.2:" + port, "127.1:" + port, "0.0.0.0:" + port, "[::2]:" + port,
        "[::1", "[::1]x", "",
    };
    // Three probes write accounts, so an unchanged count afterwards shows that none of them got
    // past the gate.
    const auto before = account_count();
    for (const auto& h : hosts) {
        for (const Probe& p : probes()) {
            SCOPED_TRACE(std::string(p.method) + " " + p.target + " Host: " + h);
            // An empty value is sent as such (not left out).
            Headers headers = {{"Host", h.empty() ? " " : h}};
            const HttpResult r = http(server().port(), p.method, p.target, p.body, headers);
            EXPECT_EQ(r.status, 403);
            EXPECT_EQ(r.body, "{\"error\": \"forbidden\"}");
            EXPECT_FALSE(has_access_control_header(r));
        }
    }
    EXPECT_EQ(account_count(), before);
    EXPECT_EQ(http(server().port(), "GET", "/api/ping").status, 200) << "the server still serves";
}

TEST(Gate, LoopbackHostNamesAreServed) {
    const std::string port = std::to_string(server().port());
    // The match ignores case ("LocalHost"), accepts a name with or without the port, and accepts
    // the bracketed IPv6 loopback.
    for (const std::string& h : std::vector<std::string>{"127.0.0.1:" + port, "127.0.0.1", "localhost:" + port,
                                                         "LocalHost:" + port, "[::1]:" + port, "[::1]"}) {
        SCOPED_TRACE(h);
        const HttpResult r = http(server().port(), "GET", "/api/ping", "", {{"Host", h}});
        EXPECT_EQ(r.status, 200);
    }
    // A request without Host (HTTP/1.0) is a local client too.
    const std::string raw = raw_exchange(server().port(), "GET /api/ping HTTP/1.0\r\n\r\n");
    // Sent raw so that no Host header is present at all. A result of 0 from rfind at position 0
    // means the reply begins with this status line.
    EXPECT_EQ(raw.rfind("HTTP/1.0 200", 0), 0u) << raw;
}

TEST(Gate, ChangingRequestsFromAnotherOriginChangeNothing) {
    const std::string port = std::to_string(server().port());
    const std::vector<std::string> origins = {
        "null",
        "http://evil.example",
        "https://127.0.0.1:" + port,
        "http://127.0.0.1:" + port + "/",
        "http://127.0.0.1",
        "http://localhost:" + port,
        "HTTP://127.0.0.1:" + port,
        "http://127.0.0.1:" + port + ".evil.example",
        "",
    };
    const auto before = account_count();
    for (const auto& o : origins) {
        for (const Probe& p : probes()) {
            // GET requests and ping change nothing, so they are left out here. The next test
            // checks their answers for CORS headers.
            if (std::string(p.method) == "GET" || std::string(p.target) == "/api/ping") continue;
            SCOPED_TRACE(std::string(p.method) + " " + p.target + " Origin: " + o);
            const HttpResult r = http(server().port(), p.method, p.target, p.body, {{"Origin", o}});
            EXPECT_EQ(r.status, 403);
            EXPECT_FALSE(has_access_control_header(r));
        }
    }
    EXPECT_EQ(account_count(), before);
    EXPECT_EQ(http(server().port(), "GET", "/api/ping").status, 200) << "a refused shutdown stops nothing";

    // The page's own origin passes.
    const HttpResult own =
        http(server().port(), "POST", "/api/accounts", "{\"bank\": \"mine\"}", {{"Origin", "http://" + host()}});
    EXPECT_EQ(own.status, 200) << own.body;
    EXPECT_EQ(account_count(), before + 1);
}

TEST(Gate, NoAnswerInvitesAnotherOriginToReadIt) {
    // Cross-origin reads need an Access-Control-Allow-Origin answer; none is
    // ever given, not even to a preflight.
    for (const Probe& p : probes()) {
        SCOPED_TRACE(std::string(p.method) + " " + p.target);
        const HttpResult r = http(server().port(), p.method, p.target, p.body, {{"Origin", "http://evil.example"}});
        EXPECT_FALSE(has_access_control_header(r));
    }
    const std::string preflight = raw_exchange(
        server().port(), "OPTIONS /api/accounts HTTP/1.1\r\nHost: " + host() +
                             "\r\nOrigin: http://evil.example\r\nAccess-Control-Request-Method: POST\r\n\r\n");
    // OPTIONS has no route. The reply is a 501 with no Access-Control header, so a browser's
    // preflight fails and the cross-origin POST is never sent.
    EXPECT_EQ(preflight.find("Access-Control"), std::string::npos) << preflight;
    EXPECT_EQ(preflight.rfind("HTTP/1.0 501", 0), 0u) << preflight;
}

TEST(Gate, RefusalsTellNothingAboutTheUser) {
    // The data directory's path and the user's records never reach a foreign page.
    http(server().port(), "POST", "/api/accounts", "{\"bank\": \"zentavo-private-bank\"}");
    const std::string data = data_dir();
    const std::string normalised = case_normalised(data);
    for (const Probe& p : probes()) {
        SCOPED_TRACE(std::string(p.method) + " " + p.target);
        const HttpResult r = http(server().port(), p.method, p.target, p.body, {{"Host", "evil.example"}});
        EXPECT_EQ(r.body.find(data), std::string::npos);
        EXPECT_EQ(r.body.find(normalised), std::string::npos);
        EXPECT_EQ(r.body.find("zentavo-private-bank"), std::string::npos);
        EXPECT_EQ(r.body.find(SECRET), std::string::npos);
    }
}
