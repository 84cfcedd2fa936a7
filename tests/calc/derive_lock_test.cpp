/*
 * Races two threads, each on its own connection, through the stock dividend, plan deduction and
 * fund dividend refreshes. It then checks that the derived tables hold exactly one row per
 * expected thing. The setup has two funds with three monthly plans, and fund prices every third
 * day. It also has three stocks held in two accounts with five dividend events each, and four
 * dividend events per fund. The expected deduction count comes from deduction_dates, so it follows
 * whatever schedule that function yields.
 */
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>

#include "calc/fund_dividends.hpp"
#include "calc/plans.hpp"
#include "calc/stock_dividends.hpp"
#include "calc_db.hpp"
#include "util/dates.hpp"

using namespace zentavo;

// Summary requests and the update run refresh the derived records at the same
// time on their own connections: every deduction and every dividend ends up
// recorded exactly once, and no refresh fails.
TEST(DeriveLock, ConcurrentRefreshesRecordEachThingOnce) {
    calctest::Db db;
    const char* today = "2025-12-31";
    db.exec("INSERT INTO funds (id, code, currency, div_mode) VALUES (1, 'F1', 'TWD', 'reinvest'), "
            "(2, 'F2', 'USD', 'cash')");
    db.exec("INSERT INTO fund_plans (fund_id, day, amount, start_date, fee_rate) VALUES "
            "(1, 5, 3000, '2024-01-01', 1.5), (2, 20, 1000, '2024-01-01', NULL), (1, 28, 5000, '2024-06-01', 0)");
    // F2 is a USD fund, so one exchange rate dated before every plan start is stored.
    db.exec("INSERT INTO prices (kind, code, date, price) VALUES ('fx', 'USD', '2023-01-01', 31.5)");
    std::string d = "2023-12-01";
    // Comparing the text works because ISO dates order the same as bytes.
    while (d <= today) {
        db.exec("INSERT INTO prices (kind, code, date, price) VALUES ('fund', 'F1', ?, 10.5), ('fund', 'F2', ?, 20.25)",
                {d, d});
        d = add_days(d, 3);
    }
    int stock_events = 0;
    for (const char* code : {"2330", "0050", "1101"}) {
        db.exec("INSERT INTO stock_tx (code, shares, price, date, account) VALUES (?, 1000, 50, '2024-01-02', 'A'), "
                "(?, 500, 60, '2024-01-02', 'B')",
                {code, code});
        for (const char* ex : {"2024-03-01", "2024-07-01", "2024-11-01", "2025-03-01", "2025-07-01"}) {
            db.exec("INSERT INTO div_events (code, ex_date, cash_ps, stock_per_k) VALUES (?, ?, 1.2, 10)", {code, ex});
            ++stock_events;
        }
    }
    int fund_events = 0;
    for (const char* code : {"F1", "F2"})
        for (const char* rd : {"2024-04-15", "2024-10-15", "2025-04-15", "2025-10-15"}) {
            db.exec("INSERT INTO fund_div_events (code, record_date, ex_date, pay_date, per_unit, currency) "
                    "VALUES (?, ?, ?, ?, 0.05, 'USD')",
                    {code, rd, rd, add_days(rd, 5)});
            ++fund_events;
        }
    std::size_t deductions = 0;
    // The expected count is taken once, before the threads start, from the same today the workers
    // use.
    for (const Row& p : db.rows("SELECT * FROM fund_plans")) deductions += deduction_dates(p, today).size();

    std::mutex errors_mutex;
    std::vector<std::string> errors;
    // Each thread opens its connection first and then waits here, so both begin refreshing
    // together.
    std::latch start(2);
    auto worker = [&](int n) {
        try {
            auto conn = db.open();
            start.arrive_and_wait();
            for (int round = 0; round < 6; ++round) {
                // Thread 0 wipes the automatic rows in rounds 1, 3 and 5, while thread 1 may be
                // mid-refresh and both then derive everything again.
                if (n == 0 && round % 2 == 1) {
                    // Start the race over: the automatic records go, both threads derive them again.
                    conn->exec("DELETE FROM fund_tx WHERE source = 'auto'");
                    conn->exec("DELETE FROM stock_div WHERE source = 'auto'");
                    conn->exec("DELETE FROM fund_div WHERE source = 'auto'");
                    conn->commit();
                }
                sync_dividends(*conn);
                const MissingDeductions missing = sync_plans(*conn, today);
                // A non-empty result is turned into an error so that it shows up in errors like
                // any other failure.
                if (!missing.empty()) throw std::runtime_error("unexpected missing deductions");
                sync_fund_dividends(*conn, today);
            }
        } catch (const std::exception& e) {
            // Both threads may fail, so the shared list is appended to under a mutex.
            std::lock_guard lock(errors_mutex);
            errors.push_back(e.what());
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();

    // gtest evaluates the streamed message only on failure, so errors.front() is read only when
    // the list is non-empty.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(db.rows("SELECT count(*) AS n FROM fund_tx")[0]["n"], static_cast<std::int64_t>(deductions));
    // Checks duplicates directly, since a matching total alone could hide a duplicate offset by a
    // missing row.
    EXPECT_TRUE(db.rows("SELECT plan_id, date FROM fund_tx GROUP BY plan_id, date HAVING count(*) > 1").empty());
    // One row per inserted event is expected (15 stock, 8 fund), even though each stock is held in
    // two accounts.
    EXPECT_EQ(db.rows("SELECT count(*) AS n FROM stock_div")[0]["n"], stock_events);
    EXPECT_EQ(db.rows("SELECT count(*) AS n FROM fund_div")[0]["n"], fund_events);
}
