/*
 * Tests the text-to-value helpers that the fetchers use: numbers from strings and JSON values,
 * ROC-calendar dates in slash, compact and 年月日 forms, the first number inside a mixed text cell,
 * and percent-encoding of search text. The number parsers give nullopt or 0 for placeholders and
 * junk rather than throwing. The date parsers throw on any malformed text or on a day the calendar
 * does not have.
 */
#include <gtest/gtest.h>

#include <optional>

#include "sources/convert.hpp"

namespace zentavo::testing {
namespace {

using fetchers::_cn_date;
using fetchers::_first_num;
using fetchers::_num;
using fetchers::_roc_date;

// Accepted: thousands separators, a leading sign, an exponent, full-width digits, and ideographic
// or no-break spaces at either end. Refused: dash placeholders, X-prefixed marks, a second dot, a
// double sign, nan, inf and hex.
TEST(Convert, NumberTexts) {
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"1,234.5", 1234.5},
        {" 12 ", 12.0},
        {"1,975.00", 1975.0},
        {"\u3000" "3065.00\u00a0", 3065.0},  // ideographic and no-break spaces trim too
        {"-165.00 ", -165.0},
        {"+0.24", 0.24},
        {"２３", 23.0},  // full-width digits are digits
        {"2.86203464", 2.86203464},
        {"1e3", 1000.0},
        {" ---", std::nullopt},
        {"--", std::nullopt},
        {"-", std::nullopt},
        {"X0.00", std::nullopt},
        {"N/A", std::nullopt},
        {"", std::nullopt},
        {",", std::nullopt},
        {"1.2.3", std::nullopt},
        {"+-1", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"0x1A", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(_num(text), expected) << "'" << text << "'";
}

// Numbers pass through and text goes through the string rules. Null, bool and arrays give nullopt
// rather than throwing.
TEST(Convert, NumberOfJsonValues) {
    EXPECT_EQ(_num(Json(1)), 1.0);
    EXPECT_EQ(_num(Json(0.031061)), 0.031061);
    EXPECT_EQ(_num(Json("1,000")), 1000.0);
    EXPECT_EQ(_num(Json(nullptr)), std::nullopt);
    EXPECT_EQ(_num(Json(true)), std::nullopt);
    EXPECT_EQ(_num(Json::array()), std::nullopt);
}

// The year is the ROC year plus 1911, so 115 gives 2026 and 1 gives 1912. The compact form takes
// seven or six digits (1151002, 990105). The leap day is checked against the converted year: 113
// gives 2024, so 02/29 passes and 02/30 throws.
TEST(Convert, RocDates) {
    const std::vector<std::pair<std::string, std::string>> good = {
        {"1151002", "2026-10-02"}, {"115/10/02", "2026-10-02"}, {"99/01/05", "2010-01-05"},
        {"990105", "2010-01-05"},  {"1/01/01", "1912-01-01"},   {" 113/03/22 ", "2024-03-22"},
        {"113/02/29", "2024-02-29"},
    };
    for (const auto& [text, iso] : good) EXPECT_EQ(_roc_date(text), iso) << text;
    for (const char* bad : {"", "115", "115/1a/02", "115-10-02", "20261002", "113/02/30", "115/13/01", "115/00/10"})
        EXPECT_ANY_THROW(_roc_date(bad)) << bad;
}

// Text after 日 is ignored, and one-digit months and days are padded to two. Text before the year,
// a missing day and an impossible day all throw.
TEST(Convert, ChineseUnitDates) {
    EXPECT_EQ(_cn_date(" 115年03月17日 "), "2026-03-17");
    EXPECT_EQ(_cn_date("115年06月01日(除息)"), "2026-06-01");
    EXPECT_EQ(_cn_date("99年1月5日"), "2010-01-05");
    for (const char* bad : {"", "115/03/17", "民國115年03月17日", "115年03月", "115年02月30日"})
        EXPECT_ANY_THROW(_cn_date(bad)) << bad;
}

// Takes the first number anywhere in the cell, sign and a bare leading dot included. A cell with
// no number, an empty cell or JSON null gives 0.0.
TEST(Convert, FirstNumberInACell) {
    const std::vector<std::pair<std::string, double>> cases = {
        {"1.5 元", 1.5},       {"0.46 元／股", 0.46}, {"1,000股", 1000.0}, {"0 股", 0.0},
        {"約 -2.5 元", -2.5},  {"每股 .5", 0.5},      {"", 0.0},          {"元／股", 0.0},
        {"0.00000000 股", 0.0},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(_first_num(text), expected) << text;
    EXPECT_EQ(_first_num(Json(nullptr)), 0.0);
    EXPECT_EQ(_first_num(Json(2.5)), 2.5);
}

// Letters, digits, '/', '-', '.', '_' and '~' stay as they are. A space becomes %20, and '+', '&'
// and '=' are escaped, so the text cannot break the query string. UTF-8 text is escaped byte by
// byte.
TEST(Convert, PercentEncodingOfSearchText) {
    EXPECT_EQ(fetchers::percent_encode("安聯 AI/ETF-1._~"), "%E5%AE%89%E8%81%AF%20AI/ETF-1._~");
    EXPECT_EQ(fetchers::percent_encode("a+b&c=d"), "a%2Bb%26c%3Dd");
}

}  // namespace
}  // namespace zentavo::testing
