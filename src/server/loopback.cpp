#include "server/loopback.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace zentavo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
// An answer body above 1 MiB makes the read fail, so the whole call returns nullopt.
constexpr std::uint64_t ANSWER_LIMIT = 1u << 20;
}

std::optional<LoopbackAnswer> loopback_request(int port, const std::string& method, const std::string& target,
                                               const std::vector<std::pair<std::string, std::string>>& headers,
                                               const std::string& body, std::chrono::milliseconds time_limit) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::connection, "close");
    for (const auto& [name, value] : headers) req.set(name, value);
    // POST and PUT always get a Content-Length, even "0" for an empty body; other methods send a
    // body only when one is given.
    if (req.method() == http::verb::post || req.method() == http::verb::put || !body.empty()) {
        req.body() = body;
        req.prepare_payload();
    }
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(ANSWER_LIMIT);
    parser.header_limit(64 * 1024);

    // One deadline for connect, write and read together: the stream's timer
    // covers every asynchronous step that starts before it fires.
    bool ok = false;
    stream.expires_after(time_limit);
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    stream.async_connect(endpoint, [&](beast::error_code ec) {
        if (ec) return;
        http::async_write(stream, req, [&](beast::error_code ec, std::size_t) {
            if (ec) return;
            http::async_read(stream, buffer, parser, [&](beast::error_code ec, std::size_t) { ok = !ec; });
        });
    });
    try {
        io.run();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    beast::error_code ignore;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignore);
    if (!ok) return std::nullopt;
    return LoopbackAnswer{static_cast<int>(parser.get().result_int()), std::move(parser.get().body())};
}

}  // namespace zentavo
