#pragma once
// The daily value history by category: for every day from the first record (or
// the limit) to today, the four category values rounded to whole TWD and
// their total.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"

namespace zentavo {

struct HistoryRow {
    std::int64_t stock = 0;
    std::int64_t fund = 0;
    std::int64_t bank = 0;
    std::int64_t other = 0;
    std::int64_t total = 0;  // the sum of the four rounded values
    std::string date;
};

// Rows oldest first, from the later of the first record's date and `today`
// minus `days` days, to `today`. Empty without records or for a negative
// `days`; a `days` reaching before the calendar's start means no limit.
// Reads the records as stored (no refresh). Throws when a date is invalid.
std::vector<HistoryRow> history(Connection& conn, std::string_view today, std::int64_t days = 365);

// The answer's form: objects with "stock", "fund", "bank", "other", "total", "date".
Json history_json(const std::vector<HistoryRow>& rows);

}  // namespace zentavo
