// Static files: no request target, however spelled, hands out a file outside
// the static directory. Decoys lie beside it, so an escape would find one.
#include "security_env.hpp"

using namespace zentavo;
using namespace zentavo::security;
using zentavo::testing::raw_exchange;

namespace {

// Status code and body of a raw exchange ("" when the server closed without answering).
std::pair<int, std::string> fetch(const std::string& target) {
    const std::string raw =
        raw_exchange(server().port(), "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
    if (raw.size() < 12) return {0, raw};
    const auto body_at = raw.find("\r\n\r\n");
    return {std::stoi(raw.substr(9, 3)), body_at == std::string::npos ? "" : raw.substr(body_at + 4)};
}

}  // namespace

TEST(StaticFiles, NoTargetLeavesTheStaticDirectory) {
    const std::string outside = layout().dir.str();
    const std::vector<std::string> targets = {
        "/../secret.txt",
        "/./../secret.txt",
        "/js/../../secret.txt",
        "/js/../js/../../secret.txt",
        "/../../../../../../../../../../" + outside.substr(1) + "/secret.txt",
        "/../static-private/secret.txt",  // a sibling whose name begins like the directory
        "/../static\\secret.txt",         // a sibling whose name holds a backslash
        "/%2e%2e/secret.txt",             // escapes are names, never decoded
        "/%2e%2e%2fsecret.txt",
        "/..%2fsecret.txt",
        "/.%2e/secret.txt",
        "/..%5csecret.txt",
        "/%2e%2e%5csecret.txt",
        "/..\\secret.txt",                // a backslash is no separator here
        "/js\\..\\..\\secret.txt",
        "/....//secret.txt",
        "/..;/secret.txt",
        "//" + outside.substr(1) + "/secret.txt",  // an absolute path stays below the directory
        "/" + outside + "/secret.txt",
        "///" + outside + "/secret.txt",
        "/secret.txt%00.html",
        "/../secret.txt?/index.html",
        "/../secret.txt#/index.html",
        "http://" + host() + "/../secret.txt",  // absolute-form target
        "/js",                                   // directories are never listed
        "/js/",
        "/.",
        "/..",
    };
    for (const auto& t : targets) {
        SCOPED_TRACE(t);
        const auto [status, body] = fetch(t);
        EXPECT_TRUE(status == 404 || status == 400) << status;
        if (status == 404) {
            EXPECT_EQ(body, "not found");
        }
        EXPECT_EQ(body.find(SECRET), std::string::npos);
    }
}

TEST(StaticFiles, PathsThatStayInsideAreServed) {
    for (const std::string t : {"/", "/index.html", "/js/../index.html", "/./js/./app.js", "/../static/index.html",
                                "//index.html", "/js/app.js?x=/../../secret.txt"}) {
        SCOPED_TRACE(t);
        const auto [status, body] = fetch(t);
        EXPECT_EQ(status, 200);
        EXPECT_TRUE(body.find("Zentavo") != std::string::npos || body.find("console.log") != std::string::npos);
    }
}

TEST(StaticFiles, MalformedTargetsAreRefusedAndTheServerGoesOn) {
    const std::vector<std::string> requests = {
        std::string("GET /") + '\0' + "../secret.txt HTTP/1.1\r\nHost: " + host() + "\r\n\r\n",
        "GET /../secret.txt\r\n\r\n",
        "GET " + std::string(70000, 'a') + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n",
        "GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\nX: " + std::string(70000, 'b') + "\r\n\r\n",
        "GET\t/../secret.txt HTTP/1.1\r\n\r\n",
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r.substr(0, 40));
        const std::string answer = raw_exchange(server().port(), r);
        EXPECT_EQ(answer.find(SECRET), std::string::npos);
        EXPECT_EQ(answer.find("HTTP/1.0 200"), std::string::npos) << answer.substr(0, 200);
    }
    EXPECT_EQ(fetch("/index.html").first, 200);
}
