/*
 * Runs the plan, stock dividend and fund dividend derivations in that order and returns the plan
 * step's missing deductions.
 */
#include "calc/refresh.hpp"

#include "calc/fund_dividends.hpp"
#include "calc/stock_dividends.hpp"

namespace zentavo {

MissingDeductions refresh_derived(Connection& conn, std::string_view today) {
    MissingDeductions missing = sync_plans(conn, today);
    sync_dividends(conn);
    sync_fund_dividends(conn, today);
    return missing;
}

}  // namespace zentavo
