/*
 * Serves HTTP or HTTPS on the loopback address for the self-update tests and builds their ZIP
 * packages and signatures. The constructor binds and starts an accept thread that hands each
 * connection to its own worker. Each worker reads one request head, records it, answers from the
 * handler or from the files given to `put`, and closes the connection. The files, the request log
 * and the worker list share one mutex, because tests read and write them while workers run.
 * `make_zip`, `test_key` and `sign_text` let the fixture publish packages and manifests that the
 * updater accepts.
 */
#include "release_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/json.hpp"

namespace zentavo::testing {

namespace {

// Loads the chain and key from the TLS fixtures directory and throws if either fails to load;
// freeing first keeps a half-built context from leaking, and `SSL_CTX_free` accepts null when
// `SSL_CTX_new` itself failed.
SSL_CTX* server_context() {
    const std::string dir = std::string(ZENTAVO_TEST_FIXTURES) + "/selfupdate/tls/";
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, (dir + "server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, (dir + "server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(ctx);
        throw std::runtime_error("release server: cannot load the test certificate");
    }
    return ctx;
}

// The cast to unsigned char keeps bytes above 0x7F from reaching `tolower` as negative values.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The value of a header in a request head, "" when absent.
std::string header_value(const std::string& head, const std::string& name) {
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);  // the request line
    // `getline` strips the "\n", so the blank line that ends the head shows up as a lone "\r".
    while (std::getline(lines, line) && line != "\r") {
        const auto colon = line.find(':');
        if (colon == std::string::npos || lower(line.substr(0, colon)) != name) continue;
        const auto first = line.find_first_not_of(' ', colon + 1);
        const auto last = line.find_last_not_of(" \r");
        return first == std::string::npos || last < first ? "" : line.substr(first, last - first + 1);
    }
    return "";
}

}  // namespace

ReleaseServer::ReleaseServer(Handler handler, ServerOptions options) : handler_(std::move(handler)) {
    if (options.tls) ctx_ = server_context();
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // a port in TIME-WAIT is free
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(options.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
        ::close(listen_fd_);
        SSL_CTX_free(ctx_);
        throw std::runtime_error("release server: cannot listen");
    }
    // With port 0 the kernel chooses the port, so the real one is read back for `port()` and
    // `base()`.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The 100 ms poll timeout lets the loop see `stop_` without a connection arriving, so the
    // destructor's join returns promptly.
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            // Added under the mutex because the destructor takes the list under the same mutex.
            workers_.emplace_back([this, fd] { serve_one(fd); });
        }
    });
}

// The accept thread is joined before the workers are taken, so no worker can be added after the
// swap; each worker ends within the 5 s receive limit.
ReleaseServer::~ReleaseServer() {
    stop_ = true;
    thread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
}

// Plain HTTP only; the constructor throws `std::runtime_error` when bind or listen fails, so a
// taken port just moves the search to the next one.
std::unique_ptr<ReleaseServer> ReleaseServer::in_range(int first, int last, Handler handler) {
    for (int port = first; port <= last; ++port) {
        try {
            return std::make_unique<ReleaseServer>(handler, ServerOptions{port, false});
        } catch (const std::runtime_error&) {
        }
    }
    throw std::runtime_error("no free port in " + std::to_string(first) + "-" + std::to_string(last));
}

void ReleaseServer::put(const std::string& name, std::string body) {
    std::lock_guard lock(mutex_);
    // The "/rel/" prefix matches the path that `base()` advertises, so a name like "latest.json"
    // is fetched as "/rel/latest.json".
    files_["/rel/" + name] = std::move(body);
}

std::vector<std::string> ReleaseServer::requests() const {
    std::vector<std::string> targets;
    for (const auto& r : received()) targets.push_back(r.target);
    return targets;
}

std::vector<Received> ReleaseServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

int ReleaseServer::count(const std::string& name) const {
    int n = 0;
    for (const auto& r : requests())
        if (r.substr(0, r.find('?')) == "/rel/" + name) ++n;
    return n;
}

Reply ReleaseServer::answer(const std::string& target) {
    // A handler replaces the file table entirely; files given to `put` are then never served.
    if (handler_) return handler_(target);
    std::lock_guard lock(mutex_);
    auto it = files_.find(target.substr(0, target.find('?')));
    if (it == files_.end()) return Reply{404, "not found"};
    return Reply{200, it->second};
}

void ReleaseServer::serve_one(int fd) {
    const timeval limit{5, 0};  // a client that never speaks does not hold the server
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Null when TLS is off; `receive` and `send` below pick plain socket calls on that.
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(ctx_ ? SSL_new(ctx_) : nullptr, SSL_free);
    if (ssl && (SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1)) {
        ::close(fd);  // the client refused the certificate, or no TLS at all
        return;
    }
    const auto receive = [&](char* buf, int size) -> long {
        return ssl ? SSL_read(ssl.get(), buf, size) : ::read(fd, buf, static_cast<std::size_t>(size));
    };
    const auto send = [&](const char* data, std::size_t size) -> long {
        return ssl ? SSL_write(ssl.get(), data, static_cast<int>(size)) : ::send(fd, data, size, MSG_NOSIGNAL);
    };

    std::string request;
    char buf[4096];
    // Reads until the end of the head; any body is ignored. A return of zero or less (peer closed,
    // error, or the receive timeout) ends the loop with whatever has arrived.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const long n = receive(buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
    }
    std::istringstream line(request.substr(0, request.find("\r\n")));
    Received seen;
    // A request with no request line is still recorded, with an empty method and target.
    line >> seen.method >> seen.target;
    seen.origin = header_value(request.substr(0, request.find("\r\n\r\n") + 2), "origin");
    {
        std::lock_guard lock(mutex_);
        received_.push_back(seen);
    }
    const Reply reply = answer(seen.target);
    // Each connection answers exactly one request, so the reply says "Connection: close" and gives
    // the exact body length.
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                      std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    std::size_t done = 0;
    // Writes may be partial, so the loop resumes at `done` until the whole reply is sent or a
    // write fails.
    while (done < out.size()) {
        const long n = send(out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (ssl) SSL_shutdown(ssl.get());
    ::close(fd);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries,
                     const std::vector<std::string>& executables) {
    // libzip writes to a named file, so the archive is built in a unique temporary file and its
    // bytes are read back.
    char path[] = "/tmp/zentavo-zip-XXXXXX";
    const int fd = ::mkstemp(path);
    ::close(fd);
    int error = 0;
    zip_t* z = zip_open(path, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z) throw std::runtime_error("zip_open failed");
    for (const auto& [name, body] : entries) {
        zip_int64_t index;
        if (!name.empty() && name.back() == '/') {
            index = zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // `zip_source_buffer` with the last argument 1 takes the buffer and frees it with
            // `free`, so it must come from `malloc`; the extra byte keeps an empty body from
            // asking for zero bytes.
            char* copy = static_cast<char*>(std::malloc(body.size() + 1));
            std::copy(body.begin(), body.end(), copy);
            zip_source_t* src = zip_source_buffer(z, copy, body.size(), 1);
            index = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
        if (index < 0) throw std::runtime_error(std::string("zip add failed: ") + zip_strerror(z));
        const bool dir = !name.empty() && name.back() == '/';
        const bool exec = std::find(executables.begin(), executables.end(), name) != executables.end();
        // Unix type and permission bits: directory 0755, executable 0755, other files 0644. They
        // go in the upper 16 bits of the external attributes, where unzip tools read them.
        const zip_uint32_t mode = dir ? 040755u : exec ? 0100755u : 0100644u;
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16);
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
    std::string bytes = read_file(path);
    ::unlink(path);
    return bytes;
}

const TestKey& test_key() {
    // Read from the fixture once, on first use; later calls return the same pair.
    static const TestKey key = [] {
        const Json j = parse_json(read_file(std::string(ZENTAVO_TEST_FIXTURES) + "/selfupdate/test_key.json"));
        return TestKey{signing::BigNum::from_hex(j["n"].get<std::string>()),
                       signing::BigNum::from_hex(j["d"].get<std::string>())};
    }();
    return key;
}

std::string sign_text(const std::string& text) {
    // The raw signature bytes become the body of "latest.json.sig" in the fixture's
    // `publish_manifest`.
    const auto sig = signing::sign(signing::to_bytes(text), test_key().n, test_key().d);
    return std::string(sig.begin(), sig.end());
}

}  // namespace zentavo::testing
