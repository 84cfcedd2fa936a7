/*
 * Sends one HTTP/1.1 request over a fresh loopback TCP connection and splits the reply into
 * status, headers and body. http() writes the request text with Connection: close, so the reply
 * ends when the server closes. raw_exchange() sends the bytes and collects whatever comes back
 * until the peer closes or the line stays quiet. The head is then cut at the first blank line. The
 * body is kept byte for byte, with no chunked decoding and no check against Content-Length.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace zentavo::testing {

// Returns the value of the first header whose name matches, ignoring ASCII case. Sizes are
// compared first, so std::equal never reads past the end of `name`.
std::string HttpResult::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return v;
    }
    // An absent header and a header sent with an empty value both give "".
    return "";
}

Json HttpResult::json() const { return Json::parse(body); }

std::string raw_exchange(int port, const std::string& bytes, int timeout_ms) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    // send may write fewer bytes than asked, so the loop continues from the offset. MSG_NOSIGNAL
    // turns a closed peer into an error instead of SIGPIPE. On an error the loop stops, and
    // whatever already arrived is still read.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string out;
    char buf[65536];
    // Stops on close (recv 0), on error, or when no byte arrives within timeout_ms. The timeout
    // applies to each wait, not to the whole exchange, so a server that keeps trickling bytes
    // keeps the loop going.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

HttpResult http(int port, const std::string& method, const std::string& target, const std::string& body,
                std::vector<std::pair<std::string, std::string>> headers) {
    std::ostringstream req;
    req << method << " " << target << " HTTP/1.1\r\n";
    bool has_host = false;
    for (const auto& [k, v] : headers) {
        std::string lk = k;
        std::transform(lk.begin(), lk.end(), lk.begin(), [](unsigned char c) { return std::tolower(c); });
        // The Host name matches in any case. A Host given with an empty value only suppresses the
        // default line below.
        if (lk == "host") {
            has_host = true;
            if (v.empty()) continue;
        }
        req << k << ": " << v << "\r\n";
    }
    if (!has_host) req << "Host: 127.0.0.1:" << port << "\r\n";
    // POST and PUT always carry Content-Length, which is "Content-Length: 0" when the body is
    // empty.
    if (!body.empty() || method == "POST" || method == "PUT") req << "Content-Length: " << body.size() << "\r\n";
    req << "Connection: close\r\n\r\n" << body;
    std::string raw = raw_exchange(port, req.str(), 30000);

    HttpResult res;
    // A connection closed or reset before any head arrives lands here, with the raw bytes in the
    // message.
    auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) throw std::runtime_error("no HTTP answer: " + raw);
    std::istringstream head(raw.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    {
        std::istringstream sl(line);
        std::string version;
        // For "HTTP/1.1 404 Not Found", version is "HTTP/1.1" and status is 404; the reason text
        // is ignored.
        sl >> version >> res.status;
    }
    while (std::getline(head, line)) {
        // getline splits on '\n' only, so each header line still ends in '\r'.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(v.begin());
        res.headers.emplace_back(line.substr(0, colon), v);
    }
    // The + 4 skips the "\r\n\r\n" separator.
    res.body = raw.substr(head_end + 4);
    return res;
}

}  // namespace zentavo::testing
