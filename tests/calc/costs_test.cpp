/*
 * Checks selling cost against hand-worked cases. These cover the discounted broker fee with its
 * minimum, the tax by kind of security and date, the separate rounding for each lot, and the
 * reading of fee settings from the meta table with fallbacks. Each row of a case table prints its
 * inputs when it fails.
 */
#include <gtest/gtest.h>

#include "calc/costs.hpp"
#include "calc_db.hpp"

using namespace zentavo;

TEST(SellCost, ExactBrokerRounding) {
    // Discount 0.28 and minimum fee 20; 100000 then gives a fee of 39.9 before rounding, which
    // fixes the per-value rate at 0.001425.
    const FeeSettings standard{0.28, 20.0};
    const struct {
        const char* code;
        double value;
        const char* today;
        FeeSettings fees;
        double expected;
    } cases[] = {
        {"2330", 0, "2025-01-01", standard, 0.0},
        {"2330", -5, "2025-01-01", standard, 0.0},
        {"2330", 100000, "2025-01-01", standard, 340},     // fee 40 (39.9), tax 300
        {"2330", 1000000, "2025-01-01", standard, 3399},   // raw 399.00000000000006: fee 399, not 400
        {"2330", 1000, "2025-01-01", standard, 23},        // minimum fee 20, tax 3
        {"2330", 33333, "2025-01-01", standard, 119},      // tax 99.999 down to 99
        {"2330", 10000, "2025-01-01", {1.0, 0.0}, 45},     // fee 15 (14.25), tax 30
        {"0050", 100000, "2025-01-01", standard, 140},     // ETF tax 0.1 %
        {"00679B", 100000, "2026-12-31", standard, 40},    // bond ETF, tax free
        {"00679B", 100000, "2027-01-01", standard, 140},
        {"02001B", 100000, "2026-12-31", standard, 40},
        {"1234B", 100000, "2026-12-31", standard, 340},    // not an ETF: 0.3 %
    };
    for (const auto& c : cases)
        EXPECT_EQ(sell_cost(c.code, c.value, c.today, c.fees), c.expected) << c.code << " " << c.value << " " << c.today;
}

TEST(SellCost, EachLotPaysItsOwnRounding) {
    const FeeSettings fees{0.28, 20.0};
    // 172 (fee 21, tax 151) + 95 (fee 20, tax 75); one sale of 1500 costs 258.
    EXPECT_EQ(sell_cost_lots("2330", {1000, 500}, 50.5, "2025-01-01", fees), 267);
    // One sale of 75750 has a fee of 30.22 that rounds up to 31 and a tax of 227.25 that drops to
    // 227, giving 258, nine less than the two lots pay.
    EXPECT_EQ(sell_cost("2330", 1500 * 50.5, "2025-01-01", fees), 258);
    // No lots means no sale and no cost.
    EXPECT_EQ(sell_cost_lots("2330", {}, 50.5, "2025-01-01", fees), 0);
}

TEST(FeeSettings, ReadFromMeta) {
    calctest::Db db;
    const struct {
        std::optional<std::string> discount, min_fee;
        double expected_discount, expected_min;
    } cases[] = {
        {std::nullopt, std::nullopt, 0.28, 20.0},
        {"0.6", "1.0", 0.6, 1.0},
        {"1.0", "0", 1.0, 0.0},
        {"abc", "x", 0.28, 20.0},
        {"", "", 0.28, 0.0},
        {"inf", "nan", 0.28, 20.0},
    };
    for (const auto& c : cases) {
        // Clearing meta each round keeps one case's keys from leaking into the next.
        db.exec("DELETE FROM meta");
        // The table expects unparseable or non-finite text to fall back to the defaults, while an
        // empty min fee reads as 0 and an empty discount falls back to 0.28.
        if (c.discount) db.exec("INSERT INTO meta VALUES ('fee_discount', ?)", {*c.discount});
        if (c.min_fee) db.exec("INSERT INTO meta VALUES ('fee_min', ?)", {*c.min_fee});
        const FeeSettings s = fee_settings(db.conn());
        EXPECT_EQ(s.discount, c.expected_discount) << c.discount.value_or("(none)");
        EXPECT_EQ(s.min_fee, c.expected_min) << c.min_fee.value_or("(none)");
    }
    // Default settings serialise through dump_json, so the whole 20.0 keeps its ".0".
    EXPECT_EQ(dump_json(FeeSettings{}.to_json()), "{\"discount\": 0.28, \"min_fee\": 20.0}");
}

TEST(TaxRate, ByKindOfSecurity) {
    // Ordinary shares pay 0.3 %; codes starting "00", and "020000" here, pay 0.1 %.
    EXPECT_EQ(tax_rate("2330", "2025-01-01"), 0.003);
    EXPECT_EQ(tax_rate("0050", "2025-01-01"), 0.001);
    EXPECT_EQ(tax_rate("020000", "2025-01-01"), 0.001);
    // A code ending in "B" is tax free through 2026-12-31 and pays 0.1 % from 2027-01-01.
    EXPECT_EQ(tax_rate("00937B", "2026-12-31"), 0.0);
    EXPECT_EQ(tax_rate("00937B", "2027-01-01"), 0.001);
}
