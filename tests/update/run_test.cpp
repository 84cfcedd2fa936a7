/*
 * Tests whole update runs: the status record during and after a run, and the lock that lets only
 * one run proceed at a time. It also checks how failures of a step, of opening the database and of
 * the final meta write are reported and logged. run_update runs in the calling thread and returns
 * false when another run holds the lock. start_background starts a run on a thread that
 * wait_background waits for with a timeout. UpdateRun adds polling of the status message and
 * reading of the log file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "storage/database.hpp"
#include "update_env.hpp"
#include "util/log.hpp"

using namespace zentavo;
using namespace zentavo::testing;
using namespace std::chrono_literals;

namespace {

struct UpdateRun : UpdateTest {
    // Waits until the status record shows this message.
    void until_message(const std::string& message) {
        // Polls every millisecond for at most about two seconds, then asserts, so a message that
        // never appears fails the test instead of hanging it.
        for (int i = 0; i < 2000 && updater::status()["message"] != message; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(updater::status()["message"], message);
    }
    std::string read_log(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// A finish time to the minute, written as yyyy-mm-dd hh:mm.
const std::regex MINUTE(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})");

TEST_F(UpdateRun, StatusDuringAndAfterARun) {
    const std::string log_path = (api.dir().path() / "app.log").string();
    init_log(log_path);

    ASSERT_TRUE(updater::run_update());
    Json done = updater::status();
    EXPECT_EQ(done["running"], false);
    EXPECT_EQ(done["message"], "更新完成");
    EXPECT_EQ(done["errors"], Json::array());
    const std::string finished = done["finished_at"].get<std::string>();
    EXPECT_TRUE(std::regex_match(finished, MINUTE)) << finished;
    EXPECT_TRUE(std::regex_match(meta("last_update").get<std::string>(), MINUTE));
    std::vector<std::string> keys;
    for (const auto& [k, v] : done.items()) keys.push_back(k);
    // The status record has exactly these four keys, in this order.
    EXPECT_EQ(keys, (std::vector<std::string>{"running", "message", "errors", "finished_at"}));

    // A run whose rates fail: the failure is shown only once the run has ended.
    web.on(FX, Reply::with_status(500).after(400ms));
    // Removing securities_updated lets this run fetch the securities list again, which the
    // TWSE_ALL count of 2 below relies on.
    exec("DELETE FROM meta WHERE key IN ('last_update', 'securities_updated')");
    ASSERT_TRUE(updater::start_background());
    until_message("更新匯率…");
    Json during = updater::status();
    EXPECT_EQ(during["running"], true);
    EXPECT_EQ(during["errors"], Json::array());
    EXPECT_EQ(during["finished_at"], finished) << "the previous run's time until this one ends";
    EXPECT_FALSE(updater::start_background()) << "a run is in progress";
    EXPECT_FALSE(updater::run_update()) << "the lock decides";
    ASSERT_TRUE(updater::wait_background(30s));

    Json after = updater::status();
    EXPECT_EQ(after["running"], false);
    EXPECT_EQ(after["message"], "更新完成（有部分錯誤）");
    EXPECT_EQ(after["errors"], Json::array({"匯率抓取失敗：網站回覆錯誤（500）"}));
    // One rate request from each of the two runs.
    EXPECT_EQ(web.count(FX), 2u);
    EXPECT_EQ(web.count(TWSE_ALL), 2u) << "the other steps still ran";
    EXPECT_TRUE(meta("last_update").is_string());
    EXPECT_NE(read_log(log_path).find("WARNING updater: 匯率抓取失敗：網站回覆錯誤（500）"), std::string::npos);
}

TEST_F(UpdateRun, StartsInQuickSuccessionMakeOneRun) {
    web.on(FX, Reply::ok(R"({"rates": {}})").after(200ms));
    int started = 0;
    // Five starts are made while the first run waits on the delayed rate reply.
    for (int i = 0; i < 5; ++i) started += updater::start_background() ? 1 : 0;
    EXPECT_GE(started, 1);
    ASSERT_TRUE(updater::wait_background(30s));
    // A single rate request shows that only one run happened, however many starts succeeded.
    EXPECT_EQ(web.count(FX), 1u);
}

TEST_F(UpdateRun, AStepThatFailsAsAWholeIsReportedAndTheRunGoesOn) {
    // A trade date the month arithmetic cannot read makes the stock step fail.
    buy("2330", "2026/01/05");
    security("2330", "TWSE");
    list_refreshed_today();
    ASSERT_TRUE(updater::run_update());
    // The step's exception becomes one error, prefixed as an update failure and carrying the
    // exception's message.
    EXPECT_EQ(updater::status()["errors"], Json::array({"更新失敗：invalid date: 2026/01/05"}));
    EXPECT_EQ(web.count(TWSE_EVENTS), 1u) << "the event step ran after it";
    // last_update is still written after a step has failed.
    EXPECT_TRUE(meta("last_update").is_string());
}

TEST_F(UpdateRun, ADatabaseThatCannotBeOpenedEndsTheRunAndReleasesTheLock) {
    // A regular file sits where a directory is needed, so the data directory below it cannot be
    // created or opened.
    const auto blocker = api.dir().path() / "not-a-directory";
    std::ofstream(blocker) << "x";
    set_data_dir_for_tests((blocker / "data").string());
    EXPECT_ANY_THROW(updater::run_update());
    // The data directory is restored before the checks so that the later run can open the
    // database.
    set_data_dir_for_tests((api.dir().path() / "data").string());

    Json s = updater::status();
    EXPECT_EQ(s["running"], false);
    // The message starts with the database-open failure text and is also the only error.
    EXPECT_EQ(s["message"].get<std::string>().rfind("更新失敗：無法開啟資料庫（", 0), 0u) << s;
    EXPECT_EQ(s["errors"], Json::array({s["message"]}));
    // No request is made when the database cannot be opened.
    EXPECT_TRUE(web.requests().empty());

    EXPECT_TRUE(updater::run_update()) << "the lock was released";
    EXPECT_EQ(updater::status()["message"], "更新完成");
}

TEST_F(UpdateRun, AFailedFinalStepPassesOnAfterTheStatusIsSet) {
    const std::string log_path = (api.dir().path() / "app.log").string();
    init_log(log_path);
    // The trigger makes inserting last_update into meta abort, so the run's final write throws.
    api.db()->db().exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON meta WHEN NEW.key = 'last_update'"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END");

    EXPECT_THROW(updater::run_update(), std::exception);
    EXPECT_EQ(updater::status()["running"], false);
    EXPECT_EQ(updater::status()["message"], "更新完成") << "the failure is not one of the run's messages";
    EXPECT_TRUE(meta("last_update").is_null());

    // On the background thread it ends the thread; the log keeps it.
    ASSERT_TRUE(updater::start_background());
    ASSERT_TRUE(updater::wait_background(30s));
    EXPECT_NE(read_log(log_path).find("ERROR updater: update run failed"), std::string::npos);
    // The background run got past the lock and fetched rates again, giving two rate requests in
    // all.
    EXPECT_EQ(web.count(FX), 2u) << "the lock was released after the first failure";
}

}  // namespace
