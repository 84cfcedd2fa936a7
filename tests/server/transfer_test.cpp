// CSV downloads, database backup and restore, through the real server.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "support/test_server.hpp"
#include "util/dates.hpp"

using namespace zentavo;
using zentavo::testing::http;
using zentavo::testing::HttpResult;
using zentavo::testing::TempDir;
using zentavo::testing::TestServer;
namespace fs = std::filesystem;

namespace {

// The UTF-8 byte-order mark that each CSV answer is expected to begin with.
const std::string BOM = "\xEF\xBB\xBF";

// Each test gets its own server. The constructor pins the program's "today", so default periods
// and backup file names are fixed. The destructor clears the pin so other tests see the real date.
struct Transfer : ::testing::Test {
    TestServer server;
    Transfer() { set_today_override(std::string("2026-10-06")); }
    ~Transfer() override { set_today_override(std::nullopt); }

    // One statement on a fresh connection, committed at once, so the server's own connections see
    // it before the next request.
    void exec(const std::string& sql, const Args& args = {}) {
        auto c = server.db();
        c->exec(sql, args);
        c->commit();
    }
    // The table name is concatenated into the SQL, so this is only called with fixed table names.
    std::int64_t count(const std::string& table) {
        return server.db()->rows("SELECT COUNT(*) AS n FROM " + table)[0]["n"].get<std::int64_t>();
    }
    // The server's data directory holds the live zentavo.db, the temporary upload and backup
    // files, and the safety copies.
    fs::path data(const std::string& name) const { return fs::path(data_dir()) / name; }
    // Lists the safety copies (prefix plus .db) in sorted order, so the result can be compared
    // with an expected vector.
    std::vector<std::string> safety_copies() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(data_dir()))
            if (const std::string name = e.path().filename().string();
                name.rfind("zentavo-before-restore-", 0) == 0 && e.path().extension() == ".db")
                out.push_back(name);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The restore endpoint takes the database file as the raw request body.
    HttpResult restore(const std::string& bytes) {
        return http(server.port(), "POST", "/api/restore", bytes, {{"Content-Type", "application/octet-stream"}});
    }

    // A stock, a bank account and another holding whose name holds a comma.
    void records() {
        exec("INSERT INTO securities (code, name, market) VALUES ('2330', '台積電', 'TWSE')");
        exec("INSERT INTO stock_tx (code, side, shares, price, fee, date) VALUES ('2330', 'buy', 1000, 500, 20, "
             "'2025-12-01')");
        // One price before the item period starts and two inside the daily period. The 1000 shares
        // are worth 600000 at the start, 650000 on the first daily row and 700000 at the end.
        for (auto [d, p] : {std::pair{"2025-12-31", 600.0}, {"2026-03-30", 650.0}, {"2026-03-31", 700.0}})
            exec("INSERT INTO prices (kind, code, date, price) VALUES ('stock', '2330', ?, ?)", {d, p});
        exec("INSERT INTO accounts (id, bank, name) VALUES (1, '台灣銀行', '活存')");
        exec("INSERT INTO balances (account_id, date, balance) VALUES (1, '2025-12-01', 100000)");
        exec("INSERT INTO balances (account_id, date, balance) VALUES (1, '2026-03-01', 120000)");
        // The comma in the name forces the CSV cell holding it to be quoted.
        exec("INSERT INTO others (id, category, name, cost, buy_date) VALUES (1, '債券', '甲, 乙', 50000, '2026-02-01')");
    }
};

// Binary mode returns the bytes unchanged. A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode writes the backup bytes with no newline translation.
void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

std::string integrity(const fs::path& p) {
    SQLite::Database db(p.string());
    return db.execAndGet("PRAGMA integrity_check").getString();
}

}  // namespace

// Trace: the stock goes 600000 to 700000 with no net input, so its gain is 100000. The bank goes
// 100000 to 120000 and leaves the net-input and gain cells empty. The other holding is bought
// inside the period, so it goes 0 to 50000 with net input 50000 and gain 0. The total row sums the
// filled columns: 700000, 870000, 170000, 50000, 0, 100000.
TEST_F(Transfer, ItemCsvLayout) {
    records();
    HttpResult r = server.get("/api/report.csv?start=2026-01-01&end=2026-03-31");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    // An ASCII fallback name plus a percent-encoded UTF-8 name that ends with the period's two
    // bounds.
    EXPECT_EQ(r.header("Content-Disposition"),
              "attachment; filename=\"report.csv\"; "
              "filename*=UTF-8''%E8%B3%87%E7%94%A2%E8%AE%8A%E5%8C%96%E6%98%8E%E7%B4%B0_2026-01-01_2026-03-31.csv");
    EXPECT_EQ(r.body, BOM +
                          "期間：2026-01-01 ～ 2026-03-31\r\n"
                          "類別,名稱,帳戶,期初價值,期末價值,價值變化,期間淨投入,期間股利配息,投資損益\r\n"
                          "股票,2330 台積電,,600000,700000,100000,0,0,100000\r\n"
                          "銀行存款,台灣銀行 活存,台灣銀行 活存,100000,120000,20000,,0,\r\n"
                          "債券與其他,\"債券 甲, 乙\",,0,50000,50000,50000,0,0\r\n"
                          "合計,,,700000,870000,170000,50000,0,100000\r\n");
}

// The start is given after the end, and the answer swaps them: the file name and the row order
// both run from the earlier day.
TEST_F(Transfer, DailyCsvLayout) {
    records();
    HttpResult r = server.get("/api/report.csv?kind=daily&start=2026-03-31&end=2026-03-30");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Disposition"),
              "attachment; filename=\"report.csv\"; "
              "filename*=UTF-8''%E6%AF%8F%E6%97%A5%E8%B3%87%E7%94%A2_2026-03-30_2026-03-31.csv");
    // Day totals: 650000+120000+50000 = 820000, then 700000+120000+50000 = 870000. The bank column
    // carries its latest balance, 120000, on both days.
    EXPECT_EQ(r.body, BOM +
                          "日期,2330 台積電,台灣銀行 活存（台灣銀行 活存）,\"債券 甲, 乙\",合計\r\n"
                          "2026-03-30,650000,120000,50000,820000\r\n"
                          "2026-03-31,700000,120000,50000,870000\r\n");
}

// Traces of period completion: no query gives today to today; an end past today is cut back to
// today; a lone start after today meets an end that defaults to today, and the two are swapped.
TEST_F(Transfer, CsvPeriodDefaultsAndFailures) {
    const struct {
        const char* query;
        const char* file;
    } cases[] = {
        {"", "_2026-10-06_2026-10-06.csv"},
        {"?start=2026-10-01&end=2027-01-01", "_2026-10-01_2026-10-06.csv"},
        {"?start=2026-12-01&kind=items", "_2026-10-06_2026-12-01.csv"},
    };
    for (const auto& c : cases) {
        HttpResult r = server.get(std::string("/api/report.csv") + c.query);
        ASSERT_EQ(r.status, 200) << c.query;
        const std::string cd = r.header("Content-Disposition");
        // Only the tail of the file name is compared, since the prefix depends on the report kind.
        EXPECT_EQ(cd.substr(cd.size() - std::string(c.file).size()), c.file) << c.query;
        EXPECT_EQ(r.body.substr(0, 3), BOM);
        EXPECT_EQ(r.body.substr(r.body.size() - 2), "\r\n");
    }
    // Not a date: the connection ends without an answer.
    EXPECT_THROW(server.get("/api/report.csv?start=2026-02-30"), std::runtime_error);
}

// The writer commits batches of exactly 10 inserts while backups are taken, so a row count that is
// a multiple of 10 shows no transaction was copied in part. The main thread yields until 3 batches
// exist, so each backup has rows and runs during writes.
TEST_F(Transfer, BackupIsAConsistentCopyWhileAnotherConnectionWrites) {
    std::atomic<bool> stop{false};
    std::atomic<int> batches{0};
    std::thread writer([&] {
        auto c = server.db();
        while (!stop) {
            for (int i = 0; i < 10; ++i)
                c->exec("INSERT INTO stock_tx (code, shares, price, date) VALUES ('2330', 1, 1, '2026-01-01')");
            c->commit();
            ++batches;
        }
    });
    while (batches < 3) std::this_thread::yield();
    for (int round = 0; round < 3; ++round) {
        HttpResult r = server.get("/api/backup");
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
        EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"zentavo-backup-2026-10-06.db\"");
        ASSERT_GE(r.body.size(), 16u);
        // The 16-byte header, NUL included, that starts every SQLite database file.
        EXPECT_EQ(r.body.substr(0, 16), std::string("SQLite format 3\0", 16));
        // The server's temporary backup file must be gone once the answer is sent.
        EXPECT_FALSE(fs::exists(data("_backup_tmp.db")));
        TempDir out;
        write_file(out.path() / "copy.db", r.body);
        EXPECT_EQ(integrity(out.path() / "copy.db"), "ok");
        SQLite::Database copy((out.path() / "copy.db").string());
        const int rows = copy.execAndGet("SELECT COUNT(*) FROM stock_tx").getInt();
        EXPECT_EQ(rows % 10, 0) << "a transaction was copied in part";
        EXPECT_GT(rows, 0);
    }
    // The flag must be set before join, or the writer never leaves its loop.
    stop = true;
    writer.join();
}

// Plain text and the header without its final NUL (15 bytes) are both refused with 400. No safety
// copy appears, so the check comes before the live file is touched.
TEST_F(Transfer, RestoreRefusesWhatIsNotADatabase) {
    for (const std::string& body : {std::string("just some text, not a database"), std::string("SQLite format 3")}) {
        HttpResult r = restore(body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.json(), (Json{{"error", "檔案格式不正確，請選擇備份的 .db 檔"}}));
    }
    EXPECT_TRUE(safety_copies().empty());
}

// After the backup, the live data gains a second trade and loses the other holding. The restore
// must bring back 1 trade and 1 other holding, and keep the replaced state (2 trades, 0 others) in
// a new safety copy.
TEST_F(Transfer, RestoreOfABackupMadeByTheProgram) {
    records();
    const std::string backup = server.get("/api/backup").body;
    exec("INSERT INTO stock_tx (code, shares, price, date) VALUES ('0050', 10, 100, '2026-05-01')");
    exec("DELETE FROM others");
    ASSERT_EQ(count("stock_tx"), 2);

    HttpResult r = restore(backup);
    ASSERT_EQ(r.status, 200) << r.body;
    const Json answer = r.json();
    EXPECT_EQ(answer["ok"], true);
    const std::string previous = answer["previous"];
    // The name is the prefix, an eight-digit date and a six-digit time.
    EXPECT_TRUE(std::regex_match(previous, std::regex(R"(zentavo-before-restore-\d{8}-\d{6}\.db)"))) << previous;
    EXPECT_EQ(safety_copies(), std::vector<std::string>{previous});
    EXPECT_FALSE(fs::exists(data("_restore_tmp.db")));

    // The live database holds the backup's content; the safety copy what was there.
    EXPECT_EQ(count("stock_tx"), 1);
    EXPECT_EQ(count("others"), 1);
    EXPECT_EQ(integrity(data("zentavo.db")), "ok");
    SQLite::Database before(data(previous).string());
    EXPECT_EQ(before.execAndGet("SELECT COUNT(*) FROM stock_tx").getInt(), 2);
    EXPECT_EQ(before.execAndGet("SELECT COUNT(*) FROM others").getInt(), 0);
    // Every later request reads the restored content.
    EXPECT_EQ(server.get("/api/summary").json()["stocks"].size(), 1u);

    // A second restore within the same second keeps the first safety copy.
    ASSERT_EQ(restore(backup).status, 200);
    // Two copies after two restores in one second means the second copy got its own name; it did
    // not overwrite the first.
    EXPECT_EQ(safety_copies().size(), 2u);
}

// An old schema: funds has a unique code and lacks div_mode and account, and stock_tx lacks
// account. After the restore the row keeps id 7, the new columns hold 'cash' and '', a duplicate
// code is accepted, and 16 tables exist.
TEST_F(Transfer, RestoreOfAnOlderFileUpgradesIt) {
    TempDir old;
    const fs::path file = old.path() / "old.db";
    {
        // The inner block closes the database, so the whole file is on disk before it is read.
        SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(
            "CREATE TABLE funds (id INTEGER PRIMARY KEY, code TEXT UNIQUE, name TEXT, region TEXT, "
            "currency TEXT DEFAULT 'TWD', note TEXT DEFAULT '');"
            "CREATE TABLE stock_tx (id INTEGER PRIMARY KEY, code TEXT NOT NULL, side TEXT NOT NULL DEFAULT 'buy', "
            "shares REAL NOT NULL, price REAL NOT NULL, fee REAL DEFAULT 0, date TEXT NOT NULL, note TEXT DEFAULT '');"
            "INSERT INTO funds (id, code, name) VALUES (7, 'F1', '老基金');"
            "INSERT INTO stock_tx (code, shares, price, date) VALUES ('2330', 1000, 500, '2020-01-02');");
    }
    HttpResult r = restore(read_file(file));
    ASSERT_EQ(r.status, 200) << r.body;

    auto conn = server.db();
    const auto fund = conn->rows("SELECT * FROM funds");
    ASSERT_EQ(fund.size(), 1u);
    EXPECT_EQ(fund[0]["id"], 7);
    EXPECT_EQ(fund[0]["div_mode"], "cash");
    EXPECT_EQ(fund[0]["account"], "");
    EXPECT_EQ(conn->rows("SELECT account FROM stock_tx")[0]["account"], "");
    // The old uniqueness rule on the fund code is gone, every table is there.
    conn->exec("INSERT INTO funds (code, name) VALUES ('F1', '同一檔，另一帳戶')");
    conn->commit();
    EXPECT_EQ(conn->rows("SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'table'")[0]["n"], 16);
}

// Two uploads that get past the header check but fail inside the restore. One is a valid header
// followed by 8192 filler bytes. The other is a real backup with every 7th byte overwritten from
// offset 4196 up to 12288. The server drops the connection, and the live database keeps its 2
// trades and stays sound.
TEST_F(Transfer, AFailedRestoreLeavesTheDatabaseUnchanged) {
    records();
    const std::string good = server.get("/api/backup").body;
    exec("INSERT INTO stock_tx (code, shares, price, date) VALUES ('0050', 10, 100, '2026-05-01')");

    std::string garbage = std::string("SQLite format 3\0", 16) + std::string(8192, '\x5a');
    std::string damaged = good;
    for (std::size_t i = 4096 + 100; i < damaged.size() && i < 4096 * 3; i += 7) damaged[i] = '\x7f';

    for (const std::string* body : {&garbage, &damaged}) {
        // The client reports a dropped connection as std::runtime_error.
        EXPECT_THROW(restore(*body), std::runtime_error) << "no answer expected";
        EXPECT_EQ(count("stock_tx"), 2);
        EXPECT_EQ(integrity(data("zentavo.db")), "ok");
    }
    // What was done before the failure stays: the safety copies and the upload.
    EXPECT_EQ(safety_copies().size(), 2u);
    // The leftover upload from the failed attempt.
    EXPECT_TRUE(fs::exists(data("_restore_tmp.db")));
    // The next restore replaces the leftover upload.
    ASSERT_EQ(restore(good).status, 200);
    EXPECT_EQ(count("stock_tx"), 1);
    // A successful restore removes the temporary upload.
    EXPECT_FALSE(fs::exists(data("_restore_tmp.db")));
}
