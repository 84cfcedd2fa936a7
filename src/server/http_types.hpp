#pragma once
// One HTTP request as the dispatcher sees it, and one complete answer.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace zentavo {

struct Request {
    std::string method;   // "GET", "POST", ...
    std::string target;   // raw request target, e.g. "/api/history?days=30"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;     // exactly Content-Length bytes (POST/PUT)

    // First header of that name (case-insensitive), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::string content_type = "application/json; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> extra_headers;
    bool shutdown_after = false;  // stop serving once this answer is written
};

// Query parameters: name -> values in order of appearance.
using Query = std::map<std::string, std::vector<std::string>>;

// First value of a query parameter, or nullopt when absent.
std::optional<std::string> query_first(const Query& q, const std::string& name);

// An answer with a JSON payload.
Response json_response(int status, const Json& payload);

// Thrown by a download or static handler to drop the connection without an answer.
struct AbandonRequest : std::exception {
    const char* what() const noexcept override { return "request abandoned"; }
};

}  // namespace zentavo
