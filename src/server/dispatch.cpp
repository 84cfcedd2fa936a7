/*
 * Turns each raw HTTP request into a response. dispatch rejects non-loopback hosts and splits the
 * target into a path and a decoded query. It answers ping, heartbeat and shutdown itself, serves
 * front-end files for non-API GETs, and hands special API paths to the handlers held in routes().
 * Everything else goes to api_call. That function opens a database connection, parses the JSON
 * body and looks the path up in the GET and POST tables, the fund-by-id handlers and the editable
 * tables. It turns ApiError into 400 and other exceptions into 500.
 */
#include "server/dispatch.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "selfupdate/version.hpp"
#include "server/app.hpp"
#include "server/routes.hpp"
#include "storage/database.hpp"
#include "util/api_error.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace zentavo {

// Header names compare case-insensitively; the first matching entry wins, and a missing header
// gives nullopt.
std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (k.size() == name.size() &&
            std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return v;
    }
    return std::nullopt;
}

// An absent name and a name with no values both give nullopt.
std::optional<std::string> query_first(const Query& q, const std::string& name) {
    auto it = q.find(name);
    if (it == q.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
}

Response json_response(int status, const Json& payload) {
    Response r;
    r.status = status;
    r.body = dump_json(payload);
    return r;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding: '+' becomes a space, and %XX becomes one byte only when two hex digits follow;
// otherwise the '%' stays literal. For example, "a+b%2Fc%zz" gives "a b/c%zz". The bytes then pass
// through sanitize_utf8.
std::string unquote_plus(std::string_view s) {
    std::string bytes;
    bytes.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
                   hex_value(s[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return sanitize_utf8(bytes);
}

// Python-style int(): optional blanks and sign, decimal digits.
std::int64_t parse_id(const std::string& text) {
    std::string t = text;
    auto is_blank = [](unsigned char c) { return std::isspace(c); };
    while (!t.empty() && is_blank(t.front())) t.erase(t.begin());
    while (!t.empty() && is_blank(t.back())) t.pop_back();
    // After trimming, an optional sign must be followed by at least one digit and nothing else.
    // For example, " -12 " gives -12, while "+", "1.5" and "" throw. Both errors are plain
    // runtime_error, so api_call answers 500, not 400.
    std::size_t i = 0;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) i = 1;
    bool ok = i < t.size();
    for (std::size_t j = i; j < t.size(); ++j)
        if (!std::isdigit(static_cast<unsigned char>(t[j]))) ok = false;
    if (!ok) throw std::runtime_error("invalid literal for int() with base 10: '" + text + "'");
    try {
        return std::stoll(t);
    } catch (const std::out_of_range&) {
        throw std::runtime_error("id out of range: '" + text + "'");
    }
}

// Leading and trailing slashes are dropped but inner empty segments are kept. For example,
// "/api/funds/7/" gives ["api", "funds", "7"], "/a//b" gives ["a", "", "b"], and "/" gives no
// parts.
std::vector<std::string> split_parts(const std::string& path) {
    std::size_t b = 0, e = path.size();
    while (b < e && path[b] == '/') ++b;
    while (e > b && path[e - 1] == '/') --e;
    std::vector<std::string> parts;
    std::string cur;
    for (std::size_t i = b; i < e; ++i) {
        if (path[i] == '/') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += path[i];
        }
    }
    if (b < e) parts.push_back(cur);
    return parts;
}

// Answers with the app id, the version, the process id and the case-normalised data directory.
Response ping_answer() {
    Json body = Json::object();
    body["app"] = APP_ID;
    body["version"] = VERSION;
    body["pid"] = static_cast<std::int64_t>(::getpid());
    body["data"] = case_normalised(data_dir());
    return json_response(200, body);
}

// Only POST and PUT bodies are read, and an empty body is an empty object. Invalid UTF-8 or
// non-object JSON throws an ordinary exception, so api_call answers 500.
Json parse_body(const Request& req) {
    if (req.method != "POST" && req.method != "PUT") return Json::object();
    if (req.body.empty()) return Json::object();
    if (!is_valid_utf8(req.body)) throw std::runtime_error("request body is not valid UTF-8");
    Json body = parse_json(req.body);
    if (!body.is_object()) throw std::runtime_error("request body is not a JSON object");
    return body;
}

Response api_call(const Request& req, const std::string& path, const Query& query) {
    Routes& r = routes();
    std::unique_ptr<Connection> conn;
    try {
        // Each API call opens its own connection, which is released when conn goes out of scope,
        // on error too.
        conn = connect();
        Json body = parse_body(req);
        auto parts = split_parts(path);
        const std::string& m = req.method;
        if (m == "GET") {
            auto it = r.get.find(path);
            if (it != r.get.end()) return json_response(200, it->second(*conn, query, body));
        }
        if (m == "POST") {
            auto it = r.post.find(path);
            if (it != r.post.end()) return json_response(200, it->second(*conn, query, body));
        }
        // Parts start with "api", so "/api/funds/12" gives ["api", "funds", "12"]. POST /api/funds
        // has already matched the POST table above.
        if (parts.size() == 3 && parts[1] == "funds" && (m == "PUT" || m == "DELETE")) {
            std::int64_t id = parse_id(parts[2]);
            if (m == "PUT") {
                if (!r.fund_update) throw std::runtime_error("fund editing is not available");
                return json_response(200, r.fund_update(*conn, id, body));
            }
            if (!r.fund_delete) throw std::runtime_error("fund editing is not available");
            return json_response(200, r.fund_delete(*conn, id));
        }
        if (parts.size() >= 2 && is_editable_table(parts[1])) {
            std::optional<std::int64_t> id;
            // Only a third part is read as an id. With more parts the id stays unset, so PUT and
            // DELETE fail with the missing-id ApiError while GET and POST go on without an id.
            if (parts.size() == 3) id = parse_id(parts[2]);
            if ((m == "PUT" || m == "DELETE") && !id) throw ApiError("缺少 id");
            if (!r.crud) throw std::runtime_error("record editing is not available");
            return json_response(200, r.crud(*conn, m, parts[1], id, body));
        }
        return json_response(404, Json{{"error", "找不到這個功能"}});
    } catch (const ApiError& e) {
        return json_response(400, Json{{"error", e.what()}});
    } catch (const std::exception& e) {
        log_exception("app", "API error " + req.method + " " + path, e);
        return json_response(500, Json{{"error", std::string("程式錯誤：") + e.what()}});
    }
}

}  // namespace

// Pairs without '=' and pairs whose decoded value is empty are dropped, and repeated names collect
// all their values in order. For example, "a=1&a=2&b=&c" gives only a: ["1", "2"].
Query parse_query(std::string_view query) {
    Query out;
    std::size_t start = 0;
    while (start <= query.size()) {
        auto amp = query.find('&', start);
        std::string_view pair = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos) {
            std::string value = unquote_plus(pair.substr(eq + 1));
            if (!value.empty()) out[unquote_plus(pair.substr(0, eq))].push_back(std::move(value));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return out;
}

bool same_origin(const Request& req) {
    auto origin = req.header("Origin");
    if (!origin) return true;
    return *origin == "http://" + req.header("Host").value_or("");
}

// A missing Host passes. The port is dropped and the name lower-cased before comparing. A
// bracketed IPv6 name keeps its brackets and must be followed by nothing or ':'. For example,
// "LOCALHOST:8765" passes and "[::1]x" fails.
bool loopback_host(const Request& req) {
    auto host = req.header("Host");
    if (!host) return true;
    std::string h = *host;
    std::string name;
    if (!h.empty() && h[0] == '[') {
        auto close = h.find(']');
        if (close == std::string::npos) return false;
        name = h.substr(0, close + 1);
        std::string rest = h.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return false;
    } else {
        name = h.substr(0, h.find(':'));
    }
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

std::string content_type_for(const std::string& filename) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html"}, {".htm", "text/html"}, {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"}, {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".webp", "image/webp"},
        {".ico", "image/vnd.microsoft.icon"}, {".txt", "text/plain"}, {".map", "application/json"},
        {".woff", "font/woff"}, {".woff2", "font/woff2"}, {".ttf", "font/ttf"}, {".wasm", "application/wasm"},
        {".webmanifest", "application/manifest+json"}, {".csv", "text/csv"}, {".xml", "text/xml"}};
    std::string ext = fs::path(filename).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = types.find(ext);
    std::string type = it == types.end() ? "application/octet-stream" : it->second;
    // Every text/ type and every type ending in javascript gets a UTF-8 charset. For example,
    // "app.JS" gives "text/javascript; charset=utf-8", and an unknown extension gives
    // application/octet-stream.
    if (type.rfind("text/", 0) == 0 || (type.size() >= 10 && type.compare(type.size() - 10, 10, "javascript") == 0))
        type += "; charset=utf-8";
    return type;
}

Response serve_static(const std::string& raw_path) {
    std::string path = raw_path;
    if (path.empty() || path == "/") path = "/index.html";
    std::size_t i = 0;
    while (i < path.size() && path[i] == '/') ++i;
    const fs::path root = fs::path(static_dir()).lexically_normal();
    // Normalising folds away "..", so "/../x" ends up outside the root and fails the containment
    // check below.
    const fs::path full = (root / path.substr(i)).lexically_normal();
    Response not_found;
    not_found.status = 404;
    not_found.content_type = "text/plain";
    not_found.body = "not found";
    // Component-wise containment: every component of the root must match.
    auto rit = root.begin(), fit = full.begin();
    for (; rit != root.end(); ++rit, ++fit) {
        if (rit->empty()) continue;  // trailing separator of the root
        if (fit == full.end() || *fit != *rit) return not_found;
    }
    std::error_code ec;
    if (!fs::is_regular_file(full, ec)) return not_found;
    std::ifstream in(full, std::ios::binary);
    // A file that exists but cannot be opened or read abandons the request instead of answering
    // it.
    if (!in) throw AbandonRequest();
    Response r;
    r.content_type = content_type_for(full.filename().string());
    r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw AbandonRequest();
    return r;
}

Response dispatch(const Request& req) {
    // The host check comes before everything else, ping included.
    if (!loopback_host(req)) return json_response(403, Json{{"error", "forbidden"}});
    const std::string& target = req.target;
    auto qpos = target.find('?');
    auto hpos = target.find('#');
    // The path ends at the first '?' or '#', and the query is taken only when '?' comes before
    // '#'. For example, "/api/x?a=1#f" gives path "/api/x" and query "a=1".
    std::string path = target.substr(0, std::min(qpos, hpos));
    std::string query_text;
    if (qpos != std::string::npos && (hpos == std::string::npos || qpos < hpos))
        query_text = target.substr(qpos + 1, hpos == std::string::npos ? std::string::npos : hpos - qpos - 1);
    Query query = parse_query(query_text);
    const std::string& m = req.method;

    if (path == "/api/ping") return ping_answer();
    if (path.rfind("/api/", 0) != 0) {
        if (m != "GET") return json_response(405, Json{{"error", "method not allowed"}});
        return serve_static(path);
    }
    // The origin check applies only to non-GET API calls; heartbeat then accepts any method.
    if (m != "GET" && !same_origin(req)) return json_response(403, Json{{"error", "forbidden"}});
    if (path == "/api/heartbeat") {
        set_last_heartbeat(monotonic_seconds());
        return json_response(200, Json{{"ok", true}});
    }
    if (path == "/api/shutdown" && m == "POST") {
        Response r = json_response(200, Json{{"ok", true}});
        r.shutdown_after = true;  // the listener shuts down once the answer is written
        return r;
    }
    Routes& r = routes();
    if (path == "/api/backup") {
        // These handlers return a Response of their own; when one is not registered, the request
        // is abandoned rather than answered.
        if (!r.backup) throw AbandonRequest();
        return r.backup(req, query);
    }
    if (path == "/api/report.csv") {
        if (!r.report_csv) throw AbandonRequest();
        return r.report_csv(req, query);
    }
    if (path == "/api/restore" && m == "POST") {
        if (!r.restore) throw AbandonRequest();
        return r.restore(req, query);
    }
    return api_call(req, path, query);
}

}  // namespace zentavo
