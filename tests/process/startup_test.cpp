// Start-up of the real program: console line, log format, port choice.
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/http_client.hpp"
#include "support/test_server.hpp"

using zentavo::testing::http;
using zentavo::testing::TempDir;
namespace asio = boost::asio;

namespace {

struct Child {
    pid_t pid = -1;
    int out_fd = -1;
};

// Starts the program with ZENTAVO_DATA_DIR set; stdout and stderr go to a pipe.
Child start(const std::string& data_dir, std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        // The program must not inherit the test's sockets (they would hold ports).
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        setenv("ZENTAVO_DATA_DIR", data_dir.c_str(), 1);
        // The background market data update must not reach out of the machine.
        for (const char* name : {"ZENTAVO_TWSE_OPENAPI_URL", "ZENTAVO_TWSE_URL", "ZENTAVO_TPEX_URL", "ZENTAVO_FUND_URL",
                                 "ZENTAVO_FX_URL"}) {
            setenv(name, "http://127.0.0.1:9", 1);
        }
        std::vector<char*> argv{const_cast<char*>(ZENTAVO_BINARY)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(ZENTAVO_BINARY, argv.data());
        _exit(127);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

std::string read_line(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// Reads until the child closes its output, for at most 20 seconds.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

int wait_exit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(StartupProcess, ServesOnFirstFreePortAndLogs) {
    TempDir dir;
    asio::io_context io;
    // An unrelated program holds the first port of the range.
    asio::ip::tcp::acceptor blocker(io);
    bool blocked = true;
    try {
        asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 18765);
        blocker.open(ep.protocol());
        blocker.set_option(asio::socket_base::reuse_address(true));
        blocker.bind(ep);
        blocker.listen();
    } catch (...) {
        blocked = false;  // taken already by something else: still not ours
    }
    Child c = start(dir.str(), {"--no-browser"});
    std::string line = read_line(c.out_fd);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex("Zentavo已啟動：http://127\\.0\\.0\\.1:(\\d+)/  \\(Ctrl\\+C 結束\\)")))
        << line;
    int port = std::stoi(m[1]);
    if (blocked) {
        EXPECT_GT(port, 18765);
    }
    auto ping = http(port, "GET", "/api/ping");
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(ping.json()["app"], "zentavo-v1");
    EXPECT_EQ(http(port, "POST", "/api/shutdown").status, 200);
    EXPECT_EQ(wait_exit(c.pid), 0);
    close(c.out_fd);

    std::ifstream log(dir.path() / "app.log");
    std::stringstream ss;
    ss << log.rdbuf();
    std::regex line_re("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} INFO app: 啟動於 http://127\\.0\\.0\\.1:" +
                       std::to_string(port) + "/\n");
    // The first line; the background update run may log after it.
    const std::string log_text = ss.str();
    EXPECT_TRUE(std::regex_match(log_text.substr(0, log_text.find('\n') + 1), line_re)) << log_text;
}

TEST(StartupProcess, NoFreePortEndsWithItsMessage) {
    TempDir dir;
    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> held;
    for (int port = 18765; port <= 18775; ++port) {
        auto a = std::make_unique<asio::ip::tcp::acceptor>(io);
        try {
            asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
            a->open(ep.protocol());
            a->set_option(asio::socket_base::reuse_address(true));
            a->bind(ep);
            a->listen();
            held.push_back(std::move(a));
        } catch (...) {
        }
    }
    Child c = start(dir.str(), {"--no-browser"});
    std::string out = read_all(c.out_fd);
    close(c.out_fd);
    kill(c.pid, SIGKILL);  // only matters when it failed to end by itself
    EXPECT_NE(wait_exit(c.pid), 0);
    EXPECT_NE(out.find("找不到可用的連接埠 (18765-18775)"), std::string::npos) << out;
    std::ifstream log(dir.path() / "app.log");
    std::stringstream ss;
    ss << log.rdbuf();
    EXPECT_EQ(ss.str().find("找不到"), std::string::npos);
}
