/*
 * Implements the immutable date series and its lookups, all by binary search over the sorted date
 * vector. It adds a cursor for ascending walks and loaders that read price and exchange-rate rows
 * into series. Dates compare as text, which orders ISO YYYY-MM-DD strings by time. fx_series and
 * fx_on work as a pair: no series means TWD and a rate of 1.0.
 */
#include "calc/series.hpp"

#include <algorithm>
#include <numeric>

#include "util/dates.hpp"

namespace zentavo {

Series::Series(std::vector<std::pair<std::string, double>> pairs) {
    // Sorting by date, then by value, puts the largest value last among entries that share a date,
    // and on() returns that one. The sort is skipped when the input is already in order.
    if (!std::is_sorted(pairs.begin(), pairs.end())) std::stable_sort(pairs.begin(), pairs.end());
    dates_.reserve(pairs.size());
    vals_.reserve(pairs.size());
    for (auto& [d, v] : pairs) {
        dates_.push_back(std::move(d));
        vals_.push_back(v);
    }
}

std::size_t Series::count_on_or_before(std::string_view date) const {
    // upper_bound finds the first date after `date`, and its index is the count. Dates 2024-01-02,
    // 2024-01-05, 2024-01-05, 2024-01-09 with date 2024-01-05 give 3.
    return static_cast<std::size_t>(
        std::upper_bound(dates_.begin(), dates_.end(), date,
                         [](std::string_view d, const std::string& e) { return d < std::string_view(e); }) -
        dates_.begin());
}

std::optional<double> Series::on(std::string_view date, bool fallback_first) const {
    const std::size_t n = count_on_or_before(date);
    if (n > 0) return vals_[n - 1];
    if (fallback_first && !vals_.empty()) return vals_.front();
    return std::nullopt;
}

namespace {
std::size_t first_on_or_after(const std::vector<std::string>& dates, std::string_view date) {
    return static_cast<std::size_t>(
        std::lower_bound(dates.begin(), dates.end(), date,
                         [](const std::string& e, std::string_view d) { return std::string_view(e) < d; }) -
        dates.begin());
}
}  // namespace

std::optional<DatedValue> Series::on_or_after(std::string_view date, int max_days) const {
    // A series that starts after `date` yields nothing. A first entry on 2024-03-02 with date
    // 2024-03-01 gives nullopt.
    if (dates_.empty() || std::string_view(dates_.front()) > date) return std::nullopt;
    const std::size_t i = first_on_or_after(dates_, date);
    if (i == dates_.size()) return std::nullopt;
    // The upper limit is `date` moved by add_days and is compared as text.
    const std::string limit = add_days(date, max_days);
    if (dates_[i] > limit) return std::nullopt;
    return DatedValue{dates_[i], vals_[i]};
}

std::optional<DatedValue> Series::last() const {
    if (dates_.empty()) return std::nullopt;
    return DatedValue{dates_.back(), vals_.back()};
}

std::optional<DatedValue> Series::prev_before(std::string_view date) const {
    const std::size_t i = first_on_or_after(dates_, date);
    // The index equals the number of entries strictly before `date`, so 0 means there is none.
    if (i == 0) return std::nullopt;
    return DatedValue{dates_[i - 1], vals_[i - 1]};
}

std::optional<double> SeriesCursor::on(std::string_view date, bool fallback_first) {
    const auto& dates = series_->dates();
    // The cursor starts a new binary search on first use or when the date goes back. Otherwise it
    // advances count_ past the dates up to the new one, so a forward walk passes each entry once
    // in total.
    if (!started_ || date < std::string_view(last_)) {
        count_ = series_->count_on_or_before(date);
        started_ = true;
    } else {
        while (count_ < dates.size() && std::string_view(dates[count_]) <= date) ++count_;
    }
    last_.assign(date);
    if (count_ > 0) return series_->vals()[count_ - 1];
    if (fallback_first && !dates.empty()) return series_->vals().front();
    return std::nullopt;
}

Series load_series(Connection& conn, std::string_view kind, std::string_view code) {
    std::vector<std::pair<std::string, double>> pairs;
    // Rows come in the same (date, price) order the constructor sorts by. Rows with a null date or
    // price are dropped in the callback.
    conn.each("SELECT date, price FROM prices WHERE kind = ? AND code = ? ORDER BY date, price",
              {std::string(kind), std::string(code)}, [&](SQLite::Statement& st) {
                  if (st.getColumn(1).isNull() || st.getColumn(0).isNull()) return;
                  pairs.emplace_back(st.getColumn(0).getString(), st.getColumn(1).getDouble());
              });
    return Series(std::move(pairs));
}

RateSeries fx_series(Connection& conn, std::string_view currency) {
    if (currency.empty() || currency == "TWD") return std::nullopt;
    return load_series(conn, "fx", currency);
}

std::optional<double> fx_on(const RateSeries& rates, std::string_view date) {
    // With a series, a date before the first rate falls back to that first rate.
    if (!rates) return 1.0;
    return rates->on(date, true);
}

double _change(const Series& series, double mult) {
    // The previous entry is the latest one dated strictly before the last date, so other entries
    // on that same date are passed over. Values 10 on 2024-05-01 and 12 on 2024-05-02 with mult
    // 100 give 200.
    auto last = series.last();
    if (!last) return 0.0;
    auto prev = series.prev_before(last->date);
    if (!prev) return 0.0;
    return (last->value - prev->value) * mult;
}

}  // namespace zentavo
