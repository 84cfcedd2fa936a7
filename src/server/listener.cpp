#include "server/listener.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/version.hpp>
#include <chrono>
#include <ctime>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/platform.hpp"
#include "server/app.hpp"
#include "server/dispatch.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace zentavo {

namespace {

constexpr std::uint64_t BODY_LIMIT = 1ull << 30;     // 1 GiB: the restore upload is a whole database
constexpr std::uint32_t HEADER_LIMIT = 64 * 1024;
constexpr int SOCKET_TIMEOUT_SECONDS = 30;
constexpr std::size_t LARGE_EXCHANGE = 1 << 20;
// Connections that have not yet sent a whole request head. Beyond this many,
// each new connection cuts off the one that has waited longest, so that idle
// or trickling clients can never hold every thread and descriptor and keep
// the pages' own requests out.
constexpr std::size_t MAX_WAITING = 128;

// The connections still waiting for their request head, oldest first.
class WaitingConnections {
public:
    struct Slot {
        int fd;
        bool listed = false;
        std::list<Slot*>::iterator pos;
    };

    // Lists a new connection, cutting off the oldest when the list is full.
    void add(const std::shared_ptr<Slot>& slot) {
        std::lock_guard lock(mutex_);
        while (slots_.size() >= MAX_WAITING) {
            Slot* oldest = slots_.front();
            slots_.pop_front();
            oldest->listed = false;
            // Its thread still owns the socket: only wake its read, which then fails.
            ::shutdown(oldest->fd, SHUT_RDWR);
        }
        slot->pos = slots_.insert(slots_.end(), slot.get());
        slot->listed = true;
    }

    // The request head has arrived (or the connection ends): no longer cut off.
    void remove(Slot& slot) {
        std::lock_guard lock(mutex_);
        if (!slot.listed) return;
        slots_.erase(slot.pos);
        slot.listed = false;
    }

private:
    std::mutex mutex_;
    std::list<Slot*> slots_;
};

WaitingConnections& waiting() {
    static auto* w = new WaitingConnections;  // outlives detached connection threads
    return *w;
}

std::string http_date() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

void write_answer(tcp::socket& sock, Response r) {
    http::response<http::string_body> res;
    res.version(10);
    res.result(static_cast<unsigned>(r.status));
    res.set(http::field::server, "Zentavo");
    res.set(http::field::date, http_date());
    res.set(http::field::content_type, r.content_type);
    res.set(http::field::content_length, std::to_string(r.body.size()));
    res.set(http::field::cache_control, "no-store");
    for (const auto& [k, v] : r.extra_headers) res.insert(k, v);
    res.body() = std::move(r.body);  // downloads can be large: no copy
    res.keep_alive(false);
    beast::error_code ec;
    http::write(sock, res, ec);
}

Response plain_error(int status, const std::string& text) {
    Response r;
    r.status = status;
    r.content_type = "text/html;charset=utf-8";
    r.body = "<!DOCTYPE HTML>\n<html><head><title>Error response</title></head><body><h1>Error response</h1><p>Error code: " +
             std::to_string(status) + "</p><p>Message: " + text + ".</p></body></html>\n";
    return r;
}

void set_timeouts(tcp::socket& sock) {
    timeval tv{SOCKET_TIMEOUT_SECONDS, 0};
    ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void serve_connection(tcp::socket sock, std::shared_ptr<WaitingConnections::Slot> slot) {
    set_timeouts(sock);
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.body_limit(BODY_LIMIT);
    parser.header_limit(HEADER_LIMIT);
    beast::error_code ec;
    http::read_header(sock, buffer, parser, ec);
    waiting().remove(*slot);
    if (!ec) http::read(sock, buffer, parser, ec);
    bool shutdown_after = false;
    std::size_t exchanged = 0;  // bytes of request and answer bodies
    if (ec) {
        if (ec == http::error::body_limit) write_answer(sock, plain_error(413, "Request Entity Too Large"));
        else if (ec == http::error::header_limit) write_answer(sock, plain_error(431, "Request Header Fields Too Large"));
        else if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != http::error::partial_message &&
                 ec != asio::error::would_block && ec != asio::error::try_again && ec != asio::error::connection_reset)
            write_answer(sock, plain_error(400, "Bad request syntax"));
    } else {
        auto& msg = parser.get();
        Request req;
        req.method = std::string(msg.method_string());
        req.target = std::string(msg.target());
        for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        req.body = std::move(msg.body());
        exchanged = req.body.size();
        if (req.method != "GET" && req.method != "POST" && req.method != "PUT" && req.method != "DELETE") {
            write_answer(sock, plain_error(501, "Unsupported method ('" + req.method + "')"));
        } else {
            try {
                Response r = dispatch(req);
                shutdown_after = r.shutdown_after;
                exchanged += r.body.size();
                write_answer(sock, std::move(r));
            } catch (const AbandonRequest&) {
            } catch (const std::exception& e) {
                std::cerr << "request failed: " << req.method << " " << req.target << ": " << e.what() << "\n";
            }
        }
    }
    beast::error_code ignore;
    sock.shutdown(tcp::socket::shutdown_both, ignore);
    sock.close(ignore);
    // A large answer (a summary, report or download, or a restore upload)
    // leaves many megabytes free in the heap: give them back rather than
    // keep the program at its peak between requests.
    if (exchanged >= LARGE_EXCHANGE) platform::release_free_memory();
    if (shutdown_after) std::thread([] { shutdown_server(); }).detach();
}

}  // namespace

struct HttpServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::atomic<bool> stop{false};
};

HttpServer::HttpServer(int port) : impl_(std::make_unique<Impl>()), port_(port) {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen(asio::socket_base::max_listen_connections);
    port_ = impl_->acceptor.local_endpoint().port();
}

HttpServer::~HttpServer() { close(); }

void HttpServer::serve() {
    const int fd = impl_->acceptor.native_handle();
    while (!impl_->stop.load()) {
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, 200);
        if (n <= 0 || impl_->stop.load()) continue;
        beast::error_code ec;
        tcp::socket sock(impl_->io);
        impl_->acceptor.accept(sock, ec);
        if (ec) {
            // Out of descriptors, say: give the connections a moment to end.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        auto slot = std::make_shared<WaitingConnections::Slot>();
        slot->fd = sock.native_handle();
        waiting().add(slot);
        try {
            std::thread(serve_connection, std::move(sock), slot).detach();
        } catch (const std::system_error&) {
            // Out of threads: drop this connection, keep serving.
            waiting().remove(*slot);
        }
    }
}

void HttpServer::shutdown() { impl_->stop.store(true); }

void HttpServer::close() {
    beast::error_code ec;
    if (impl_->acceptor.is_open()) impl_->acceptor.close(ec);
}

int free_port() {
    const PortRange r = ports();
    for (int port = r.first; port <= r.last; ++port) {
        try {
            asio::io_context io;
            tcp::acceptor probe(io);
            tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
            probe.open(ep.protocol());
            // As the server socket does: connections of a copy that just ended
            // linger in TIME_WAIT and must not push the next start to another
            // port. A port someone listens on still refuses the bind.
            probe.set_option(asio::socket_base::reuse_address(true));
            probe.bind(ep);
            probe.close();
            return port;
        } catch (const std::exception&) {
        }
    }
    throw std::runtime_error("找不到可用的連接埠 (" + std::to_string(r.first) + "-" + std::to_string(r.last) + ")");
}

}  // namespace zentavo
