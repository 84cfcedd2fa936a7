#pragma once
// The steps of the update run. Each takes the run's connection and the run's
// list of error messages, writes the status message before each piece of
// work, commits after each fetched item, and on a failed item appends one
// message and goes on with the next; what was committed before stays.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sources/exchange.hpp"
#include "storage/database.hpp"

namespace zentavo::updater {

// The stock price history reaches back at most this many days before today.
inline constexpr int STOCK_HISTORY_DAYS = 1827;

using Errors = std::vector<std::string>;
using PricePairs = std::vector<std::pair<std::string, std::optional<double>>>;

// Downloads the latest closes of both markets, stores every (code, name,
// market) in `securities` (insert or replace; rows are never deleted), sets
// "securities_updated" to today and commits. A failed download stores nothing
// and reaches the caller.
std::vector<fetchers::Quote> refresh_securities(Connection& con);

// Stores each (date, price) pair whose price is not null under (kind, code,
// date), replacing a stored row of the same key. Does not commit.
void _save_prices(Connection& con, const std::string& kind, const std::string& code, const PricePairs& pairs);

// The (year, month) pairs from the month of `start` to the month of `end`
// (ISO dates), both included, ascending; none when `start`'s month is later.
std::vector<std::pair<int, int>> _months(const std::string& start, const std::string& end);

// Today's exchange rates against TWD.
void update_fx(Connection& con, Errors& errors);
// The security list and the monthly closes of every traded stock.
void update_stocks(Connection& con, Errors& errors);
// The ex-rights event lists of both markets and the details they lack.
void update_dividends(Connection& con, Errors& errors);
// The NAVs of every stored fund and, once a day per code, its distributions.
void update_funds(Connection& con, Errors& errors);

// Appends `message` after discarding what the failed item left uncommitted.
void item_failed(Connection& con, Errors& errors, std::string message);

}  // namespace zentavo::updater
