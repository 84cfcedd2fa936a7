// Denial of service from local clients: connections that never send a
// request, or send it a byte at a time, must not keep the program from
// answering its own pages. The program runs as a child with the open-file
// limit of a typical desktop session (1024), so that the idle connections
// outnumber the descriptors it may hold.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/program.hpp"
#include "support/test_server.hpp"

using namespace std::chrono;
using zentavo::testing::Program;
using zentavo::testing::ProgramOptions;
using zentavo::testing::TempDir;

namespace {

// A socket connecting to 127.0.0.1:port without waiting; -1 when none could be made.
int open_connection(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// Milliseconds until a ping over a fresh connection was answered 200, or -1
// when no answer came within `limit`.
long ping_ms(int port, milliseconds limit) {
    const auto start = steady_clock::now();
    const auto left = [&] {
        return static_cast<int>(std::max<long>(0, duration_cast<milliseconds>(start + limit - steady_clock::now()).count()));
    };
    const int fd = open_connection(port);
    if (fd < 0) return -1;
    pollfd p{fd, POLLOUT, 0};
    std::string answer;
    if (::poll(&p, 1, left()) == 1) {
        const std::string req = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
            char buf[4096];
            for (;;) {
                pollfd r{fd, POLLIN, 0};
                if (::poll(&r, 1, left()) != 1) break;
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                answer.append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    ::close(fd);
    if (answer.rfind("HTTP/1.0 200", 0) != 0 || answer.find("zentavo-v1") == std::string::npos) return -1;
    return duration_cast<milliseconds>(steady_clock::now() - start).count();
}

void raise_own_file_limit(rlim_t wanted) {
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = std::min(std::max(r.rlim_cur, wanted), r.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &r);
}

struct Started {
    TempDir dir;
    std::unique_ptr<Program> program;
    int port = 0;
    Started() {
        ProgramOptions o;
        o.data_dir = (dir.path() / "data").string();
        o.max_open_files = 1024;
        program = std::make_unique<Program>(o);
        port = program->wait_serving();
    }
};

}  // namespace

TEST(Denial, ThousandsOfIdleConnectionsDoNotStopThePing) {
    constexpr int IDLE = 3000;
    raise_own_file_limit(IDLE + 256);
    Started s;
    ASSERT_GE(ping_ms(s.port, seconds(10)), 0);

    std::vector<int> idle;
    for (int i = 0; i < IDLE; ++i) {
        const int fd = open_connection(s.port);
        ASSERT_GE(fd, 0) << "the test itself ran out of sockets after " << i;
        idle.push_back(fd);
    }
    // Every one of a series of pings is answered promptly while the idle
    // connections are all still open.
    for (int i = 0; i < 5; ++i) {
        const long ms = ping_ms(s.port, seconds(5));
        EXPECT_GE(ms, 0) << "ping " << i << " got no answer within 5 s";
    }
    EXPECT_TRUE(s.program->running());
    for (int fd : idle) ::close(fd);
    EXPECT_GE(ping_ms(s.port, seconds(5)), 0);
}

TEST(Denial, SlowClientsDoNotStopThePing) {
    // Clients that send their request a byte at a time, each byte just before
    // a read would time out, hold their connection as long as they like.
    constexpr int SLOW = 1500;
    raise_own_file_limit(SLOW + 256);
    Started s;
    std::vector<int> slow;
    const std::string head = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    for (int i = 0; i < SLOW; ++i) {
        const int fd = open_connection(s.port);
        ASSERT_GE(fd, 0);
        slow.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        std::size_t at = 0;
        while (!stop.load()) {
            for (int fd : slow) ::send(fd, head.data() + (at % head.size()), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ++at;
            for (int i = 0; i < 10 && !stop.load(); ++i) std::this_thread::sleep_for(milliseconds(100));
        }
    });
    const auto until = steady_clock::now() + seconds(8);
    int pings = 0;
    while (steady_clock::now() < until) {
        const long ms = ping_ms(s.port, seconds(5));
        EXPECT_GE(ms, 0) << "ping " << pings << " got no answer within 5 s";
        ++pings;
        std::this_thread::sleep_for(milliseconds(500));
    }
    stop = true;
    trickle.join();
    for (int fd : slow) ::close(fd);
    EXPECT_GT(pings, 5);
}
