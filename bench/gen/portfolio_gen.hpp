#pragma once
// A deterministic portfolio generator: the same shape always writes the same
// records, prices and events, so benchmarks compare like with like and tests
// can check the calculation on realistic data of any size.
#include <cstdint>
#include <string>

#include "storage/database.hpp"

namespace zentavo::gen {

struct PortfolioShape {
    std::string name;
    std::string end = "2026-06-30";  // last day with prices; the portfolio's "today"
    int years = 1;                   // calendar years of history before `end`
    int stocks = 5;
    int stock_accounts = 1;          // broker accounts; with 1 the trades carry no account
    int trades = 100;                // stock trades in total (about)
    int div_events = 10;             // ex-rights / ex-dividend events of the held codes (about)
    int funds = 2;
    int plans = 1;                   // monthly plans over the funds
    int distributing_funds = 1;      // funds with distribution events (cash and reinvested)
    int banks = 2;
    int currencies = 2;              // TWD first, then USD, JPY, EUR
    int others = 2;
    std::uint64_t seed = 1;
};

PortfolioShape small_portfolio();   // 5 stocks, 2 funds, 1 year
PortfolioShape medium_portfolio();  // 30 stocks in 2 accounts, 10 funds with plans, 3 years
PortfolioShape large_portfolio();   // 150 stocks in 3 accounts, 40 funds, 60 plans, 5 years
// One of "small", "medium", "large"; throws std::invalid_argument otherwise.
PortfolioShape portfolio_by_name(const std::string& name);

struct PortfolioCounts {
    int stock_tx = 0;
    int div_events = 0;
    int stock_prices = 0;
    int funds = 0;
    int plans = 0;
    int fund_tx = 0;
    int fund_div_events = 0;
    int fund_prices = 0;
    int fx_prices = 0;
    int accounts = 0;
    int balances = 0;
    int others = 0;
    int other_values = 0;
};

// Writes the portfolio's records and market data into an initialised, empty
// database and commits. Derived records (plan purchases, dividend records) are
// not written: the refreshes of the calculation derive them.
PortfolioCounts generate_portfolio(Connection& conn, const PortfolioShape& shape);

// Creates (or replaces) the database file at `path` with the current schema,
// the generated portfolio and, when `derive` is set, its derived records as
// the summary would bring them up to date on the shape's end date.
PortfolioCounts write_portfolio(const std::string& path, const PortfolioShape& shape, bool derive = true);

}  // namespace zentavo::gen
