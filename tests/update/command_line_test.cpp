// `Zentavo --update`: one update in the foreground, then the program ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "storage/database.hpp"
#include "support/fixture_server.hpp"
#include "support/test_server.hpp"
#include "update_env.hpp"

using namespace zentavo;
using namespace zentavo::testing;

namespace {

// Runs the binary with --update against the fixture server. It checks that the program ends by
// itself with status 0, that it fetched the rates and the TWSE list once, and that it stored the
// rate.
TEST(CommandLine, UpdateRunsOnceAndEnds) {
    TempDir dir;
    FixtureServer web;
    // 0.03125 USD per TWD is stored as 1 / 0.03125 = 32.0, as checked at the end.
    web.on(FX, Reply::ok(R"({"rates": {"USD": 0.03125}})"));
    web.on(TWSE_ALL, Reply::ok("[]"));
    web.on(TPEX_ALL, Reply::ok("[]"));

    // The child's environment, made before the fork.
    std::vector<std::string> env;
    // The whole environment and argv are built before the fork, so the child only calls execve and
    // _exit.
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const char* name : SOURCE_SETTINGS) env.push_back(std::string(name) + "=" + web.url());
    env.push_back("ZENTAVO_DATA_DIR=" + dir.str());
    env.push_back("ZENTAVO_POLITE_SLEEP=0");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = ZENTAVO_BINARY, no_browser = "--no-browser", update = "--update";
    char* argv[] = {binary.data(), no_browser.data(), update.data(), nullptr};

    const pid_t pid = fork();
    if (pid == 0) {
        execve(binary.c_str(), argv, envp.data());
        _exit(127);
    }
    int status = 0;
    pid_t ended = 0;
    // Polls up to 600 times, 100 ms apart, which is about 60 seconds.
    for (int i = 0; i < 600 && ended == 0; ++i) {
        ended = waitpid(pid, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The child is killed and reaped before failing, so it does not outlive the test.
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the program did not end by itself";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // One request each means a single update ran.
    EXPECT_EQ(web.count(FX), 1u);
    EXPECT_EQ(web.count(TWSE_ALL), 1u);
    auto con = connect_path((dir.path() / "zentavo.db").string());
    EXPECT_EQ(con->rows("SELECT code, price FROM prices WHERE kind = 'fx'"),
              (std::vector<Row>{{{"code", "USD"}, {"price", 32.0}}}));
    EXPECT_TRUE(get_meta(*con, "last_update").has_value());
}

}  // namespace
