#include "calc/price_cache.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "calc/row_reader.hpp"

namespace zentavo {

namespace {

struct Stored {
    std::string from;  // covers every day on or after this
    std::shared_ptr<const Series> series;
};

// The store of one database file. `watcher` is a connection of its own whose
// data_version changes whenever another connection commits to the file.
struct Store {
    std::mutex mutex;
    std::string path;
    std::unique_ptr<SQLite::Database> watcher;
    long long version = -1;
    std::map<std::pair<std::string, std::string>, Stored> series;
};

Store& store() {
    static Store s;
    return s;
}

// The data_version of the watcher, opening it for `path` when needed; -1 when
// the store cannot be used (a database without a file, or a failing open).
long long current_version(Store& s, const std::string& path) {
    if (path.empty()) return -1;
    try {
        if (!s.watcher || s.path != path) {
            s.series.clear();
            s.watcher.reset();
            s.path = path;
            s.version = -1;
            s.watcher = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX, 30000);
        }
        return s.watcher->execAndGet("PRAGMA data_version").getInt64();
    } catch (const std::exception&) {
        s.watcher.reset();
        s.series.clear();
        return -1;
    }
}

Series load(Connection& conn, const char* kind, const std::string& code, const std::string& from) {
    RowReader r(conn, from.empty()
                          ? "SELECT date, price FROM prices WHERE kind = ?1 AND code = ?2 AND date IS NOT NULL "
                            "AND price IS NOT NULL ORDER BY date"
                          : "SELECT date, price FROM prices WHERE kind = ?1 AND code = ?2 AND date >= COALESCE("
                            "(SELECT date FROM prices WHERE kind = ?1 AND code = ?2 AND date < ?3 AND price IS NOT "
                            "NULL ORDER BY date DESC LIMIT 1), ?3) AND price IS NOT NULL ORDER BY date");
    r.bind(1, kind).bind(2, code);
    if (!from.empty()) r.bind(3, from);
    std::vector<std::pair<std::string, double>> pairs;
    while (r.next()) pairs.emplace_back(std::string(r.view(0)), r.real(1));
    return Series(std::move(pairs));
}

}  // namespace

struct PriceSeriesSource::Impl {
    Connection& conn;
    bool cached = false;  // the store is valid for this valuation
    // A connection inside a transaction may see what others do not (its own
    // changes) or an older state: it neither uses nor fills the store.
    bool outside_transaction() const { return sqlite3_get_autocommit(conn.db().getHandle()) != 0; }
};

PriceSeriesSource::PriceSeriesSource(Connection& conn) : impl_(std::make_unique<Impl>(Impl{conn})) {
    const char* file = sqlite3_db_filename(conn.db().getHandle(), "main");
    const std::string path = file ? file : "";
    Store& s = store();
    std::lock_guard lock(s.mutex);
    const long long v = current_version(s, path);
    if (v < 0 || !impl_->outside_transaction()) return;
    if (v != s.version) {
        s.series.clear();
        s.version = v;
    }
    impl_->cached = true;
}

PriceSeriesSource::~PriceSeriesSource() = default;

std::shared_ptr<const Series> PriceSeriesSource::series(const char* kind, const std::string& code,
                                                        const std::string& from) {
    if (!impl_->cached || !impl_->outside_transaction())
        return std::make_shared<const Series>(load(impl_->conn, kind, code, from));
    Store& s = store();
    std::lock_guard lock(s.mutex);
    auto key = std::make_pair(std::string(kind), code);
    auto it = s.series.find(key);
    if (it != s.series.end() && it->second.from <= from) return it->second.series;
    auto loaded = std::make_shared<const Series>(load(impl_->conn, kind, code, from));
    s.series[key] = {from, loaded};
    return loaded;
}

void clear_price_cache() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.series.clear();
    s.watcher.reset();
    s.path.clear();
    s.version = -1;
}

}  // namespace zentavo
