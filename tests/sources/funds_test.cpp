/*
 * Tests the fund and exchange-rate readers in fetchers in two ways: as pure text parsers fed
 * hand-built strings, and end to end against a FixtureServer that serves Big5 fixture pages. The
 * FundsTest fixture points every source URL at that server. Each TEST_F registers replies with
 * server.on, calls a fetcher, and checks both the parsed values and the request targets the server
 * recorded. Helpers build Big5 search answers from FundHit lists, so the widening search can be
 * driven one query at a time. The FundPages and FundSearch tests call the read_* functions
 * directly and need no server.
 */
#include <gtest/gtest.h>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "sources/convert.hpp"
#include "sources/currency.hpp"
#include "sources/funds.hpp"
#include "sources_env.hpp"
#include "util/text.hpp"
#include "values_print.hpp"

namespace zentavo::testing {
namespace {

using fetchers::FundDividend;
using fetchers::FundHit;
using fetchers::NavPair;

// The search path serves both as a route key for catch-all replies and as a counter: because it
// has no '?', server.count(SEARCH) counts every query sent to it.
const std::string SEARCH = "/funddj/djjson/YFundSearchJSON.djjson";

// Converts UTF-8 to Big5 through ICU. The buffer allows two bytes per UTF-16 unit plus slack, and
// is then shrunk to the byte count that extract reports.
std::string to_big5(const std::string& utf8) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* big5 = ucnv_open("big5", &status);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8);
    std::string out(static_cast<std::size_t>(u.length()) * 2 + 16, '\0');
    int32_t n = u.extract(out.data(), static_cast<int32_t>(out.size()), big5, status);
    ucnv_close(big5);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

Reply big5_page(const std::string& fixture) { return Reply::fixture(fixture, "text/html; charset=big5"); }

// Builds the exact target that fund_search requests, so a route can answer one query only; the
// search test shows a space becoming %20 and CJK text becoming percent-escaped UTF-8.
std::string search_target(const std::string& q) { return SEARCH + "?q=" + fetchers::percent_encode(q); }

// A search answer as the site sends it: Big5 records with a trailing comma.
Reply search_answer(const std::vector<FundHit>& hits) {
    std::string text;
    // Writes records as code|name|flag, with "1" for onshore and "2" for anything else; every
    // record ends with a comma, so the answer always has a trailing comma.
    for (const auto& h : hits) text += h.code + "|" + h.name + "|" + (h.region == "onshore" ? "1" : "2") + ",";
    return Reply::ok(to_big5(text), "text/plain; charset=big5");
}

// Makes count offshore hits with codes prefix0 to prefix(count-1), e.g. ("A", 10) gives A0..A9;
// the tests below show 10 hits do not trigger widening while 11 do.
std::vector<FundHit> numbered(const std::string& prefix, int count) {
    std::vector<FundHit> hits;
    for (int i = 0; i < count; ++i)
        hits.push_back({prefix + std::to_string(i), "基金" + prefix + std::to_string(i), "offshore"});
    return hits;
}

using FundsTest = SourcesTest;

// Tags become bars, and only lower-case <script> blocks are dropped. &nbsp;, U+3000, U+00A0 and
// ordinary whitespace are trimmed from each piece, while other entities and inner newlines stay.
TEST(FundPages, PageTextIsBarSeparatedVisibleText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<td>a</td><td>b</td>", "|a|b|"},
        {"head<p>body</p>tail", "head|body|tail"},
        {"<script type=\"x\">var a = '<td>no</td>';\n</script><td>yes</td>", "|yes|"},
        {"<td>a</td><script>1</script><td>b</td><script>\n2\n</script>", "|a|b|"},
        {"<SCRIPT>kept</SCRIPT>", "|kept|"},  // only the lower-case tag opens a script block
        {"<td>&nbsp;</td><td>&nbsp;x&amp;y&nbsp;</td>", "|x&amp;y|"},
        {"<tr>\r\n  <td> a b </td>\n\t<td>\u3000c\u00a0</td>\n</tr>", "|a b|c|"},
        {"<td>line\none</td>", "|line\none|"},
        {"a | b", "a|b"},
        {"", ""},
    };
    for (const auto& [html, text] : cases) EXPECT_EQ(fetchers::read_page_text(html), text) << html;
}

// A match on 台幣 wins over 美元 wherever each sits in the text, so the lookup follows the table's
// order, not the text's; unknown names and empty text give nullopt.
TEST(FundPages, CurrencyNamesInTableOrder) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"|美元|", "USD"},       {"新台幣 美元", "TWD"}, {"美元計價(台幣避險)", "TWD"}, {"日幣", "JPY"},
        {"瑞士法郎", "CHF"},     {"新加坡幣", "SGD"},    {"比索", std::nullopt},       {"", std::nullopt},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(fetchers::currency_from_text(text), code) << text;
}

// Counting the bar after the label, 13 filler characters leave 美元 inside the first 16 characters,
// while 15 push it past them. The label needs no closing bar, but it must be the full 計價幣別.
TEST(FundPages, CurrencyLooksSixteenCharactersPastTheLabel) {
    EXPECT_EQ(fetchers::read_fund_currency("|計價幣別|" + std::string("一二三四五六七八九十一二三四五") + "美元|"),
              std::nullopt);
    EXPECT_EQ(fetchers::read_fund_currency("|計價幣別|一二三四五六七八九十一二三美元|"), "USD");
    EXPECT_EQ(fetchers::read_fund_currency("|計價幣別|歐元"), "EUR");
    EXPECT_EQ(fetchers::read_fund_currency("|幣別|歐元|"), std::nullopt);
}

// Onshore codes use page yp011000 and offshore codes use yp011001, each with the code passed as
// query a. Re-registering a route replaces the earlier reply. A page without the label gives no
// currency, while HTTP 500 throws instead of returning empty.
TEST_F(FundsTest, FundInfoReadsTheBig5Page) {
    server.on("/funddj/yp/yp011000.djhtm", big5_page("moneydj_info_onshore_twd.big5.html"));
    server.on("/funddj/yp/yp011001.djhtm", big5_page("moneydj_info_offshore_usd.big5.html"));
    EXPECT_EQ(fetchers::fund_info("ACDD04", "onshore").currency, "TWD");
    EXPECT_EQ(fetchers::fund_info("TLZF7", "offshore").currency, "USD");
    EXPECT_EQ(server.requests("/funddj/yp/yp011000.djhtm").at(0).target, "/funddj/yp/yp011000.djhtm?a=ACDD04");
    EXPECT_EQ(server.requests("/funddj/yp/yp011001.djhtm").at(0).target, "/funddj/yp/yp011001.djhtm?a=TLZF7");
    server.on("/funddj/yp/yp011001.djhtm", big5_page("moneydj_info_without_label.big5.html"));
    EXPECT_EQ(fetchers::fund_info("X", "offshore").currency, std::nullopt);
    server.on("/funddj/yp/yp011001.djhtm", Reply::with_status(500));
    EXPECT_THROW(fetchers::fund_info("X", "offshore"), fetchers::FetchError);
}

TEST_F(FundsTest, InvalidBig5BytesBecomeReplacementCharacters) {
    server.on("/page", big5_page("moneydj_info_onshore_twd.big5.html"));
    std::string text = fetchers::_page_text(server.url() + "/page");
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_NE(text.find("|推薦基金 \uFFFD 熱門排行\uFFFD|"), std::string::npos) << text;
    EXPECT_NE(text.find("|計價幣別|新台幣|"), std::string::npos);
    EXPECT_EQ(text.find("djShow"), std::string::npos);  // scripts are gone
    // Every kind of byte that is not Big5 text decodes to U+FFFD, never to a character.
    EXPECT_EQ(big5_to_utf8("\x80|\xff|\xfa\x40|\xa4"), "\uFFFD|\uFFFD|\uFFFD|\uFFFD");
}

// The same fixture is served on both dividend pages: onshore codes read funddividend and offshore
// codes read wb05 through one parser. All three empty shapes (a no-data page, a heading without
// rows, and a page with no dividend table) give an empty list, not an error.
TEST_F(FundsTest, DividendHistoryRows) {
    server.on("/funddj/yp/funddividend.djhtm", big5_page("moneydj_dividends.big5.html"));
    server.on("/funddj/yp/wb05.djhtm", big5_page("moneydj_dividends.big5.html"));
    const std::vector<FundDividend> expected = {
        {"2026-01-15", "2026-01-16", "2026-01-23", 0.052, "USD"},
        {"2025-12-15", "2025-12-16", std::nullopt, 0.05, "USD"},  // no payment date; a dash for the yield
        {"2025-10-15", "2025-10-16", "2025-10-23", 0.048, "TWD"},  // a currency no table names
    };
    EXPECT_EQ(fetchers::fund_dividends("ACDD04", "onshore"), expected);
    EXPECT_EQ(fetchers::fund_dividends("TLZF7", "offshore"), expected);
    EXPECT_EQ(server.requests("/funddj/yp/wb05.djhtm").at(0).target, "/funddj/yp/wb05.djhtm?a=TLZF7");

    for (const char* empty : {"moneydj_dividends_nodata.big5.html", "moneydj_dividends_heading_only.big5.html",
                              "moneydj_info_offshore_usd.big5.html"}) {
        server.on("/funddj/yp/wb05.djhtm", big5_page(empty));
        EXPECT_TRUE(fetchers::fund_dividends("TLZF7", "offshore").empty()) << empty;
    }
}

// Rows are read only after the heading and must end with a bar. A row may carry 7 cells, or 6 when
// the pay date and yield are missing. A zero amount or an impossible date drops the row. The
// no-data marker suppresses all rows when it appears 150 filler characters past the heading, but
// not at 200.
TEST(FundPages, DividendRowsOfEveryShape) {
    const std::string heading = "|配息基準日|除息日|發放日|狀態|每單位分配金額|年化配息率%|幣別";
    const std::vector<std::pair<std::string, std::vector<FundDividend>>> cases = {
        {heading + "|2026/01/15|2026/01/16|2026/01/23|已除息|0.5|5.1|美元|2026/02/15|2026/02/16|已公告|0.25|南非幣|",
         {{"2026-01-15", "2026-01-16", "2026-01-23", 0.5, "USD"}, {"2026-02-15", "2026-02-16", std::nullopt, 0.25, "ZAR"}}},
        {heading + "|2026/01/15|2026/01/16|2026/01/23|已除息|0.000|5.1|美元|", {}},
        {heading + "|2026/01/15|2026/01/16|2026/01/23|已除息|0.5|5.1|美元", {}},  // no bar after the currency
        {"|2026/01/15|2026/01/16|2026/01/23|已除息|0.5|5.1|美元|" + heading, {}},  // rows before the heading
        {heading + "|2026/02/30|2026/01/16|x|0.5|美元|", {}},                     // no such day
        {heading + "|" + std::string(150, 'x') + "無此基金配息資料|2026/01/15|2026/01/16|x|0.5|美元|", {}},
        {heading + "|" + std::string(200, 'x') + "無此基金配息資料|2026/01/15|2026/01/16|x|0.5|美元|",
         {{"2026-01-15", "2026-01-16", std::nullopt, 0.5, "USD"}}},
    };
    for (const auto& [text, rows] : cases) EXPECT_EQ(fetchers::read_fund_dividends(text), rows) << text;
}

// The request passes the code as a, the start date as B and the end date as C.
TEST_F(FundsTest, OnshoreNavList) {
    server.on("/funddj/bcd/tBCDNavList.djbcd", Reply::fixture("moneydj_navlist_onshore.txt", "text/plain"));
    auto navs = fetchers::fund_nav_onshore("ACDD04", "2026-01-01", "2026-01-10");
    EXPECT_EQ(server.requests("/funddj/bcd/tBCDNavList.djbcd").at(0).target,
              "/funddj/bcd/tBCDNavList.djbcd?a=ACDD04&B=2026-01-01&C=2026-01-10");
    // A zero NAV and a seven-character date are skipped; the date without a NAV is dropped.
    EXPECT_EQ(navs, (std::vector<NavPair>{{"2026-01-02", 10.12}, {"2026-01-05", 10.15}, {"2026-01-08", 10.25}}));
}

// The input holds comma-separated dates, one space, then comma-separated NAVs, paired by position.
// Surplus NAVs are ignored. A bad date drops only its own pair, and positions still line up, so
// 10.2 and 10.3 are lost with their dates. A missing part gives nothing.
TEST(FundPages, NavListsOfEveryShape) {
    const std::vector<std::pair<std::string, std::vector<NavPair>>> cases = {
        {"", {}},
        {"20260102,20260105", {}},
        {" 10.1", {}},
        {"20260102 10.1,10.2", {{"2026-01-02", 10.1}}},
        {"20260102,20260105  10.1", {}},  // two spaces: the second part is empty
        {"\r\n20260102 10.1\r\n", {{"2026-01-02", 10.1}}},
        {"20260102,20260230,2026010a 10.1,10.2,10.3", {{"2026-01-02", 10.1}}},
        {"20260102 \xff", {}},
    };
    // sanitize_utf8 runs first, as decoded page text would, so \xff reaches the parser as U+FFFD
    // and fails to parse as a NAV.
    for (const auto& [text, navs] : cases) EXPECT_EQ(fetchers::read_nav_list(sanitize_utf8(text)), navs) << text;
}

// History rows give only month and day; with the latest date in January, the December rows get the
// previous year, and the result comes out sorted by date.
TEST_F(FundsTest, OffshoreNavPageAcrossTheNewYear) {
    server.on("/funddj/yp/yp010001.djhtm", big5_page("moneydj_nav_offshore_new_year.big5.html"));
    auto navs = fetchers::fund_nav_offshore("TLZF7");
    EXPECT_EQ(server.requests("/funddj/yp/yp010001.djhtm").at(0).target, "/funddj/yp/yp010001.djhtm?a=TLZF7");
    EXPECT_EQ(navs, (std::vector<NavPair>{{"2025-12-29", 1012.2},
                                          {"2025-12-31", 1012.31},
                                          {"2026-01-02", 1012.3},
                                          {"2026-01-05", 1012.34}}));
}

// After the two labels, three more heading cells are skipped before the latest date and NAV.
// History after 近30日淨值 is read with or without a change column, takes its year from the latest
// date, and is looked for only within a limited distance. Equal dates keep both entries, with the
// latest first. Cells before the heading are ignored.
TEST(FundPages, NavPagesOfEveryShape) {
    const std::string latest = "|淨值日期|最新淨值|漲跌|漲跌幅|幣別|2026/03/05|10.5|";
    const std::vector<std::pair<std::string, std::vector<NavPair>>> cases = {
        {"|淨值日期|最新淨值|2026/03/05|10.5|", {}},
        {latest, {{"2026-03-05", 10.5}}},
        {"|淨值日期|最新淨值|a|b|c|2026/03/05|.|", {{"2026-03-05", std::nullopt}}},  // kept; the caller stores no null
        {latest + "近30日淨值|03/04|10.4|0.1|02/27|10.3|0.1|", {{"2026-02-27", 10.3}, {"2026-03-04", 10.4}, {"2026-03-05", 10.5}}},
        {latest + "近30日淨值|03/04|10.4|03/03|10.3|", {{"2026-03-03", 10.3}, {"2026-03-04", 10.4}, {"2026-03-05", 10.5}}},
        {latest + "近30日淨值|03/05|10.6|", {{"2026-03-05", 10.5}, {"2026-03-05", 10.6}}},
        {latest + "近30日淨值|" + std::string(3000, 'x') + "|03/04|10.4|", {{"2026-03-05", 10.5}}},
        {"|03/04|10.4|" + latest, {{"2026-03-05", 10.5}}},
    };
    for (const auto& [text, navs] : cases) EXPECT_EQ(fetchers::read_nav_page(text), navs) << text;
}

// The fixture is a Big5 answer ending in a line end and NUL bytes. The query's space and CJK
// characters must reach the server percent-encoded.
TEST_F(FundsTest, SearchRecordsFromTheBig5Answer) {
    server.on(search_target("安聯 主題"), big5_page("moneydj_fund_search.big5.txt"));
    auto hits = fetchers::fund_search("安聯 主題");
    EXPECT_EQ(server.requests().at(0).target,
              "/funddj/djjson/YFundSearchJSON.djjson?q=%E5%AE%89%E8%81%AF%20%E4%B8%BB%E9%A1%8C");
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0], (FundHit{"TLZF7", "安聯主題趨勢基金-AT累積類股(美元)", "offshore"}));
    EXPECT_EQ(hits[2].code, "TLZF8");  // the last record survives the trailing line end and NULs
    EXPECT_EQ(hits[0].to_json().dump(), R"j({"code":"TLZF7","name":"安聯主題趨勢基金-AT累積類股(美元)","region":"offshore"})j");
}

// Records split on commas and fields on bars. The flag is trimmed, and "1" means onshore while
// anything else means offshore. Records with an empty code or fewer than three fields are dropped,
// and fields after the third are ignored. The length argument 16 keeps the embedded NULs, which a
// plain char* constructor would stop at.
TEST(FundSearch, RecordsOfEveryShape) {
    const std::vector<std::pair<std::string, std::vector<FundHit>>> cases = {
        {"", {}},
        {"A1|國內基金|1,B2|境外基金|2,", {{"A1", "國內基金", "onshore"}, {"B2", "境外基金", "offshore"}}},
        {"A1|國內基金| 1 |extra", {{"A1", "國內基金", "onshore"}}},
        {"A1| 名稱 |1", {{"A1", " 名稱 ", "onshore"}}},  // names are not trimmed
        {"|無代碼|1,A1|只有兩欄,A2||x", {{"A2", "", "offshore"}}},
        {std::string("\0\r\n A1|x|1\r\n\0\0", 16), {{"A1", "x", "onshore"}}},
    };
    for (const auto& [text, hits] : cases) EXPECT_EQ(fetchers::read_fund_search(text), hits) << text;
}

// Ten hits from the base query are returned as they are, with no widening queries.
TEST_F(FundsTest, ShortSearchIsNotWidened) {
    server.on(search_target("高"), search_answer(numbered("A", 10)));
    EXPECT_EQ(fetchers::fund_search_all("高").size(), 10u);
    EXPECT_EQ(server.requests().size(), 1u);
}

// Eleven hits trigger one query per SEARCH_EXTRA word, appended to the base query. The base answer
// is kept whole, repeat included. New hits are deduplicated by code, keeping the first name seen
// (N1 stays 丙基金, first[3] is dropped), and a shared name does not merge different codes. New hits
// are appended in name order, with N2 before N4 on their tie.
TEST_F(FundsTest, CutShortSearchIsWidenedByEveryWord) {
    std::vector<FundHit> first = numbered("F", 11);
    first.push_back(first[0]);  // a repeat within the first answer stays
    server.on(search_target("高"), search_answer(first));
    // 股票 finds a known code and two new ones; 債 finds one of those again and
    // another; 收益 fails; 科技 finds a fund named like one found before.
    server.on(search_target("高股票"), search_answer({first[3], {"N2", "乙基金", "onshore"}, {"N1", "丙基金", "offshore"}}));
    server.on(search_target("高債"), search_answer({{"N1", "丙基金(重複)", "offshore"}, {"N3", "甲基金", "offshore"}}));
    // A closed connection counts as a failed attempt, which the fetcher retries before giving up
    // on that word.
    server.on(search_target("高收益"), Reply::close());
    server.on(search_target("高科技"), search_answer({{"N4", "乙基金", "offshore"}}));
    server.on(search_target("高趨勢"), search_answer({{"N5", "Zeta", "offshore"}}));

    auto hits = fetchers::fund_search_all("高");
    std::vector<FundHit> expected = first;
    // Code-point order: Z (U+005A) < 丙 (U+4E19) < 乙 (U+4E59) < 甲 (U+7532).
    for (const FundHit& h : std::vector<FundHit>{{"N5", "Zeta", "offshore"},
                                                 {"N1", "丙基金", "offshore"},
                                                 {"N2", "乙基金", "onshore"},
                                                 {"N4", "乙基金", "offshore"},
                                                 {"N3", "甲基金", "offshore"}})
        expected.push_back(h);
    EXPECT_EQ(hits, expected);
    // The base query counts 1 and the sixty extra words count one each; 2 more come from retrying
    // the closed connection. Unrouted words get a 404 and are asked only once.
    EXPECT_EQ(server.count(SEARCH), 1u + 60u + 2u);  // the failing word was tried three times
    std::vector<std::string> words;
    for (const auto& r : server.requests()) words.push_back(r.target);
    for (const char* word : fetchers::SEARCH_EXTRA)
        EXPECT_NE(std::find(words.begin(), words.end(), search_target(std::string("高") + word)), words.end()) << word;
}

// The path-only route answers every widening query empty after 100 ms. A peak between 2 and 8
// requests in flight shows the queries run concurrently, capped at eight.
TEST_F(FundsTest, WideningSearchesRunEightAtATime) {
    server.on(search_target("高"), search_answer(numbered("F", 11)));
    server.on(SEARCH, search_answer({}).after(std::chrono::milliseconds(100)));
    EXPECT_EQ(fetchers::fund_search_all("高").size(), 11u);
    EXPECT_EQ(server.count(SEARCH), 61u);
    EXPECT_LE(server.max_in_flight(), 8u);
    EXPECT_GT(server.max_in_flight(), 1u);
}

// Failure of the base query propagates as FetchError instead of yielding a partial list.
TEST_F(FundsTest, FailedFirstSearchFailsTheWidenedSearch) {
    server.on(search_target("高"), Reply::with_status(502));
    EXPECT_THROW(fetchers::fund_search_all("高"), fetchers::FetchError);
}

// Rates quoted per TWD are inverted to TWD per unit and rounded to six places: 1/0.03125 = 32,
// 1/0.025 = 40, and 1/4.6 = 0.2173913 becomes 0.217391. TWD itself, the zero, the null and the
// string rate are all dropped. A missing rates object gives an empty map, and result "error"
// throws.
TEST_F(FundsTest, ExchangeRatesAgainstTwd) {
    server.on("/v6/latest/TWD", Reply::fixture("er_api_latest_twd.json"));
    EXPECT_EQ(fetchers::fx_latest(), (fetchers::FxRates{{"USD", 32.194714}}));

    server.on("/v6/latest/TWD",
              Reply::ok(R"({"result":"success","rates":{"CHF":0.025,"TWD":1,"USD":0.03125,"EUR":0,"JPY":4.6,"GBP":null,"AUD":"0.05"}})"));
    EXPECT_EQ(fetchers::fx_latest(), (fetchers::FxRates{{"USD", 32.0}, {"JPY", 0.217391}, {"CHF", 40.0}}));

    server.on("/v6/latest/TWD", Reply::ok(R"({"result":"success"})"));
    EXPECT_TRUE(fetchers::fx_latest().empty());
    server.on("/v6/latest/TWD", Reply::ok(R"({"result":"error","error-type":"quota-reached"})"));
    EXPECT_ANY_THROW(fetchers::fx_latest());
    server.on("/v6/latest/TWD", Reply::with_status(429));
    try {
        fetchers::fx_latest();
        ADD_FAILURE();
    } catch (const std::exception& e) {
        // friendly_error turns an HTTP status failure into a user-facing message carrying the
        // code.
        EXPECT_EQ(fetchers::friendly_error(e), "網站回覆錯誤（429）");
    }
}

}  // namespace
}  // namespace zentavo::testing
