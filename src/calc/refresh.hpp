#pragma once
// The three derivations in the order of the update run: plan purchases first,
// so that new plan units count on fund record dates, then stock dividend
// records, then fund dividend records. Each commits on its own and takes the
// derivation lock (derive_lock.hpp) for its length.
#include <string_view>

#include "calc/plans.hpp"
#include "storage/database.hpp"

namespace zentavo {

// Runs sync_plans, sync_dividends and sync_fund_dividends; returns the
// deductions without NAV or rate of sync_plans. Call it on a connection
// without an open transaction.
MissingDeductions refresh_derived(Connection& conn, std::string_view today);

}  // namespace zentavo
