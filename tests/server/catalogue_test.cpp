/*
 * Exercises the security catalogue lookup and search and the fund add, change and remove endpoints
 * through a running server, with every market and fund source pointed at a local fixture server.
 * The fixture constructor sets the source environment variables, reloads the fetcher settings,
 * turns off retry waits and pins today before any request; the destructor undoes each of these so
 * later tests see the defaults again. Tests seed the database directly through exec, which commits
 * each statement, then check both the HTTP answer and the rows left behind. list_requests adds up
 * how often the two exchange-wide list endpoints were hit, which shows whether a catalogue refresh
 * ran.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "sources/fetch.hpp"
#include "sources/settings.hpp"
#include "support/fixture_server.hpp"
#include "support/test_server.hpp"
#include "util/dates.hpp"

using namespace zentavo;
using namespace zentavo::testing;

namespace {

const char* const SETTINGS[] = {"ZENTAVO_TWSE_OPENAPI_URL", "ZENTAVO_TWSE_URL", "ZENTAVO_TPEX_URL", "ZENTAVO_FUND_URL",
                                "ZENTAVO_FX_URL"};
const std::string TODAY = "2026-10-06";
const std::string TWSE_ALL = "/v1/exchangeReport/STOCK_DAY_ALL";
const std::string TPEX_ALL = "/openapi/v1/tpex_mainboard_daily_close_quotes";
const std::string INFO_ONSHORE = "/funddj/yp/yp011000.djhtm";
const std::string INFO_OFFSHORE = "/funddj/yp/yp011001.djhtm";

struct Catalogue : ::testing::Test {
    Catalogue() {
        // Every source points at the same fixture server, and reload_settings follows so the
        // fetchers pick up the new addresses.
        for (const char* name : SETTINGS) ::setenv(name, web.url().c_str(), 1);
        fetchers::reload_settings();
        // A no-op sleeper keeps retries of failing replies from slowing the tests.
        fetchers::set_retry_sleeper([](double) {});
        set_today_override(TODAY);
        // Default replies for both listing endpoints; a refresh that fetches them both adds 2 to
        // list_requests.
        web.on(TWSE_ALL, Reply::ok(R"([{"Date": "1151005", "Code": "2330", "Name": "台積電", "ClosingPrice": "1,450.00"}])"));
        web.on(TPEX_ALL, Reply::ok(
                             R"([{"Date": "1151005", "SecuritiesCompanyCode": "6488", "CompanyName": "環球晶", "Close": "480.50"}])"));
    }
    ~Catalogue() override {
        set_today_override(std::nullopt);
        fetchers::set_retry_sleeper({});
        for (const char* name : SETTINGS) ::unsetenv(name);
        fetchers::reload_settings();
    }

    // Reads rows through a fresh database handle, so it sees what the server has committed.
    std::vector<Row> rows(const std::string& sql, const Args& args = {}) { return api.db()->rows(sql, args); }
    void exec(const std::string& sql, const Args& args = {}) {
        auto c = api.db();
        c->exec(sql, args);
        c->commit();
    }
    // Inserts catalogue rows and dates the catalogue refresh, by default on the pinned today, so
    // lookups treat it as fresh and fetch nothing.
    void securities(std::initializer_list<std::array<const char*, 3>> list, const char* refreshed = "2026-10-06") {
        for (const auto& s : list) exec("INSERT INTO securities VALUES (?, ?, ?)", {s[0], s[1], s[2]});
        exec("INSERT OR REPLACE INTO meta VALUES ('securities_updated', ?)", {refreshed});
    }
    // Percent-encodes every byte that is not an ASCII letter or digit, so full-width characters
    // and spaces reach the server as UTF-8 escapes; for example, a space becomes %20.
    std::string query(const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(buf);
        }
        return out;
    }
    // Records a failure on any status other than 200 but still returns the parsed body, so a test
    // can go on.
    Json get_json(const std::string& target) {
        auto r = api.get(target);
        EXPECT_EQ(r.status, 200) << target << ": " << r.body;
        return r.json();
    }
    HttpResult add_fund(const Json& body) { return api.post("/api/funds", body); }
    std::size_t list_requests() { return web.count(TWSE_ALL) + web.count(TPEX_ALL); }

    FixtureServer web;
    TestServer api;
};

Json sec(const char* code, const char* name, const char* market) {
    return Json{{"code", code}, {"name", name}, {"market", market}};
}

TEST_F(Catalogue, LookupNormalisesTheCodeAndRefreshesOnlyAStaleCatalogue) {
    securities({{"2330", "台積電", "TWSE"}, {"00400A", "主動國泰動能高息", "TWSE"}});
    struct Case {
        const char* typed;
        Json expected;
    } cases[] = {
        {"２３３０", sec("2330", "台積電", "TWSE")},
        {"  2330\t", sec("2330", "台積電", "TWSE")},
        {"00400a", sec("00400A", "主動國泰動能高息", "TWSE")},
        {"6488", nullptr},
        {"", nullptr},
    };
    // Full-width digits, surrounding whitespace and lower-case letters all resolve to the stored
    // code; 6488 is not in the catalogue and empty input matches nothing.
    for (const auto& c : cases) EXPECT_EQ(get_json("/api/stock/lookup?code=" + query(c.typed)), c.expected) << c.typed;
    EXPECT_EQ(list_requests(), 0u) << "a catalogue refreshed today costs no request";

    // Dating the refresh one day before the pinned today makes the catalogue stale, so the next
    // lookup fetches both lists and finds 6488 in the second one.
    exec("UPDATE meta SET value = '2026-10-05' WHERE key = 'securities_updated'");
    EXPECT_EQ(get_json("/api/stock/lookup?code=6488"), sec("6488", "環球晶", "TPEX"));
    EXPECT_EQ(list_requests(), 2u);
    // The refresh just stored today as its date, so a miss now costs no further request.
    EXPECT_EQ(get_json("/api/stock/lookup?code=9999"), nullptr);
    EXPECT_EQ(list_requests(), 2u) << "refreshed today by the lookup before";
}

TEST_F(Catalogue, AFailingRefreshIsAServerErrorWithItsOwnText) {
    // Only the second list fails. The catalogue starts empty, which forces a refresh on both
    // lookup and search, and the error text carries the HTTP status.
    web.on(TPEX_ALL, Reply::with_status(503));
    for (const char* target : {"/api/stock/lookup?code=2330", "/api/stock/search?q=23"}) {
        auto r = api.get(target);
        EXPECT_EQ(r.status, 500) << target;
        EXPECT_EQ(r.json()["error"].get<std::string>().rfind("程式錯誤：HTTP Error 503", 0), 0u) << r.body;
    }
    // Nothing from the list that did answer is kept, so a failed refresh leaves the table as it
    // was.
    EXPECT_TRUE(rows("SELECT * FROM securities").empty());
}

TEST_F(Catalogue, SearchListsExactThenPrefixThenNameMatchesOnce) {
    securities({{"2330", "台積電23", "TWSE"},
                {"23001", "長代號", "TPEX"},
                {"2303", "聯電", "TWSE"},
                {"009923", "富邦23ETF", "TWSE"},
                {"23", "二三", "TWSE"},
                {"1234", "無關", "TWSE"},
                {"2301", "光寶科", "TWSE"}});
    std::vector<std::string> codes;
    // The query is a full-width 23. The expected order is the exact code 23, then codes starting
    // with 23 (shorter first, then by code), then name matches. 2330 matches both ways but is
    // listed once, and 1234, which holds 23 only inside its code, is not listed.
    for (const auto& s : get_json("/api/stock/search?q=%EF%BC%92%EF%BC%93")) codes.push_back(s["code"]);
    EXPECT_EQ(codes, (std::vector<std::string>{"23", "2301", "2303", "2330", "23001", "009923"}));

    // The query is an ideographic space followed by an ASCII space.
    EXPECT_EQ(get_json("/api/stock/search?q=%E3%80%80%20"), Json::array()) << "white space only";
    EXPECT_EQ(get_json("/api/stock/search?q=etf"), Json::array({sec("009923", "富邦23ETF", "TWSE")}))
        << "letters compare without regard to case";
    EXPECT_EQ(list_requests(), 0u);
}

TEST_F(Catalogue, SearchAnswersAtMostFortyAndFillsAnEmptyCatalogue) {
    // The 45 codes 7100 to 7144 all start with 7, while 8000 matches only through its name, so it
    // falls after them. The cap of 40 then ends the list at 7139.
    for (int i = 0; i < 45; ++i) exec("INSERT INTO securities VALUES (?, '名', 'TWSE')", {"7" + std::to_string(100 + i)});
    exec("INSERT INTO securities VALUES ('8000', '代號7100系列', 'TWSE')");
    auto found = get_json("/api/stock/search?q=7");
    ASSERT_EQ(found.size(), 40u);
    EXPECT_EQ(found[0]["code"], "7100");
    EXPECT_EQ(found[39]["code"], "7139");

    // With the catalogue emptied, the search itself refreshes it from the two default replies.
    exec("DELETE FROM securities");
    EXPECT_EQ(get_json("/api/stock/search?q=6488"), Json::array({sec("6488", "環球晶", "TPEX")}));
    EXPECT_EQ(list_requests(), 2u);
}

TEST_F(Catalogue, FundSearchSendsTheNormalisedText) {
    // The search must be forwarded with its spaces trimmed and the full-width AT turned to ASCII,
    // percent-encoded in exactly this form, or it misses this registered reply.
    const std::string target = "/funddj/djjson/YFundSearchJSON.djjson?q=%E5%AE%89%E8%81%AFAT";
    web.on(target, Reply::fixture("moneydj_fund_search.big5.txt", "text/plain"));
    auto hits = get_json("/api/fund/search?q=%20%E5%AE%89%E8%81%AF%EF%BC%A1%EF%BC%B4%20");
    EXPECT_EQ(web.count(target), 1u);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0], (Json{{"code", "TLZF7"}, {"name", "安聯主題趨勢基金-AT累積類股(美元)"}, {"region", "offshore"}}));
}

TEST_F(Catalogue, AddingAFundIsRefusedWhenIncompleteOrAlreadyHeldInTheAccount) {
    // A missing or empty code, a missing region and a region not spelled exactly onshore or
    // offshore are all refused as incomplete.
    struct Case {
        Json body;
        const char* error;
    } cases[] = {
        {{{"name", "甲"}, {"region", "onshore"}}, "基金資料不完整"},
        {{{"code", ""}, {"region", "onshore"}}, "基金資料不完整"},
        {{{"code", "F1"}}, "基金資料不完整"},
        {{{"code", "F1"}, {"region", "Onshore"}}, "基金資料不完整"},
        {{{"code", "F1"}, {"region", "onshore"}}, nullptr},
        {{{"code", "F1"}, {"region", "onshore"}, {"account", nullptr}},
         "這檔基金已經新增過了（若在不同帳戶持有，請先填帳戶名稱）"},
        {{{"code", "F1"}, {"region", "onshore"}, {"account", "銀行A"}}, nullptr},
        {{{"code", "F1"}, {"region", "onshore"}, {"account", " 銀行Ａ　"}}, "這個帳戶已經有這檔基金了"},
        {{{"code", "F1"}, {"region", "offshore"}, {"account", "銀行B"}}, nullptr},
        {{{"code", "F0"}, {"region", "onshore"}}, "這檔基金已經新增過了（若在不同帳戶持有，請先填帳戶名稱）"},
    };
    // Cases run in order, and each sees the funds added before it. F0 is already held with a NULL
    // account, so adding F0 without an account is a duplicate; a missing, null or empty account
    // count alike. The spaced full-width spelling of 銀行A matches the earlier 銀行A after
    // normalisation.
    exec("INSERT INTO funds (code, name, region, account) VALUES ('F0', '舊', 'onshore', NULL)");
    for (const auto& c : cases) {
        auto r = add_fund(c.body);
        if (c.error) {
            EXPECT_EQ(r.status, 400) << c.body;
            EXPECT_EQ(r.json(), (Json{{"error", c.error}})) << c.body;
        } else {
            EXPECT_EQ(r.status, 200) << c.body << r.body;
        }
    }
    // The first F1 was sent without an account and is stored with an empty string, not NULL.
    EXPECT_EQ(rows("SELECT code, account FROM funds WHERE code = 'F1' ORDER BY id"),
              (std::vector<Row>{{{"code", "F1"}, {"account", ""}},
                                {{"code", "F1"}, {"account", "銀行A"}},
                                {{"code", "F1"}, {"account", "銀行B"}}}));
}

TEST_F(Catalogue, AddingAFundDetectsItsCurrency) {
    // Fund pages are fetched per code: DOWN fails with 500 and PLAIN has no currency label.
    web.on(INFO_OFFSHORE + "?a=USD1", Reply::fixture("moneydj_info_offshore_usd.big5.html", "text/html"));
    web.on(INFO_ONSHORE + "?a=DOWN", Reply::with_status(500));
    web.on(INFO_ONSHORE + "?a=PLAIN", Reply::fixture("moneydj_info_without_label.big5.html", "text/html"));
    struct Case {
        Json body;
        const char* answered;
        const char* stored;
    } cases[] = {
        {{{"code", "USD1"}, {"name", "某基金"}, {"region", "offshore"}}, "USD", "USD"},
        {{{"code", "DOWN"}, {"name", "摩根美元高收益"}, {"region", "onshore"}}, "USD", "USD"},
        {{{"code", "PLAIN"}, {"region", "onshore"}}, "TWD", "TWD"},
        // The currency sent is stored; the answer still tells the detected one.
        {{{"code", "USD1"}, {"region", "offshore"}, {"account", "甲"}, {"currency", "EUR"}}, "USD", "EUR"},
        {{{"code", "USD1"}, {"region", "offshore"}, {"account", "乙"}, {"currency", ""}}, "USD", "USD"},
    };
    // For DOWN the page cannot be read, yet the answer is still USD for a name that names the US
    // dollar; the page without a label falls back to TWD.
    for (const auto& c : cases) {
        auto r = add_fund(c.body);
        ASSERT_EQ(r.status, 200) << c.body << r.body;
        EXPECT_EQ(r.json(), (Json{{"ok", true}, {"currency", c.answered}})) << c.body;
        // The newest fund has the highest id, so MAX(id) finds the row just added.
        auto id = rows("SELECT MAX(id) AS id FROM funds")[0]["id"];
        EXPECT_EQ(rows("SELECT currency FROM funds WHERE id = ?", {id})[0]["currency"], c.stored) << c.body;
    }
    // Code and name are kept exactly as sent; note and div_mode take their defaults.
    ASSERT_EQ(add_fund({{"code", " X9 "}, {"name", " 名 "}, {"region", "onshore"}, {"account", "ＡＢ "}}).status, 200);
    // Only the account is normalised here: its full-width letters become ASCII and its trailing
    // space is trimmed.
    EXPECT_EQ(rows("SELECT code, name, region, note, div_mode, account FROM funds WHERE code = ' X9 '"),
              (std::vector<Row>{{{"code", " X9 "}, {"name", " 名 "}, {"region", "onshore"}, {"note", ""},
                                 {"div_mode", "cash"}, {"account", "AB"}}}));
}

// Two funds share code F1, ids 1 and 2. Each has one transaction, one calibration, one plan and
// three dividend records, one per source. The price, dividend event and meta rows are keyed by the
// code rather than by either fund.
struct FundRecords : Catalogue {
    FundRecords() {
        exec("INSERT INTO funds (id, code, name, region, currency) VALUES (1, 'F1', '甲', 'onshore', 'TWD'),"
             " (2, 'F1', '甲', 'onshore', 'TWD')");
        for (int id : {1, 2}) {
            exec("INSERT INTO fund_tx (fund_id, date, amount, units) VALUES (?, '2026-01-05', 1000, 100)", {id});
            exec("INSERT INTO fund_calib (fund_id, date, units, cost) VALUES (?, '2026-06-30', 100, 1000)", {id});
            exec("INSERT INTO fund_plans (fund_id, day, amount, start_date) VALUES (?, 5, 3000, '2026-01-01')", {id});
            exec("INSERT INTO fund_div (fund_id, record_date, source) VALUES (?, '2026-03-15', 'auto'),"
                 " (?, '2026-04-15', 'edited'), (?, '2026-05-15', 'manual')",
                 {id, id, id});
        }
        exec("INSERT INTO prices VALUES ('fund', 'F1', '2026-10-01', 10.5)");
        exec("INSERT INTO fund_div_events (code, record_date, per_unit) VALUES ('F1', '2026-09-15', 0.1)");
        exec("INSERT INTO meta VALUES ('fdiv:F1', '2026-10-06')");
    }
    // Counts the rows that a fund-keyed table holds for one fund id.
    std::size_t count(const std::string& table, int id) {
        return rows("SELECT COUNT(*) AS n FROM " + table + " WHERE fund_id = ?", {id})[0]["n"].get<std::size_t>();
    }
    Row fund(int id) { return rows("SELECT currency, note, account, div_mode FROM funds WHERE id = ?", {id})[0]; }
};

TEST_F(FundRecords, ChangingAFundAppliesOnlyTheKeysSent) {
    auto put = [&](const Json& body) {
        auto r = api.put("/api/funds/1", body);
        EXPECT_EQ(r.status, 200) << body << r.body;
        EXPECT_EQ(r.json(), (Json{{"ok", true}}));
    };
    // Currency is stored exactly as sent, while note and account are trimmed and have full-width
    // characters turned to ASCII; div_mode keeps its default, cash.
    put({{"currency", " usd "}, {"note", " 定期 ＡＢＣ "}, {"account", "銀行１"}});
    EXPECT_EQ(fund(1), (Row{{"currency", " usd "}, {"note", "定期 ABC"}, {"account", "銀行1"}, {"div_mode", "cash"}}));
    // Null clears currency to NULL but note to an empty string; account was not sent and is left
    // alone.
    put({{"currency", nullptr}, {"note", nullptr}});
    EXPECT_EQ(fund(1), (Row{{"currency", nullptr}, {"note", ""}, {"account", "銀行1"}, {"div_mode", "cash"}}));

    // A div_mode other than cash leaves the dividend records alone, while setting cash drops the
    // auto records even though cash was already the mode.
    put({{"div_mode", "monthly"}});
    EXPECT_EQ(count("fund_div", 1), 3u) << "another mode changes nothing";
    put({{"div_mode", "cash"}});
    EXPECT_EQ(rows("SELECT source FROM fund_div WHERE fund_id = 1 ORDER BY source"),
              (std::vector<Row>{{{"source", "edited"}}, {{"source", "manual"}}}))
        << "the same mode still drops the automatic records";
    put({{"div_mode", "reinvest"}});
    EXPECT_EQ(fund(1)["div_mode"], "reinvest");
    EXPECT_EQ(count("fund_div", 2), 3u) << "the other fund keeps its records";

    // An id with no fund behind it still answers ok.
    auto r = api.put("/api/funds/99", {{"note", "x"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), (Json{{"ok", true}}));
}

TEST_F(FundRecords, RemovingAFundRemovesItsRecordsButNotTheDataOfItsCode) {
    auto r = api.del("/api/funds/1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), (Json{{"ok", true}}));
    // Each fund-keyed table loses only fund 1's rows.
    for (const char* table : {"fund_tx", "fund_calib", "fund_plans", "fund_div"}) {
        EXPECT_EQ(count(table, 1), 0u) << table;
        EXPECT_GT(count(table, 2), 0u) << table;
    }
    EXPECT_EQ(rows("SELECT id FROM funds"), (std::vector<Row>{{{"id", 2}}}));
    // Prices, dividend events and the fdiv meta row are keyed by the code, which fund 2 still
    // holds, so they stay.
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM prices")[0]["n"], 1);
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM fund_div_events")[0]["n"], 1);
    EXPECT_EQ(rows("SELECT value FROM meta WHERE key = 'fdiv:F1'").size(), 1u);

    // Deleting the same id again still answers ok, so removal can be repeated.
    EXPECT_EQ(api.del("/api/funds/1").json(), (Json{{"ok", true}}));
}

}  // namespace
