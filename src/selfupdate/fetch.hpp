#pragma once
// The downloads of the release check, behind one small interface so that the
// check can be pointed at any HTTP client (and tests at a fake one).
#include <functional>
#include <stdexcept>
#include <string>

namespace zentavo::self_update {

// A failed download; what() is the text the release status shows.
class FetchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// GET `url` and return the whole body; throws on an HTTP error status or a
// network failure. `timeout_seconds` limits each blocking network operation.
using Fetcher = std::function<std::string(const std::string& url, int timeout_seconds)>;

// libcurl: redirects followed, TLS verified against the system's roots, three
// attempts for connection-level failures with pauses of 2 s and 4 s between
// them (made through `pause`), none after an HTTP error status.
std::string curl_get(const std::string& url, int timeout_seconds, const std::function<void(int)>& pause);

// POST with an empty body and an Origin header to
// http://127.0.0.1:{port}/api/shutdown; failures are ignored.
void request_shutdown(int port, int timeout_seconds);

}  // namespace zentavo::self_update
