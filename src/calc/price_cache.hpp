#pragma once
// Price series (closes and NAVs) kept between valuations of one database for
// as long as nothing in it changes. Every history or report reads every price
// of its period, which costs far more than the valuation itself; while the
// database is unchanged the same series serve again. A commit by any
// connection (any thread or process) empties the store, so the figures are
// always those of the prices as stored.
#include <memory>
#include <string>

#include "calc/series.hpp"
#include "storage/database.hpp"

namespace zentavo {

// The price series of one valuation, read through `conn`.
class PriceSeriesSource {
public:
    explicit PriceSeriesSource(Connection& conn);
    ~PriceSeriesSource();
    PriceSeriesSource(const PriceSeriesSource&) = delete;
    PriceSeriesSource& operator=(const PriceSeriesSource&) = delete;

    // The series of (`kind`, `code`) with every entry that `Series::on` and
    // `Series::last` can return for a day on or after `from` ("" = all days):
    // all entries from `from` on, and the latest one before it.
    std::shared_ptr<const Series> series(const char* kind, const std::string& code, const std::string& from);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Forgets every stored series (tests of the store itself).
void clear_price_cache();

}  // namespace zentavo
