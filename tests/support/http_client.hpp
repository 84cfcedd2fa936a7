#pragma once
// A small blocking HTTP client for tests against servers on 127.0.0.1.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace zentavo::testing {

struct HttpResult {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string header(const std::string& name) const;  // "" when absent
    Json json() const;
};

// Sends one request; headers are sent as given (Host defaults to 127.0.0.1:port
// unless given, pass {"Host", ""} to send none).
HttpResult http(int port, const std::string& method, const std::string& target, const std::string& body = "",
                std::vector<std::pair<std::string, std::string>> headers = {});

// Writes raw bytes and reads until the peer closes; returns what was read.
std::string raw_exchange(int port, const std::string& bytes, int timeout_ms = 5000);

}  // namespace zentavo::testing
