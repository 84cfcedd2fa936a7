// Whole-file transfers: the period report as a CSV download, a consistent
// copy of the database, and the restore of an uploaded backup (after a safety
// copy of the current content). These write their own answers; a failure
// drops the connection without one.
#include <SQLiteCpp/Backup.h>
#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "calc/report.hpp"
#include "server/endpoints.hpp"
#include "util/dates.hpp"

namespace fs = std::filesystem;

namespace zentavo {

namespace {

// ---- CSV ------------------------------------------------------------------

class CsvWriter {
public:
    explicit CsvWriter(std::string& out) : out_(out) {}

    void text(std::string_view s) {
        sep();
        if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
            out_ += s;
            return;
        }
        out_ += '"';
        for (char c : s) {
            if (c == '"') out_ += '"';
            out_ += c;
        }
        out_ += '"';
    }
    void opt_text(const std::optional<std::string>& s) { text(s ? std::string_view(*s) : std::string_view()); }
    void number(std::int64_t v) {
        sep();
        char buf[24];
        out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    }
    void number(const std::optional<std::int64_t>& v) {
        if (v) number(*v);
        else text(std::string_view());
    }
    void end_row() {
        out_ += "\r\n";
        first_ = true;
    }

private:
    void sep() {
        if (!first_) out_ += ',';
        first_ = false;
    }
    std::string& out_;
    bool first_ = true;
};

std::string items_csv(const PeriodReport& rep) {
    std::string out;
    CsvWriter w(out);
    w.text("期間：" + rep.start + " ～ " + rep.end);
    w.end_row();
    for (const char* h : {"類別", "名稱", "帳戶", "期初價值", "期末價值", "價值變化", "期間淨投入", "期間股利配息", "投資損益"})
        w.text(h);
    w.end_row();
    for (const ReportRow& r : rep.items) {
        w.text(r.type_name);
        w.opt_text(r.name);
        w.text(r.account);
        w.number(r.start);
        w.number(r.end);
        w.number(r.change);
        w.number(r.net_in);
        w.number(r.income);
        w.number(r.pnl);
        w.end_row();
    }
    const ReportTotals& t = rep.totals;
    w.text("合計");
    w.text("");
    w.text("");
    for (std::int64_t v : {t.start, t.end, t.change, t.net_in, t.income, t.pnl}) w.number(v);
    w.end_row();
    return out;
}

std::string daily_csv(const PeriodReport& rep) {
    std::string out;
    out.reserve(rep.dates.size() * (12 + 9 * (rep.columns.size() + 1)) + 256);
    CsvWriter w(out);
    w.text("日期");
    for (const ReportColumn& c : rep.columns) {
        const std::string name = c.name.value_or("");
        w.text(c.account.empty() ? name : name + "（" + c.account + "）");
    }
    w.text("合計");
    w.end_row();
    for (std::size_t d = 0; d < rep.dates.size(); ++d) {
        w.text(rep.dates[d]);
        const std::int64_t* v = rep.day_values(d);
        for (std::size_t c = 0; c < rep.columns.size(); ++c) w.number(v[c]);
        w.number(rep.day_totals[d]);
        w.end_row();
    }
    return out;
}

// Percent-encoding of UTF-8 bytes: letters, digits and "_.-~/" stay.
std::string percent_encoded(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Response report_csv(const Request&, const Query& q) {
    const std::string now = today();
    PeriodReport rep;
    {
        auto conn = connect();
        rep = report(*conn, now, query_first(q, "start").value_or(now), query_first(q, "end").value_or(now),
                     query_first(q, "scope").value_or("all"));
    }
    const bool daily = query_first(q, "kind").value_or("items") == "daily";
    const std::string name =
        (daily ? "每日資產_" : "資產變化明細_") + rep.start + "_" + rep.end + ".csv";
    Response r;
    r.content_type = "text/csv; charset=utf-8";
    r.body = "\xEF\xBB\xBF" + (daily ? daily_csv(rep) : items_csv(rep));
    r.extra_headers.emplace_back("Content-Disposition",
                                 "attachment; filename=\"report.csv\"; filename*=UTF-8''" + percent_encoded(name));
    return r;
}

// ---- Backup and restore ---------------------------------------------------

// One backup or restore at a time: they share their temporary file names.
std::mutex g_transfer_mutex;

fs::path in_data_dir(const std::string& name) { return fs::path(data_dir()) / name; }

// A database file and the journal files SQLite may keep beside it.
void remove_db_file(const fs::path& path) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::error_code ec;
        fs::remove(path.string() + suffix, ec);
    }
}

// Copies all pages of `src` into `dest` in one step. While another connection
// holds a lock the step gives up after the busy timeout; wait a little and
// try again until the copy is done.
void copy_database(SQLite::Database& dest, SQLite::Database& src) {
    SQLite::Backup backup(dest, src);
    for (;;) {
        const int rc = backup.executeStep(-1);
        if (rc == SQLITE_DONE) return;
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED && rc != SQLITE_OK)
            throw std::runtime_error("database copy failed: " + std::string(sqlite3_errstr(rc)));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

// The whole file in one allocation (a database may be large).
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Response backup(const Request&, const Query&) {
    std::lock_guard lock(g_transfer_mutex);
    const fs::path tmp = in_data_dir("_backup_tmp.db");
    remove_db_file(tmp);  // a leftover of a failed backup is replaced
    {
        auto live = connect();
        SQLite::Database copy(tmp.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        copy_database(copy, live->db());
    }
    Response r;
    r.content_type = "application/octet-stream";
    r.body = read_file(tmp);
    remove_db_file(tmp);
    r.extra_headers.emplace_back("Content-Disposition", "attachment; filename=\"zentavo-backup-" + today() + ".db\"");
    return r;
}

// The program's schema has tables and indexes only. Triggers and views of an
// upload would be someone else's SQL: a trigger runs on the user's later
// writes (and may delete records), a view may stand where a table of the
// program belongs. They are dropped from the upload before it is copied in;
// its tables and rows stay as they are.
void neutralise_schema(SQLite::Database& upload) {
    for (const char* type : {"trigger", "view"}) {
        std::vector<std::string> names;
        SQLite::Statement list(upload, "SELECT name FROM sqlite_master WHERE type = ?");
        list.bind(1, type);
        while (list.executeStep()) names.push_back(list.getColumn(0).getString());
        list.reset();
        for (const auto& name : names) {
            std::string quoted = "\"";
            for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            quoted += '"';
            upload.exec(std::string("DROP ") + (type[0] == 't' ? "TRIGGER " : "VIEW ") + quoted);
        }
    }
}

// The safety copy's file name for this second; a second restore within the
// same second gets a numbered name rather than overwriting the first copy.
std::string safety_copy_name() {
    const std::string stamp = local_time_text("%Y%m%d-%H%M%S");
    std::string name = "zentavo-before-restore-" + stamp + ".db";
    for (int n = 2; fs::exists(in_data_dir(name)); ++n)
        name = "zentavo-before-restore-" + stamp + "-" + std::to_string(n) + ".db";
    return name;
}

Response restore(const Request& req, const Query&) {
    static const char header[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    if (req.body.size() < sizeof header || std::memcmp(req.body.data(), header, sizeof header) != 0)
        return json_response(400, Json{{"error", "檔案格式不正確，請選擇備份的 .db 檔"}});

    std::lock_guard lock(g_transfer_mutex);
    const std::string previous = safety_copy_name();
    const fs::path tmp = in_data_dir("_restore_tmp.db");
    {
        auto live = connect();
        {
            SQLite::Database safety(in_data_dir(previous).string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            copy_database(safety, live->db());
        }
        remove_db_file(tmp);
        write_file(tmp, req.body);
        SQLite::Database upload(tmp.string(), SQLite::OPEN_READWRITE);
        // A damaged upload must not reach the live database: the copy below
        // takes pages as they are.
        SQLite::Statement check(upload, "PRAGMA quick_check");
        if (!check.executeStep() || check.getColumn(0).getString() != "ok")
            throw std::runtime_error("the uploaded database is damaged");
        check.reset();
        neutralise_schema(upload);
        copy_database(live->db(), upload);
    }
    remove_db_file(tmp);
    init();
    return json_response(200, Json{{"ok", true}, {"previous", previous}});
}

}  // namespace

void register_transfer_endpoints(Routes& r) {
    r.report_csv = report_csv;
    r.backup = backup;
    r.restore = restore;
}

}  // namespace zentavo
