/*
 * Parses, formats and shifts "YYYY-MM-DD" dates through std::chrono, and supplies today's date. A
 * mutex-guarded override can replace the local clock for today(). add_days parses, adds on
 * sys_days and formats back, so it rejects any text that parse_date rejects.
 */
#include "util/dates.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>

namespace zentavo {

using namespace std::chrono;

std::optional<year_month_day> parse_date(std::string_view t) {
    // Only exactly ten bytes with dashes at offsets 4 and 7 get past here, so "2024-2-05" fails on
    // length before any digit is read.
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
    int y = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
    unsigned m = (t[5] - '0') * 10 + (t[6] - '0');
    unsigned d = (t[8] - '0') * 10 + (t[9] - '0');
    year_month_day ymd{year{y}, month{m}, day{d}};
    // ok() rejects impossible days such as "2023-02-29", and y < 1 rejects year "0000", which
    // chrono would otherwise accept.
    if (!ymd.ok() || y < 1) return std::nullopt;
    return ymd;
}

bool is_date(std::string_view text) { return parse_date(text).has_value(); }

std::string format_date(year_month_day ymd) {
    char buf[16];
    // %04d pads years below 1000, so year 5 formats as "0005-..." and still passes parse_date's
    // length check.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buf;
}

std::string format_date(sys_days d) { return format_date(year_month_day{d}); }

std::string add_days(std::string_view date, int days) {
    auto ymd = parse_date(date);
    // The error is std::invalid_argument, not ApiError, so callers must validate user text with
    // is_date first if they want a 400 answer.
    if (!ymd) throw std::invalid_argument("invalid date: " + std::string(date));
    return format_date(sys_days{*ymd} + std::chrono::days{days});
}

namespace {
// Guards the override because tests may set it while other threads call today().
std::mutex g_today_mutex;
std::optional<std::string> g_today_override;
}  // namespace

void set_today_override(std::optional<std::string> fixed) {
    std::lock_guard lock(g_today_mutex);
    g_today_override = std::move(fixed);
}

std::string local_time_text(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

std::string today() {
    {
        std::lock_guard lock(g_today_mutex);
        // The override is copied out under the lock; the clock is read after the lock is released.
        if (g_today_override) return *g_today_override;
    }
    return local_time_text("%Y-%m-%d");
}

}  // namespace zentavo
