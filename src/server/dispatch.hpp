#pragma once
// The request dispatcher: special paths, the origin rules, static files and
// the route tables. Pure function of the request (plus the database and the
// process state), so it can be tested without a socket.
#include "server/http_types.hpp"

namespace zentavo {

// Answers one request. Throws AbandonRequest when the connection must be
// dropped without an answer.
Response dispatch(const Request& req);

// Query string parsing: "&" separated, "+" is a space, percent escapes decoded
// as UTF-8 (invalid sequences become U+FFFD), empty values and pairs without
// "=" dropped.
Query parse_query(std::string_view query);

// Origin rule of changing requests: no Origin, or Origin == "http://" + Host.
bool same_origin(const Request& req);

// Host rule of every request: a Host header, when present, must name the
// loopback (127.0.0.1, localhost or [::1], any port).
bool loopback_host(const Request& req);

// The static file answer for a GET outside /api/.
Response serve_static(const std::string& path);

// Content type for a file name by its extension.
std::string content_type_for(const std::string& filename);

}  // namespace zentavo
