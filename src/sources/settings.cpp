/*
 * Reads the service base addresses and the pause from the environment on first use, caches them
 * behind a mutex and hands out copies; reload_settings replaces the cache.
 */
#include "sources/settings.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "util/log.hpp"
#include "util/text.hpp"

namespace zentavo::fetchers {

namespace {

std::string base_url(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    std::string url = value ? trim(value) : std::string();
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url.empty() ? std::string(fallback) : url;
}

double pause_seconds() {
    const char* value = std::getenv("ZENTAVO_POLITE_SLEEP");
    if (!value || !*value) return 2.0;
    std::string text = trim(value);
    double seconds = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // Text that is not wholly a finite non-negative number, such as "1.5s", "-1" or "inf", is
    // logged and replaced by 2.0; "0" is accepted.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) || seconds < 0) {
        logger("app")->warn("ZENTAVO_POLITE_SLEEP ignored: {}", text);
        return 2.0;
    }
    return seconds;
}

SourceSettings read_environment() {
    SourceSettings s;
    s.twse_openapi_url = base_url("ZENTAVO_TWSE_OPENAPI_URL", "https://openapi.twse.com.tw");
    s.twse_url = base_url("ZENTAVO_TWSE_URL", "https://www.twse.com.tw");
    s.tpex_url = base_url("ZENTAVO_TPEX_URL", "https://www.tpex.org.tw");
    s.fund_url = base_url("ZENTAVO_FUND_URL", "https://www.moneydj.com");
    s.fx_url = base_url("ZENTAVO_FX_URL", "https://open.er-api.com");
    s.polite_sleep = pause_seconds();
    return s;
}

std::mutex g_mutex;
std::optional<SourceSettings> g_settings;

}  // namespace

SourceSettings settings() {
    std::lock_guard lock(g_mutex);
    if (!g_settings) g_settings = read_environment();
    return *g_settings;
}

void reload_settings() {
    // The environment is read outside the lock, which is held only for the swap; copies already
    // handed out keep the old values.
    SourceSettings fresh = read_environment();
    std::lock_guard lock(g_mutex);
    g_settings = std::move(fresh);
}

}  // namespace zentavo::fetchers
