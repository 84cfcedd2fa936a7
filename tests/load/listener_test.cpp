// The listener under many clients at once, in this process (so that the
// thread sanitizer sees both sides): requests of several threads are all
// answered while idle connections keep arriving and being cut off.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/test_server.hpp"

using zentavo::testing::http;
using zentavo::testing::TestServer;

namespace {

// Unlike a non-blocking connect, this waits until the connect has finished, so each returned
// descriptor is a completed connection that never sends a byte; -1 when the socket or the connect
// failed, and a failed connect closes its socket first.
int idle_connection(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TEST(ListenerConcurrency, EveryRequestIsAnsweredWhileIdleConnectionsComeAndGo) {
    TestServer server;
    constexpr int THREADS = 6, REQUESTS = 40, IDLE = 400;
    std::atomic<int> answered{0}, failed{0}, written{0};
    std::atomic<bool> stop{false};
    // The idler keeps retrying until it holds IDLE silent connections or stop is set, then holds
    // them until every client thread has finished, and only then closes all of them at once.
    std::thread idler([&] {
        std::vector<int> fds;
        while (!stop.load() && fds.size() < IDLE) {
            const int fd = idle_connection(server.port());
            if (fd >= 0) fds.push_back(fd);
        }
        while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int fd : fds) ::close(fd);
    });
    std::vector<std::thread> clients;
    for (int t = 0; t < THREADS; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < REQUESTS; ++i) {
                try {
                    int status = 0;
                    // (t + i) % 3 mixes all three kinds inside every thread, e.g. thread 1 at
                    // request 1 gives 2, a POST; over 40 requests a thread sends 14 of one kind
                    // and 13 of each of the others.
                    switch ((t + i) % 3) {
                    case 0: status = http(server.port(), "GET", "/api/ping").status; break;
                    case 1: status = http(server.port(), "GET", "/").status; break;
                    default:
                        // Counted before the POST is sent, so written equals the number of new
                        // account rows only when every POST succeeded, which the failed == 0 check
                        // covers.
                        written++;
                        status = http(server.port(), "POST", "/api/accounts",
                                      "{\"bank\": \"b" + std::to_string(t) + "-" + std::to_string(i) + "\"}")
                                     .status;
                    }
                    (status == 200 ? answered : failed)++;
                } catch (const std::exception&) {
                    failed++;
                }
            }
        });
    }
    for (auto& c : clients) c.join();
    stop = true;
    idler.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(answered.load(), THREADS * REQUESTS);
    const auto rows = server.db()->rows("SELECT COUNT(*) AS n FROM accounts");
    EXPECT_EQ(rows[0]["n"].get<std::int64_t>(), written.load());
}
