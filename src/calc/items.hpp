#pragma once
// Asset items: every holding valued in TWD on any day. One item per stock and
// account, per fund, per bank account and per other holding. Each answers its
// value at the end of a day, the money put in during a period (a, b] and the
// income received in it. History, period report and summary build on them.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"

namespace zentavo {

// Category label of an item type ("stock" -> "股票", ...); empty for others.
std::string_view type_name(std::string_view type);

class AssetItem {
public:
    virtual ~AssetItem() = default;

    std::string key;      // "stock:2330:元大證券", "fund:3", "bank:1", "other:2"
    std::string type;     // "stock", "fund", "bank" or "other"
    std::string account;  // account or platform label; empty when none
    std::optional<std::string> name;  // a fund's name may be null

    // TWD value at the end of `day`. Asking for ascending days walks forward
    // in amortised constant time; any order gives the same figures.
    virtual double value(std::string_view day) = 0;
    // TWD put in during (a, b]; nullopt for bank accounts (balances only).
    virtual std::optional<double> net_in(std::string_view a, std::string_view b) = 0;
    // TWD income (dividends, distributions) during (a, b].
    virtual double income(std::string_view a, std::string_view b) = 0;
    // value() of each of `days` (ascending) into out[0 .. days.size()).
    virtual void values(const std::vector<std::string>& days, double* out);
};

using ItemList = std::vector<std::unique_ptr<AssetItem>>;

// The days an item list will be asked about, first and last inclusive. Items
// built for a range load only the market data that can matter on those days;
// asking them about another day is an error of the caller.
struct DateRange {
    std::string first;
    std::string last;
};

// All asset items: stocks by code, then account; funds by id; bank accounts by
// bank name, then id; other holdings by category (null first), then id.
ItemList build_items(Connection& conn, const std::optional<DateRange>& range = std::nullopt);

// The distinct non-empty account labels of the items, ascending.
std::vector<std::string> account_labels(const ItemList& items);

// The items a scope selects: "" or "all" every item; "type:{type}",
// "acct:{account}" or "item:{key}" those that match; a scope of any other kind
// every item (one without a colon has an empty value and so matches nothing
// when its kind is known).
ItemList filter_items(ItemList items, std::string_view scope);

// The earliest date on which anything was recorded (trades, fund transactions,
// calibrations, balances, other values, purchase dates), or nullopt.
std::optional<std::string> first_date(Connection& conn);

// Every calendar day from start to end inclusive; none when start is after
// end. Throws std::invalid_argument when either is not a date YYYY-MM-DD.
std::vector<std::string> _dates(std::string_view start, std::string_view end);

}  // namespace zentavo
