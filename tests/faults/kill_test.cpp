// The program killed outright (kill -9) in the middle of its work, then
// started afresh: the database is whole, nothing committed is lost, and the
// update run goes on from its progress marks.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "faults_env.hpp"

using namespace zentavo;
using namespace zentavo::faults;

TEST(Kill, DuringAnUpdateRunNothingCommittedIsLostAndTheNextRunResumes) {
    TempDir dir;
    const auto data = dir.path() / "data";
    const std::string first = add_days(today(), -600);
    const auto months = months_since(first);
    seed(data, first);

    FixtureServer web;
    quiet_sources(web);
    serve_months(web, months, milliseconds(150));
    {
        Program p(options(data, web));
        p.wait_serving();
        ASSERT_TRUE(wait_until([&] { return web.count(TWSE_MONTH) >= 6; }, seconds(60))) << p.output();
        p.kill9();
    }

    std::set<std::string> done;
    {
        Db db(data);
        EXPECT_EQ(db.integrity(), "ok");
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM accounts"), 20);
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM stock_tx"), 1);
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM funds"), 1);
        done = db.months_done();
        EXPECT_GE(done.size(), 4u) << "the months answered before the kill were committed";
        EXPECT_LT(done.size(), months.size() - 1) << "the kill came in the middle of the run";
        // A month is marked exactly when its prices are stored.
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM prices WHERE kind = 'stock' AND code = '2330'"),
                  static_cast<std::int64_t>(done.size()));
    }

    web.clear();
    quiet_sources(web);
    serve_months(web, months, milliseconds(0));
    {
        Program p(options(data, web));
        const int port = p.wait_serving();
        ASSERT_TRUE(wait_update_done(port)) << p.output();
        for (const auto& m : months) {
            SCOPED_TRACE(m);
            EXPECT_EQ(web.count(twse_month_target("2330", m)), done.count(m) ? 0u : 1u);
        }
        p.kill9();
    }
    Db db(data);
    EXPECT_EQ(db.integrity(), "ok");
    EXPECT_EQ(db.months_done().size(), months.size() - 1) << "every past month, never the current one";
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM prices WHERE kind = 'stock' AND code = '2330'"),
              static_cast<std::int64_t>(months.size()));
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM accounts"), 20);
}

namespace {

// A backup of another portfolio, large enough that its restore takes a while:
// `rows` accounts with notes of 1 KB.
std::string large_backup(const std::filesystem::path& where, int rows) {
    seed(where, "2020-01-02", 0);
    {
        auto c = connect();
        const std::string note(1024, 'n');
        for (int i = 0; i < rows; ++i) c->exec("INSERT INTO accounts (bank, note) VALUES ('restored', ?)", {note});
        c->commit();
        c->db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    std::ifstream in(where / "zentavo.db", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Kill, DuringARestoreTheDatabaseIsTheOldOrTheNewOneWhole) {
    TempDir dir;
    constexpr int RESTORED = 20000;
    const std::string upload = large_backup(dir.path() / "other", RESTORED);
    const auto data = dir.path() / "data";
    seed(data, today());
    FixtureServer web;
    quiet_sources(web);

    // Kills at moments spread over the upload, the safety copy, the check and
    // the copy into the live database.
    int old_seen = 0, new_seen = 0;
    for (int delay : {50, 300, 800, 1500, 2500, 6000}) {
        SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
        {
            Program p(options(data, web));
            const int port = p.wait_serving();
            std::thread upload_thread([&] {
                try {
                    http(port, "POST", "/api/restore", upload);
                } catch (const std::exception&) {
                    // the connection dies with the program
                }
            });
            std::this_thread::sleep_for(milliseconds(delay));
            p.kill9();
            upload_thread.join();
        }
        // A fresh start over what the kill left behind.
        {
            Program p(options(data, web));
            const int port = p.wait_serving();
            EXPECT_EQ(http(port, "GET", "/api/ping").status, 200);
            EXPECT_EQ(http(port, "GET", "/api/summary").status, 200);
            p.kill9();
        }
        Db db(data);
        EXPECT_EQ(db.integrity(), "ok");
        const auto accounts = db.count("SELECT COUNT(*) FROM accounts");
        const auto restored = db.count("SELECT COUNT(*) FROM accounts WHERE bank = 'restored'");
        if (accounts == 20 && restored == 0) {
            ++old_seen;
            EXPECT_EQ(db.count("SELECT COUNT(*) FROM stock_tx"), 1);
        } else {
            ++new_seen;
            EXPECT_EQ(accounts, RESTORED);
            EXPECT_EQ(restored, RESTORED);
        }
    }
    // Both outcomes must have been met, or the kills missed the restore.
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
}
