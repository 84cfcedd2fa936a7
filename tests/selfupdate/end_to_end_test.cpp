// The whole self-update with real programs: a packaged copy at version A finds
// release B on a local release server, applies it, ends; the script swaps the
// files and starts B, which answers with its new version on the same data.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>

#include "release_server.hpp"
#include "storage/database.hpp"
#include "support/test_server.hpp"

extern char** environ;

namespace zentavo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* VERSION_A = "2026.10.06.24";
constexpr const char* VERSION_B = "2026.10.7.1";

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

void copy_executable(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Ports announced in the log ("啟動於 http://127.0.0.1:{port}/"), in order.
std::vector<int> announced_ports(const fs::path& log) {
    std::vector<int> ports;
    const std::string text = read_file(log.string());
    static const std::regex line("啟動於 http://127\\.0\\.0\\.1:(\\d+)/");
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
        ports.push_back(std::stoi((*it)[1]));
    return ports;
}

// Running, and not merely a zombie waiting for a parent that may never reap it.
bool alive(long long pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(") ");
    return close == std::string::npos || stat.substr(close + 2, 1) != "Z";
}

// Starts the program with the environment of this process minus our own
// settings, plus `extra`.
pid_t start_program(const fs::path& exe, const std::vector<std::string>& args,
                    const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("ZENTAVO_", 0) != 0) env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        ::chdir(exe.parent_path().c_str());
        ::execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    return pid;
}

TEST(SelfUpdateEndToEnd, PackagedCopyUpdatesItselfAndRestartsAsTheNewVersion) {
    TempDir root;
    const fs::path app = root.path() / "Zentavo";
    const fs::path data = app / "data";
    const fs::path dist = root.path() / "dist";

    // Release B, built by the packaging tool and signed with the test key.
    const std::string package_cmd =
        "cd '" + std::string(ZENTAVO_SOURCE_DIR) + "' && PROGRAM='" ZENTAVO_RELEASE_B "' VERSION=" + VERSION_B +
        " NOTES='測試版' SIGN_KEY='" ZENTAVO_TEST_FIXTURES "/selfupdate/test_key.json' SIGN_TOOL='" ZENTAVO_SIGN
        "' DIST='" + dist.string() + "' bash tools/package.sh >/dev/null";
    ASSERT_EQ(std::system(package_cmd.c_str()), 0);
    ReleaseServer server;
    for (const char* name : {"latest.json", "latest.json.sig"}) server.put(name, read_file((dist / name).string()));
    const std::string zip_name = std::string("Zentavo-") + VERSION_B + ".zip";
    server.put(zip_name, read_file((dist / zip_name).string()));

    // The installed copy A: executable, _internal with the static files, data with a record.
    fs::create_directories(app / "_internal" / "static");
    copy_executable(ZENTAVO_RELEASE_A, app / "Zentavo");
    fs::copy(ZENTAVO_TEST_STATIC, app / "_internal" / "static", fs::copy_options::recursive);
    set_data_dir_for_tests(data.string());
    init();
    {
        auto conn = connect();
        set_meta(*conn, "fee_discount", "0.28");
        conn->commit();
    }
    std::ofstream(data / "notes.txt") << "the user's own file";

    const std::vector<std::string> env{"ZENTAVO_DATA_DIR=" + data.string(), "ZENTAVO_UPDATE_URL=" + server.base()};
    const pid_t a = start_program(app / "Zentavo", {"--no-browser"}, env);
    auto a_status = std::async(std::launch::async, [a] {
        int status = -1;
        waitpid(a, &status, 0);
        return status;
    });
    long long b_pid = 0;
    struct Cleanup {
        pid_t a;
        long long& b;
        ~Cleanup() {
            ::kill(a, SIGKILL);
            if (b > 0) ::kill(static_cast<pid_t>(b), SIGKILL);
        }
    } cleanup{a, b_pid};

    const fs::path log = data / "app.log";
    ASSERT_TRUE(eventually([&] { return !announced_ports(log).empty(); }, 10s)) << read_file(log.string());
    const int port_a = announced_ports(log)[0];
    const Json ping_a = http(port_a, "GET", "/api/ping").json();
    EXPECT_EQ(ping_a["version"], VERSION_A);
    EXPECT_EQ(ping_a["pid"], a);

    // The start-up check finds and stages B; apply once it is ready.
    HttpResult applied;
    ASSERT_TRUE(eventually(
        [&] {
            applied = http(port_a, "POST", "/api/self-update/apply");
            return applied.status != 400;
        },
        20s))
        << applied.body << "\n" << read_file(log.string());
    EXPECT_EQ(applied.status, 200) << applied.body;
    const HttpResult again = http(port_a, "POST", "/api/self-update/apply");
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.json()["error"], "沒有可套用的更新");

    // A ends by itself; the script starts B on the same data.
    ASSERT_EQ(a_status.wait_for(10s), std::future_status::ready);
    const int status = a_status.get();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(eventually([&] { return announced_ports(log).size() >= 2; }, 20s)) << read_file(log.string());
    const int port_b = announced_ports(log).back();
    HttpResult ping_b;
    ASSERT_TRUE(eventually([&] { return (ping_b = http(port_b, "GET", "/api/ping")).status == 200; }, 10s));
    EXPECT_EQ(ping_b.json()["version"], VERSION_B);
    b_pid = ping_b.json()["pid"].get<long long>();
    EXPECT_NE(b_pid, a);

    const std::string log_text = read_file(log.string());
    EXPECT_NE(log_text.find(std::string("新版本 ") + VERSION_B + " 已下載完成"), std::string::npos);
    EXPECT_NE(log_text.find(std::string("開始套用更新 ") + VERSION_B), std::string::npos);
    EXPECT_NE(log_text.find(std::string("已更新為 ") + VERSION_B), std::string::npos);

    // The program files are B's; the data directory is the user's, plus one safety copy.
    EXPECT_EQ(read_file((app / "Zentavo").string()), read_file(ZENTAVO_RELEASE_B));
    EXPECT_NE(read_file((app / "README.txt").string()).find(VERSION_B), std::string::npos);
    EXPECT_TRUE(fs::exists(app / "_internal" / "static" / "index.html"));
    EXPECT_EQ(read_file((data / "notes.txt").string()), "the user's own file");
    {
        auto conn = connect();
        EXPECT_EQ(get_meta(*conn, "fee_discount"), "0.28");
    }
    int copies = 0;
    for (const auto& e : fs::directory_iterator(data))
        if (e.path().filename().string().rfind("zentavo-before-update-", 0) == 0) ++copies;
    EXPECT_EQ(copies, 1);

    // B stops when asked.
    EXPECT_EQ(http(port_b, "POST", "/api/shutdown").status, 200);
    EXPECT_TRUE(eventually([&] { return !alive(b_pid); }, 10s));
}

}  // namespace
}  // namespace zentavo::testing
