// Load while the market data update works: several threads read the summary
// and the history and write records, for a bounded time (ZENTAVO_STRESS_SECONDS,
// 3 s by default), while update runs follow each other against a fixture
// server. Every answer is 200, or 400 where the request was meant to be
// refused; no write is lost. In this process, so that the thread sanitizer
// sees the server, the update run and the clients together.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "sources/fetch.hpp"
#include "sources/settings.hpp"
#include "support/fixture_server.hpp"
#include "support/test_server.hpp"
#include "update/run.hpp"
#include "util/dates.hpp"

using namespace zentavo;
using namespace zentavo::testing;
using namespace std::chrono;

namespace {

// Every source URL variable the update reads; Sources points all of them at the one fixture server
// and unsets them again in its destructor.
constexpr const char* SOURCES[] = {"ZENTAVO_TWSE_OPENAPI_URL", "ZENTAVO_TWSE_URL", "ZENTAVO_TPEX_URL",
                                   "ZENTAVO_FUND_URL", "ZENTAVO_FX_URL"};

// A positive integer from ZENTAVO_STRESS_SECONDS, otherwise 3; an unset, zero, negative or
// non-numeric value all give 3.
int load_seconds() {
    const char* v = std::getenv("ZENTAVO_STRESS_SECONDS");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 3;
}

// n % 50 keeps the close between 100.00 and 149.00, e.g. n = 57 gives "107.00".
std::string month_answer(int n) {
    // One trading day with a close that changes from answer to answer.
    return R"({"stat": "OK", "data": [["115/01/02", "1,000", "900,000", "1.0", "1.0", "1.0", ")" +
           std::to_string(100 + n % 50) + R"(.00", "+0.5", "10"]]})";
}

struct Sources {
    FixtureServer web;
    // The variables are set before reload_settings so that the fetchers pick up the fixture URLs,
    // and the retry sleeper returns at once so retries add no waiting; every reply is delayed 5 ms
    // so that update runs overlap the client requests.
    Sources() {
        for (const char* name : SOURCES) ::setenv(name, web.url().c_str(), 1);
        ::setenv("ZENTAVO_POLITE_SLEEP", "0", 1);
        fetchers::reload_settings();
        fetchers::set_retry_sleeper([](double) {});
        const auto d = milliseconds(5);
        web.on("/v6/latest/TWD", Reply::ok(R"({"result": "success", "rates": {"TWD": 1, "USD": 0.03125}})").after(d));
        web.on("/v1/exchangeReport/STOCK_DAY_ALL",
               Reply::ok(R"([{"Date": "1150105", "Code": "2330", "Name": "台積電", "ClosingPrice": "1,450.00"}])").after(d));
        web.on("/openapi/v1/tpex_mainboard_daily_close_quotes", Reply::ok("[]").after(d));
        std::vector<Reply> months;
        for (int i = 0; i < 50; ++i) months.push_back(Reply::ok(month_answer(i)).after(d));
        // Registered as a list of fifty replies whose closes differ, built from month_answer(0) to
        // month_answer(49).
        web.on("/exchangeReport/STOCK_DAY", std::move(months));
        web.on("/www/zh-tw/afterTrading/tradingStock", Reply::ok(R"({"stat": "ok", "tables": []})").after(d));
        web.on("/rwd/zh/exRight/TWT49U", Reply::ok(R"({"stat": "OK", "data": []})").after(d));
        web.on("/www/zh-tw/bulletin/exDailyQ", Reply::ok(R"({"tables": [{"data": []}]})").after(d));
        for (const char* p : {"/funddj/bcd/tBCDNavList.djbcd", "/funddj/yp/yp010001.djhtm",
                              "/funddj/yp/funddividend.djhtm", "/funddj/yp/wb05.djhtm"})
            web.on(p, Reply::ok("").after(d));
    }
    // Waits up to 60 s for a background run before resetting the retry sleeper, the variables and
    // the settings, so no run is still using them while they change.
    ~Sources() {
        updater::wait_background(seconds(60));
        fetchers::set_retry_sleeper({});
        for (const char* name : SOURCES) ::unsetenv(name);
        ::unsetenv("ZENTAVO_POLITE_SLEEP");
        fetchers::reload_settings();
    }
};

}  // namespace

TEST(LoadConcurrency, ReadsAndWritesBesideUpdateRunsAreAllAnsweredAndKept) {
    Sources sources;
    // Declared after sources, so the server starts with the fixture settings in place and is
    // destroyed before Sources waits for the update and resets them.
    TestServer server;
    {
        // Seed rows committed before any thread starts: one trade, one fund with a plan and
        // accounts 1 to 3; the final counts add these 1 trade and 3 accounts to the successful
        // writes.
        auto c = server.db();
        c->exec("INSERT INTO securities (code, name, market) VALUES ('2330', '台積電', 'TWSE')");
        c->exec("INSERT INTO stock_tx (code, side, shares, price, date) VALUES ('2330', 'buy', 1000, 500, ?)",
                {add_days(today(), -700)});
        c->exec("INSERT INTO funds (id, code, name, region, currency) VALUES (1, 'ACDD01', '基金', 'onshore', 'TWD')");
        c->exec("INSERT INTO fund_plans (fund_id, day, amount, start_date) VALUES (1, 5, 3000, ?)",
                {add_days(today(), -200)});
        for (int t = 1; t <= 3; ++t) c->exec("INSERT INTO accounts (id, bank) VALUES (?, 'mine')", {t});
        c->commit();
    }

    std::atomic<bool> stop{false};
    std::atomic<long> requests{0}, runs{0};
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    // Only the first 20 failure texts are kept, under the mutex because every client thread may
    // call this; later failures are dropped, so the printed failure count is capped at 20.
    auto fail = [&](const std::string& what) {
        std::lock_guard lock(failures_mutex);
        if (failures.size() < 20) failures.push_back(what);
    };
    // Successful writes per table.
    std::atomic<long> trades{0}, accounts{0}, balances{0};

    std::thread updates([&] {
        while (!stop.load()) {
            // runs counts only calls that returned true; the loop tries again every 20 ms until
            // stop is set.
            if (updater::start_background()) runs++;
            std::this_thread::sleep_for(milliseconds(20));
        }
    });
    // One request; `allowed` is the answer besides 200 that the request may get.
    auto send = [&](const std::string& method, const std::string& target, const std::string& body,
                    int allowed = 200) {
        // Returns the status, or 0 when http threw; any status other than 200 and allowed is
        // recorded, so with allowed left at 200 only 200 passes.
        requests++;
        try {
            const auto r = http(server.port(), method, target, body, {{"Content-Type", "application/json"}});
            if (r.status != 200 && r.status != allowed)
                fail(method + " " + target + " " + body + " -> " + std::to_string(r.status) + " " + r.body.substr(0, 300));
            return r.status;
        } catch (const std::exception& e) {
            fail(method + " " + target + " -> " + e.what());
            return 0;
        }
    };
    std::vector<std::thread> clients;
    for (int t = 0; t < 2; ++t) {
        clients.emplace_back([&] {
            while (!stop.load()) {
                send("GET", "/api/summary", "");
                send("GET", "/api/history?days=800", "");
            }
        });
    }
    for (int t = 0; t < 3; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                // Dates cycle over the last 600 days, e.g. i = 601 gives yesterday.
                const std::string date = add_days(today(), -(i % 600));
                switch (i % 4) {
                case 0:
                    if (send("POST", "/api/stock_tx",
                             R"({"code": "2330", "side": "buy", "shares": 10, "price": 123.5, "date": ")" + date + "\"}") == 200)
                        trades++;
                    break;
                case 1:
                    if (send("POST", "/api/accounts", R"({"bank": "load-)" + std::to_string(t) + "\"}") == 200) accounts++;
                    break;
                // Case 2 comes at i = 2, 6, 10 and so on, so i / 4 is 0, 1, 2: each balance of
                // account t + 1 is dated one day before the previous one, and no date repeats
                // within the thread.
                case 2:
                    // A new day for this thread's own account each time.
                    if (send("POST", "/api/balances",
                             R"({"account_id": )" + std::to_string(t + 1) + R"(, "date": ")" +
                                 add_days(today(), -(i / 4)) + R"(", "balance": 1000})") == 200)
                        balances++;
                    break;
                default:
                    // Refused: no price.
                    send("POST", "/api/stock_tx", R"({"code": "2330", "shares": 10, "date": ")" + date + "\"}", 400);
                }
            }
        });
    }
    const auto started = steady_clock::now();
    std::this_thread::sleep_for(seconds(load_seconds()));
    stop = true;
    for (auto& c : clients) c.join();
    updates.join();
    // Clients and the update thread have stopped first, so waiting here lets the last started run
    // finish before the row counts are taken.
    ASSERT_TRUE(updater::wait_background(seconds(60)));
    // Measured after that wait, so the printed requests per second also spreads the requests over
    // the time spent waiting for the last run.
    const double seconds_taken = duration<double>(steady_clock::now() - started).count();

    for (const auto& f : failures) ADD_FAILURE() << f;
    const auto count = [&](const std::string& sql) { return server.db()->rows(sql)[0]["n"].get<long>(); };
    // Equality needs every 200 answer to have stored its row and no other answer to have stored
    // one, which covers both lost writes and writes made by refused requests.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM stock_tx"), 1 + trades.load());
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM accounts"), 3 + accounts.load());
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM balances"), balances.load());
    EXPECT_GT(runs.load(), 0);
    std::cout << "load: " << requests.load() << " requests in " << seconds_taken << " s ("
              << static_cast<long>(requests.load() / seconds_taken) << " per second), " << runs.load()
              << " update runs, " << failures.size() << " failures\n";
}
