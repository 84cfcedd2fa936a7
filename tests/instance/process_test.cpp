// Copies of the real program, started as a user starts them, on the port range
// of a moved data directory (18765-18775).
#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "instance/fake_ping.hpp"
#include "platform/fake_programs.hpp"
#include "platform/platform.hpp"
#include "server/app.hpp"
#include "server/instance.hpp"
#include "support/test_server.hpp"

extern char** environ;

using namespace zentavo;
using namespace zentavo::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Copies of the program are expected on this range; range_ports, require_free_ports and
// World::copies all scan every port in it.
constexpr int FIRST_PORT = 18765;
constexpr int LAST_PORT = 18775;

std::vector<int> range_ports() {
    std::vector<int> out;
    for (int p = FIRST_PORT; p <= LAST_PORT; ++p) out.push_back(p);
    return out;
}

// One user's world: a data directory, a runtime directory for the lock and a
// stand-in browser that records what it was asked to open.
struct World {
    TempDir root;
    fs::path data = root.path() / "data";
    fs::path runtime = root.path() / "run";
    fs::path bin = root.path() / "bin";
    fs::path opened = root.path() / "opened";

    World() {
        fs::create_directories(runtime);
        write_recorder(bin / "xdg-open", opened);
    }
    std::string normalised() const { return case_normalised(data.string()); }
    std::vector<RunningCopy> copies() const { return running_instances_on(range_ports(), normalised()); }
};

// A started copy of the program; killed at the end of the test if still running.
class Copy {
public:
    // The child's environment is the test's own, copied into a map so single variables can be
    // overridden, then flattened back into KEY=VALUE strings for posix_spawn.
    Copy(const World& w, std::vector<std::string> args) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            auto eq = kv.find('=');
            if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        env["ZENTAVO_DATA_DIR"] = w.data.string();
        env["XDG_RUNTIME_DIR"] = w.runtime.string();
        // Putting bin first makes the recording xdg-open come before any other on PATH.
        env["PATH"] = w.bin.string() + ":" + env["PATH"];
        env["ZENTAVO_STATIC_DIR"] = ZENTAVO_TEST_STATIC;
        // Outside services at an address where nothing answers.
        for (const char* name : {"ZENTAVO_TWSE_OPENAPI_URL", "ZENTAVO_TWSE_URL", "ZENTAVO_TPEX_URL", "ZENTAVO_FUND_URL",
                                 "ZENTAVO_FX_URL", "ZENTAVO_UPDATE_URL"})
            env[name] = "http://127.0.0.1:9";
        std::vector<std::string> env_text;
        for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
        std::vector<char*> envp;
        // envp and argv point into env_text and args, which must stay alive until posix_spawn
        // returns below.
        for (auto& s : env_text) envp.push_back(s.data());
        envp.push_back(nullptr);

        args.insert(args.begin(), ZENTAVO_BINARY);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        // serial_ numbers the console files, so each copy started in a world writes its own file.
        const std::string out = (w.root.path() / ("console-" + std::to_string(++serial_) + ".txt")).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output goes to the console file, and the dup2 of 1 onto 2 sends standard error
        // there too.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // After a failed spawn pid_ is -1, which running() treats as not running, so the
        // destructor kills nothing.
        if (posix_spawn(&pid_, ZENTAVO_BINARY, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Copy() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // Reaps the child with WNOHANG at most once: after waitpid succeeds, exited_ and status_ keep
    // the result, because a later waitpid on the same pid would no longer find it.
    bool running() {
        if (pid_ <= 0 || exited_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = status;
            return false;
        }
        return true;
    }
    // Exit status once the copy has ended within the limit, else nullopt.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        if (!wait_for([&] { return !running(); }, limit)) return std::nullopt;
        // A copy ended by a signal reports -1 instead of an exit code.
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    void kill_hard() {
        ::kill(pid_, SIGKILL);
        // Waiting after SIGKILL reaps the child, so running() reports false afterwards.
        wait_exit(5s);
    }

private:
    static inline int serial_ = 0;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

// The port on which the copy with this pid answers for the world's data directory.
std::optional<int> wait_serving(const World& w, Copy& copy, std::chrono::milliseconds limit = 15s) {
    std::optional<int> port;
    wait_for(
        [&] {
            // A copy that has exited ends the wait early with port still empty, so callers fail at
            // once instead of waiting out the limit.
            if (!copy.running()) return true;
            // Only the entry with this copy's pid counts, so another copy serving the same
            // directory is not taken for this one.
            for (const auto& [p, pid] : w.copies())
                if (pid == copy.pid()) port = p;
            return port.has_value();
        },
        limit);
    return port;
}

// Size, modification time and content of every file in a directory.
using Snapshot = std::map<std::string, std::pair<long long, std::string>>;
Snapshot snapshot(const fs::path& dir) {
    Snapshot out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        struct stat st {};
        ::stat(entry.path().c_str(), &st);
        // Modification time is kept in nanoseconds, so a rewrite with identical content still
        // changes the snapshot.
        out[entry.path().filename().string()] = {st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                                                 read_file(entry.path())};
    }
    return out;
}

// Waits until nothing in the directory has changed for a second.
Snapshot quiet_snapshot(const fs::path& dir) {
    Snapshot last = snapshot(dir);
    auto stable_since = std::chrono::steady_clock::now();
    const auto give_up = stable_since + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(100ms);
        Snapshot now = snapshot(dir);
        // Any change restarts the one-second quiet period; after 20 s the latest snapshot is
        // returned even if the directory never settled.
        if (now != last) {
            last = now;
            stable_since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - stable_since > 1s) {
            break;
        }
    }
    return last;
}

// Names of the files in a directory that anyone opened, changed, created or
// removed while it was watched.
class DirectoryWatch {
public:
    explicit DirectoryWatch(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_MODIFY | IN_CREATE | IN_DELETE | IN_ATTRIB);
    }
    ~DirectoryWatch() { ::close(fd_); }
    // Reads every pending event without blocking, since the descriptor is non-blocking, and keeps
    // names across calls, so the result covers everything since construction.
    std::set<std::string> touched() {
        alignas(inotify_event) char buf[65536];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                // Events on the watched directory itself carry no name (len 0) and are skipped;
                // each record is the fixed header followed by len bytes of padded name.
                if (e->len) names_.insert(e->name);
                p += sizeof(inotify_event) + e->len;
            }
        }
        return names_;
    }

private:
    int fd_;
    std::set<std::string> names_;
};

// Other programs may hold ports of the range for a while (a copy another test
// left running, say): wait until enough of them are free.
void require_free_ports(int needed) {
    // A port counts as free when a fresh socket can bind to it on loopback.
    auto free_count = [] {
        int n = 0;
        for (int port : range_ports()) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) ++n;
            ::close(fd);
        }
        return n;
    };
    ASSERT_TRUE(wait_for([&] { return free_count() >= needed; }, 30s))
        << "ports " << FIRST_PORT << "-" << LAST_PORT << " are held by other programs";
}

std::string url(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

}  // namespace

TEST(SecondStart, HandsOverToTheServingCopyWithoutTouchingItsFiles) {
    ASSERT_NO_FATAL_FAILURE(require_free_ports(2));
    World w;
    Copy first(w, {"--no-browser"});
    const auto port = wait_serving(w, first);
    ASSERT_TRUE(port) << "the first copy serves";
    // Waiting for the directory to settle lets the first copy finish its start-up writes before
    // the watch begins.
    const Snapshot before = quiet_snapshot(w.data);
    ASSERT_TRUE(before.count("zentavo.db"));
    ASSERT_NE(before.at("app.log").second.find("啟動於 " + url(*port)), std::string::npos);
    EXPECT_FALSE(fs::exists(w.opened)) << "--no-browser opened nothing";

    DirectoryWatch watch(w.data);
    Copy second(w, {});
    // A plain second start must exit 0 and leave the recorder holding the first copy's URL; the
    // third start, with --no-browser, must add nothing to it.
    EXPECT_EQ(second.wait_exit(15s), 0);
    ASSERT_TRUE(wait_for([&] { return !read_file(w.opened).empty(); }, 5s));
    EXPECT_EQ(read_file(w.opened), url(*port) + "\n") << "the browser opens on the first copy";

    Copy third(w, {"--no-browser"});
    EXPECT_EQ(third.wait_exit(15s), 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(read_file(w.opened), url(*port) + "\n") << "--no-browser on a second start opens nothing";

    // Any name besides app.log in this set, the database included, fails the test.
    EXPECT_EQ(watch.touched(), std::set<std::string>{"app.log"}) << "only the log is opened, the database never";
    // The first copy's own background update may still append to its log and
    // write its WAL; the second start must add nothing of its own.
    const Snapshot after = snapshot(w.data);
    EXPECT_EQ(after.at("zentavo.db"), before.at("zentavo.db")) << "database as the first copy left it";
    const std::string& log_before = before.at("app.log").second;
    const std::string& log_after = after.at("app.log").second;
    // The log as it was before the second start must be a prefix of the log after it.
    EXPECT_EQ(log_after.substr(0, log_before.size()), log_before) << "the log is only appended to";
    // std::min keeps substr in range should the log be shorter than before, a case the prefix
    // check above already reports.
    const std::string added = log_after.substr(std::min(log_before.size(), log_after.size()));
    // Neither a start-up line nor a detection line may appear in what was appended during the
    // later starts.
    EXPECT_EQ(added.find("啟動於"), std::string::npos) << added;
    EXPECT_EQ(added.find("偵測到"), std::string::npos) << added;
    EXPECT_EQ(w.copies(), (std::vector<RunningCopy>{{*port, first.pid()}})) << "no second server";
    EXPECT_TRUE(first.running());
}

TEST(SecondStart, WaitsForALockHolderThatIsStillStarting) {
    ASSERT_NO_FATAL_FAILURE(require_free_ports(2));
    World w;
    ScopedEnv runtime("XDG_RUNTIME_DIR", w.runtime.string());
    // The test takes the lock itself under the world's runtime directory, so the spawned copy
    // finds it held with nothing answering yet.
    ASSERT_EQ(platform::take_instance_lock(instance_lock_name(w.data.string())), platform::LockResult::acquired);

    Copy second(w, {});
    // After 1.2 s with no peer answering, the copy must still be waiting: neither serving nor
    // exited.
    std::this_thread::sleep_for(1200ms);
    EXPECT_TRUE(second.running()) << "still waiting for the holder to answer";
    // The posing holder answers on the first free port of the range with this program's app id and
    // the world's directory, which is what the waiting copy looks for.
    auto holder = FakePeer::in_range(ping_answer({{"app", APP_ID}, {"pid", 4242}, {"data", w.normalised()}}),
                                     FIRST_PORT, LAST_PORT);

    EXPECT_EQ(second.wait_exit(10s), 0);
    ASSERT_TRUE(wait_for([&] { return !read_file(w.opened).empty(); }, 5s));
    EXPECT_EQ(read_file(w.opened), url(holder->port()) + "\n");
    // No database file and an empty log show that the waiting start wrote nothing to the data
    // directory.
    EXPECT_FALSE(fs::exists(w.data / "zentavo.db")) << "the second start never opens the database";
    EXPECT_EQ(read_file(w.data / "app.log"), "");
}

TEST(SecondStart, OtherProgramsAndOtherDataDirectoriesAreNotCounted) {
    ASSERT_NO_FATAL_FAILURE(require_free_ports(4));
    World a, b;
    // A peer of another app claiming world b's directory takes a port of the range first, so b's
    // copy must ignore it and serve on a port of its own.
    auto other_app = FakePeer::in_range(ping_answer({{"app", "other-v1"}, {"pid", 4242}, {"data", b.normalised()}}),
                                        FIRST_PORT, LAST_PORT);
    Copy first(a, {"--no-browser"});
    const auto port_a = wait_serving(a, first);
    ASSERT_TRUE(port_a);

    Copy second(b, {"--no-browser"});
    const auto port_b = wait_serving(b, second);
    ASSERT_TRUE(port_b) << "serves on its own instead of handing over";
    EXPECT_NE(*port_b, *port_a);
    EXPECT_NE(*port_b, other_app->port());
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(second.running());
    EXPECT_FALSE(fs::exists(b.opened)) << "no browser opened on someone else's port";
}

TEST(SecondStart, AKilledCopyLeavesNoLockBehind) {
    ASSERT_NO_FATAL_FAILURE(require_free_ports(3));
    // The browser the first copy opens lives on, holding whatever it inherited.
    World w;
    const fs::path browser_pid = w.root.path() / "browser.pid";
    // The recorder also writes its pid and then sleeps, so the recording browser outlives the
    // first copy and holds whatever descriptors it inherited from it.
    write_recorder(w.bin / "xdg-open", w.opened, "echo $$ > '" + browser_pid.string() + "'; exec sleep 30");

    Copy first(w, {});
    const auto first_port = wait_serving(w, first);
    ASSERT_TRUE(first_port);
    ASSERT_TRUE(wait_for([&] { return !read_file(browser_pid).empty(); }, 5s));
    // A browser request the server closes first, as it closes every answer:
    // its end of the connection lingers in TIME_WAIT on the port.
    raw_exchange(*first_port, "GET /api/heartbeat HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(*first_port) + "\r\n\r\n");
    first.kill_hard();

    const auto start = std::chrono::steady_clock::now();
    Copy next(w, {"--no-browser"});
    const auto port = wait_serving(w, next, 10s);
    // The next start must take that same port within 5 s, in spite of the killed copy, the
    // lingering connection and the still-running browser.
    EXPECT_EQ(port, first_port) << "the next start serves at once, where the browser knew the last one";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ::kill(std::stoi(read_file(browser_pid)), SIGKILL);
}
