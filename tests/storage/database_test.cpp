/*
 * Tests storage's init, connect and meta helpers, with each test on a fresh data directory under
 * its own TempDir. The cases cover table creation, migrating an older funds table, adding a
 * missing div_mode column, the text form of stored meta values, and changes vanishing when a
 * connection closes without a commit.
 */
#include <gtest/gtest.h>

#include "storage/database.hpp"
#include "support/test_server.hpp"

using namespace zentavo;
using zentavo::testing::TempDir;

namespace {

struct StorageTest : ::testing::Test {
    TempDir dir;
    // SetUp runs before each test body, so init and connect use this test's directory.
    void SetUp() override { set_data_dir_for_tests((dir.path() / "data").string()); }
};

std::vector<std::string> columns(Connection& c, const std::string& table) {
    std::vector<std::string> out;
    for (auto& r : c.rows("PRAGMA table_info(" + table + ")")) out.push_back(r["name"]);
    return out;
}

}  // namespace

TEST_F(StorageTest, InitCreatesAllTablesWithAccountLast) {
    init();
    auto c = connect();
    auto tables = c->rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
    EXPECT_EQ(tables.size(), 16u);
    for (const char* t : {"stock_tx", "others"}) {
        auto cols = columns(*c, t);
        ASSERT_GE(cols.size(), 2u);
        // Both tables keep note second to last and account last.
        EXPECT_EQ(cols[cols.size() - 2], "note") << t;
        EXPECT_EQ(cols.back(), "account") << t;
    }
    c->exec("INSERT INTO stock_tx (code, shares, price, date) VALUES ('2330', 1, 1, '2024-01-01')");
    c->commit();
    // account defaults to an empty string when an insert leaves it out.
    EXPECT_EQ(c->rows("SELECT account FROM stock_tx")[0]["account"], "");
    // Running init again on an up-to-date file changes nothing.
    init();
    // The one row survives the second init, so re-running it keeps existing data.
    EXPECT_EQ(connect()->rows("SELECT count(*) AS n FROM stock_tx")[0]["n"], 1);
}

// The old table has UNIQUE on code and an extra column. After init, ids 5 and 9 survive, div_mode
// is added as cash, extra is gone, and a second A1 row inserts, which shows the rule was dropped.
TEST_F(StorageTest, OldFundsTableLosesUniqueRuleAndKeepsIds) {
    {
        auto c = connect();
        c->db().exec("CREATE TABLE funds (id INTEGER PRIMARY KEY, code TEXT UNIQUE, name TEXT, region TEXT, "
                     "currency TEXT DEFAULT 'TWD', note TEXT DEFAULT '', extra TEXT)");
        c->exec("INSERT INTO funds (id, code, name, region) VALUES (5, 'A1', 'Fund A', 'onshore'), (9, 'B2', 'Fund B', 'offshore')");
        c->commit();
    }
    init();
    auto c = connect();
    auto funds = c->rows("SELECT * FROM funds ORDER BY id");
    ASSERT_EQ(funds.size(), 2u);
    EXPECT_EQ(funds[0]["id"], 5);
    EXPECT_EQ(funds[1]["id"], 9);
    EXPECT_EQ(funds[0]["div_mode"], "cash");
    EXPECT_EQ(funds[1]["name"], "Fund B");
    EXPECT_FALSE(funds[0].contains("extra"));
    c->exec("INSERT INTO funds (code, name, region, account) VALUES ('A1', 'Fund A', 'onshore', 'other')");
    c->commit();
    EXPECT_EQ(c->rows("SELECT count(*) AS n FROM funds WHERE code='A1'")[0]["n"], 2);
}

// Both div_mode and account are absent here, and init adds them with cash and empty defaults for
// existing rows.
TEST_F(StorageTest, MissingDivModeIsAddedAsCash) {
    {
        auto c = connect();
        c->db().exec("CREATE TABLE funds (id INTEGER PRIMARY KEY, code TEXT, name TEXT, region TEXT, currency TEXT DEFAULT 'TWD', note TEXT DEFAULT '')");
        c->exec("INSERT INTO funds (code) VALUES ('X')");
        c->commit();
    }
    init();
    auto c = connect();
    auto r = c->rows("SELECT div_mode, account FROM funds")[0];
    EXPECT_EQ(r["div_mode"], "cash");
    EXPECT_EQ(r["account"], "");
}

// Doubles are stored as text: 20.0 keeps its ".0" and 0.28 stays short. A default is returned only
// for absent keys, and setting a key again replaces its value.
TEST_F(StorageTest, MetaTextForms) {
    init();
    auto c = connect();
    EXPECT_EQ(get_meta(*c, "absent"), std::nullopt);
    EXPECT_EQ(get_meta(*c, "absent", "x"), "x");
    set_meta(*c, "fee_min", 20.0);
    set_meta(*c, "fee_discount", 0.28);
    EXPECT_EQ(get_meta(*c, "fee_min"), "20.0");
    EXPECT_EQ(get_meta(*c, "fee_discount"), "0.28");
    set_meta(*c, "fee_min", "21");
    EXPECT_EQ(get_meta(*c, "fee_min"), "21");
}

// A write opens a transaction, and dropping the connection without commit discards it.
TEST_F(StorageTest, WritesAreDiscardedWithoutCommit) {
    init();
    {
        auto c = connect();
        set_meta(*c, "last_update", "2026-01-01 10:00");
        EXPECT_TRUE(c->in_transaction());
    }
    auto c = connect();
    EXPECT_EQ(get_meta(*c, "last_update"), std::nullopt);
    set_meta(*c, "last_update", "2026-01-01 10:00");
    c->commit();
    EXPECT_EQ(get_meta(*connect(), "last_update"), "2026-01-01 10:00");
}
