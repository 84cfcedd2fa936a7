/*
 * UpdateTest's constructor points each source setting at the fixture server, turns off pauses
 * between requests and between retries, fixes today and installs empty replies. Its destructor
 * waits for background update work and then undoes each override. The helpers in between read and
 * write the served API's database through a fresh connection on each call. MessageWatcher runs
 * beside a test on its own thread and records the updater's status messages as they change.
 */
#pragma once
// A data directory with the API served, every outside service pointed at one
// fixture server, no pauses between requests, and a fixed today.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sources/fetch.hpp"
#include "sources/settings.hpp"
#include "support/fixture_server.hpp"
#include "support/test_server.hpp"
#include "update/run.hpp"
#include "update/steps.hpp"
#include "util/dates.hpp"

namespace zentavo::testing {

// The constructor sets each of these environment variables to the fixture server's URL and the
// destructor unsets them; both then call reload_settings so the fetchers read the change.
inline constexpr const char* SOURCE_SETTINGS[] = {"ZENTAVO_TWSE_OPENAPI_URL", "ZENTAVO_TWSE_URL", "ZENTAVO_TPEX_URL",
                                                  "ZENTAVO_FUND_URL", "ZENTAVO_FX_URL"};

inline const std::string TODAY = "2026-10-06";

// Outside service paths.
inline const std::string FX = "/v6/latest/TWD";
// Routes are registered under these bare paths, while the helpers below build full targets with
// query strings for the requests a test expects.
inline const std::string TWSE_ALL = "/v1/exchangeReport/STOCK_DAY_ALL";
inline const std::string TPEX_ALL = "/openapi/v1/tpex_mainboard_daily_close_quotes";
inline const std::string TWSE_MONTH = "/exchangeReport/STOCK_DAY";
inline const std::string TPEX_MONTH = "/www/zh-tw/afterTrading/tradingStock";
inline const std::string TWSE_EVENTS = "/rwd/zh/exRight/TWT49U";
inline const std::string TWSE_DETAIL = "/rwd/zh/exRight/TWT49UDetail";
inline const std::string TPEX_EVENTS = "/www/zh-tw/bulletin/exDailyQ";
inline const std::string NAV_ONSHORE = "/funddj/bcd/tBCDNavList.djbcd";
inline const std::string NAV_OFFSHORE = "/funddj/yp/yp010001.djhtm";
inline const std::string DIV_ONSHORE = "/funddj/yp/funddividend.djhtm";
inline const std::string DIV_OFFSHORE = "/funddj/yp/wb05.djhtm";

// twse_month("2330", "202609") gives
// "/exchangeReport/STOCK_DAY?response=json&date=20260901&stockNo=2330".
inline std::string twse_month(const std::string& code, const std::string& yyyymm) {
    return TWSE_MONTH + "?response=json&date=" + yyyymm + "01&stockNo=" + code;
}
// tpex_month("6488", "2026/09") gives
// "/www/zh-tw/afterTrading/tradingStock?code=6488&date=2026/09/01&response=json".
inline std::string tpex_month(const std::string& code, const std::string& yyyy_mm) {
    return TPEX_MONTH + "?code=" + code + "&date=" + yyyy_mm + "/01&response=json";
}

class UpdateTest : public ::testing::Test {
protected:
    UpdateTest() {
        for (const char* name : SOURCE_SETTINGS) ::setenv(name, web.url().c_str(), 1);
        ::setenv("ZENTAVO_POLITE_SLEEP", "0", 1);
        // This runs after the setenv calls so the fetchers take up the fixture URLs and the zero
        // pause.
        fetchers::reload_settings();
        // A no-op sleeper makes retries follow one another at once.
        fetchers::set_retry_sleeper([](double) {});
        set_today_override(TODAY);
        quiet_defaults();
    }
    // Every source answers "nothing" unless a test routes otherwise.
    void quiet_defaults() {
        web.on(FX, Reply::ok(R"({"result": "success", "rates": {"TWD": 1, "USD": 0.03125}})"));
        web.on(TWSE_ALL, Reply::ok("[]"));
        web.on(TPEX_ALL, Reply::ok("[]"));
        web.on(TWSE_MONTH, Reply::ok(R"({"stat": "OK"})"));
        web.on(TPEX_MONTH, Reply::ok(R"({"stat": "ok", "tables": []})"));
        web.on(TWSE_EVENTS, Reply::ok(R"({"stat": "OK", "data": []})"));
        web.on(TPEX_EVENTS, Reply::ok(R"({"tables": [{"data": []}]})"));
        web.on(NAV_ONSHORE, Reply::ok(""));
        web.on(NAV_OFFSHORE, Reply::ok(""));
        web.on(DIV_ONSHORE, Reply::ok(""));
        web.on(DIV_OFFSHORE, Reply::ok(""));
    }
    // Forgets every route and recorded request, back to the quiet defaults.
    void forget() {
        web.clear();
        quiet_defaults();
    }
    // The 60-second wait comes first, so a background run never sees the settings restored halfway
    // through; a timeout is recorded as a failure rather than thrown.
    ~UpdateTest() override {
        EXPECT_TRUE(updater::wait_background(std::chrono::seconds(60)));
        set_today_override(std::nullopt);
        fetchers::set_retry_sleeper({});
        for (const char* name : SOURCE_SETTINGS) ::unsetenv(name);
        ::unsetenv("ZENTAVO_POLITE_SLEEP");
        fetchers::reload_settings();
    }

    std::vector<Row> rows(const std::string& sql, const Args& args = {}) { return api.db()->rows(sql, args); }
    // Returns the first field of the first row, or an empty Json when the query yields no rows.
    Json value(const std::string& sql, const Args& args = {}) {
        auto r = rows(sql, args);
        return r.empty() ? Json() : r[0].begin().value();
    }
    // The commit is needed because each helper opens its own connection; without it, later reads
    // would not see the row.
    void exec(const std::string& sql, const Args& args = {}) {
        auto c = api.db();
        c->exec(sql, args);
        c->commit();
    }
    Json meta(const std::string& key) { return value("SELECT value FROM meta WHERE key = ?", {key}); }
    // With the defaults, a buy is 1000 shares at 100.
    void buy(const std::string& code, const std::string& date, double shares = 1000, double price = 100) {
        exec("INSERT INTO stock_tx (code, side, shares, price, date) VALUES (?, 'buy', ?, ?, ?)",
             {code, shares, price, date});
    }
    void security(const std::string& code, const std::string& market) {
        // The code doubles as the name, and INSERT OR REPLACE lets a test declare the same code
        // twice.
        exec("INSERT OR REPLACE INTO securities (code, name, market) VALUES (?, ?, ?)", {code, code, market});
    }
    // Marks the securities list as refreshed on TODAY.
    void list_refreshed_today() { exec("INSERT OR REPLACE INTO meta VALUES ('securities_updated', ?)", {TODAY}); }

    // Runs one step on a connection of its own and returns its messages.
    updater::Errors step(void (*fn)(Connection&, updater::Errors&)) {
        auto con = api.db();
        updater::Errors errors;
        fn(*con, errors);
        // Work a step leaves uncommitted would be invisible to the helpers' separate connections.
        EXPECT_FALSE(con->in_transaction()) << "a step left its work uncommitted";
        return errors;
    }

    // The request targets the sources received, in order.
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const auto& r : web.requests()) out.push_back(r.target);
        return out;
    }

    // web is declared before api, so it is built first and destroyed last.
    FixtureServer web;
    TestServer api;
};

// Collects the distinct status messages while it lives.
class MessageWatcher {
public:
    // Polls every 2 ms and adds a message only when it differs from the last one kept, so the
    // sequence A, A, B, A is recorded as A, B, A.
    MessageWatcher() : thread_([this] {
        while (!stop_) {
            std::string m = updater::status()["message"].get<std::string>();
            {
                std::lock_guard lock(mutex_);
                if (seen_.empty() || seen_.back() != m) seen_.push_back(m);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }) {}
    ~MessageWatcher() { stop(); }
    // This can be called more than once, since the joinable check skips a second join; it returns
    // a copy of what was seen.
    std::vector<std::string> stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> seen_;
    // Declared last so stop_, mutex_ and seen_ exist before the thread starts using them.
    std::thread thread_;
};

}  // namespace zentavo::testing
