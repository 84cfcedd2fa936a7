/*
 * Unit tests for the instance handling: the lock name derived from the data directory, discovery
 * of running copies by pinging ports, loopback requests, the hand-over loop that waits for an
 * existing copy, finding Chrome and choosing a browser, and the watchdog that ends the program
 * once heartbeats stop. Most tests are tables of cases run in a loop, with each case's name
 * streamed into its failure messages. Discovery talks to FakePeer listeners. Hand-over and the
 * watchdog take their clock, sleep and callbacks from settings structs, so they run in
 * milliseconds. Log output is checked by counting lines in a file set up by init_log.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "instance/fake_ping.hpp"
#include "platform/fake_programs.hpp"
#include "server/app.hpp"
#include "server/instance.hpp"
#include "server/loopback.hpp"
#include "support/test_server.hpp"
#include "util/log.hpp"

using namespace zentavo;
using namespace zentavo::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A port on which nothing listens (bound once, then released).
int closed_port() {
    // Binding to port 0 makes the kernel assign a free port; once the socket is closed, nothing
    // listens there.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Searching again from at + 1 counts overlapping matches too: "aaa" holds "aa" twice.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(InstanceLockName, HashOfTheCaseNormalisedDataDirectory) {
    struct Case {
        const char* dir;
        const char* name;
    };
    // The first two cases differ only in letter case and slash direction, and so do the last two;
    // each pair must give the same name.
    const std::vector<Case> cases = {
        {"C:\\Apps\\Zentavo\\data", "Local\\Zentavo-d8d04bf622b5bf35"},
        {"c:/apps/zentavo/data", "Local\\Zentavo-d8d04bf622b5bf35"},
        {"D:\\資料\\Zentavo", "Local\\Zentavo-13177a8d297e4e53"},
        {"/home/ÄSA/Data", "Local\\Zentavo-c3a4e7c54233060c"},
        {"/home/äsa/data", "Local\\Zentavo-c3a4e7c54233060c"},
    };
    for (const auto& c : cases) EXPECT_EQ(instance_lock_name(c.dir), c.name) << c.dir;
}

TEST(Discovery, CountsOnlyThisProgramServingThisDataDirectory) {
    TestServer real;  // this program's own ping, for the current data directory
    // mine and reported name the same directory spelled differently, and a peer reporting reported
    // must still count for mine.
    const std::string mine = case_normalised("c:/apps/zentavo/data");
    const std::string reported = case_normalised("C:\\Apps\\Zentavo\\data");  // what that copy's ping says
    struct Case {
        const char* name;
        std::string answer;
        bool counted;
        std::optional<long long> pid;
    };
    // By this table, a peer counts only when it answers 200 with a JSON object whose app is APP_ID
    // and whose data, if present, is text equal to mine; pid is kept only when it is a number.
    const std::vector<Case> cases = {
        {"this program, same directory in other case", ping_answer({{"app", APP_ID}, {"version", "1"}, {"pid", 4242}, {"data", reported}}), true, 4242},
        {"no data key", ping_answer({{"app", APP_ID}, {"pid", 7}}), true, 7},
        {"no pid", ping_answer({{"app", APP_ID}, {"data", mine}}), true, std::nullopt},
        {"pid not a number", ping_answer({{"app", APP_ID}, {"pid", "12"}, {"data", mine}}), true, std::nullopt},
        {"another app", ping_answer({{"app", "other-v1"}, {"pid", 1}, {"data", mine}}), false, {}},
        {"no app", ping_answer({{"pid", 1}, {"data", mine}}), false, {}},
        {"another data directory", ping_answer({{"app", APP_ID}, {"pid", 2}, {"data", mine + "2"}}), false, {}},
        {"data not text", ping_answer({{"app", APP_ID}, {"pid", 2}, {"data", nullptr}}), false, {}},
        {"error status", http_answer(500, Json{{"app", APP_ID}, {"pid", 3}}.dump()), false, {}},
        {"not JSON", http_answer(200, "<html>zentavo-v1</html>"), false, {}},
        {"JSON but not an object", http_answer(200, "[\"zentavo-v1\"]"), false, {}},
        {"never answers", "", false, {}},
    };
    std::vector<std::unique_ptr<FakePeer>> peers;
    std::vector<int> ports;
    std::vector<RunningCopy> expected;
    for (const auto& c : cases) {
        peers.push_back(std::make_unique<FakePeer>(c.answer));
        ports.push_back(peers.back()->port());
        // Expected copies follow the order of the ports, which is the order of the cases, and the
        // vector comparison below makes that order part of the check.
        if (c.counted) expected.emplace_back(ports.back(), c.pid);
    }
    // The closed port comes last and must simply be left out of the result.
    ports.push_back(closed_port());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(running_instances_on(ports, mine), expected);
    const auto took = std::chrono::steady_clock::now() - start;
    // The bounds check that the peer that never answers costs about one second, and that the whole
    // scan, that peer included, stays under 2.5 s.
    EXPECT_GE(took, 900ms) << "the silent peer is given its second";
    EXPECT_LT(took, 2500ms) << "and no more";

    // The TestServer runs inside the test process, so discovery must report it with this process's
    // own pid.
    EXPECT_EQ(running_instances_on({real.port()}, case_normalised(data_dir())),
              (std::vector<RunningCopy>{{real.port(), static_cast<long long>(::getpid())}}));
}

TEST(Loopback, SendsMethodAndHeadersAsGiven) {
    TestServer real;
    const std::string own = "http://127.0.0.1:" + std::to_string(real.port());
    struct Case {
        const char* name;
        const char* method;
        std::string origin;
        int status;
    };
    // An Origin naming the server's own address passes, another port gets 403, and a GET with no
    // Origin passes; these differ only if loopback_request sends the header as given.
    const std::vector<Case> cases = {
        {"same origin POST", "POST", own, 200},
        {"foreign origin POST", "POST", "http://127.0.0.1:9999", 403},
        {"GET", "GET", "", 200},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
        auto answer = loopback_request(real.port(), c.method, "/api/heartbeat", headers, "", 3000ms);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name << ": " << answer->body;
    }
}

TEST(HandOver, OpensTheAnsweringCopyOrGivesUpWithAWarning) {
    TempDir dir;
    const fs::path log = dir.path() / "app.log";
    init_log(log.string());
    const std::string warning = "WARNING app: 偵測到程式已在執行，但等不到它啟動完成";
    struct Case {
        const char* name;
        bool no_browser;
        int answers_on_try;  // 0: never
        int tries_made;
        std::vector<std::string> opened;
        bool warns;
    };
    const std::vector<Case> cases = {
        {"answers at once", false, 1, 1, {"http://127.0.0.1:18766/"}, false},
        {"answers on the third try", false, 3, 3, {"http://127.0.0.1:18766/"}, false},
        {"answers, no browser wanted", true, 2, 2, {}, false},
        {"never answers", false, 0, 60, {}, true},
        {"never answers, no browser wanted", true, 0, 60, {}, true},
    };
    for (const auto& c : cases) {
        int tries = 0;
        std::vector<std::string> opened;
        HandOverSettings s;
        s.interval_seconds = 0.001;
        s.find = [&]() -> std::optional<int> {
            ++tries;
            if (c.answers_on_try && tries >= c.answers_on_try) return 18766;
            return std::nullopt;
        };
        s.open = [&](const std::string& url) { opened.push_back(url); };
        // The log file is shared by all cases, so the warning is counted before and after each
        // call and only the difference is checked.
        const std::size_t warnings_before = count(read_file(log), warning);
        hand_over(c.no_browser, s);
        EXPECT_EQ(tries, c.tries_made) << c.name;
        EXPECT_EQ(opened, c.opened) << c.name;
        EXPECT_EQ(count(read_file(log), warning) - warnings_before, c.warns ? 1u : 0u) << c.name;
    }
}

TEST(Chrome, FirstCandidateNamingAFileWithoutItsQuotes) {
    TempDir dir;
    // The directory name holds a space, so the quoted case checks that a quoted path with a space
    // comes back whole and without its quotes.
    const std::string chrome = (dir.path() / "Chrome Dir" / "chrome.exe").string();
    const std::string other = (dir.path() / "other.exe").string();
    fs::create_directories(dir.path() / "Chrome Dir");
    // folder.exe is made a directory so that a name ending in .exe that is not a file gets
    // rejected.
    fs::create_directories(dir.path() / "folder.exe");
    std::ofstream(chrome) << "x";
    std::ofstream(other) << "x";
    struct Case {
        const char* name;
        std::vector<std::string> candidates;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases = {
        {"quoted value", {"\"" + chrome + "\""}, chrome},
        {"empty and missing skipped", {"", "\"\"", (dir.path() / "missing.exe").string(), other}, other},
        {"a directory is no program", {(dir.path() / "folder.exe").string()}, std::nullopt},
        {"order decides", {other, chrome}, other},
        {"none", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(first_existing_file(c.candidates), c.found) << c.name;
}

TEST(Chrome, CandidatesFromTheProgramDirectoryVariables) {
    ScopedEnv pf("PROGRAMFILES", "/opt/pf");
    // An empty PROGRAMFILES(X86) adds no candidate, and the trailing slash of LOCALAPPDATA must
    // not double in the expected path.
    ScopedEnv pf86("PROGRAMFILES(X86)", "");
    ScopedEnv local("LOCALAPPDATA", "/home/u/local/");
    EXPECT_EQ(chrome_candidates(), (std::vector<std::string>{"/opt/pf/Google/Chrome/Application/chrome.exe",
                                                             "/home/u/local/Google/Chrome/Application/chrome.exe"}));
}

TEST(Browser, ChromeFirstThenTheDefaultBrowser) {
    const std::string url = "http://127.0.0.1:18765/";
    struct Case {
        const char* name;
        bool chrome_installed;
        bool chrome_runs;
        bool default_opens;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"chrome installed", true, true, false, ""},
        {"chrome fails to start", true, false, true, "WARNING app: 無法用 Chrome 開啟："},
        {"no chrome", false, false, true, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path log = dir.path() / "app.log";
        init_log(log.string());
        const fs::path chrome = dir.path() / "local" / "Google" / "Chrome" / "Application" / "chrome.exe";
        // The Chrome script writes its arguments to chrome.rec; when chrome_runs is false, the
        // expected log line ends in Permission denied for this path.
        if (c.chrome_installed) write_script(chrome, "printf '%s\\n' \"$@\" > '" + (dir.path() / "chrome.rec").string() + "'", c.chrome_runs);
        write_recorder(dir.path() / "bin" / "xdg-open", dir.path() / "default.rec");
        // PATH holds only the bin directory, so xdg-open resolves to the recorder.
        ScopedEnv path("PATH", (dir.path() / "bin").string());
        // With both program-files variables unset, LOCALAPPDATA is the only place left for Chrome
        // to be found.
        ScopedEnv pf("PROGRAMFILES", std::nullopt);
        ScopedEnv pf86("PROGRAMFILES(X86)", std::nullopt);
        ScopedEnv local("LOCALAPPDATA", (dir.path() / "local").string());

        open_browser(url);
        const fs::path expected = dir.path() / (c.default_opens ? "default.rec" : "chrome.rec");
        ASSERT_TRUE(wait_for([&] { return !read_file(expected).empty(); }, 5s)) << c.name;
        EXPECT_EQ(read_file(expected), url + "\n") << c.name;
        // After the expected recorder has written, this pause gives the other one time to appear
        // if it had been launched as well.
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(fs::exists(dir.path() / (c.default_opens ? "chrome.rec" : "default.rec"))) << c.name;
        const std::string logged = read_file(log);
        if (c.logged.empty()) EXPECT_EQ(logged, "") << c.name;
        else EXPECT_NE(logged.find(c.logged + chrome.string() + ": Permission denied"), std::string::npos) << logged;
    }
}

TEST(Watchdog, EndsTheProgram360To390SecondsAfterTheLastHeartbeat) {
    TempDir dir;
    const fs::path log = dir.path() / "app.log";
    init_log(log.string());
    struct Case {
        const char* name;
        // Heartbeats are simulated inside sleep: from tick 250 to last_beat_tick, every tick sets
        // beat to the current time, and the final beat is set before_tick seconds before that
        // tick.
        long long last_beat_tick;  // heartbeats arrive up to this tick, none before tick 250
        double before_tick;        // how long before that tick the last one arrived
        int rechecks;
    };
    // Each case moves the last beat to a different point relative to a sleep, and the checks below
    // require shutdown in the window (360, 390] seconds after it, whatever that offset.
    const std::vector<Case> cases = {
        {"beat just at a tick", 250, 0.0, 2},
        {"beat mid-tick", 250, 12.5, 2},
        {"beat just after a tick", 250, 29.9, 2},
        {"beats for hours", 400, 3.0, 3},
    };
    for (const auto& c : cases) {
        // The injected clock starts at 5000 s and moves only by the amounts run_watchdog sleeps,
        // so the run costs no real time.
        double now = 5000.0;
        long long ticks = 0;
        std::optional<double> beat;
        int rechecks = 0;
        std::optional<double> ended_at;
        WatchdogSettings s;
        s.clock = [&] { return now; };
        s.sleep = [&](double seconds) {
            now += seconds;
            ++ticks;
            if (ticks >= 250 && ticks <= c.last_beat_tick) beat = now - (ticks == c.last_beat_tick ? c.before_tick : 0);
        };
        s.heartbeat = [&] { return beat; };
        s.recheck = [&] { ++rechecks; };
        s.shutdown = [&] { ended_at = now; };
        const std::size_t lines_before = count(read_file(log), "INFO app: 瀏覽器已關閉一段時間，自動結束");
        run_watchdog(s);
        ASSERT_TRUE(ended_at) << c.name;
        ASSERT_TRUE(beat) << c.name;
        // ended_at and beat are both readings of the injected clock, so their difference is the
        // simulated silence before shutdown.
        EXPECT_GT(*ended_at - *beat, 360.0) << c.name;
        EXPECT_LE(*ended_at - *beat, 390.0) << c.name;
        EXPECT_EQ(rechecks, c.rechecks) << c.name;
        // Exactly one auto-exit line must be added per run, counted as a difference because the
        // log is shared across cases.
        EXPECT_EQ(count(read_file(log), "INFO app: 瀏覽器已關閉一段時間，自動結束") - lines_before, 1u) << c.name;
    }
}
