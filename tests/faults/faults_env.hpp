#pragma once
// The real program as a child over a data directory the test seeds itself,
// every outside service imitated by one fixture server, and the database read
// back directly once the child is gone.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "storage/database.hpp"
#include "support/fixture_server.hpp"
#include "support/program.hpp"
#include "support/test_server.hpp"
#include "util/dates.hpp"

namespace zentavo::faults {

using namespace zentavo::testing;
using namespace std::chrono;

inline const std::string TWSE_MONTH = "/exchangeReport/STOCK_DAY";

// Every source answers "nothing" unless a test routes otherwise.
inline void quiet_sources(FixtureServer& web) {
    web.on("/v6/latest/TWD", Reply::ok(R"({"result": "success", "rates": {"TWD": 1, "USD": 0.03125}})"));
    web.on("/v1/exchangeReport/STOCK_DAY_ALL", Reply::ok("[]"));
    web.on("/openapi/v1/tpex_mainboard_daily_close_quotes", Reply::ok("[]"));
    web.on(TWSE_MONTH, Reply::ok(R"({"stat": "OK"})"));
    web.on("/www/zh-tw/afterTrading/tradingStock", Reply::ok(R"({"stat": "ok", "tables": []})"));
    web.on("/rwd/zh/exRight/TWT49U", Reply::ok(R"({"stat": "OK", "data": []})"));
    web.on("/www/zh-tw/bulletin/exDailyQ", Reply::ok(R"({"tables": [{"data": []}]})"));
    for (const char* p : {"/funddj/bcd/tBCDNavList.djbcd", "/funddj/yp/yp010001.djhtm", "/funddj/yp/funddividend.djhtm",
                          "/funddj/yp/wb05.djhtm"})
        web.on(p, Reply::ok(""));
}

// "YYYYMM" of the months from `first` (an ISO date) to today's month, oldest first.
inline std::vector<std::string> months_since(const std::string& first) {
    std::vector<std::string> out;
    int y = std::stoi(first.substr(0, 4)), m = std::stoi(first.substr(5, 2));
    const std::string now = today();
    const int ty = std::stoi(now.substr(0, 4)), tm = std::stoi(now.substr(5, 2));
    while (y < ty || (y == ty && m <= tm)) {
        out.push_back(std::to_string(y) + (m < 10 ? "0" : "") + std::to_string(m));
        if (++m == 13) m = 1, ++y;
    }
    return out;
}

inline std::string twse_month_target(const std::string& code, const std::string& yyyymm) {
    return TWSE_MONTH + "?response=json&date=" + yyyymm + "01&stockNo=" + code;
}

// One trading day (the month's first) at `close` for each month of 2330,
// each answer after `delay`.
inline void serve_months(FixtureServer& web, const std::vector<std::string>& months, milliseconds delay) {
    for (const auto& ym : months) {
        const int roc = std::stoi(ym.substr(0, 4)) - 1911;
        const std::string day = std::to_string(roc) + "/" + ym.substr(4, 2) + "/01";
        web.on(twse_month_target("2330", ym),
               Reply::ok(R"({"stat": "OK", "data": [[")" + day +
                         R"(", "1,000", "900,000", "1.0", "1.0", "1.0", "100.00", "+0.5", "10"]]})")
                   .after(delay));
    }
}

// A data directory (below `root`) holding the user's own records: a trade of
// 2330 at `first_trade`, bank accounts and a fund; the security list counts
// as refreshed today, so that a run goes straight to the price months.
inline void seed(const std::filesystem::path& data, const std::string& first_trade, int accounts = 20) {
    std::filesystem::create_directories(data);
    set_data_dir_for_tests(data.string());
    init();
    auto c = connect();
    c->exec("INSERT INTO securities (code, name, market) VALUES ('2330', '台積電', 'TWSE')");
    c->exec("INSERT OR REPLACE INTO meta VALUES ('securities_updated', ?)", {today()});
    c->exec("INSERT INTO stock_tx (code, side, shares, price, date) VALUES ('2330', 'buy', 1000, 500, ?)", {first_trade});
    for (int i = 0; i < accounts; ++i) c->exec("INSERT INTO accounts (bank) VALUES (?)", {"bank-" + std::to_string(i)});
    c->exec("INSERT INTO funds (code, name, region, currency) VALUES ('ACDD01', '安聯台灣科技基金', 'onshore', 'TWD')");
    c->commit();
}

// The database file read directly (the program is not running).
struct Db {
    SQLite::Database db;
    explicit Db(const std::filesystem::path& data) : db((data / "zentavo.db").string(), SQLite::OPEN_READWRITE) {}
    std::string integrity() { return db.execAndGet("PRAGMA integrity_check").getString(); }
    std::int64_t count(const std::string& sql) { return db.execAndGet(sql).getInt64(); }
    std::string text(const std::string& sql) {
        SQLite::Statement s(db, sql);
        return s.executeStep() && !s.getColumn(0).isNull() ? s.getColumn(0).getString() : "";
    }
    std::set<std::string> months_done() {
        std::set<std::string> out;
        const std::string v = text("SELECT value FROM meta WHERE key = 'stock_hist:2330'");
        std::size_t at = 0;
        while (at < v.size()) {
            const auto comma = v.find(',', at);
            out.insert(v.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        return out;
    }
};

inline ProgramOptions options(const std::filesystem::path& data, const FixtureServer& web) {
    ProgramOptions o;
    o.data_dir = data.string();
    o.sources_url = web.url();
    return o;
}

// Waits until the program's update run has ended; false after `limit`.
inline bool wait_update_done(int port, seconds limit = seconds(120)) {
    const auto until = steady_clock::now() + limit;
    while (steady_clock::now() < until) {
        try {
            const auto r = http(port, "GET", "/api/status");
            if (r.status == 200 && !r.json()["update"]["running"].get<bool>()) return true;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(milliseconds(100));
    }
    return false;
}

inline bool wait_until(const std::function<bool()>& ok, milliseconds limit) {
    const auto until = steady_clock::now() + limit;
    while (steady_clock::now() < until) {
        if (ok()) return true;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return ok();
}

}  // namespace zentavo::faults
