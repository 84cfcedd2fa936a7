#pragma once
// A small HTTP(S) server on 127.0.0.1 for the self-update tests: the release
// server, or a stand-in for another copy of the program. Answers requests from
// a handler, one thread per connection, and remembers every request.
// Its descriptors are close-on-exec: programs that tests start never hold them.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "selfupdate/signing.hpp"

namespace zentavo::testing {

struct Reply {
    int status = 200;
    std::string body;
};

struct ServerOptions {
    int port = 0;      // 0: any free port; otherwise this one (throws std::runtime_error when taken)
    bool tls = false;  // HTTPS with the certificate of the test CA (fixtures/selfupdate/tls)
};

struct Received {
    std::string method;
    std::string target;
    std::string origin;  // the Origin header, "" when absent
};

class ReleaseServer {
public:
    using Handler = std::function<Reply(const std::string& target)>;
    // Without a handler it serves the files put with `put` (query ignored).
    explicit ReleaseServer(Handler handler = nullptr, ServerOptions options = {});
    ~ReleaseServer();
    // On the first free port of [first, last].
    static std::unique_ptr<ReleaseServer> in_range(int first, int last, Handler handler);

    int port() const { return port_; }
    std::string base() const {
        return std::string(ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/rel/";
    }
    void put(const std::string& name, std::string body);
    std::vector<std::string> requests() const;  // the targets, in arrival order
    std::vector<Received> received() const;
    // Requests whose path (without query) is /rel/<name>.
    int count(const std::string& name) const;

private:
    void serve_one(int fd);
    Reply answer(const std::string& target);

    Handler handler_;
    SSL_CTX* ctx_ = nullptr;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::vector<Received> received_;
    std::vector<std::thread> workers_;
};

// A ZIP archive of the given entries (a name ending in "/" is a directory);
// `executables` get Unix mode 0755.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries,
                     const std::vector<std::string>& executables = {});

// The test publisher's key pair (tests/fixtures/selfupdate/test_key.json).
struct TestKey {
    signing::BigNum n, d;
};
const TestKey& test_key();
std::string sign_text(const std::string& text);

std::string read_file(const std::string& path);

}  // namespace zentavo::testing
