#include "release_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/json.hpp"

namespace zentavo::testing {

ReleaseServer::ReleaseServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("release server: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, fd] { serve_one(fd); });
        }
    });
}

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
}

void ReleaseServer::put(const std::string& name, std::string body) {
    std::lock_guard lock(mutex_);
    files_["/rel/" + name] = std::move(body);
}

std::vector<std::string> ReleaseServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int ReleaseServer::count(const std::string& name) const {
    int n = 0;
    for (const auto& r : requests())
        if (r.substr(0, r.find('?')) == "/rel/" + name) ++n;
    return n;
}

Reply ReleaseServer::answer(const std::string& target) {
    if (handler_) return handler_(target);
    std::lock_guard lock(mutex_);
    auto it = files_.find(target.substr(0, target.find('?')));
    if (it == files_.end()) return Reply{404, "not found"};
    return Reply{200, it->second};
}

void ReleaseServer::serve_one(int fd) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
    }
    std::istringstream line(request.substr(0, request.find("\r\n")));
    std::string method, target;
    line >> method >> target;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(target);
    }
    const Reply reply = answer(target);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                      std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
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
            char* copy = static_cast<char*>(std::malloc(body.size() + 1));
            std::copy(body.begin(), body.end(), copy);
            zip_source_t* src = zip_source_buffer(z, copy, body.size(), 1);
            index = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
        if (index < 0) throw std::runtime_error(std::string("zip add failed: ") + zip_strerror(z));
        const bool dir = !name.empty() && name.back() == '/';
        const bool exec = std::find(executables.begin(), executables.end(), name) != executables.end();
        const zip_uint32_t mode = dir ? 040755u : exec ? 0100755u : 0100644u;
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16);
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
    std::string bytes = read_file(path);
    ::unlink(path);
    return bytes;
}

const TestKey& test_key() {
    static const TestKey key = [] {
        const Json j = parse_json(read_file(std::string(ZENTAVO_TEST_FIXTURES) + "/selfupdate/test_key.json"));
        return TestKey{signing::BigNum::from_hex(j["n"].get<std::string>()),
                       signing::BigNum::from_hex(j["d"].get<std::string>())};
    }();
    return key;
}

std::string sign_text(const std::string& text) {
    const auto sig = signing::sign(signing::to_bytes(text), test_key().n, test_key().d);
    return std::string(sig.begin(), sig.end());
}

}  // namespace zentavo::testing
