#pragma once
// The HTTP server: binds 127.0.0.1:port, one thread per connection, one
// request per connection, HTTP/1.0 answers.
#include <atomic>
#include <memory>

namespace zentavo {

class HttpServer {
public:
    // Binds and listens at once; connections wait until serve() runs.
    explicit HttpServer(int port);
    ~HttpServer();
    // Accepts until shutdown() is called from another thread.
    void serve();
    void shutdown();
    void close();
    int port() const { return port_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_;
};

// First port of the range that a fresh socket can bind on 127.0.0.1; throws
// std::runtime_error "找不到可用的連接埠 (first-last)" when none can.
int free_port();

}  // namespace zentavo
