/*
 * Keeps the server's process-wide settings and state. The port range and the static root are each
 * worked out once, on first call, from the environment. The heartbeat time is held in atomics. The
 * shutdown callback sits behind a mutex and is copied out before it runs, so the handler is called
 * without the lock held.
 */
#include "server/app.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "util/paths.hpp"
#include "util/text.hpp"

namespace zentavo {

namespace {
// NaN marks "no heartbeat yet"; a single atomic value, each write replaces it.
std::atomic<double> g_last_heartbeat{-1.0};
// Set after the first heartbeat time is stored; last_heartbeat reads it to tell "never set" apart
// from any stored time.
std::atomic<bool> g_heartbeat_set{false};
std::mutex g_shutdown_mutex;
std::function<void()> g_shutdown;
}  // namespace

PortRange ports() {
    static const PortRange range = [] {
        const char* env = std::getenv("ZENTAVO_DATA_DIR");
        return (env && *env) ? PortRange{18765, 18775} : PortRange{8765, 8775};
    }();
    return range;
}

const std::string& static_dir() {
    static const std::string dir = [] {
        const char* env = std::getenv("ZENTAVO_STATIC_DIR");
        if (env && *env) return std::string(env);
        if (is_packaged()) return (exe_dir() / "_internal" / "static").string();
        return (source_dir() / "static").string();
    }();
    return dir;
}

double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void set_last_heartbeat(double when) {
    g_last_heartbeat.store(when);
    g_heartbeat_set.store(true);
}

std::optional<double> last_heartbeat() {
    if (!g_heartbeat_set.load()) return std::nullopt;
    return g_last_heartbeat.load();
}

std::string case_normalised(const std::string& path) {
    std::string out = to_lower(path);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

void set_shutdown_handler(std::function<void()> handler) {
    std::lock_guard lock(g_shutdown_mutex);
    g_shutdown = std::move(handler);
}

void shutdown_server() {
    std::function<void()> fn;
    {
        std::lock_guard lock(g_shutdown_mutex);
        // Copying out first lets the handler call set_shutdown_handler or stop the server without
        // blocking on this mutex.
        fn = g_shutdown;
    }
    if (fn) fn();
}

}  // namespace zentavo
