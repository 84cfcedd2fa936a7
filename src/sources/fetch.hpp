#pragma once
// The one place that downloads: `get` (and `post`) over libcurl with a fixed
// identity, a time limit per network operation, redirects and a small retry
// loop for broken connections; `friendly_error` words any failure for the user.
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "util/dates.hpp"
#include "util/json.hpp"

namespace zentavo::fetchers {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The only header the system adds to its requests.
inline const std::pair<std::string, std::string> UA{"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)"};
// Attempts of `get` in all, the first included.
inline constexpr int RETRIES = 3;
inline constexpr double DEFAULT_TIMEOUT = 30.0;

// How a download failed; `friendly_error` words each class differently.
enum class FailureClass {
    http_status,  // the server answered with a status outside 2xx (after redirects)
    interrupted,  // reset, closed or a malformed/cut-short answer after the request went out
    timeout,      // a time limit ran out after the request went out
    unreachable,  // resolving, connecting, TLS handshake or sending failed
    other,        // anything else (a malformed URL, an unsupported scheme, ...)
};

class FetchError : public std::runtime_error {
public:
    FetchError(FailureClass failure_class, const std::string& what, int status = 0)
        : std::runtime_error(what), class_(failure_class), status_(status) {}
    FailureClass failure_class() const { return class_; }
    int status() const { return status_; }  // the HTTP status for http_status, else 0

private:
    FailureClass class_;
    int status_;
};

struct Request {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::string body;            // sent with POST
    Headers headers;             // sent after the User-Agent header
    double timeout = DEFAULT_TIMEOUT;  // seconds per blocking operation: connecting, each wait for data
    int attempts = RETRIES;      // connection-level failures are tried again up to this many attempts in all
};

// Performs a request and returns the whole body of a 2xx answer. An HTTP error
// status fails at once; a connection-level or protocol failure is tried again
// after 2 s, then 4 s (2 x attempt number); every failure is a FetchError.
std::string fetch(const Request& request);

// GET with up to RETRIES attempts.
std::string get(const std::string& url, double timeout = DEFAULT_TIMEOUT, const Headers& headers = {});

// POST of `body`, one attempt unless asked otherwise.
std::string post(const std::string& url, const std::string& body, double timeout = DEFAULT_TIMEOUT,
                 const Headers& headers = {}, int attempts = 1);

// Replaces the pause between attempts (tests record it instead of sleeping);
// an empty function restores the real sleep.
void set_retry_sleeper(std::function<void(double seconds)> sleeper);

// The message shown to the user for a failure.
std::string friendly_error(const std::exception& error);

// `get` (30 s), the body decoded as UTF-8 (an invalid byte fails) and parsed as JSON.
Json get_json(const std::string& url, double timeout = DEFAULT_TIMEOUT);

// Blocks the caller for the pause between requests to the exchanges
// (2.0 s, or ZENTAVO_POLITE_SLEEP).
void polite_sleep();

// The system's one "today": the local calendar date as YYYY-MM-DD.
using zentavo::today;

}  // namespace zentavo::fetchers
