/*
 * Wraps libcurl for the two HTTP calls of the self-update. curl_get downloads a whole body into a
 * string and retries connection-level failures for up to three attempts. request_shutdown sends a
 * POST to a loopback port and does not look at the answer. Both call global_init first, so
 * libcurl's global setup runs once per process whichever thread arrives first. Each attempt builds
 * a fresh easy handle and header list owned by unique_ptrs, so both are released on every return
 * or throw, and response bytes reach the caller's string through append_body.
 */
#include "selfupdate/fetch.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace zentavo::self_update {

namespace {

constexpr const char* USER_AGENT = "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64)";
constexpr int ATTEMPTS = 3;

// Runs curl_global_init once per process, even when several threads fetch at once; a caller
// arriving during the first call waits for it to finish.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Write callback: appends each chunk to the std::string given through CURLOPT_WRITEDATA. It
// reports the full byte count, because libcurl aborts a transfer when the callback returns fewer
// bytes than it was handed.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// True for failures worth another attempt: name resolution, connecting, timeouts, the TLS
// handshake, broken sends or receives, empty, cut-off or malformed replies, and HTTP/2 framing.
// Any other code, such as a malformed URL, ends curl_get at once.
bool retried(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string curl_get(const std::string& url, int timeout_seconds, const std::function<void(int)>& pause) {
    global_init();
    // Attempts are numbered from 1, and the loop ends only by return or throw.
    for (int attempt = 1;; ++attempt) {
        std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
        if (!curl) throw FetchError("curl_easy_init failed");
        std::unique_ptr<curl_slist, ListFree> headers(curl_slist_append(nullptr, USER_AGENT));
        std::string body;
        // libcurl writes a detailed message here on failure; starting empty lets the code tell
        // whether anything was written.
        char error[CURL_ERROR_SIZE] = "";
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        // Only http and https are allowed, both for the first URL and for every redirect target.
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // Stops libcurl from using signals for its timeouts, which matters when it runs on threads
        // other than the main one.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_seconds));
        // The time limit is per wait for data, not for the whole transfer.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Example: with timeout_seconds 20, a transfer is aborted once less than 1 byte per second
        // arrives for 20 seconds in a row, however long the whole download takes.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout_seconds));
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
        const CURLcode code = curl_easy_perform(c);
        if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
            // A completed transfer with status 400 or above throws at once and is never retried; a
            // lower status returns the body as it is.
            if (status >= 400) throw FetchError("HTTP Error " + std::to_string(status) + ": " + url);
            return body;
        }
        if (!retried(code) || attempt == ATTEMPTS) {
            // Uses the error buffer's text when libcurl filled it, otherwise the generic text for
            // the code; either way the URL is appended.
            throw FetchError(std::string(error[0] ? error : curl_easy_strerror(code)) + ": " + url);
        }
        // Pauses 2 s after the first failed attempt and 4 s after the second; with ATTEMPTS at 3,
        // the third failure throws instead of pausing.
        pause(2 * attempt);
    }
}

// The Origin header names the same loopback origin as the URL itself; any failure, including a
// failed handle creation, returns silently.
void request_shutdown(int port, int timeout_seconds) {
    global_init();
    std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
    if (!curl) return;
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    const std::string url = origin + "/api/shutdown";
    std::unique_ptr<curl_slist, ListFree> headers(curl_slist_append(nullptr, ("Origin: " + origin).c_str()));
    std::string body;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Bypasses every proxy, so the request goes straight to the loopback address.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // Unlike curl_get, this limits the whole request, not each wait for data.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(timeout_seconds));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(c);  // the answer is read and ignored, as is any failure
}

}  // namespace zentavo::self_update
