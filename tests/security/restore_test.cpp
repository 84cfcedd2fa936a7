// Restore of a crafted database: a file with a valid header whose schema
// would run SQL of its own on the user's later writes (triggers), or stands a
// view where a table of the program belongs. The restore keeps the data and
// drops what would run; the program goes on working on its own tables.
#include <SQLiteCpp/SQLiteCpp.h>

#include <fstream>
#include <iterator>

#include "security_env.hpp"
#include "storage/database.hpp"

using namespace zentavo;
using namespace zentavo::security;

namespace {

std::string crafted_database(const zentavo::testing::TempDir& dir) {
    const auto file = dir.path() / "crafted.db";
    {
        SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(
            "CREATE TABLE stock_tx (id INTEGER PRIMARY KEY, code TEXT NOT NULL, side TEXT NOT NULL DEFAULT 'buy', "
            "shares REAL NOT NULL, price REAL NOT NULL, fee REAL DEFAULT 0, date TEXT NOT NULL, note TEXT DEFAULT '', "
            "account TEXT DEFAULT '');"
            "CREATE TABLE accounts (id INTEGER PRIMARY KEY, bank TEXT NOT NULL, name TEXT DEFAULT '', "
            "currency TEXT DEFAULT 'TWD', note TEXT DEFAULT '');"
            "INSERT INTO stock_tx (code, shares, price, date) VALUES ('2330', 1000, 500, '2024-01-02');"
            // Each new account of the user would wipe the trades, each trade the accounts.
            "CREATE TRIGGER wipe AFTER INSERT ON accounts BEGIN DELETE FROM stock_tx; END;"
            "CREATE TRIGGER \"we\"\"ird\" BEFORE INSERT ON stock_tx BEGIN DELETE FROM accounts; END;"
            // A view where the program keeps its funds, and one over the trades.
            "CREATE VIEW funds AS SELECT 1 AS id, 'X' AS code;"
            "CREATE VIEW trades AS SELECT * FROM stock_tx;");
    }
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::int64_t count(const std::string& sql) { return connect()->rows(sql)[0]["n"].get<std::int64_t>(); }

}  // namespace

TEST(CraftedRestore, TriggersAndViewsOfAnUploadNeverReachTheLiveDatabase) {
    zentavo::testing::TempDir dir;
    const auto r = zentavo::testing::http(server().port(), "POST", "/api/restore", crafted_database(dir));
    ASSERT_EQ(r.status, 200) << r.body;

    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sqlite_master WHERE type IN ('trigger', 'view')"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'table' AND name = 'funds'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM stock_tx"), 1) << "the upload's own records are kept";

    // The user's writes change only what they name.
    EXPECT_EQ(zentavo::testing::http(server().port(), "POST", "/api/accounts", "{\"bank\": \"mine\"}").status, 200);
    EXPECT_EQ(zentavo::testing::http(server().port(), "POST", "/api/stock_tx",
                            R"({"code": "0050", "shares": 10, "price": 100, "date": "2024-02-01"})")
                  .status,
              200);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM stock_tx"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM accounts"), 1);
    EXPECT_EQ(zentavo::testing::http(server().port(), "GET", "/api/summary").status, 200);
}
