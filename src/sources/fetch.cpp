/*
 * Performs HTTP GET and POST requests through libcurl, with a time limit on each wait, retries and
 * a classification of every failure. fetch calls attempt up to request.attempts times, pausing 2,
 * 4 and more seconds between tries, and retries only unreachable, timeout and interrupted
 * failures. attempt drives one easy handle through a multi handle, and its callbacks share one
 * Transfer that tracks whether the request was fully sent, the final status and the body. classify
 * uses that sent flag to tell a failure to reach the server from a failure after the request went
 * out, and friendly_error turns a FetchError into the message shown to the user.
 */
#include "sources/fetch.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "sources/settings.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace zentavo::fetchers {

namespace {

using Clock = std::chrono::steady_clock;

// curl_global_init runs once per process, before the first handle is made, whichever thread gets
// there first.
std::once_flag g_curl_once;

void ensure_curl() {
    std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::mutex g_sleeper_mutex;
std::function<void(double)> g_sleeper;

// The sleeper is copied out under the lock and called outside it, so a long pause does not block
// set_retry_sleeper; with no sleeper set, the thread really sleeps.
void retry_pause(double seconds) {
    std::function<void(double)> sleeper;
    {
        std::lock_guard lock(g_sleeper_mutex);
        sleeper = g_sleeper;
    }
    if (sleeper)
        sleeper(seconds);
    else
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// What one attempt saw: whether its request went out in full (the phase that
// splits "cannot reach" from "broken off" and "timed out"), the status of the
// answer and its body.
struct Transfer {
    std::size_t body_size = 0;  // bytes of request body that must go out
    // Outgoing request: scanning for the blank line that ends the header, then counting body bytes.
    int blank_line_state = 0;
    bool header_out = false;
    std::size_t body_out = 0;
    bool sent = false;
    // Incoming answer.
    int status = 0;
    bool has_location = false;
    int error_status = 0;  // a final status outside 2xx
    std::string body;
    // Updated by every callback that sees traffic; attempt's loop measures idleness from this
    // time.
    Clock::time_point last_activity = Clock::now();

    // Reset at the start of each request, including each redirected one, so that sent always
    // describes the latest request.
    void new_request() {
        blank_line_state = 0;
        header_out = false;
        body_out = 0;
        sent = false;
    }

    void outgoing(const char* data, std::size_t size) {
        static constexpr char END[] = "\r\n\r\n";
        std::size_t i = 0;
        while (!header_out && i < size) {
            char c = data[i++];
            if (c == END[blank_line_state])
                ++blank_line_state;
            else
                blank_line_state = (c == '\r') ? 1 : 0;
            if (blank_line_state == 4) header_out = true;
        }
        // The bytes after the marker in this chunk, and all bytes of later chunks, count as body.
        if (header_out) body_out += size - i;
        // For a GET, body_size is 0, so sent becomes true as soon as the header's blank line is
        // out.
        sent = header_out && body_out >= body_size;
    }
};

int on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    auto* t = static_cast<Transfer*>(user);
    switch (type) {
        case CURLINFO_HEADER_OUT:
        case CURLINFO_DATA_OUT:
            t->outgoing(data, size);
            t->last_activity = Clock::now();
            break;
        case CURLINFO_HEADER_IN:
        case CURLINFO_DATA_IN:
        case CURLINFO_SSL_DATA_IN:
        case CURLINFO_SSL_DATA_OUT:
            t->last_activity = Clock::now();
            break;
        default:
            break;
    }
    return 0;
}

// Connected (and TLS done), the request is about to go out.
int on_prereq(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->new_request();
    t->last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    t->last_activity = Clock::now();
    if (line.starts_with("HTTP/")) {
        auto space = line.find(' ');
        // The status is the three characters after the first space: "HTTP/1.1 404 Not Found" gives
        // 404, and a line with no space gives 0.
        t->status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        // Reset for each status line, so a Location header from an earlier answer does not carry
        // over.
        t->has_location = false;
    } else if (starts_with_nocase(line, "location:")) {
        t->has_location = true;
    } else if (line == "\r\n" || line == "\n") {
        if (t->status / 100 == 1) {
            // an interim answer; the real one follows
        } else if (t->status / 100 == 3 && t->has_location) {
            t->new_request();  // followed: the next request starts from scratch
        } else if (t->status < 200 || t->status >= 300) {
            // Any other final status outside 2xx is recorded, including a 3xx without a Location
            // header.
            t->error_status = t->status;
        }
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // Returning 0, which is less than the size given, makes libcurl abort the transfer with a
    // write error. attempt checks error_status before the curl result, so the HTTP status is what
    // gets thrown.
    if (t->error_status) return 0;  // the body of an error answer is not wanted
    t->body.append(data, size * count);
    t->last_activity = Clock::now();
    return size * count;
}

// The default secure configuration, minus OpenSSL's strict X.509 conformance mode.
CURLcode on_ssl_ctx(CURL*, void* ctx, void*) {
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(static_cast<SSL_CTX*>(ctx));
    if (param) X509_VERIFY_PARAM_clear_flags(param, X509_V_FLAG_X509_STRICT);
    return CURLE_OK;
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Failures that can only happen before the request goes out.
bool reaching_failure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_USE_SSL_FAILED:
        case CURLE_QUIC_CONNECT_ERROR:
            return true;
        default:
            return false;
    }
}

// Failures of the connection or of the HTTP protocol that depend on the phase.
bool transfer_failure(CURLcode code, bool sent) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return true;
        case CURLE_UNSUPPORTED_PROTOCOL:  // an answer in no HTTP version ("HTTP/0.9")
            // Counted as a transfer failure only once the request was out.
            return sent;
        default:
            return false;
    }
}

FetchError classify(CURLcode code, const Transfer& t, const std::string& detail, const std::string& url) {
    std::string text = detail + " (" + url + ")";
    if (reaching_failure(code)) return FetchError(FailureClass::unreachable, text);
    if (transfer_failure(code, t.sent)) {
        // A connection or protocol failure before the request was fully out means the server was
        // never properly reached.
        if (!t.sent) return FetchError(FailureClass::unreachable, text);
        return FetchError(code == CURLE_OPERATION_TIMEDOUT ? FailureClass::timeout : FailureClass::interrupted, text);
    }
    // Other errors keep only curl's text, without the URL.
    return FetchError(FailureClass::other, detail);
}

FetchError status_error(int status, const std::string& url) {
    return FetchError(FailureClass::http_status, "HTTP Error " + std::to_string(status) + " (" + url + ")", status);
}

std::string attempt(const Request& request) {
    ensure_curl();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) throw FetchError(FailureClass::other, "HTTP client unavailable");
    CURL* h = easy.get();

    Transfer t;
    // Only a POST has a body that must go out before sent becomes true.
    t.body_size = request.method == "POST" ? request.body.size() : 0;
    const double timeout = request.timeout > 0 ? request.timeout : DEFAULT_TIMEOUT;
    // The limit bounds each idle gap, not the whole transfer, so a slow answer that keeps
    // delivering bytes is never cut off.
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));

    curl_slist* raw = curl_slist_append(nullptr, (UA.first + ": " + UA.second).c_str());
    // The User-Agent header goes first; headers owns the head of the list, which curl_slist_append
    // keeps returning.
    std::unique_ptr<curl_slist, ListDeleter> headers(raw);
    for (const auto& [name, value] : request.headers)
        raw = curl_slist_append(raw, (name + ": " + value).c_str());
    // An empty "Expect:" header stops libcurl from waiting for a 100-continue answer before it
    // sends a POST body.
    if (request.method == "POST") raw = curl_slist_append(raw, "Expect:");
    char error_text[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, raw);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    // The connect timeout is the same limit in milliseconds, rounded up: 2.5 seconds gives 2500.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(timeout * 1000)));
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
    // Certificates of a test CA to trust (a local HTTPS fixture server); verification stays on.
    if (const char* ca = std::getenv("ZENTAVO_CA_FILE"); ca && *ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);  // feeds on_debug, which tracks the phase
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // libcurl does not copy POSTFIELDS, so request.body must outlive the transfer; it does,
        // because the caller's request outlives this call.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    } else if (request.method != "GET") {
        // Methods other than GET and POST are refused before any connection is made.
        throw FetchError(FailureClass::other, "unsupported method " + request.method);
    }

    // Driven through the multi interface so that every wait for data has its
    // own time limit, to the millisecond.
    curl_multi_add_handle(multi.get(), h);
    CURLcode result = CURLE_OK;
    t.last_activity = Clock::now();
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        // Once no transfer is left running, the DONE message carries the curl result.
        if (!running) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
                if (msg->msg == CURLMSG_DONE) result = msg->data.result;
            break;
        }
        auto idle = Clock::now() - t.last_activity;
        // An idle gap as long as the limit ends the attempt as a timeout, which classify then
        // turns into timeout or unreachable according to the sent flag.
        if (idle >= limit) {
            result = CURLE_OPERATION_TIMEDOUT;
            std::snprintf(error_text, sizeof error_text, "no answer within %g seconds", timeout);
            break;
        }
        // The poll waits until the limit would expire, plus 1 ms, but at most 1000 ms, so the idle
        // check runs at least once a second: with 4.2 seconds of limit left the wait is 1000 ms,
        // and with 0.3 seconds left it is 301 ms.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(limit - idle).count() + 1;
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, 1000)), nullptr);
    }
    // The easy handle is removed from the multi handle before the deleters clean both up.
    curl_multi_remove_handle(multi.get(), h);

    // An HTTP error status takes precedence over the curl code, which for such an answer is the
    // write error caused by on_body.
    if (t.error_status) throw status_error(t.error_status, request.url);
    // Too many redirects is reported as an HTTP status error carrying the last response code.
    if (result == CURLE_TOO_MANY_REDIRECTS) {
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        throw status_error(static_cast<int>(code), request.url);
    }
    // The error buffer's text is preferred; curl_easy_strerror covers codes that left the buffer
    // empty.
    if (result != CURLE_OK)
        throw classify(result, t, error_text[0] ? error_text : curl_easy_strerror(result), request.url);
    return std::move(t.body);
}

// http_status and other failures are final; only failures of the network phases are retried.
bool retried(FailureClass c) {
    return c == FailureClass::interrupted || c == FailureClass::timeout || c == FailureClass::unreachable;
}

}  // namespace

std::string fetch(const Request& request) {
    // attempts counts all tries: with attempts 3, tries 1 and 2 may fail and pause 2 seconds and
    // then 4 seconds, and a failure on try 3 is rethrown.
    for (int number = 1;; ++number) {
        try {
            return attempt(request);
        } catch (const FetchError& e) {
            if (!retried(e.failure_class()) || number >= request.attempts) throw;
            logger("app")->info("attempt {} failed, trying again: {}", number, e.what());
            retry_pause(2.0 * number);
        }
    }
}

std::string get(const std::string& url, double timeout, const Headers& headers) {
    // A GET keeps the Request's default number of attempts.
    return fetch(Request{.method = "GET", .url = url, .body = {}, .headers = headers, .timeout = timeout});
}

std::string post(const std::string& url, const std::string& body, double timeout, const Headers& headers,
                 int attempts) {
    return fetch(Request{
        .method = "POST", .url = url, .body = body, .headers = headers, .timeout = timeout, .attempts = attempts});
}

// Replaces the pause used between retries, for example with one that records the pause instead of
// sleeping; an empty function brings back real sleep.
void set_retry_sleeper(std::function<void(double)> sleeper) {
    std::lock_guard lock(g_sleeper_mutex);
    g_sleeper = std::move(sleeper);
}

std::string friendly_error(const std::exception& error) {
    // Only a FetchError gets a translated message, chosen by its failure class; other exceptions
    // and FailureClass::other give what().
    if (const auto* f = dynamic_cast<const FetchError*>(&error)) {
        switch (f->failure_class()) {
            case FailureClass::http_status:
                return "網站回覆錯誤（" + std::to_string(f->status()) + "）";
            case FailureClass::interrupted:
                return "連線被對方中斷（已自動重試 3 次），請稍後按右上角「立即更新」再試";
            case FailureClass::timeout:
                return "連線逾時（已自動重試 3 次），請稍後按右上角「立即更新」再試";
            case FailureClass::unreachable:
                return "無法連線到資料來源網站，請確認網路是否正常";
            case FailureClass::other:
                break;
        }
    }
    return error.what();
}

Json get_json(const std::string& url, double timeout) {
    std::string body = get(url, timeout);
    // The body is checked to be UTF-8 before parse_json sees it.
    if (!is_valid_utf8(body)) throw std::runtime_error("answer is not UTF-8 text (" + url + ")");
    return parse_json(body);
}

void polite_sleep() {
    // Sleeps for settings().polite_sleep seconds, reading the settings on every call.
    std::this_thread::sleep_for(std::chrono::duration<double>(settings().polite_sleep));
}

}  // namespace zentavo::fetchers
