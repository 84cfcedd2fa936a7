/*
 * Pins the text-to-number rule and the row accessors. parse_decimal accepts only plain signed
 * decimals with an optional exponent. The field_ helpers read a Json row and give defaults for
 * null or absent keys.
 */
#include <gtest/gtest.h>

#include "calc/fields.hpp"

using namespace zentavo;

TEST(ParseDecimal, OrdinaryNotationOnly) {
    const struct {
        const char* text;
        std::optional<double> expected;
    } cases[] = {
        {"12", 12.0},      {"-3.5", -3.5},   {"+2", 2.0},        {".5", 0.5},       {"5.", 5.0},
        {"1e3", 1000.0},   {"2E-2", 0.02},   {"-1.5e+2", -150.0}, {"1e-400", 0.0},   {"007", 7.0},
        {"", std::nullopt}, {"-", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt}, {"1e", std::nullopt},
        {"1,000", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"abc", std::nullopt},
        {"inf", std::nullopt}, {"-Infinity", std::nullopt}, {"nan", std::nullopt}, {"1e400", std::nullopt},
        {"0x10", std::nullopt}, {"1_000", std::nullopt}, {"--1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.expected) << '"' << c.text << '"';
}

TEST(RowFields, MissingNullAndText) {
    const Row r = Json{{"a", 2.5}, {"b", nullptr}, {"c", "7"}, {"d", "x"}, {"id", 3.9}, {"t", "text"}};
    EXPECT_EQ(field_num(r, "a"), 2.5);
    EXPECT_EQ(field_num(r, "b", -1), -1);
    EXPECT_EQ(field_num(r, "missing", -1), -1);
    // Numeric text converts ("7" gives 7), while non-numeric text gives 0 rather than failing.
    EXPECT_EQ(field_num(r, "c"), 7.0);
    EXPECT_EQ(field_num(r, "d"), 0.0);
    // A fractional id is truncated, 3.9 to 3; a null id reads as 0.
    EXPECT_EQ(field_id(r, "id"), 3);
    EXPECT_EQ(field_id(r, "b"), 0);
    EXPECT_EQ(field_text(r, "t"), "text");
    EXPECT_EQ(field_text(r, "b"), "");
    // Null and absent keys both count as null.
    EXPECT_TRUE(field_null(r, "b"));
    EXPECT_TRUE(field_null(r, "missing"));
    EXPECT_FALSE(field_null(r, "a"));
}
