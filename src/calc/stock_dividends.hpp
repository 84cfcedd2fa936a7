#pragma once
// Stock dividend records (stock_div): the amount rule with the NHI
// supplementary premium, the refresh of the automatic records from the
// market's events and the user's trades, and the split of one stock's records
// between the accounts that hold it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "storage/database.hpp"

namespace zentavo {

inline constexpr double NHI_RATE = 0.0211;
inline constexpr double NHI_THRESHOLD = 20000;

struct DividendAmounts {
    std::int64_t cash = 0;          // floor(shares * cash_ps + 0.000001)
    std::int64_t nhi = 0;           // cash * NHI_RATE, ties to even, when cash >= NHI_THRESHOLD
    std::int64_t stock_shares = 0;  // floor(shares * stock_per_k / 1000 + 0.000001)
};

DividendAmounts dividend_amounts(double shares, double cash_ps, double stock_per_k);

// Reconciles the automatic stock_div records (source "auto") with div_events
// (detail_done = 1) and the holdings on the eve of each ex-date: inserts the
// missing, updates the rest in place (ids kept), deletes those no longer
// justified, including every automatic record of a code without trades.
// Records of any other source are never touched and block derivation for
// their date. Commits once. Takes the derivation lock.
void sync_dividends(Connection& conn);

// Code -> the code's stock_div records, newest ex-date first. Codes in
// ascending order.
std::map<std::string, std::vector<Row>> divs_by_code(Connection& conn);

// One account's share of a code's dividend records: for each record not of
// kind "skip", in ascending ex-date order, a copy with stock_shares, net, cash
// and nhi times (account's shares / all shares) on the eve of the ex-date
// (unrounded) and shares set to the account's own. Records nobody, or not this
// account, held on the eve of are left out. Throws on an ex-date that is not a
// valid date.
std::vector<Row> account_divs(const std::vector<Row>& all_txs, const std::vector<Row>& acct_txs,
                              const std::vector<Row>& divs);

struct AccountHolding {
    std::vector<Row> txs;   // the account's trades, table order
    std::vector<Row> divs;  // its dividend records (see stock_groups)
};

struct StockGroup {
    std::vector<Row> txs;                             // all trades of the code, table order
    std::map<std::string, AccountHolding> accounts;   // by account text, ascending ("" first)
};

// Code (ascending) -> its trades and per-account holdings. Trades without an
// account carry the empty text as `account`. A code held in one account gives
// that account the code's records unchanged (newest first, skips included);
// with several accounts each gets account_divs.
std::map<std::string, StockGroup> stock_groups(Connection& conn);

}  // namespace zentavo
