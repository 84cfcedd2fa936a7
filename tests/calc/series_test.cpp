/*
 * Checks Series, a date-sorted list of values, and its lookups: the value on or before a date, the
 * first entry within a day limit after a date, the entry before a date and the last entry. It also
 * checks SeriesCursor against the binary-search lookup, _change between the last two points, and
 * loading prices and exchange rates from the database.
 */
#include <gtest/gtest.h>

#include "calc/series.hpp"
#include "calc_db.hpp"

using namespace zentavo;

namespace {
// Entries are given out of date order, and the lookups below show the series keeps them sorted.
const Series kTwoDays({{"2024-03-06", 11.0}, {"2024-03-04", 10.0}});
using DV = std::optional<DatedValue>;
}  // namespace

TEST(Series, EmptySeries) {
    const Series s;
    EXPECT_EQ(s.on("2024-01-01"), std::nullopt);
    EXPECT_EQ(s.on("2024-01-01", true), std::nullopt);
    EXPECT_EQ(s.last(), std::nullopt);
    EXPECT_EQ(s.prev_before("2024-01-01"), std::nullopt);
    EXPECT_EQ(s.on_or_after("2024-01-01", 10), std::nullopt);
    // _change of an empty series is 0, whatever the quantity.
    EXPECT_EQ(_change(s, 1000), 0.0);
}

TEST(Series, Lookups) {
    // on gives the value of the latest date on or before the asked date.
    EXPECT_EQ(kTwoDays.on("2024-03-05"), 10.0);
    EXPECT_EQ(kTwoDays.on("2024-03-06"), 11.0);
    EXPECT_EQ(kTwoDays.on("2024-03-03"), std::nullopt);
    // Before the first entry, on returns nothing unless the second argument is true, which falls
    // back to the first value.
    EXPECT_EQ(kTwoDays.on("2024-03-03", true), 10.0);
    EXPECT_EQ(kTwoDays.on_or_after("2024-03-05", 10), (DV{{"2024-03-06", 11.0}}));
    EXPECT_EQ(kTwoDays.on_or_after("2024-03-04", 10), (DV{{"2024-03-04", 10.0}}));
    // Starts later than the date, although 2024-03-04 lies within 10 days.
    EXPECT_EQ(kTwoDays.on_or_after("2024-03-03", 10), std::nullopt);
    EXPECT_EQ(kTwoDays.on_or_after("2024-03-07", 10), std::nullopt);
    EXPECT_EQ(kTwoDays.prev_before("2024-03-06"), (DV{{"2024-03-04", 10.0}}));
    EXPECT_EQ(kTwoDays.prev_before("2024-03-04"), std::nullopt);
    EXPECT_EQ(kTwoDays.last(), (DV{{"2024-03-06", 11.0}}));
}

// The day that lies NAV_WAIT_DAYS after the from date is still accepted. 2024-12-28 reaches
// 2025-01-07 but not 2025-01-08, and the count follows the real length of February.
TEST(Series, OnOrAfterLimitIsInclusiveAcrossMonthsAndYears) {
    const struct {
        const char* from;
        const char* entry;
        bool found;
    } cases[] = {
        {"2024-12-28", "2025-01-07", true},
        {"2024-12-28", "2025-01-08", false},
        {"2024-02-25", "2024-03-06", true},  // leap year: the limit is 2024-03-06
        {"2024-02-25", "2024-03-07", false},
        {"2023-02-25", "2023-03-07", true},  // no 29 February
        {"2023-02-25", "2023-03-08", false},
    };
    for (const auto& c : cases) {
        const Series s({{"2020-01-01", 1.0}, {c.entry, 2.0}});
        EXPECT_EQ(s.on_or_after(c.from, NAV_WAIT_DAYS).has_value(), c.found) << c.from << " -> " << c.entry;
    }
}

// Entries with the same date are kept and sorted by value within that date.
TEST(Series, SameDateEntriesAreKeptAndSortedByValue) {
    const Series s({{"2024-01-02", 5.0}, {"2024-01-02", 3.0}, {"2024-01-01", 9.0}});
    EXPECT_EQ(s.vals(), (std::vector<double>{9.0, 3.0, 5.0}));
    EXPECT_EQ(s.on("2024-01-02"), 5.0);                                    // last in sort order
    EXPECT_EQ(s.on_or_after("2024-01-02", 0), (DV{{"2024-01-02", 3.0}}));  // first in sort order
    EXPECT_EQ(s.prev_before("2024-01-02"), (DV{{"2024-01-01", 9.0}}));
}

// The cursor is moved forward, then backward, and must answer every date exactly as the binary
// search does.
TEST(Series, CursorAgreesWithBinarySearchInAnyOrder) {
    const Series s({{"2024-01-03", 1.0}, {"2024-01-05", 2.0}, {"2024-01-05", 4.0}, {"2024-01-09", 3.0}});
    SeriesCursor cursor(s);
    for (const char* d : {"2024-01-01", "2024-01-03", "2024-01-04", "2024-01-05", "2024-01-08", "2024-01-09",
                          "2024-02-01", "2024-01-04", "2024-01-02", "2024-01-10"}) {
        EXPECT_EQ(cursor.on(d), s.on(d)) << d;
        EXPECT_EQ(cursor.on(d, true), s.on(d, true)) << d;
    }
}

TEST(Series, DayChangeIsBetweenTheLastTwoPoints) {
    EXPECT_EQ(_change(Series({{"2024-03-04", 10.0}}), 1000), 0.0);
    // (10.5 - 10.0) x 1000 = 500, and the 9.0 of 2024-03-01 plays no part.
    EXPECT_EQ(_change(Series({{"2024-03-01", 9.0}, {"2024-03-04", 10.0}, {"2024-03-05", 10.5}}), 1000), 500.0);
}

// load_series keeps only the asked kind and code and drops rows with a NULL price.
TEST(Series, LoadAndRates) {
    calctest::Db db;
    db.exec("INSERT INTO prices (kind, code, date, price) VALUES "
            "('fx', 'USD', '2024-03-06', 32.5), ('fx', 'USD', '2024-03-04', 32.1), "
            "('fund', 'USD', '2024-03-01', 99.0), ('fx', 'USD', '2024-03-08', NULL)");
    const Series usd = load_series(db.conn(), "fx", "USD");
    EXPECT_EQ(usd.dates(), (std::vector<std::string>{"2024-03-04", "2024-03-06"}));

    // TWD and an empty code have no rate series, and fx_on of that empty optional is 1.0. JPY,
    // which has no rows, gets no rate from fx_on.
    EXPECT_EQ(fx_series(db.conn(), "TWD"), std::nullopt);
    EXPECT_EQ(fx_series(db.conn(), ""), std::nullopt);
    EXPECT_EQ(fx_on(fx_series(db.conn(), "TWD"), "2024-03-05"), 1.0);
    const RateSeries rates = fx_series(db.conn(), "USD");
    EXPECT_EQ(fx_on(rates, "2024-03-05"), 32.1);
    EXPECT_EQ(fx_on(rates, "2024-01-01"), 32.1);  // before the first rate: the first rate
    EXPECT_EQ(fx_on(rates, "2024-12-31"), 32.5);
    EXPECT_EQ(fx_on(fx_series(db.conn(), "JPY"), "2024-03-05"), std::nullopt);
}
