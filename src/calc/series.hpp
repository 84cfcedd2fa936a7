#pragma once
// Date-keyed value series: prices, NAVs, exchange rates, bank balances and the
// values of other holdings. Dates are ISO text "YYYY-MM-DD" compared as text.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/database.hpp"

namespace zentavo {

// Longest wait, in calendar days, from a purchase or payment date to the NAV
// that prices it.
inline constexpr int NAV_WAIT_DAYS = 10;

// One entry of a series.
struct DatedValue {
    std::string date;
    double value = 0.0;
    bool operator==(const DatedValue&) const = default;
};

// A series built once from (date, value) pairs in any order and never changed.
// Entries are sorted by date, then by value; entries sharing a date are all
// kept. Every lookup is a binary search.
class Series {
public:
    Series() = default;
    explicit Series(std::vector<std::pair<std::string, double>> pairs);

    const std::vector<std::string>& dates() const { return dates_; }
    const std::vector<double>& vals() const { return vals_; }
    std::size_t size() const { return dates_.size(); }
    bool empty() const { return dates_.empty(); }

    // Value of the latest entry dated on or before `date` (the largest value
    // when several share that date). Without one: the first value when
    // `fallback_first` is set and the series is not empty, else nullopt.
    std::optional<double> on(std::string_view date, bool fallback_first = false) const;

    // First entry dated on or after `date`, when its date is no later than
    // `date` plus `max_days` calendar days. nullopt when the series is empty or
    // begins after `date`. `date` must be a valid date when an entry is found.
    std::optional<DatedValue> on_or_after(std::string_view date, int max_days) const;

    // The last entry; nullopt for an empty series.
    std::optional<DatedValue> last() const;

    // Latest entry dated strictly before `date`, or nullopt.
    std::optional<DatedValue> prev_before(std::string_view date) const;

    // Number of entries dated on or before `date`.
    std::size_t count_on_or_before(std::string_view date) const;

private:
    std::vector<std::string> dates_;
    std::vector<double> vals_;
};

// `Series::on` for a walk over ascending dates: each call costs amortised
// constant time when dates do not decrease; a smaller date starts a new binary
// search, so any order stays correct. Holds a reference to the series.
class SeriesCursor {
public:
    explicit SeriesCursor(const Series& series) : series_(&series) {}
    std::optional<double> on(std::string_view date, bool fallback_first = false);

private:
    const Series* series_;
    std::size_t count_ = 0;   // entries dated on or before last_
    std::string last_;
    bool started_ = false;
};

// A series of (date, price) of every row of `prices` with that kind and code.
// Rows whose price is null are left out.
Series load_series(Connection& conn, std::string_view kind, std::string_view code);

// Exchange-rate series of a currency (TWD per unit); nullopt when the currency
// is empty or "TWD" (no conversion needed).
using RateSeries = std::optional<Series>;
RateSeries fx_series(Connection& conn, std::string_view currency);

// 1.0 without a rate series; otherwise the latest rate on or before `date`,
// falling back to the first stored rate; nullopt only when the currency has
// no stored rate at all.
std::optional<double> fx_on(const RateSeries& rates, std::string_view date);

// The change between the last two entries of the series, times `mult`; 0.0
// with fewer than two entries. The current date plays no part.
double _change(const Series& series, double mult);

}  // namespace zentavo
