#pragma once
// A stand-in for an outside web service in tests: an HTTP server on 127.0.0.1
// (ephemeral port, own thread) that answers each request target with canned
// replies or misbehaves on purpose (closes, resets, hangs, delays, cuts short).
// Routes may be changed while it runs; every request is recorded.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zentavo::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What the server does with one request (after reading it in full).
struct Reply {
    enum class Kind { answer, close, reset, hang, raw };
    Kind kind = Kind::answer;
    int status = 200;
    HeaderList headers;
    std::string body;                       // the body; for Kind::raw the bytes written as they are
    std::chrono::milliseconds delay{0};     // wait before answering
    std::optional<std::size_t> cut_after;   // write only this many bytes of the answer, then close
    std::size_t piece = 0;                  // when set, write the answer in pieces of this size ...
    std::chrono::milliseconds gap{0};       // ... with this pause before each piece after the first

    // 200 with `body` (Content-Length and Connection: close are always added).
    static Reply ok(std::string body, std::string content_type = "application/json");
    static Reply with_status(int status, std::string body = "");
    static Reply redirect(std::string location, int status = 302);
    // 200 with the bytes of tests/fixtures/<name>.
    static Reply fixture(const std::string& name, std::string content_type = "application/json");
    static Reply close();                   // close the connection without answering
    static Reply reset();                   // reset the connection (RST) without answering
    static Reply hang();                    // keep the connection open, never answer
    static Reply raw(std::string bytes);    // write these bytes, then close
    Reply&& after(std::chrono::milliseconds wait) &&;
    Reply&& cut(std::size_t bytes) &&;
    Reply&& paced(std::size_t piece_bytes, std::chrono::milliseconds pause) &&;
};

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    HeaderList headers;
    std::string body;
    std::chrono::steady_clock::time_point time;
    std::string header(const std::string& name) const;  // case-insensitive; "" when absent
    bool has_header(const std::string& name) const;
};

class FixtureServer {
public:
    FixtureServer();
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    int port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:<port>", a base address for the sources

    // Replies for a target: "/path?query" matches that exact target; "/path"
    // matches any query on it (an exact target wins). Successive requests get
    // successive replies, the last repeating. Unrouted targets answer 404.
    void on(const std::string& target, Reply reply);
    void on(const std::string& target, std::vector<Reply> replies);
    void clear();  // forget every route and every recorded request

    // Requests received for a target: an exact "/path?query", or "/path" for any query.
    std::size_t count(const std::string& target) const;
    std::vector<RecordedRequest> requests() const;                      // all, in arrival order
    std::vector<RecordedRequest> requests(const std::string& target) const;
    // The most requests that were waiting for their replies at the same time.
    std::size_t max_in_flight() const;

private:
    struct Route {
        std::vector<Reply> replies;
        std::size_t served = 0;
    };
    void accept_loop();
    void serve(int fd);
    Reply pick(const std::string& target);
    bool stopping() const { return stop_.load(); }

    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<RecordedRequest> requests_;
    std::set<int> open_fds_;
    std::size_t in_flight_ = 0;
    std::size_t max_in_flight_ = 0;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// The bytes of tests/fixtures/<name>.
std::string read_fixture(const std::string& name);

}  // namespace zentavo::testing
