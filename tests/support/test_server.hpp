#pragma once
// A temporary data directory and the real HTTP server in this process, on a
// free port, for API tests.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "server/listener.hpp"
#include "storage/database.hpp"
#include "support/http_client.hpp"

namespace zentavo::testing {

// A fresh directory under /tmp, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Points the data directory of this process at a fresh temporary directory,
// initialises the database and serves the API on an ephemeral port.
class TestServer {
public:
    TestServer();
    ~TestServer();
    int port() const { return server_->port(); }
    const TempDir& dir() const { return dir_; }
    std::unique_ptr<Connection> db() const { return connect(); }

    HttpResult get(const std::string& target) const { return http(port(), "GET", target); }
    HttpResult post(const std::string& target, const Json& body) const {
        return http(port(), "POST", target, dump_json(body), {{"Content-Type", "application/json"}});
    }
    HttpResult put(const std::string& target, const Json& body) const {
        return http(port(), "PUT", target, dump_json(body), {{"Content-Type", "application/json"}});
    }
    HttpResult del(const std::string& target) const { return http(port(), "DELETE", target); }

private:
    TempDir dir_;
    std::unique_ptr<HttpServer> server_;
    std::thread thread_;
};

}  // namespace zentavo::testing
