/*
 * Serves fixed bytes to every loopback connection, so tests can pose as another program that
 * answers a ping. http_answer wraps a body in an HTTP/1.0 response with a Content-Length, and
 * ping_answer does so for a JSON body with status 200. FakePeer binds and listens in its
 * constructor, then hands the socket to a background thread that, for each connection, reads the
 * request head, sends the answer once and closes. With an empty answer, the thread instead keeps
 * every accepted socket open. The destructor stops and joins that thread before closing those
 * sockets and the listener.
 */
#pragma once
// A stand-in for another program on 127.0.0.1 that answers every request with
// the same bytes, or holds the connection without answering.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "util/json.hpp"

namespace zentavo::testing {

inline std::string http_answer(int status, const std::string& body) {
    return "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::string ping_answer(const Json& body) { return http_answer(200, body.dump()); }

class FakePeer {
public:
    // Listens on `port` (0: any free port); throws when the port is taken.
    // An empty `answer` holds every connection open without a word.
    explicit FakePeer(std::string answer, int port = 0) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick the port, and getsockname below reads back its choice, so
        // port_ holds the real port after construction.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
            ::close(fd_);
            throw std::runtime_error("port taken");
        }
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // On the first free port of [first, last].
    static std::unique_ptr<FakePeer> in_range(const std::string& answer, int first, int last) {
        for (int port = first; port <= last; ++port) {
            try {
                // A bind or listen failure in the constructor throws runtime_error, which moves
                // the search on to the next port; any other exception leaves the loop.
                return std::make_unique<FakePeer>(answer, port);
            } catch (const std::runtime_error&) {
            }
        }
        throw std::runtime_error("no free port in range");
    }
    ~FakePeer() {
        stop_ = true;
        thread_.join();
        for (int c : held_) ::close(c);
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms poll timeout lets the loop see stop_ soon after the destructor sets it,
            // even when no client ever connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            if (answer_.empty()) {
                // held_ is touched only by this thread until the destructor has joined it, so it
                // needs no lock.
                held_.push_back(c);
                continue;
            }
            // Read the request head, answer, close.
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                // A client that sends no complete head within 2 s still gets the answer, because
                // the read loop just stops.
                if (::poll(&q, 1, 2000) <= 0) break;
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            ssize_t sent = ::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            (void)sent;
            ::close(c);
        }
    }

    std::string answer_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;
    std::thread thread_;
};

}  // namespace zentavo::testing
