// A full disk under the data directory (a small tmpfs, filled up by the test)
// during a backup, a restore and an update run: each gives its error, the
// program goes on serving, and the database stays whole and unchanged.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "faults_env.hpp"

using namespace zentavo;
using namespace zentavo::faults;

namespace {

// A tmpfs of `megabytes` mounted on a fresh directory; `error` says why not.
struct SmallDisk {
    TempDir dir;
    std::filesystem::path root = dir.path() / "disk";
    std::string error;
    explicit SmallDisk(int megabytes) {
        std::filesystem::create_directories(root);
        const std::string opts = "size=" + std::to_string(megabytes) + "m";
        if (::mount("tmpfs", root.c_str(), "tmpfs", 0, opts.c_str()) != 0) error = std::strerror(errno);
    }
    ~SmallDisk() {
        if (error.empty()) ::umount2(root.c_str(), MNT_DETACH);
    }
    // Fills the disk with a file, then gives back `leave` bytes of it.
    void fill(std::size_t leave) {
        const int fd = ::open((root / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string chunk(64 * 1024, 'f');
        off_t size = 0;
        for (;;) {
            const ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n <= 0) break;
            size += n;
        }
        ASSERT_EQ(::ftruncate(fd, size > static_cast<off_t>(leave) ? size - static_cast<off_t>(leave) : 0), 0);
        ::close(fd);
    }
    void free_up() { std::filesystem::remove(root / "filler"); }
};

// Status of one exchange; 0 when the program closed the connection without an answer.
int status_of(int port, const std::string& method, const std::string& target, const std::string& body = "") {
    try {
        return http(port, method, target, body).status;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

TEST(FullDisk, BackupRestoreAndUpdateFailAndLeaveTheDatabaseWhole) {
    SmallDisk disk(24);
    if (!disk.error.empty()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.error << "); needs root";
    const auto data = disk.root / "data";
    const std::string first = add_days(today(), -400);
    const auto months = months_since(first);
    seed(data, first);
    {
        // Enough records that a copy of the database needs room.
        auto c = connect();
        const std::string note(1024, 'n');
        for (int i = 0; i < 2000; ++i) c->exec("INSERT INTO accounts (bank, note) VALUES ('padding', ?)", {note});
        c->commit();
    }
    const std::int64_t accounts = 2020;

    FixtureServer web;
    quiet_sources(web);
    serve_months(web, months, milliseconds(0));
    Program p(options(data, web));
    const int port = p.wait_serving();
    ASSERT_TRUE(wait_update_done(port));
    const auto backup = http(port, "GET", "/api/backup");
    ASSERT_EQ(backup.status, 200);
    {
        // Forget the price months, so that the next run has them all to write again.
        Db db(data);
        db.db.exec("DELETE FROM prices; DELETE FROM meta WHERE key = 'stock_hist:2330'");
    }

    disk.fill(16 * 1024);
    EXPECT_EQ(status_of(port, "GET", "/api/backup"), 0) << "the download ends without an answer";
    EXPECT_EQ(status_of(port, "POST", "/api/restore", backup.body), 0) << "the restore ends without an answer";
    EXPECT_EQ(status_of(port, "GET", "/api/ping"), 200);

    // The disk fills up while an update run stores its months.
    disk.free_up();
    web.clear();
    quiet_sources(web);
    serve_months(web, months, milliseconds(100));
    const auto started = http(port, "POST", "/api/update");
    ASSERT_EQ(started.status, 200) << started.body;
    ASSERT_EQ(started.json()["started"], true);
    ASSERT_TRUE(wait_until([&] { return web.count(TWSE_MONTH) >= 3; }, seconds(30)));
    disk.fill(0);
    ASSERT_TRUE(wait_update_done(port));
    const Json status = http(port, "GET", "/api/status").json()["update"];
    EXPECT_FALSE(status["errors"].empty()) << "the run reports what it could not store";
    EXPECT_EQ(status_of(port, "GET", "/api/ping"), 200);
    {
        Db db(data);
        EXPECT_EQ(db.integrity(), "ok");
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM accounts"), accounts);
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM stock_tx"), 1);
        // Whatever the run stored, a month is marked only with its prices.
        EXPECT_LE(static_cast<std::int64_t>(db.months_done().size()),
                  db.count("SELECT COUNT(*) FROM prices WHERE kind = 'stock'"))
            << dump_json(status) << " marks " << db.text("SELECT value FROM meta WHERE key = 'stock_hist:2330'")
            << " prices " << db.text("SELECT group_concat(date) FROM prices WHERE kind = 'stock'");
    }

    // With room again, a fresh start's run finishes the work.
    p.kill9();
    disk.free_up();
    web.clear();
    quiet_sources(web);
    serve_months(web, months, milliseconds(0));
    Program again(options(data, web));
    const int port2 = again.wait_serving();
    ASSERT_TRUE(wait_update_done(port2));
    // Only the fund's missing NAVs (the sources have none) are left to report.
    const Json after = http(port2, "GET", "/api/status").json()["update"];
    for (const auto& e : after["errors"]) EXPECT_NE(e.get<std::string>().find("淨值"), std::string::npos) << e;
    EXPECT_EQ(http(port2, "GET", "/api/backup").status, 200);
    again.kill9();
    Db db(data);
    EXPECT_EQ(db.integrity(), "ok");
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM accounts"), accounts);
    EXPECT_EQ(db.months_done().size(), months.size() - 1);
}
