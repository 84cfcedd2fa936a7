// Summary, history, report, status, update, manual prices and fee settings,
// through the real server.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "support/test_server.hpp"
#include "util/dates.hpp"

using namespace zentavo;
using zentavo::testing::HttpResult;
using zentavo::testing::TestServer;

namespace {

// Pinned as today for every test, so day counts, defaults and clipping come out fixed.
constexpr const char* TODAY = "2026-03-31";

struct Portfolio : ::testing::Test {
    TestServer server;
    Portfolio() { set_today_override(std::string(TODAY)); }
    ~Portfolio() override { set_today_override(std::nullopt); }

    void exec(const std::string& sql, const Args& args = {}) {
        auto c = server.db();
        c->exec(sql, args);
        c->commit();
    }
    // INSERT OR REPLACE keeps one price per kind, code and date.
    void price(const char* kind, const char* code, const char* date, double p) {
        exec("INSERT OR REPLACE INTO prices (kind, code, date, price) VALUES (?, ?, ?, ?)", {kind, code, date, p});
    }
    // The account defaults to empty; report keys then end in a bare colon, as in stock:2330:.
    void trade(const char* code, const char* side, double shares, double px, double fee, const char* date,
               const char* account = "") {
        exec("INSERT INTO stock_tx (code, side, shares, price, fee, date, account) VALUES (?, ?, ?, ?, ?, ?, ?)",
             {code, side, shares, px, fee, date, account});
    }
    Json get_json(const std::string& target) {
        HttpResult r = server.get(target);
        EXPECT_EQ(r.status, 200) << target << ": " << r.body;
        return r.json();
    }
    // Reads a meta key straight from the database; a missing key comes back as <absent>.
    std::string meta(const char* key) {
        auto v = get_meta(*server.db(), key);
        return v.value_or("<absent>");
    }

    // A stock bought on the first and on the last day of the first quarter,
    // a TWD fund, a bank account and a fund in US dollars without any rate.
    void quarter() {
        // F2's NAVs are in USD with no exchange rate stored, and its last NAV is dated 2026-02-02;
        // the bank balance rises from 100000 to 150000 within the quarter.
        exec("INSERT INTO securities (code, name, market) VALUES ('2330', '台積電', 'TWSE')");
        trade("2330", "buy", 1000, 500, 20, "2026-01-01");
        trade("2330", "buy", 1000, 600, 30, "2026-03-31");
        price("stock", "2330", "2025-12-31", 490);
        price("stock", "2330", "2026-01-01", 510);
        price("stock", "2330", "2026-03-31", 620);
        exec("INSERT INTO funds (id, code, name, currency, account) VALUES (1, 'F1', '基金A', 'TWD', '基富通')");
        exec("INSERT INTO fund_tx (fund_id, date, amount, units, kind) VALUES (1, '2026-02-01', 10000, 1000, 'buy')");
        price("fund", "F1", "2026-02-01", 10);
        price("fund", "F1", "2026-03-31", 11);
        exec("INSERT INTO funds (id, code, name, currency) VALUES (2, 'F2', '美元基金', 'USD')");
        exec("INSERT INTO fund_tx (fund_id, date, amount, units, kind) VALUES (2, '2026-02-01', 30000, 100, 'buy')");
        price("fund", "F2", "2026-02-01", 10);
        price("fund", "F2", "2026-02-02", 12);
        exec("INSERT INTO accounts (id, bank, name, currency) VALUES (1, '台灣銀行', '活存', 'TWD')");
        exec("INSERT INTO balances (account_id, date, balance) VALUES (1, '2025-12-01', 100000)");
        exec("INSERT INTO balances (account_id, date, balance) VALUES (1, '2026-02-01', 150000)");
    }
};

// Collects object keys in iteration order; the key-order checks rely on Json keeping keys in
// insertion order.
std::vector<std::string> keys(const Json& obj) {
    std::vector<std::string> out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
    return out;
}

// Percent-encodes every byte that is not an ASCII letter or digit, so colons, spaces and Chinese
// text in a scope survive the query string.
std::string encoded(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(buf);
    }
    return out;
}

// Returns the report row with the given key, or null when there is none.
Json item(const Json& report, const std::string& key) {
    for (const Json& row : report["items"])
        if (row["key"] == key) return row;
    return nullptr;
}

}  // namespace

TEST_F(Portfolio, ReportPeriodIsHalfOpenAndBankRowsHaveNoProfit) {
    quarter();
    const Json rep = get_json("/api/report?start=2026-01-01&end=2026-03-31");
    EXPECT_EQ(keys(rep), (std::vector<std::string>{"start", "end", "scope", "items", "columns", "daily", "totals"}));

    // The trade of the start day is in the start value, the one of the end day
    // in the end value and the net investment.
    const Json stock = item(rep, "stock:2330:");
    EXPECT_EQ(keys(stock), (std::vector<std::string>{"key", "type", "type_name", "name", "account", "start", "end",
                                                     "change", "net_in", "income", "pnl"}));
    EXPECT_EQ(stock["type_name"], "股票");
    EXPECT_EQ(stock["name"], "2330 台積電");
    // The start value is 1000 shares × 510, the start day's price, because the start day's trade
    // counts in it. The end is 2000 × 620 = 1240000, net_in is the end-day buy of 600000 plus its
    // 30 fee, and pnl = 1240000 − 510000 − 600030 = 129970.
    EXPECT_EQ(stock["start"], 510000);
    EXPECT_EQ(stock["end"], 1240000);
    EXPECT_EQ(stock["net_in"], 600030);
    EXPECT_EQ(stock["pnl"], 129970);

    const Json bank = item(rep, "bank:1");
    EXPECT_EQ(bank["name"], "台灣銀行 活存");
    // The change is 150000 − 100000; bank rows carry no net investment and no profit.
    EXPECT_EQ(bank["change"], 50000);
    EXPECT_TRUE(bank["net_in"].is_null());
    EXPECT_TRUE(bank["pnl"].is_null());

    // A fund with NAVs in a currency without any rate is worth 0.
    const Json usd = item(rep, "fund:2");
    // With no rate, F2 is valued at 0, so its whole 30000 cost shows as a loss.
    EXPECT_EQ(usd["end"], 0);
    EXPECT_EQ(usd["net_in"], 30000);
    EXPECT_EQ(usd["pnl"], -30000);

    const Json t = rep["totals"];
    EXPECT_EQ(keys(t), (std::vector<std::string>{"start", "end", "change", "net_in", "income", "pnl", "bank_change"}));
    // The start total adds the bank's 100000, and both funds, bought 2026-02-01, start at 0. The
    // end adds F1's 1000 units at 11, which is 11000.
    EXPECT_EQ(t["start"], 510000 + 100000);
    EXPECT_EQ(t["end"], 1240000 + 11000 + 0 + 150000);
    EXPECT_EQ(t["net_in"], 600030 + 10000 + 30000);  // bank rows left out
    // F1 gains 11000 − 10000 = 1000.
    EXPECT_EQ(t["pnl"], 129970 + 1000 - 30000);
    EXPECT_EQ(t["bank_change"], 50000);

    // One row per day of the quarter: 31 + 28 + 31 = 90, since 2026 is not a leap year.
    ASSERT_EQ(rep["daily"].size(), 90u);
    const Json& last = rep["daily"].back();
    EXPECT_EQ(keys(last), (std::vector<std::string>{"date", "total", "values"}));
    EXPECT_EQ(last["date"], "2026-03-31");
    // The values follow the column order (stock, F1, F2, bank), and the total is 1240000 + 11000 +
    // 0 + 150000 = 1401000.
    EXPECT_EQ(last["values"], Json::array({1240000, 11000, 0, 150000}));
    EXPECT_EQ(last["total"], 1401000);
    EXPECT_EQ(rep["columns"][0], (Json{{"key", "stock:2330:"}, {"name", "2330 台積電"}, {"account", ""}}));

    // A price entered by hand replaces the fetched one in the next answer.
    ASSERT_EQ(server.post("/api/prices", {{"kind", "stock"}, {"code", "2330"}, {"date", TODAY}, {"price", 630}}).status, 200);
    // 2000 shares at the hand-entered 630.
    EXPECT_EQ(item(get_json("/api/report?start=2026-01-01&end=2026-03-31"), "stock:2330:")["end"], 1260000);
}

TEST_F(Portfolio, ReportScopes) {
    quarter();
    const struct {
        const char* scope;
        std::vector<std::string> keys;
    } cases[] = {
        {"all", {"stock:2330:", "fund:1", "fund:2", "bank:1"}},
        {"type:fund", {"fund:1", "fund:2"}},
        {"acct:", {"stock:2330:", "fund:2"}},
        {"acct:基富通", {"fund:1"}},
        {"acct:台灣銀行 活存", {"bank:1"}},
        {"item:stock:2330:", {"stock:2330:"}},
        {"type", {}},
        {"x:y", {"stock:2330:", "fund:1", "fund:2", "bank:1"}},
    };
    // acct: with nothing after it selects rows that have no account, here the stock and F2. A bank
    // row's account is its bank and name, type without a colon selects nothing, and an unknown
    // prefix falls back to every row. The scope is echoed back as sent.
    for (const auto& c : cases) {
        const Json rep = get_json("/api/report?start=2026-01-01&end=2026-03-31&scope=" + encoded(c.scope));
        std::vector<std::string> got;
        for (const Json& row : rep["items"]) got.push_back(row["key"]);
        EXPECT_EQ(got, c.keys) << c.scope;
        EXPECT_EQ(rep["scope"], c.scope);
    }
}

TEST_F(Portfolio, ReportClipsSwapsAndDefaults) {
    quarter();
    const struct {
        const char* query;
        const char* start;
        const char* end;
    } cases[] = {
        {"", TODAY, TODAY},
        {"?start=2025-03-01&end=2025-01-01", "2025-01-01", "2025-03-01"},
        {"?start=2026-03-01&end=2027-01-01", "2026-03-01", TODAY},
        {"?start=2026-05-01", TODAY, "2026-05-01"},
    };
    // With no query, both ends are today. Reversed dates are swapped, and an end past today is cut
    // to today. A lone start after today comes back as the end, with today as the start.
    for (const auto& c : cases) {
        const Json rep = get_json(std::string("/api/report") + c.query);
        EXPECT_EQ(rep["start"], c.start) << c.query;
        EXPECT_EQ(rep["end"], c.end) << c.query;
        EXPECT_EQ(rep["scope"], "all");
    }
    // Month 13, a word and a date without zero padding are each rejected with 500.
    for (const char* bad : {"?start=2026-13-01", "?end=yesterday", "?start=2026-1-1"})
        EXPECT_EQ(server.get(std::string("/api/report") + bad).status, 500) << bad;
}

TEST_F(Portfolio, ReportKeepsTinyRowsAndDropsIdleHoldings) {
    // A balance that rounds to 0 stays; a fund sold out before the period goes.
    exec("INSERT INTO accounts (id, bank, name) VALUES (1, '郵局', NULL)");
    // 0.4 rounds to 0 in the report, but the row remains.
    exec("INSERT INTO balances (account_id, date, balance) VALUES (1, '2026-01-01', 0.4)");
    exec("INSERT INTO funds (id, code, name) VALUES (1, 'F1', NULL)");
    // F1, bought 2025-01-01 and sold out 2025-06-01, holds nothing in the period, so no fund:1 row
    // appears.
    exec("INSERT INTO fund_tx (fund_id, date, amount, units, kind) VALUES (1, '2025-01-01', 1000, 100, 'buy')");
    exec("INSERT INTO fund_tx (fund_id, date, amount, units, kind) VALUES (1, '2025-06-01', 0, 100, 'sell')");
    // Bought on a day that also has a recorded value: the larger one counts.
    exec("INSERT INTO others (id, category, name, cost, buy_date) VALUES (1, '債券', '公司債', 100000, '2026-02-01')");
    // The cost of 100000 beats the 99000 recorded that same day, so the end value is 100000 and
    // pnl is 0.
    exec("INSERT INTO other_values (other_id, date, value) VALUES (1, '2026-02-01', 99000)");

    // The period spans two days, 2026-01-31 and 2026-02-01.
    const Json rep = get_json("/api/report?start=2026-01-31&end=2026-02-01");
    std::vector<std::string> got;
    for (const Json& row : rep["items"]) got.push_back(row["key"]);
    EXPECT_EQ(got, (std::vector<std::string>{"bank:1", "other:1"}));
    const Json bank = item(rep, "bank:1");
    EXPECT_EQ(bank["name"], "郵局");
    EXPECT_EQ(bank["start"], 0);
    EXPECT_EQ(bank["end"], 0);
    const Json other = item(rep, "other:1");
    EXPECT_EQ(other["type_name"], "債券與其他");
    EXPECT_EQ(other["name"], "債券 公司債");
    EXPECT_EQ(other["end"], 100000);
    EXPECT_EQ(other["net_in"], 100000);
    EXPECT_EQ(other["pnl"], 0);
}

TEST_F(Portfolio, HistoryRowsAndDays) {
    // With no records at all, the history is an empty list.
    EXPECT_EQ(get_json("/api/history"), Json::array());
    // Two categories of half a dollar each: every rounded value is 0, and so
    // is the total (not the rounded sum, 1).
    exec("INSERT INTO accounts (id, bank) VALUES (1, '郵局')");
    exec("INSERT INTO balances (account_id, date, balance) VALUES (1, '2026-03-30', 0.5)");
    exec("INSERT INTO others (id, category, name, cost) VALUES (1, NULL, '黃金', 0)");
    exec("INSERT INTO other_values (other_id, date, value) VALUES (1, '2026-03-30', 0.5)");

    const Json rows = get_json("/api/history");
    ASSERT_EQ(rows.size(), 2u);  // from the first record, not 365 days back
    // The key order is stock, fund, bank, other, total, with date last.
    EXPECT_EQ(keys(rows[0]), (std::vector<std::string>{"stock", "fund", "bank", "other", "total", "date"}));
    EXPECT_EQ(rows[0], (Json{{"stock", 0}, {"fund", 0}, {"bank", 0}, {"other", 0}, {"total", 0}, {"date", "2026-03-30"}}));

    exec("INSERT INTO balances (account_id, date, balance) VALUES (1, '2026-03-31', 2.5)");
    exec("INSERT INTO other_values (other_id, date, value) VALUES (1, '2026-03-31', 1.5)");
    // days=0 asks for today only.
    const Json today = get_json("/api/history?days=0");
    ASSERT_EQ(today.size(), 1u);
    EXPECT_EQ(today[0]["bank"], 2);   // ties to even
    EXPECT_EQ(today[0]["other"], 2);
    // 2 + 2 = 4, both as the sum of the rounded values and as round(4.0).
    EXPECT_EQ(today[0]["total"], 4);
    EXPECT_EQ(today[0]["date"], TODAY);

    // Negative days give an empty list; non-integer days are rejected with 500.
    EXPECT_EQ(get_json("/api/history?days=-1"), Json::array());
    EXPECT_EQ(server.get("/api/history?days=abc").status, 500);
    EXPECT_EQ(server.get("/api/history?days=1.5").status, 500);

    // A fresh record replaces what an earlier answer saw.
    exec("INSERT OR REPLACE INTO balances (account_id, date, balance) VALUES (1, '2026-03-31', 7)");
    EXPECT_EQ(get_json("/api/history?days=0")[0]["bank"], 7);
}

TEST_F(Portfolio, HistoryCoversTheDaysAskedFor) {
    exec("INSERT INTO accounts (id, bank) VALUES (1, '郵局')");
    // A balance from 2020 carries forward to every day of the window.
    exec("INSERT INTO balances (account_id, date, balance) VALUES (1, '2020-01-01', 1000)");
    const Json rows = get_json("/api/history");
    // The default window is 365 days back plus today, so 2025-03-31 through 2026-03-31 gives 366
    // rows.
    ASSERT_EQ(rows.size(), 366u);
    EXPECT_EQ(rows[0]["date"], "2025-03-31");
    EXPECT_EQ(rows[0]["bank"], 1000);
    // %2B10 is +10, accepted as 10, which gives 11 rows with today.
    EXPECT_EQ(get_json("/api/history?days=%2B10").size(), 11u);
}

TEST_F(Portfolio, SummaryEntries) {
    quarter();
    // A code sold out, a code without any price, a fund without NAV and a
    // manual dividend of a code never traded.
    exec("INSERT INTO securities (code, name, market) VALUES ('2412', '中華電', 'TWSE')");
    // 1101 is fully sold in one account; its later price of 46 is still shown even though it holds
    // 0 shares.
    trade("1101", "buy", 1000, 40, 20, "2025-01-02", "元大");
    trade("1101", "sell", 1000, 45, 60, "2025-06-02", "元大");
    price("stock", "1101", "2025-06-02", 45);
    price("stock", "1101", "2026-03-31", 46);
    trade("9999", "buy", 100, 10, 20, "2026-01-05");
    exec("INSERT INTO funds (id, code, name) VALUES (3, 'F3', '沒有淨值')");
    exec("INSERT INTO fund_tx (fund_id, date, amount, units, kind) VALUES (3, '2026-01-05', 5000, 500, 'buy')");
    exec("INSERT INTO stock_div (code, ex_date, cash, net, source) VALUES ('2412', '2025-07-10', 4500, 4500, 'manual')");
    exec("INSERT INTO others (id, category, name, cost, account) VALUES (1, '保險', '儲蓄險', 50000, '國泰')");

    const Json s = get_json("/api/summary");
    EXPECT_EQ(keys(s), (std::vector<std::string>{"today", "total", "totals", "invest_cost", "invest_pnl", "dividends",
                                                 "stock_dividends", "fund_dividends", "day_change", "stocks",
                                                 "dividend_list", "funds", "banks", "others", "warnings",
                                                 "account_labels", "stock_accounts", "fees", "last_update", "update",
                                                 "app"}));
    EXPECT_EQ(s["today"], TODAY);
    // Stocks come ordered by code: 1101, 2330, 9999.
    ASSERT_EQ(s["stocks"].size(), 3u);
    const Json sold = s["stocks"][0];
    EXPECT_EQ(keys(sold), (std::vector<std::string>{"code", "name", "price", "price_date", "shares", "avg_cost", "cost",
                                                    "value", "pnl", "realized", "sell_cost", "net_pnl", "dividends",
                                                    "day_change", "txs", "by_account"}));
    EXPECT_EQ(sold["code"], "1101");
    EXPECT_EQ(sold["name"], "");
    EXPECT_EQ(sold["price"], 46.0);
    EXPECT_EQ(sold["shares"], 0.0);
    EXPECT_EQ(sold["value"], 0.0);
    EXPECT_EQ(sold["avg_cost"], 0.0);
    EXPECT_EQ(sold["day_change"], 0.0);
    EXPECT_EQ(sold["sell_cost"], 0.0);
    // The realised gain is the 45000 sale less its 60 fee, less the buy cost of 40000 plus its 20
    // fee.
    EXPECT_DOUBLE_EQ(sold["realized"].get<double>(), 45000.0 - 60 - 40020);
    EXPECT_EQ(sold["txs"][0]["side"], "sell");  // newest first
    ASSERT_EQ(sold["by_account"].size(), 1u);
    EXPECT_EQ(sold["by_account"][0]["account"], "元大");

    const Json held = s["stocks"][1];
    EXPECT_EQ(held["code"], "2330");
    EXPECT_EQ(held["shares"], 2000.0);
    EXPECT_EQ(held["value"], 2000.0 * 620);
    // The day change uses the previous stored price, 510 on 2026-01-01, against today's 620.
    EXPECT_EQ(held["day_change"], 2000.0 * (620 - 510));
    EXPECT_EQ(held["txs"][0]["account"], "");

    const Json no_price = s["stocks"][2];
    EXPECT_TRUE(no_price["price"].is_null());
    EXPECT_TRUE(no_price["price_date"].is_null());
    // Without any price, the value falls back to the cost, so the position shows no profit.
    EXPECT_DOUBLE_EQ(no_price["value"].get<double>(), no_price["cost"].get<double>());

    // The manual record of a code without trades is listed, and counted nowhere.
    ASSERT_EQ(s["dividend_list"].size(), 1u);
    EXPECT_EQ(s["dividend_list"][0]["code"], "2412");
    EXPECT_EQ(s["dividend_list"][0]["name"], "中華電");
    EXPECT_EQ(s["stock_dividends"], 0.0);

    // Funds come in id order. F2 has a NAV of 12 but an fx of 0, so its value is 0 and its pnl is
    // −30000.
    ASSERT_EQ(s["funds"].size(), 3u);
    const Json usd = s["funds"][1];
    EXPECT_EQ(keys(usd), (std::vector<std::string>{"id", "code", "name", "region", "currency", "note", "div_mode",
                                                   "account", "units", "cost", "nav", "nav_date", "fx", "value", "pnl",
                                                   "dividends", "reinvested", "divs", "day_change", "plans", "calibs",
                                                   "txs", "missing"}));
    EXPECT_EQ(usd["fx"], 0.0);
    EXPECT_EQ(usd["value"], 0.0);
    EXPECT_EQ(usd["pnl"], -30000.0);
    EXPECT_EQ(usd["day_change"], 0.0);
    EXPECT_EQ(usd["nav"], 12.0);
    const Json no_nav = s["funds"][2];
    // F3 has no NAV, so its value is its 5000 cost.
    EXPECT_EQ(no_nav["value"], 5000.0);
    EXPECT_EQ(no_nav["pnl"], 0.0);

    // Warnings name the stock by its code and the fund by its name.
    EXPECT_EQ(s["warnings"], (Json{"股票 9999 尚無價格資料", "基金 沒有淨值 尚無淨值資料"}));
    // Account labels gather the stock, bank, other and fund accounts, each once; stock_accounts
    // lists only accounts used in trades, so the empty one of 2330 is left out.
    EXPECT_EQ(s["account_labels"], (Json{"元大", "台灣銀行 活存", "國泰", "基富通"}));
    EXPECT_EQ(s["stock_accounts"], (Json{"元大"}));
    // With nothing stored, the fees are a 0.28 discount and a minimum of 20.
    EXPECT_EQ(s["fees"], (Json{{"discount", 0.28}, {"min_fee", 20.0}}));

    const Json bank = s["banks"][0];
    EXPECT_EQ(keys(bank), (std::vector<std::string>{"id", "bank", "name", "currency", "note", "balance", "balance_date",
                                                    "fx", "value", "history"}));
    // This is the date of the latest balance, not today.
    EXPECT_EQ(bank["balance_date"], "2026-02-01");
    const Json other = s["others"][0];
    // An other item without any recorded value is worth its 50000 cost, for a pnl of 0.
    EXPECT_EQ(other["current"], 50000.0);
    EXPECT_TRUE(other["value_date"].is_null());
    EXPECT_EQ(other["pnl"], 0.0);

    EXPECT_TRUE(s["last_update"].is_null());
    // No update has run on a fresh server.
    EXPECT_EQ(s["update"], (Json{{"running", false}, {"message", ""}, {"errors", Json::array()}, {"finished_at", nullptr}}));
}

TEST_F(Portfolio, StatusAndUpdate) {
    exec("INSERT INTO meta (key, value) VALUES ('last_update', '2026-03-31 08:15')");
    const Json st = get_json("/api/status");
    EXPECT_EQ(keys(st), (std::vector<std::string>{"update", "last_update", "app"}));
    EXPECT_EQ(st["last_update"], "2026-03-31 08:15");
    EXPECT_EQ(keys(st["update"]), (std::vector<std::string>{"running", "message", "errors", "finished_at"}));
    // Posting an update answers at once with a started field.
    HttpResult r = server.post("/api/update", Json::object());
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.json().contains("started"));
}

TEST_F(Portfolio, ManualPrices) {
    const struct {
        Json body;
        const char* error;
    } refused[] = {
        {Json::object(), "價格需為數字"},
        {{{"kind", "stock"}, {"code", "2330"}, {"date", "2026-03-31"}, {"price", nullptr}}, "價格需為數字"},
        {{{"kind", "stock"}, {"code", "2330"}, {"date", "2026-03-31"}, {"price", "abc"}}, "價格需為數字"},
        {{{"kind", "etf"}, {"code", "2330"}, {"date", "2026-03-31"}, {"price", 1}}, "資料不完整"},
        {{{"kind", "stock"}, {"code", ""}, {"date", "2026-03-31"}, {"price", 1}}, "資料不完整"},
        {{{"kind", "stock"}, {"code", "2330"}, {"price", "12.5"}}, "資料不完整"},
    };
    // The price is checked first: a missing, null or non-numeric price gives the price error
    // before any other field, even for an empty body. After that, an unknown kind, an empty code
    // or a missing date counts as incomplete.
    for (const auto& c : refused) {
        HttpResult r = server.post("/api/prices", c.body);
        EXPECT_EQ(r.status, 400) << c.body.dump();
        EXPECT_EQ(r.json()["error"], c.error) << c.body.dump();
    }
    // No refused request wrote a row.
    EXPECT_TRUE(server.db()->rows("SELECT * FROM prices").empty());

    // Seeds a price with the same key, which the request below must replace, leaving one row.
    price("fund", "F1", "2026-03-31", 10.1);
    // The price may be a string with spaces around the number.
    HttpResult ok = server.post("/api/prices", {{"kind", "fund"}, {"code", "F1"}, {"date", "2026-03-31"}, {"price", " 10.25 "}});
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.json(), (Json{{"ok", true}}));
    const auto rows = server.db()->rows("SELECT price FROM prices WHERE kind = 'fund' AND code = 'F1'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["price"], 10.25);
}

TEST_F(Portfolio, FeeSettings) {
    const struct {
        Json body;
        const char* discount;
        const char* min_fee;
    } stored[] = {
        {Json::object(), "0.28", "20.0"},
        {{{"discount", "２．８"}, {"min_fee", "0"}}, "0.28", "0.0"},
        {{{"discount", 10}, {"min_fee", 15.5}}, "1.0", "15.5"},
        {{{"discount", " 6.05 "}, {"min_fee", ""}}, "0.605", "20.0"},
    };
    // The discount is entered on a 0–10 scale and stored divided by 10: full-width 2.8 gives 0.28,
    // 10 gives 1.0 and 6.05 gives 0.605. An empty body still stores the defaults 0.28 and 20.0, an
    // empty min_fee keeps 20.0, and 0 is a valid minimum.
    for (const auto& c : stored) {
        HttpResult r = server.post("/api/settings/fees", c.body);
        EXPECT_EQ(r.status, 200) << c.body.dump() << r.body;
        EXPECT_EQ(meta("fee_discount"), c.discount) << c.body.dump();
        EXPECT_EQ(meta("fee_min"), c.min_fee) << c.body.dump();
    }
    const std::string range = "手續費折數請填 0～10 之間的數字（例如 2.8 折填 2.8，不打折填 10）";
    const struct {
        Json body;
        std::string error;
    } refused[] = {
        {{{"discount", "0"}}, range},
        {{{"discount", "10.5"}}, range},
        {{{"discount", "2,8"}}, "手續費折數請填數字，例如 2.8"},
        {{{"discount", nullptr}}, "手續費折數請填數字，例如 2.8"},
        {{{"min_fee", "-1"}}, "最低手續費不能是負數"},
        {{{"min_fee", "二十"}}, "最低手續費請填數字"},
        {{{"discount", "abc"}, {"min_fee", "-1"}}, "手續費折數請填數字，例如 2.8"},
    };
    // The discount must be above 0 and at most 10, and a comma decimal or null is not a number;
    // when both fields are bad, the discount error is reported.
    for (const auto& c : refused) {
        HttpResult r = server.post("/api/settings/fees", c.body);
        EXPECT_EQ(r.status, 400) << c.body.dump();
        EXPECT_EQ(r.json()["error"], c.error) << c.body.dump();
        // 0.605 is the value stored by the last accepted case above.
        EXPECT_EQ(meta("fee_discount"), "0.605") << "a refused request stores nothing";
    }
}
