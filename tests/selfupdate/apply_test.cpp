// Applying a staged release: refusals, the safety copy, the package move, the
// scripts, the delayed shutdown, the two endpoints and the clean-up.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "platform/platform.hpp"
#include "release_fixture.hpp"
#include "server/app.hpp"
#include "server/instance.hpp"
#include "storage/database.hpp"

namespace zentavo::testing {
namespace {

// This program plays copies whose data directory was moved, so the copies it
// looks for answer on 18765-18775, never on the range of the user's own copy.
const bool MOVED_DATA_DIR = [] { return ::setenv("ZENTAVO_DATA_DIR", "/nonexistent/zentavo-tests", 1) == 0; }();
// The peer servers in OtherCopiesTest are bound inside this inclusive range, and that fixture
// asserts that ports() starts at FIRST_PORT, so the range scanned for other copies covers every
// peer.
constexpr int FIRST_PORT = 18765;
constexpr int LAST_PORT = 18775;

namespace su = self_update;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Missing parent directories are created first, so nested paths such as
// "_update/pkg/_internal/new.txt" need one call. The temporary stream is closed at the end of the
// statement, so the file is complete on return.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Only names starting with "zentavo-before-update-" are kept (rfind at position 0 is a prefix
// test), so files such as "zentavo-before-restore-..." are ignored.
std::vector<std::string> safety_copies(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("zentavo-before-update-", 0) == 0) names.push_back(name);
    }
    // The stamps are fixed-width digits, so sorting by name puts the oldest copy first.
    std::sort(names.begin(), names.end());
    return names;
}

// Polls every 10 ms until the condition holds or ms milliseconds pass. The final call after the
// deadline still counts a condition that became true during the last sleep.
template <class F>
bool eventually(F condition, int ms = 5000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// A ready release in a temporary install with its own data directory; the
// script start and the shutdown are recorded.
class ApplyTest : public ReleaseTest {
protected:
    // The data directory is set inside the temporary install before init() creates the database. A
    // known meta value is then stored so the safety copy can be shown to hold real data.
    void SetUp() override {
        ReleaseTest::SetUp();
        set_data_dir_for_tests((app.path() / "data").string());
        init();
        auto conn = connect();
        set_meta(*conn, "fee_discount", "0.28");
        conn->commit();
        // The start seam only records the script and directory, so no script runs. The mutex
        // guards the record because apply may run on several threads at once.
        su::seams().start_script = [this](const std::string& script, const std::string& dir) {
            std::lock_guard lock(mutex);
            started.emplace_back(script, dir);
        };
    }

    // The shutdown runs on a detached thread that may outlive the test: it
    // only touches this shared record.
    struct Stops {
        // Both fields are atomic because the detached shutdown thread writes them while the test
        // thread reads them.
        std::atomic<int> count{0};
        // Holds the raw steady_clock tick count; shutdown_at rebuilds a time_point from it.
        std::atomic<Clock::rep> at{0};
    };
    // The lambda captures the shared_ptr by value, so the record stays alive even if the fixture
    // is destroyed before the delayed shutdown runs. The time is stored before the count rises, so
    // a reader that sees count 1 also sees the time.
    std::function<void()> counting_shutdown() {
        return [stops = stops_] {
            stops->at = Clock::now().time_since_epoch().count();
            ++stops->count;
        };
    }
    int shutdowns() const { return stops_->count; }
    Clock::time_point shutdown_at() const { return Clock::time_point(Clock::duration(stops_->at.load())); }

    fs::path data() const { return app.path() / "data"; }

    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> started;
    std::shared_ptr<Stops> stops_ = std::make_shared<Stops>();
};

// The output is compared byte for byte with the published fixture. Each byte must also be plain
// ASCII (below 0x80), and each LF must follow a CR.
TEST(ApplyScripts, BatchFileIsExactlyAsPublishedAsciiWithCrLf) {
    const std::string bat = su::batch_script({4242, 777});
    EXPECT_EQ(bat, read_file(std::string(ZENTAVO_TEST_FIXTURES) + "/selfupdate/apply_4242_777.bat"));
    for (std::size_t i = 0; i < bat.size(); ++i) {
        ASSERT_LT(static_cast<unsigned char>(bat[i]), 0x80) << i;
        if (bat[i] == '\n') {
            ASSERT_EQ(bat[i - 1], '\r') << "line ending at " << i;
        }
    }
    EXPECT_TRUE(bat.ends_with("--no-browser --updated\r\n"));
}

// The shell script run for real in a scratch install: it waits for the
// listed processes, swaps _internal, copies the executable and text files and
// starts the executable with --no-browser --updated.
TEST(ApplyScripts, ShellScriptSwapsTheProgramOrPutsTheOldOneBack) {
    // Each case runs in a fresh TempDir, so the swap in one case cannot affect the other.
    struct Case {
        const char* name;
        bool package_complete;
    } cases[] = {{"complete package", true}, {"package without _internal", false}};
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path a = dir.path();
        // Each fake executable writes its version and arguments into started.txt. The test can
        // then read back which program the script launched and with which flags.
        const auto program = [&](const std::string& version) {
            return "#!/bin/sh\necho " + version + " \"$@\" > \"" + (a / "started.txt").string() + "\"\n";
        };
        write_file(a / su::EXE_NAME, program("old"));
        write_file(a / "_internal/old.txt", "old");
        write_file(a / "data/zentavo.db", "data");
        write_file(a / "_update/pkg" / su::EXE_NAME, program("new"));
        write_file(a / "_update/pkg/README.txt", "new readme");
        // Without _internal the package is incomplete, and the script must keep the old program.
        if (c.package_complete) write_file(a / "_update/pkg/_internal/new.txt", "new");
        // Both fake executables need owner execute bits before the script can run them.
        for (const auto& f : {a / su::EXE_NAME, a / "_update/pkg" / su::EXE_NAME})
            fs::permissions(f, fs::perms::owner_all, fs::perm_options::add);

        // One process still running for a moment, one already ended (a zombie until reaped).
        const pid_t running = fork();
        if (running == 0) {
            usleep(300000);
            _exit(0);
        }
        const pid_t ended = fork();
        // This child exits at once and is not reaped until waitpid below, so the script only
        // finishes if a zombie does not keep it waiting.
        if (ended == 0) _exit(0);
        write_file(a / "_update/apply.sh", su::shell_script({running, ended}));

        const auto start = Clock::now();
        // The script runs from the install directory, the same directory the start seam receives
        // in the fixture tests.
        const std::string cmd = "cd '" + a.string() + "' && sh _update/apply.sh";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << c.name;
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250)) << c.name << ": waited for the process";
        waitpid(running, nullptr, 0);
        waitpid(ended, nullptr, 0);

        // started.txt is polled rather than checked once, so the launched program does not have to
        // finish before system() returns.
        ASSERT_TRUE(eventually([&] { return fs::exists(a / "started.txt"); })) << c.name;
        if (c.package_complete) {  // swapped
            EXPECT_TRUE(fs::exists(a / "_internal/new.txt")) << c.name;
            // The replaced _internal is kept as _update/old_internal instead of being deleted.
            EXPECT_TRUE(fs::exists(a / "_update/old_internal/old.txt")) << c.name;
            EXPECT_EQ(read_file((a / "README.txt").string()), "new readme") << c.name;
            EXPECT_TRUE(eventually([&] { return read_file((a / "started.txt").string()) == "new --no-browser --updated\n"; }))
                << c.name;
        } else {
            // In the incomplete case the old _internal stays and README.txt is not copied, yet the
            // old executable is still started with the same flags.
            EXPECT_TRUE(fs::exists(a / "_internal/old.txt")) << c.name;
            EXPECT_FALSE(fs::exists(a / "README.txt")) << c.name;
            EXPECT_TRUE(eventually([&] { return read_file((a / "started.txt").string()) == "old --no-browser --updated\n"; }))
                << c.name;
        }
        // The data directory is untouched in both cases.
        EXPECT_EQ(read_file((a / "data/zentavo.db").string()), "data") << c.name;
    }
}

// Every state except "ready" is refused, including "applying", which is what refuses a second
// apply. The root is set each time, so a refusal cannot come from a missing root.
TEST_F(ApplyTest, RefusedUnlessReady) {
    for (const char* state : {"idle", "checking", "uptodate", "downloading", "error", "applying"}) {
        su::status_record().update([&](su::Status& s) {
            s.state = state;
            s.root = (staging() / "new").string();
        });
        try {
            su::apply(counting_shutdown());
            ADD_FAILURE() << state << ": not refused";
        } catch (const su::Refused& e) {
            EXPECT_STREQ(e.what(), "沒有可套用的更新");
        }
        EXPECT_EQ(status()["state"], state);
    }
    EXPECT_TRUE(safety_copies(data()).empty());
    // Nothing was staged by this fixture, so the staging directory must still be absent after the
    // refusals.
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_TRUE(started.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(shutdowns(), 0);
}

TEST_F(ApplyTest, ReadyReleaseIsStagedTheScriptStartedAndTheServerStopped) {
    // The "Zentavo-9.0/" prefix makes the package root a subdirectory of the extraction. 31337 and
    // 4242 are extra process ids for the script to wait on.
    make_ready("Zentavo-9.0/");
    const auto before = Clock::now();
    su::apply(counting_shutdown(), {31337, 4242});
    EXPECT_EQ(status()["state"], "applying");

    // The package root moved to _update/pkg.
    const fs::path pkg = staging() / "pkg";
    EXPECT_EQ(status()["root"], pkg.string());
    EXPECT_TRUE(fs::is_directory(pkg / "_internal"));
    EXPECT_TRUE(fs::exists(pkg / su::EXE_NAME));
    EXPECT_FALSE(fs::exists(staging() / "new" / "Zentavo-9.0"));

    // This process first, then the others, in order.
    const std::string script = read_file((staging() / "apply.sh").string());
    const auto own = script.find("while alive " + std::to_string(::getpid()) + ";");
    const auto first = script.find("while alive 31337;");
    const auto second = script.find("while alive 4242;");
    EXPECT_TRUE(own < first && first < second) << script;
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].first, su::script_name());
        EXPECT_EQ(fs::path(started[0].second), app.path());
    }

    // One safety copy holding the data.
    const auto copies = safety_copies(data());
    ASSERT_EQ(copies.size(), 1u);
    // The stamp is eight date digits, a dash and six time digits, for example
    // zentavo-before-update-20240101-120000.db.
    EXPECT_TRUE(std::regex_match(copies[0], std::regex(R"(zentavo-before-update-\d{8}-\d{6}\.db)"))) << copies[0];
    {
        // The copy is opened as a database to show it holds the meta value stored in SetUp.
        auto copy = connect_path((data() / copies[0]).string());
        EXPECT_EQ(get_meta(*copy, "fee_discount"), "0.28");
    }

    // The shutdown comes half a second later, once.
    EXPECT_EQ(shutdowns(), 0);
    ASSERT_TRUE(eventually([&] { return shutdowns() == 1; }));
    // 450 ms rather than 500 leaves timing slack on the half-second delay.
    EXPECT_GE(shutdown_at() - before, std::chrono::milliseconds(450));
    // Waiting another 200 ms shows the shutdown runs only once.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(shutdowns(), 1);
}

TEST_F(ApplyTest, RootAtTheTopLevelMovesTheWholeExtraction) {
    // An empty prefix puts the package root at the extraction directory itself, so the whole "new"
    // directory is moved to pkg.
    make_ready("");
    su::apply(counting_shutdown());
    EXPECT_FALSE(fs::exists(staging() / "new"));
    EXPECT_TRUE(fs::exists(staging() / "pkg" / su::EXE_NAME));
    EXPECT_TRUE(fs::exists(staging() / "pkg" / "README.txt"));
}

// Two threads race to apply: exactly one passes the ready check. A single script start and a
// single safety copy show the refused one made no changes. The threads are joined, so started is
// read without the lock.
TEST_F(ApplyTest, TwoQuickAppliesProceedOnce) {
    make_ready();
    std::atomic<int> refused{0}, applied{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            try {
                su::apply(counting_shutdown());
                ++applied;
            } catch (const su::Refused&) {
                ++refused;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(safety_copies(data()).size(), 1u);
}

// Three older copies plus the new one make four; the oldest (2020) is removed. The
// restore-prefixed file has another prefix, so it must survive the pruning.
TEST_F(ApplyTest, KeepsTheThreeNewestSafetyCopies) {
    for (const char* stamp : {"20200101-000000", "20210101-000000", "20220101-000000"})
        write_file(data() / ("zentavo-before-update-" + std::string(stamp) + ".db"), "old");
    write_file(data() / "zentavo-before-restore-20200101-000000.db", "other");
    make_ready();
    su::apply(counting_shutdown());
    const auto copies = safety_copies(data());
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0], "zentavo-before-update-20210101-000000.db");
    EXPECT_EQ(copies[1], "zentavo-before-update-20220101-000000.db");
    EXPECT_TRUE(fs::exists(data() / "zentavo-before-restore-20200101-000000.db"));
}

TEST_F(ApplyTest, NoDatabaseYetMeansNoSafetyCopy) {
    // Removing the database and its -wal and -shm side files leaves no database, yet apply still
    // starts the script.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path() + suffix);
    make_ready();
    su::apply(counting_shutdown());
    EXPECT_TRUE(safety_copies(data()).empty());
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(ApplyTest, ScriptThatCannotStartLeavesTheProgramRunning) {
    make_ready();
    // This start seam throws, so apply fails after the state has already become "applying".
    su::seams().start_script = [](const std::string&, const std::string&) {
        throw std::runtime_error("cannot start");
    };
    EXPECT_THROW(su::apply(counting_shutdown()), std::runtime_error);
    EXPECT_EQ(status()["state"], "applying");
    // 700 ms is past the shutdown delay; a zero count shows no shutdown is scheduled when the
    // script cannot start.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(shutdowns(), 0);
}

TEST_F(ApplyTest, CleanupRemovesTheStagingDirectoryLater) {
    make_ready();
    // The argument is in seconds. The staging directory still exists right after the call and is
    // gone within eventually's 5 s.
    su::cleanup_later(0.3);
    EXPECT_TRUE(fs::exists(staging()));
    EXPECT_TRUE(eventually([&] { return !fs::exists(staging()); }));
}

// The two endpoints, through the real server.
TEST_F(ApplyTest, Endpoints) {
    // The server keeps its own data directory, separate from the fixture's.
    TestServer web;  // its own data directory
    std::atomic<int> stops{0};
    // The handler counts shutdown requests instead of stopping this process.
    set_shutdown_handler([&] { ++stops; });

    // Without a public key, check is refused with 400 and the not-configured text.
    su::set_test_install(app.path(), std::nullopt);
    auto r = web.post("/api/self-update/check", Json::object());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "這個版本沒有設定自動更新");

    // With a key but nothing staged, apply returns 400 with the same text that su::Refused
    // carries.
    su::set_test_install(app.path(), test_key().n);
    r = web.post("/api/self-update/apply", Json::object());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "沒有可套用的更新");

    publish("9.0", make_zip(release_files("", "9.0")));
    // Check answers ok at once and downloads in the background, so the test polls for "ready".
    r = web.post("/api/self-update/check", Json::object());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), Json({{"ok", true}}));
    ASSERT_TRUE(eventually([&] { return status()["state"] == "ready"; })) << status().dump();

    r = web.post("/api/self-update/apply", Json::object());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), Json({{"ok", true}}));
    EXPECT_EQ(started.size(), 1u);
    EXPECT_TRUE(eventually([&] { return stops == 1; }));
    // The first apply moved the state to "applying", so a repeat is refused.
    r = web.post("/api/self-update/apply", Json::object());
    EXPECT_EQ(r.status, 400);

    // Both are POST routes under the same-origin rule.
    r = http(web.port(), "POST", "/api/self-update/check", "", {{"Origin", "http://evil.example"}});
    EXPECT_EQ(r.status, 403);
    // Clearing the handler keeps later tests from counting into the captured local counter.
    set_shutdown_handler(nullptr);
}

// Other programs answering /api/ping on the port range while the endpoint
// applies: which of them are asked to shut down, and which the script waits for.
class OtherCopiesTest : public ApplyTest {
protected:
    // The script is only recorded here, so this pid never has to belong to a live process.
    static constexpr long long OTHER_PID = 4190001;  // no live process: the script is never run here
    // Each Peer pairs one answering server with the expected outcome in asked_to_stop.
    struct Peer {
        const char* name;
        bool same_data;                  // serves this data directory
        std::optional<long long> pid;    // as its ping reports it (nullopt: none reported)
        bool asked_to_stop;
        std::unique_ptr<ReleaseServer> server;
    };

    // The web server is created after the fixture is ready. The shutdown handler increments the
    // same Stops record as counting_shutdown, so shutdowns() counts the endpoint's own stop too.
    void SetUp() override {
        ApplyTest::SetUp();
        ASSERT_TRUE(MOVED_DATA_DIR);
        ASSERT_EQ(ports().first, FIRST_PORT);
        web = std::make_unique<TestServer>();
        set_shutdown_handler([stops = stops_] { ++stops->count; });
        // Peers sharing this data directory report the normalised form of it. The others report a
        // different Windows-style path.
        const std::string mine = case_normalised(data_dir());
        for (auto& peer : peers) {
            Json ping{{"app", APP_ID}, {"version", "1.0"}, {"data", peer.same_data ? mine : "c:\\elsewhere\\data"}};
            // The pid field is left out entirely when none is reported.
            if (peer.pid) ping["pid"] = *peer.pid;
            peer.server = ReleaseServer::in_range(FIRST_PORT, LAST_PORT, [answer = dump_json(ping)](const std::string& t) {
                if (t == "/api/ping") return Reply{200, answer};
                if (t == "/api/shutdown") return Reply{200, "{\"ok\": true}"};
                return Reply{404, ""};
            });
        }
    }
    void TearDown() override {
        set_shutdown_handler(nullptr);
        ApplyTest::TearDown();
    }

    // Counts POSTs to /api/shutdown; each bool adds 0 or 1.
    static int shutdown_posts(const ReleaseServer& server) {
        int n = 0;
        for (const auto& r : server.received()) n += r.method == "POST" && r.target == "/api/shutdown";
        return n;
    }

    std::unique_ptr<TestServer> web;
    // One peer for each outcome: a stoppable copy, a copy with no pid, a copy of another data
    // directory, and an entry with this process's own pid.
    Peer peers[4] = {
        {"copy of this data directory", true, OTHER_PID, true, nullptr},
        {"copy reporting no pid", true, std::nullopt, true, nullptr},
        {"copy of another data directory", false, OTHER_PID + 1, false, nullptr},
        {"this process itself", true, platform::current_pid(), false, nullptr},
    };
};

// running_instances lists peers 0, 1 and 3, which serve this data directory; peer 2 is left out. A
// refused apply must send no shutdown to any of them.
TEST_F(OtherCopiesTest, RefusedApplyLeavesThemRunning) {
    std::vector<int> found;
    for (const auto& [port, pid] : running_instances()) found.push_back(port);
    ASSERT_EQ(found, (std::vector<int>{peers[0].server->port(), peers[1].server->port(), peers[3].server->port()}))
        << "the stand-ins are seen as copies of this program";

    for (const char* state : {"idle", "checking", "uptodate", "downloading", "error", "applying"}) {
        su::status_record().update([&](su::Status& s) { s.state = state; });
        const auto r = web->post("/api/self-update/apply", Json::object());
        EXPECT_EQ(r.status, 400) << state;
        EXPECT_EQ(r.json()["error"], "沒有可套用的更新") << state;
    }
    for (const auto& peer : peers) EXPECT_EQ(shutdown_posts(*peer.server), 0) << peer.name;
    EXPECT_TRUE(started.empty());
}

TEST_F(OtherCopiesTest, AppliedReleaseStopsTheCopiesOfThisDataDirectoryAndWaitsForThem) {
    make_ready();
    const auto r = web->post("/api/self-update/apply", Json::object());
    ASSERT_EQ(r.status, 200) << r.body;

    const std::string script = read_file((app.path() / su::script_name()).string());
    EXPECT_EQ(script, su::shell_script({platform::current_pid(), OTHER_PID}));
    for (const auto& peer : peers) {
        EXPECT_EQ(shutdown_posts(*peer.server), peer.asked_to_stop ? 1 : 0) << peer.name;
        if (peer.asked_to_stop) {
            const Received post = peer.server->received().back();
            EXPECT_EQ(post.origin, "http://127.0.0.1:" + std::to_string(peer.server->port())) << peer.name;
        }
    }
    EXPECT_TRUE(eventually([&] { return shutdowns() == 1; }));
}

}  // namespace
}  // namespace zentavo::testing
