#pragma once
// A small HTTP client for talking to other copies of the program on
// 127.0.0.1: one request, one answer, the whole exchange within a time limit.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zentavo {

struct LoopbackAnswer {
    int status = 0;
    std::string body;
};

// Sends `method target` to 127.0.0.1:port with the given headers (Host is
// always "127.0.0.1:port") and body, and reads the whole answer. nullopt on any
// failure: nothing listening, time limit reached, an answer that is not HTTP or
// larger than 1 MiB.
std::optional<LoopbackAnswer> loopback_request(int port, const std::string& method, const std::string& target,
                                               const std::vector<std::pair<std::string, std::string>>& headers,
                                               const std::string& body, std::chrono::milliseconds time_limit);

}  // namespace zentavo
