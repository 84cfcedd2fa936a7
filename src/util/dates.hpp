#pragma once
// ISO calendar dates held as text "YYYY-MM-DD" and compared as bytes;
// calendar arithmetic goes through std::chrono::sys_days.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zentavo {

// Parses a strict "YYYY-MM-DD" that names a real calendar day.
std::optional<std::chrono::year_month_day> parse_date(std::string_view text);
bool is_date(std::string_view text);

std::string format_date(std::chrono::year_month_day ymd);
std::string format_date(std::chrono::sys_days day);

// `date` plus `days` (may be negative). `date` must be a valid date.
std::string add_days(std::string_view date, int days);

// The local calendar date, "YYYY-MM-DD". Tests may replace the clock.
std::string today();
void set_today_override(std::optional<std::string> fixed);

// Local date and time now, formatted with strftime.
std::string local_time_text(const char* format);

}  // namespace zentavo
