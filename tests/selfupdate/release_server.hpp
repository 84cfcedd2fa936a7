#pragma once
// A release server on 127.0.0.1 for the self-update tests: answers GET
// requests from a handler, one thread per connection, and remembers every
// request target.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "selfupdate/signing.hpp"

namespace zentavo::testing {

struct Reply {
    int status = 200;
    std::string body;
};

class ReleaseServer {
public:
    using Handler = std::function<Reply(const std::string& target)>;
    // Without a handler it serves the files put with `put` (query ignored).
    explicit ReleaseServer(Handler handler = nullptr);
    ~ReleaseServer();

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/rel/"; }
    void put(const std::string& name, std::string body);
    std::vector<std::string> requests() const;
    // Requests whose path (without query) is /rel/<name>.
    int count(const std::string& name) const;

private:
    void serve_one(int fd);
    Reply answer(const std::string& target);

    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::vector<std::string> requests_;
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
