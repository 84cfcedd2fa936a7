#include "support/fixture_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zentavo::testing {

namespace {

// The unsigned char cast keeps tolower defined for bytes above 127; comparing sizes first lets
// std::equal read b safely.
bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Unlisted codes get the generic phrase "Status", since clients read the number.
const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

// Loops because send may write only part of the bytes. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE, and an error or a zero-byte write returns false.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// ---- Reply ----------------------------------------------------------------

Reply Reply::ok(std::string body, std::string content_type) {
    Reply r;
    r.headers = {{"Content-Type", std::move(content_type)}};
    r.body = std::move(body);
    return r;
}

Reply Reply::with_status(int status, std::string body) {
    Reply r;
    r.status = status;
    r.headers = {{"Content-Type", "text/html"}};
    r.body = std::move(body);
    return r;
}

// No body is set, so the response carries Content-Length: 0.
Reply Reply::redirect(std::string location, int status) {
    Reply r;
    r.status = status;
    r.headers = {{"Location", std::move(location)}};
    return r;
}

Reply Reply::fixture(const std::string& name, std::string content_type) {
    return ok(read_fixture(name), std::move(content_type));
}

Reply Reply::close() {
    Reply r;
    r.kind = Kind::close;
    return r;
}

Reply Reply::reset() {
    Reply r;
    r.kind = Kind::reset;
    return r;
}

Reply Reply::hang() {
    Reply r;
    r.kind = Kind::hang;
    return r;
}

Reply Reply::raw(std::string bytes) {
    Reply r;
    r.kind = Kind::raw;
    r.body = std::move(bytes);
    return r;
}

// after, cut and paced work only on rvalues, so they chain onto a temporary, as in
// Reply::ok(...).after(ms).
Reply&& Reply::after(std::chrono::milliseconds wait) && {
    delay = wait;
    return std::move(*this);
}

// Counts bytes of the whole response, head included, so a small value can cut the status line
// itself.
Reply&& Reply::cut(std::size_t bytes) && {
    cut_after = bytes;
    return std::move(*this);
}

// piece_bytes of 0 means the response is sent in one go.
Reply&& Reply::paced(std::size_t piece_bytes, std::chrono::milliseconds pause) && {
    piece = piece_bytes;
    gap = pause;
    return std::move(*this);
}

// Returns the first match, or an empty string when there is none; has_header tells an absent
// header from an empty one.
std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (same_name(k, name)) return v;
    return "";
}

bool RecordedRequest::has_header(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); });
}

// ZENTAVO_TEST_FIXTURES must be defined at compile time. Binary mode keeps Big5 bytes and line
// ends untouched.
std::string read_fixture(const std::string& name) {
    std::string path = std::string(ZENTAVO_TEST_FIXTURES) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// ---- server ---------------------------------------------------------------

FixtureServer::FixtureServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for a free port, which getsockname then reports.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The pipe lets the destructor wake accept_loop out of its unbounded poll.
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    acceptor_ = std::thread([this] { accept_loop(); });
}

FixtureServer::~FixtureServer() {
    // stop_ is set before the wake byte, so the acceptor sees stopping() as soon as poll returns;
    // the cast silences the unused-result warning.
    stop_ = true;
    (void)!::write(wake_[1], "x", 1);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        // Shutting down open sockets unblocks workers waiting on a hanging or slow client; the
        // acceptor is joined first, so no new worker can start after this.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string FixtureServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FixtureServer::on(const std::string& target, Reply reply) { on(target, std::vector<Reply>{std::move(reply)}); }

void FixtureServer::on(const std::string& target, std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier route for the target and resets its served count.
    routes_[target] = Route{std::move(replies), 0};
}

void FixtureServer::clear() {
    std::lock_guard lock(mutex_);
    routes_.clear();
    requests_.clear();
    // Resets the peak to the current number in flight, so later measurements start fresh.
    max_in_flight_ = in_flight_;
}

std::vector<RecordedRequest> FixtureServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> FixtureServer::requests(const std::string& target) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    // A target without '?' matches any query on that path, e.g. "/funddj/yp/wb05.djhtm" matches
    // "?a=TLZF7"; a target with a query must match exactly.
    bool path_only = target.find('?') == std::string::npos;
    for (const auto& r : requests_)
        if (r.target == target || (path_only && path_of(r.target) == target)) out.push_back(r);
    return out;
}

std::size_t FixtureServer::max_in_flight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
}

std::size_t FixtureServer::count(const std::string& target) const { return requests(target).size(); }

Reply FixtureServer::pick(const std::string& target) {
    std::lock_guard lock(mutex_);
    auto it = routes_.find(target);
    if (it == routes_.end()) it = routes_.find(path_of(target));
    if (it == routes_.end() || it->second.replies.empty()) return Reply::with_status(404, "not found");
    Route& route = it->second;
    // Clamps to the last reply, so it repeats: replies {A, B} serve A, B, B, and so on.
    std::size_t index = std::min(route.served++, route.replies.size() - 1);
    return route.replies[index];
}

void FixtureServer::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0) continue;
        if (stopping()) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        open_fds_.insert(fd);
        // The fd is registered under the lock before its worker starts, so the destructor can
        // always shut it down.
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void FixtureServer::serve(int fd) {
    // Waits up to `ms` for the socket to be readable; false on stop.
    auto wait_readable = [&](int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    };
    // With reset, SO_LINGER of zero makes close send RST; otherwise shutting the write side sends
    // FIN. The fd leaves open_fds_ before close, so the destructor never shuts down a reused
    // descriptor number.
    auto finish = [&](bool reset) {
        {
            std::lock_guard lock(mutex_);
            open_fds_.erase(fd);
        }
        if (reset) {
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        } else {
            ::shutdown(fd, SHUT_WR);
        }
        ::close(fd);
    };

    // Read the request: head, then Content-Length bytes of body.
    std::string data;
    std::size_t head_end = std::string::npos;
    char buf[16384];
    // Polls in 50 ms steps so a stop is noticed while headers arrive over several reads.
    while (head_end == std::string::npos) {
        if (stopping() || !wait_readable(50)) {
            if (stopping()) return finish(false);
            continue;
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // A peer that closes before finishing the head leaves no recorded request.
        if (n <= 0) return finish(false);
        data.append(buf, static_cast<std::size_t>(n));
        head_end = data.find("\r\n\r\n");
    }
    RecordedRequest req;
    req.time = std::chrono::steady_clock::now();
    std::istringstream head(data.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    {
        std::istringstream first(line);
        first >> req.method >> req.target;
    }
    std::size_t length = 0;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (same_name(name, "Content-Length")) length = std::strtoul(value.c_str(), nullptr, 10);
        req.headers.emplace_back(name, value);
    }
    // Bytes already read past the blank line are the start of the body.
    req.body = data.substr(head_end + 4);
    while (req.body.size() < length) {
        if (stopping()) return finish(false);
        if (!wait_readable(50)) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // If the peer closes early, the body stays short and the request is still served.
        if (n <= 0) break;
        req.body.append(buf, static_cast<std::size_t>(n));
    }
    // Every request is recorded, including those given misbehaving replies, so counts include
    // failed attempts.
    Reply reply = pick(req.target);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
        // A request counts as in flight from being recorded until its delay ends; the peak is what
        // max_in_flight reports.
        max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
    }

    // The delay is slept in 5 ms steps, so stopping the server cuts it short.
    auto deadline = std::chrono::steady_clock::now() + reply.delay;
    while (std::chrono::steady_clock::now() < deadline && !stopping())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        // Answered (or about to misbehave): no longer waiting for a reply.
        std::lock_guard lock(mutex_);
        --in_flight_;
    }

    switch (reply.kind) {
        case Reply::Kind::close:
            return finish(false);
        case Reply::Kind::reset:
            return finish(true);
        case Reply::Kind::hang:
            // Hold the connection until the client gives up or the server stops.
            while (!stopping()) {
                // recv returns 0 or less once the client closes, which ends the hang.
                if (wait_readable(50) && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
            }
            return finish(false);
        case Reply::Kind::raw:
            send_all(fd, reply.body);
            return finish(false);
        case Reply::Kind::answer:
            break;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    out += "\r\n";
    out += reply.body;
    if (reply.cut_after) out.resize(std::min(out.size(), *reply.cut_after));
    if (reply.piece == 0) {
        send_all(fd, out);
    } else {
        // Sends piece-sized slices with gap between them, stopping early on server stop or a
        // failed send.
        for (std::size_t at = 0; at < out.size() && !stopping(); at += reply.piece) {
            if (at > 0) std::this_thread::sleep_for(reply.gap);
            if (!send_all(fd, std::string_view(out).substr(at, reply.piece))) break;
        }
    }
    finish(false);
}

}  // namespace zentavo::testing
