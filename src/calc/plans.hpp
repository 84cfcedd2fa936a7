#pragma once
// Regular investment plans: the monthly deduction dates of a plan and the
// derivation of its purchases into fund_tx (source "auto", kind "buy").
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"

namespace zentavo {

// The plan's deduction dates from its start_date up to `until` (or its
// end_date when set and earlier), ascending: day min(day, days in month) of
// every month; a fractional day is cut toward zero, a day below 1 gives none.
std::vector<std::string> deduction_dates(const Row& plan, std::string_view until);

// Fund id -> deduction dates that still lack a NAV or an exchange rate, in the
// order found (plans in id order). Funds without such dates are absent.
using MissingDeductions = std::map<std::int64_t, std::vector<std::string>>;

// Derives the purchases of every plan up to `today` that the plan has no
// fund_tx row for yet (of any source or kind), and commits. A deduction
// without a NAV within NAV_WAIT_DAYS is reported once it is more than
// NAV_WAIT_DAYS old and no calibration on or after it covers it; a NAV found
// with a missing rate is reported at once. A NAV or rate of 0 counts as
// missing. Takes the derivation lock.
MissingDeductions sync_plans(Connection& conn, std::string_view today);

}  // namespace zentavo
