/*
 * Exercises the record endpoints of a TestServer end to end: POST bodies are cleaned and
 * completed, refused writes return 400 with an exact message, PUT edits are marked, and DELETE
 * either marks a derived row as skipped or removes it with its dependants. Each test posts through
 * `server`, then reads the stored rows straight from `server.db()` to check what was written. Seed
 * rows go in through `exec`, which commits before the request that relies on them. `snapshot`
 * taken before and after a batch of refusals proves that none of them wrote anything.
 */
#include <gtest/gtest.h>

#include "support/test_server.hpp"

using namespace zentavo;
using zentavo::testing::HttpResult;
using zentavo::testing::TestServer;

namespace {

// The editable tables that `snapshot` covers; `funds` and `prices` are left out, so rows seeded
// there by `add_fund`/`add_price` never change a snapshot.
const char* const kTables[] = {"stock_tx", "stock_div",  "fund_div", "fund_plans", "fund_tx",
                               "fund_calib", "accounts", "balances", "others",     "other_values"};

// gtest builds a new fixture for each test, so every test starts with its own TestServer.
struct Records : ::testing::Test {
    TestServer server;

    std::vector<Row> rows(const std::string& sql, const Args& args = {}) { return server.db()->rows(sql, args); }
    // Returns the first row with that id, or a null Json when there is none; the delete test
    // relies on `is_null()` to tell that a row is gone.
    Row row(const std::string& table, const Json& id) {
        auto r = rows("SELECT * FROM " + table + " WHERE id = ?", {id});
        return r.empty() ? Json() : r[0];
    }
    // Commits after each statement, so seeded rows are written before the next request runs.
    void exec(const std::string& sql, const Args& args = {}) {
        auto c = server.db();
        c->exec(sql, args);
        c->commit();
    }
    // Every row of every editable table, to show that a refusal wrote nothing.
    std::string snapshot() {
        std::string out;
        // Ordering by id makes the dump stable, so two snapshots are equal exactly when no row in
        // these tables changed.
        for (const char* t : kTables) out += dump_json(Json(rows(std::string("SELECT * FROM ") + t + " ORDER BY id")));
        return out;
    }
    // Expects a 200 and returns the id the server assigned, logging the table, body and response
    // if the status differs.
    Json create(const std::string& table, const Json& body) {
        HttpResult r = server.post("/api/" + table, body);
        EXPECT_EQ(r.status, 200) << table << " " << body.dump() << ": " << r.body;
        return r.json()["id"];
    }
    void add_fund(int id, const char* code, const char* currency) {
        exec("INSERT INTO funds (id, code, name, currency) VALUES (?, ?, 'F', ?)", {id, code, currency});
    }
    void add_price(const char* kind, const char* code, const char* date, double price) {
        exec("INSERT INTO prices (kind, code, date, price) VALUES (?, ?, ?, ?)", {kind, code, date, price});
    }
};

// A valid stock trade. Each key in `changes` overrides or adds to it; a null value sets the key to
// null rather than removing it. For example, `trade({{"date", nullptr}})` still sends a date key.
Json trade(Json changes) {
    Json body = {{"code", "2330"}, {"shares", 1000}, {"price", 50}, {"date", "2024-01-02"}};
    for (auto it = changes.begin(); it != changes.end(); ++it) body[it.key()] = it.value();
    return body;
}

}  // namespace

// Each case posts one trade and checks one column. Code and text are trimmed, and full-width
// characters are folded to ASCII. Numbers accept thousands separators, signs and exponents. An
// empty string is stored as null, while an absent key takes the column default.
TEST_F(Records, CreateCleansTradeInput) {
    const struct {
        Json changes;
        const char* column;
        Json stored;
    } cases[] = {
        {{{"code", " 2330 "}}, "code", "2330"},
        {{{"code", "00679b"}}, "code", "00679B"},
        {{{"code", "２３３０"}}, "code", "2330"},
        {Json::object(), "side", "buy"},
        {{{"side", ""}}, "side", "buy"},
        {{{"side", "sell"}}, "side", "sell"},
        {{{"shares", "1,000"}}, "shares", 1000.0},
        {{{"shares", "１，０００"}}, "shares", 1000.0},
        {{{"shares", "1.5e3"}}, "shares", 1500.0},
        {{{"shares", "-2,500.5"}}, "shares", -2500.5},
        {{{"shares", "+7"}}, "shares", 7.0},
        {{{"shares", 1000}}, "shares", 1000.0},
        {{{"note", ""}}, "note", nullptr},            // null, not the column default
        {Json::object(), "note", ""},                 // absent: the default
        {{{"note", "　備註 "}}, "note", "備註"},       // ideographic space trimmed
        {{{"account", "Ａ帳戶"}}, "account", "A帳戶"},
        {{{"fee", ""}}, "fee", nullptr},
        {{{"date", "２０２４-０１-０２"}}, "date", "2024-01-02"},
        {{{"id", 999}, {"source", "auto"}}, "id", nullptr},  // keys outside the table's list are ignored
    };
    for (const auto& c : cases) {
        const Json id = create("stock_tx", trade(c.changes));
        const Row r = row("stock_tx", id);
        // The server assigns the id, so the only check is that the 999 sent in the body was not
        // used.
        if (std::string(c.column) == "id")
            EXPECT_NE(r["id"], 999) << c.changes.dump();
        else
            EXPECT_EQ(r[c.column], c.stored) << c.changes.dump();
    }
}

// The seed rows give each refusal its trigger. F1 has NAVs on 03-01 and 04-20. F2 is a USD fund
// with a NAV but no `fx` rows. ABC and fund 1 each already have a dividend on 2024-06-01.
TEST_F(Records, RefusalsWriteNothing) {
    add_fund(1, "F1", "TWD");
    add_fund(2, "F2", "USD");
    add_price("fund", "F1", "2024-03-01", 10.0);
    add_price("fund", "F2", "2024-03-01", 10.0);
    add_price("fund", "F1", "2024-04-20", 10.0);
    exec("INSERT INTO stock_div (code, ex_date) VALUES ('ABC', '2024-06-01')");
    exec("INSERT INTO fund_div (fund_id, record_date) VALUES (1, '2024-06-01')");
    // Taken after seeding, so only writes made by the refused requests would show up as a
    // difference.
    const std::string before = snapshot();

    const struct {
        const char* table;
        Json body;
        const char* error;
    } cases[] = {
        {"stock_tx", trade({{"shares", "abc"}}), "欄位 shares 需為數字"},
        {"stock_tx", trade({{"shares", "inf"}}), "欄位 shares 需為數字"},
        {"stock_tx", trade({{"shares", "NaN"}}), "欄位 shares 需為數字"},
        {"stock_tx", trade({{"shares", "-Infinity"}}), "欄位 shares 需為數字"},
        {"stock_tx", trade({{"shares", "1e999"}}), "欄位 shares 需為數字"},
        {"stock_tx", trade({{"shares", true}}), "欄位 shares 需為數字"},
        {"stock_tx", trade({{"price", Json::array({1})}}), "欄位 price 需為數字"},
        {"stock_tx", trade({{"fee", Json::object()}}), "欄位 fee 需為數字"},
        {"stock_tx", Json{{"shares", 1}, {"date", "2024-01-02"}}, "缺少必填欄位 code"},
        {"stock_tx", trade({{"code", "  "}}), "缺少必填欄位 code"},
        {"stock_tx", trade({{"date", nullptr}}), "缺少必填欄位 date"},
        {"stock_tx", trade({{"date", "2024-02-30"}}), "欄位 date 需為日期（YYYY-MM-DD）"},
        {"stock_tx", trade({{"date", "2024/01/02"}}), "欄位 date 需為日期（YYYY-MM-DD）"},
        {"stock_tx", trade({{"date", "2024-1-2"}}), "欄位 date 需為日期（YYYY-MM-DD）"},
        {"stock_tx", trade({{"date", 20240102}}), "欄位 date 需為日期（YYYY-MM-DD）"},
        {"stock_div", Json{{"code", "abc"}, {"ex_date", "2024-06-01"}},
         "這天已經有這檔股票的股利紀錄，請直接修改那一筆"},
        {"stock_div", Json{{"code", "X"}, {"ex_date", "soon"}}, "欄位 ex_date 需為日期（YYYY-MM-DD）"},
        {"fund_div", Json{{"fund_id", "1"}, {"record_date", "2024-06-01"}},
         "這天已經有這檔基金的配息紀錄，請直接修改那一筆"},
        {"fund_div", Json{{"fund_id", 1}, {"record_date", "2024-07-01"}, {"pay_date", "2024-07-32"}},
         "欄位 pay_date 需為日期（YYYY-MM-DD）"},
        {"fund_plans", Json{{"fund_id", 1}, {"day", 0}, {"amount", 3000}, {"start_date", "2024-01-01"}},
         "扣款日需為 1～31 的整數"},
        {"fund_plans", Json{{"fund_id", 1}, {"day", "32"}, {"amount", 3000}, {"start_date", "2024-01-01"}},
         "扣款日需為 1～31 的整數"},
        {"fund_plans", Json{{"fund_id", 1}, {"day", -5}, {"amount", 3000}, {"start_date", "2024-01-01"}},
         "扣款日需為 1～31 的整數"},
        {"fund_plans", Json{{"fund_id", 1}, {"day", 5}, {"amount", 3000}}, "缺少必填欄位 start_date"},
        {"fund_plans",
         Json{{"fund_id", 1}, {"day", 5}, {"amount", 3000}, {"start_date", "2024-01-01"}, {"end_date", "never"}},
         "欄位 end_date 需為日期（YYYY-MM-DD）"},
        {"fund_tx", Json{{"fund_id", 9}, {"date", "2024-03-01"}, {"amount", 1000}}, "找不到基金"},
        {"fund_tx", Json{{"fund_id", 1}, {"date", "2024-02-29"}, {"amount", 1000}},
         "找不到該日的淨值，請自行填入淨值或單位數"},  // before the first NAV
        {"fund_tx", Json{{"fund_id", 1}, {"date", "2024-04-09"}, {"amount", 1000}},
         "找不到該日的淨值，請自行填入淨值或單位數"},  // 11 days before the next NAV
        {"fund_tx", Json{{"fund_id", 2}, {"date", "2024-03-01"}, {"amount", 1000}},
         "缺少匯率資料，請先按「立即更新」"},
        {"fund_tx", Json{{"fund_id", 1}, {"date", "2024-03-01"}, {"nav_date", "3/1"}}, "欄位 nav_date 需為日期（YYYY-MM-DD）"},
        {"fund_calib", Json{{"fund_id", 1}, {"date", "2024-03-01"}, {"units", 5}}, "缺少必填欄位 cost"},
        {"accounts", Json{{"name", "x"}}, "缺少必填欄位 bank"},
        {"balances", Json{{"account_id", 1}, {"date", "2024-03-01"}, {"balance", "1,0x"}}, "欄位 balance 需為數字"},
        {"others", Json{{"name", "bond"}, {"maturity", "2030-13-01"}}, "欄位 maturity 需為日期（YYYY-MM-DD）"},
        {"others", Json{{"name", "bond"}, {"buy_date", "2024-02-30"}}, "欄位 buy_date 需為日期（YYYY-MM-DD）"},
        {"other_values", Json{{"other_id", 1}, {"date", "2024-03-01"}}, "缺少必填欄位 value"},
    };
    // The whole response body is compared with `dump_json` output, so both the message and its
    // JSON formatting must match.
    for (const auto& c : cases) {
        HttpResult r = server.post(std::string("/api/") + c.table, c.body);
        EXPECT_EQ(r.status, 400) << c.table << " " << c.body.dump() << ": " << r.body;
        EXPECT_EQ(r.body, dump_json(Json{{"error", c.error}})) << c.table << " " << c.body.dump();
    }
    // None of the refused posts left a row behind in any editable table.
    EXPECT_EQ(snapshot(), before);

    // A GET on a record collection is not served and returns 400.
    auto get = server.get("/api/stock_tx");
    EXPECT_EQ(get.status, 400);
    EXPECT_EQ(get.json()["error"], "不支援的操作");
}

// Each case checks how `cash` and `net` fill each other. A number sent for one is copied to the
// other, so `cash` "1,200" gives net 1200. A key that is absent becomes 0. An empty string or null
// is kept as null. The `kind` sent is ignored and stored as "div", and the source is "manual".
TEST_F(Records, StockDividendDefaults) {
    const struct {
        Json body;
        Json cash, net;
    } cases[] = {
        {{{"net", 500}}, 500.0, 500.0},
        {{{"cash", "1,200"}}, 1200.0, 1200.0},
        {Json::object(), 0.0, 0.0},
        {{{"cash", ""}}, nullptr, 0.0},        // sent empty: carried, stays null
        {{{"cash", 900}, {"net", 850}}, 900.0, 850.0},
        {{{"net", nullptr}}, 0.0, nullptr},
    };
    // Each case needs its own ex_date, because a second dividend for the same code and day is
    // refused as a duplicate.
    int day = 1;
    for (const auto& c : cases) {
        Json body = c.body;
        body["code"] = "2330";
        // Pads to two digits so the date passes the YYYY-MM-DD check; day 1 gives "2024-06-01".
        body["ex_date"] = "2024-06-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
        body["kind"] = "skip";
        ++day;
        const Row r = row("stock_div", create("stock_div", body));
        EXPECT_EQ(r["cash"], c.cash) << c.body.dump();
        EXPECT_EQ(r["net"], c.net) << c.body.dump();
        EXPECT_EQ(r["kind"], "div") << c.body.dump();
        EXPECT_EQ(r["source"], "manual");
    }
}

// No fund row is seeded, yet fund_id 1 is accepted here. pay_date defaults to record_date, and twd
// defaults to net. When twd is given without net, net is 0. The `kind` sent is overridden with
// "div".
TEST_F(Records, FundDividendDefaults) {
    Row r = row("fund_div", create("fund_div", {{"fund_id", 1}, {"record_date", "2024-06-01"}, {"net", 300}}));
    EXPECT_EQ(r["pay_date"], "2024-06-01");
    EXPECT_EQ(r["twd"], 300.0);
    EXPECT_EQ(r["kind"], "div");
    r = row("fund_div", create("fund_div", {{"fund_id", 1}, {"record_date", "2024-07-01"}, {"pay_date", "2024-07-20"},
                                            {"twd", 100}, {"kind", "skip"}}));
    EXPECT_EQ(r["pay_date"], "2024-07-20");
    EXPECT_EQ(r["twd"], 100.0);
    EXPECT_EQ(r["net"], 0.0);
    EXPECT_EQ(r["kind"], "div");
}

// Units are derived as (amount − fee) / nav / fx and compared exactly, so they must be stored
// rounded to four places. Given nav: 9850 / 25.3 = 389.3281. With no NAV on 03-10, the later 03-12
// NAV of 26 is used rather than the earlier 25, so 10400 / 26 = 400. For a USD fund the rate is
// taken on the NAV date: 2955 / (10.5 × 32.1) = 8.7672. When nav is given, the rate is taken on
// the trade date and nav_date stays null.
TEST_F(Records, FundPurchaseIsCompletedFromNavAndRate) {
    add_fund(1, "TW1", "TWD");
    add_fund(2, "US1", "USD");
    add_price("fund", "TW1", "2024-03-08", 25.0);
    add_price("fund", "TW1", "2024-03-12", 26.0);
    add_price("fund", "US1", "2024-03-01", 10.0);
    add_price("fund", "US1", "2024-03-12", 10.5);
    add_price("fx", "USD", "2024-03-11", 32.0);
    add_price("fx", "USD", "2024-03-12", 32.1);

    const struct {
        const char* name;
        Json body;
        Json units, nav, fx, nav_date;
    } cases[] = {
        {"given nav", {{"fund_id", 1}, {"date", "2024-03-10"}, {"amount", 10000}, {"fee", 150}, {"nav", 25.3}},
         389.3281, 25.3, 1.0, nullptr},
        {"nav of a later day",
         {{"fund_id", 1}, {"date", "2024-03-10"}, {"amount", "10,400"}, {"fee", 0}},
         400.0, 26.0, 1.0, "2024-03-12"},
        {"foreign: rate of the NAV date",
         {{"fund_id", 2}, {"date", "2024-03-10"}, {"amount", 3000}, {"fee", 45}},
         8.7672, 10.5, 32.1, "2024-03-12"},
        {"foreign nav given: rate of the date", {{"fund_id", 2}, {"date", "2024-03-11"}, {"amount", 3200}, {"nav", 10}},
         10.0, 10.0, 32.0, nullptr},
        {"units given", {{"fund_id", 2}, {"date", "2020-01-01"}, {"amount", 100}, {"units", 3}}, 3.0, nullptr, 1.0,
         nullptr},
        {"skip: no lookup", {{"fund_id", 9}, {"date", "2020-01-01"}, {"kind", "skip"}}, 0.0, nullptr, 1.0, nullptr},
        {"sell without units", {{"fund_id", 1}, {"date", "2024-03-12"}, {"amount", 2600}, {"kind", "sell"}}, 100.0,
         26.0, 1.0, "2024-03-12"},
    };
    for (const auto& c : cases) {
        const Row r = row("fund_tx", create("fund_tx", c.body));
        EXPECT_EQ(r["units"], c.units) << c.name;
        EXPECT_EQ(r["nav"], c.nav) << c.name;
        EXPECT_EQ(r["fx"], c.fx) << c.name;
        EXPECT_EQ(r["nav_date"], c.nav_date) << c.name;
        EXPECT_EQ(r["source"], "manual") << c.name;
        EXPECT_EQ(r["plan_id"], nullptr) << c.name;
    }
    // The "given nav" purchase sent no kind, so kind defaults to "buy".
    EXPECT_EQ(rows("SELECT kind FROM fund_tx WHERE date = '2024-03-10' LIMIT 1")[0]["kind"], "buy");
}

// Posting a value for an owner and date that already has one replaces it. The new row has a new
// id, the old row is gone, and the other date is untouched, leaving two rows. The owner "1" sent
// as a string matches the integer 1.
TEST_F(Records, DatedValuesAreReplaced) {
    for (const char* table : {"balances", "other_values"}) {
        const std::string owner = std::string(table) == "balances" ? "account_id" : "other_id";
        const std::string value = std::string(table) == "balances" ? "balance" : "value";
        const Json first = create(table, {{owner, 1}, {"date", "2024-03-01"}, {value, 100}});
        const Json other = create(table, {{owner, 1}, {"date", "2024-03-02"}, {value, 50}});
        const Json second = create(table, {{owner, "1"}, {"date", "2024-03-01"}, {value, "2,000"}});
        EXPECT_NE(second, first) << table;
        EXPECT_EQ(row(table, first), Json()) << table;
        EXPECT_EQ(row(table, second)[value], 2000.0) << table;
        EXPECT_NE(row(table, other), Json()) << table;
        EXPECT_EQ(rows(std::string("SELECT count(*) AS n FROM ") + table)[0]["n"], 2) << table;
    }
}

// Seed sources differ on purpose: "auto" rows become "edited" when changed, while "manual" and
// "edited" rows keep their source.
TEST_F(Records, Update) {
    const Json tx = create("stock_tx", trade({}));
    exec("INSERT INTO stock_div (id, code, ex_date, cash, source) VALUES (1, 'A', '2024-01-01', 5, 'auto'), "
         "(2, 'A', '2024-02-01', 5, 'manual'), (3, 'A', '2024-03-01', 5, 'edited')");
    exec("INSERT INTO fund_div (id, fund_id, record_date, source) VALUES (1, 1, '2024-01-01', 'auto')");
    exec("INSERT INTO fund_tx (id, fund_id, plan_id, date, source) VALUES (1, 1, 7, '2024-01-05', 'auto')");
    exec("INSERT INTO balances (id, account_id, date, balance) VALUES (1, 1, '2024-01-01', 1), "
         "(2, 1, '2024-01-02', 2)");
    const std::string before = snapshot();

    // Refusals change nothing.
    const struct {
        const char* target;
        Json body;
        int status;
        std::string error;
    } refused[] = {
        {"/api/stock_tx/", Json::object(), 400, "沒有要更新的欄位"},
        {"/api/stock_tx/", {{"source", "auto"}, {"plan_id", 3}, {"x", 1}}, 400, "沒有要更新的欄位"},
        {"/api/stock_tx/", {{"shares", "12a"}, {"code", "9999"}}, 400, "欄位 shares 需為數字"},
        {"/api/stock_tx/", {{"code", "9999"}, {"date", "2024-02-30"}}, 400, "欄位 date 需為日期（YYYY-MM-DD）"},
        {"/api/stock_tx/", {{"code", ""}}, 500, ""},  // not null in the schema
        {"/api/balances/2", {{"date", "2024-01-01"}}, 500, ""},  // onto an existing pair
    };
    for (const auto& c : refused) {
        std::string target = c.target;
        // Targets ending in "/" get the created trade's id appended.
        if (target.back() == '/') target += std::to_string(tx.get<int>());
        HttpResult r = server.put(target, c.body);
        EXPECT_EQ(r.status, c.status) << target << " " << c.body.dump() << ": " << r.body;
        if (!c.error.empty()) {
            EXPECT_EQ(r.json()["error"], c.error) << c.body.dump();
        }
    }
    EXPECT_EQ(snapshot(), before);

    // A successful update must answer exactly `{"ok": true}`.
    auto put = [&](const std::string& target, const Json& body) {
        HttpResult r = server.put(target, body);
        EXPECT_EQ(r.status, 200) << target << ": " << r.body;
        EXPECT_EQ(r.body, "{\"ok\": true}");
    };
    // Updates still parse full-width digits and separators and ignore unknown keys, but they do
    // not upper-case the code as create does.
    put("/api/stock_tx/" + std::to_string(tx.get<int>()), {{"code", "2330a"}, {"shares", "２，０００"}, {"x", 1}});
    EXPECT_EQ(row("stock_tx", tx)["code"], "2330a");  // no upper-casing on update
    EXPECT_EQ(row("stock_tx", tx)["shares"], 2000.0);
    put("/api/stock_tx/" + std::to_string(tx.get<int>()), {{"note", ""}});
    EXPECT_EQ(row("stock_tx", tx)["note"], nullptr);

    put("/api/stock_div/1", {{"net", 4}});
    put("/api/stock_div/2", {{"net", 4}});
    // A row already marked "edited" can still be edited, and its kind may be changed to "skip".
    put("/api/stock_div/3", {{"kind", "skip"}});
    EXPECT_EQ(row("stock_div", 1)["source"], "edited");
    EXPECT_EQ(row("stock_div", 1)["net"], 4.0);
    EXPECT_EQ(row("stock_div", 2)["source"], "manual");
    EXPECT_EQ(row("stock_div", 3)["kind"], "skip");
    put("/api/fund_div/1", {{"note", "x"}});
    EXPECT_EQ(row("fund_div", 1)["source"], "edited");
    put("/api/fund_tx/1", {{"units", 3}});
    EXPECT_EQ(row("fund_tx", 1)["source"], "edited");
    // The put helper still expects 200 here, so an update of a missing id succeeds and creates no
    // row.
    put("/api/stock_tx/9999", {{"code", "X"}});  // no such row: nothing happens
    EXPECT_EQ(rows("SELECT count(*) AS n FROM stock_tx")[0]["n"], 1);
}

TEST_F(Records, ChangingAPlanDropsItsAutomaticPurchases) {
    // The day arrives as the string "10" and is stored as the integer 10.
    const Json plan = create("fund_plans", {{"fund_id", 1}, {"day", "10"}, {"amount", 3000}, {"start_date", "2024-01-01"}});
    EXPECT_EQ(row("fund_plans", plan)["day"], 10);
    // Of these rows, only the plan's own "auto" buy should be dropped. Its edited buy, its edited
    // skip, another plan's auto buy and a manual buy without a plan should all stay.
    exec("INSERT INTO fund_tx (fund_id, plan_id, date, source, kind) VALUES "
         "(1, ?, '2024-01-10', 'auto', 'buy'), (1, ?, '2024-02-10', 'edited', 'buy'), "
         "(1, ?, '2024-03-10', 'edited', 'skip'), (1, 99, '2024-03-10', 'auto', 'buy'), "
         "(1, NULL, '2024-03-11', 'manual', 'buy')",
         {plan, plan, plan});
    ASSERT_EQ(server.put("/api/fund_plans/" + plan.dump(), {{"amount", 5000}}).status, 200);
    // Two rows share 03-10, so plan_id is added to the sort to give a fixed order.
    auto left = rows("SELECT date FROM fund_tx ORDER BY date, plan_id");
    std::vector<std::string> dates;
    for (auto& r : left) dates.push_back(r["date"]);
    EXPECT_EQ(dates, (std::vector<std::string>{"2024-02-10", "2024-03-10", "2024-03-10", "2024-03-11"}));
    EXPECT_EQ(row("fund_plans", plan)["amount"], 5000.0);
    // An update is range-checked the same way as a create.
    EXPECT_EQ(server.put("/api/fund_plans/" + plan.dump(), {{"day", 40}}).json()["error"], "扣款日需為 1～31 的整數");
}

// Deleting a derived row first turns it into a skip and keeps it; deleting it again removes it. A
// fund_tx counts as derived when it has a nonzero plan_id, whatever its source. A dividend counts
// as derived only when its source is "auto".
TEST_F(Records, DeleteSkipsDerivedRecordsAndCascades) {
    exec("INSERT INTO fund_tx (id, fund_id, plan_id, date, amount, units, source, kind) VALUES "
         "(1, 1, 5, '2024-01-10', 3000, 100, 'auto', 'buy'), (2, 1, 0, '2024-01-11', 3000, 100, 'manual', 'buy'), "
         "(3, 1, 5, '2024-02-10', 3000, 100, 'manual', 'buy')");
    exec("INSERT INTO stock_div (id, code, ex_date, net, source) VALUES (1, 'A', '2024-01-01', 9, 'auto'), "
         "(2, 'A', '2024-02-01', 9, 'edited'), (3, 'A', '2024-03-01', 9, 'manual')");
    exec("INSERT INTO fund_div (id, fund_id, record_date, net, source) VALUES (1, 1, '2024-01-01', 9, 'auto')");

    const struct {
        const char* target;
        bool skipped;
        bool gone;
    } steps[] = {
        {"/api/fund_tx/1", true, false},  {"/api/fund_tx/1", false, true},  // skip, then delete the skip
        {"/api/fund_tx/2", false, true},  // plan_id 0 is no plan
        {"/api/fund_tx/3", true, false},  // a plan's purchase, whatever its source
        {"/api/stock_div/1", true, false}, {"/api/stock_div/1", false, true},
        {"/api/stock_div/2", false, true}, {"/api/stock_div/3", false, true},
        {"/api/fund_div/1", true, false},  {"/api/fund_div/1", false, true},
        {"/api/stock_tx/12345", false, true},
    };
    for (const auto& s : steps) {
        HttpResult r = server.del(s.target);
        ASSERT_EQ(r.status, 200) << s.target << ": " << r.body;
        EXPECT_EQ(r.body, s.skipped ? "{\"ok\": true, \"skipped\": true}" : "{\"ok\": true}") << s.target;
        std::string t = s.target;
        // Splits the target path: for "/api/fund_tx/1" the last '/' is at index 12, giving table
        // "fund_tx" from index 5 and id "1".
        const std::string table = t.substr(5, t.rfind('/') - 5);
        const std::string id = t.substr(t.rfind('/') + 1);
        const Row r2 = row(table, std::stoll(id));
        EXPECT_EQ(r2.is_null(), s.gone) << s.target;
        if (s.skipped) {
            EXPECT_EQ(r2["kind"], "skip") << s.target;
            EXPECT_EQ(r2["source"], "edited") << s.target;
            if (table != "fund_tx") {
                // Turning a dividend into a skip keeps its amounts, unlike a purchase.
                EXPECT_EQ(r2["net"], 9.0) << "the amounts of a dividend stay";
            }
        }
    }
    // The skipped purchase keeps its date but has its units and amount zeroed.
    const Row skip = row("fund_tx", 3);
    EXPECT_EQ(skip["units"], 0.0);
    EXPECT_EQ(skip["amount"], 0.0);
    EXPECT_EQ(skip["date"], "2024-02-10");

    // Cascades.
    const Json plan = create("fund_plans", {{"fund_id", 1}, {"day", 5}, {"amount", 1}, {"start_date", "2024-01-01"}});
    exec("INSERT INTO fund_tx (fund_id, plan_id, date, source, kind) VALUES (1, ?, '2024-01-05', 'edited', 'skip'), "
         "(1, ?, '2024-02-05', 'manual', 'buy')",
         {plan, plan});
    const Json account = create("accounts", {{"bank", "台銀"}});
    create("balances", {{"account_id", account}, {"date", "2024-01-01"}, {"balance", 5}});
    create("balances", {{"account_id", 999}, {"date", "2024-01-01"}, {"balance", 5}});
    const Json other = create("others", {{"name", "bond"}});
    create("other_values", {{"other_id", other}, {"date", "2024-01-01"}, {"value", 5}});
    // Cascading deletes answer with plain `{"ok": true}`, with no skipped flag.
    for (const std::string& target : {"/api/fund_plans/" + plan.dump(), "/api/accounts/" + account.dump(),
                                     "/api/others/" + other.dump()})
        EXPECT_EQ(server.del(target).body, "{\"ok\": true}") << target;
    EXPECT_EQ(rows("SELECT count(*) AS n FROM fund_tx WHERE plan_id = ?", {plan})[0]["n"], 0);
    EXPECT_EQ(rows("SELECT count(*) AS n FROM fund_plans")[0]["n"], 0);
    EXPECT_EQ(rows("SELECT account_id FROM balances"), (std::vector<Row>{Json{{"account_id", 999}}}));
    EXPECT_EQ(rows("SELECT count(*) AS n FROM other_values")[0]["n"], 0);
    EXPECT_EQ(rows("SELECT count(*) AS n FROM others")[0]["n"], 0);
}
