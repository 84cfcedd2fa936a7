#include "calc/snapshot.hpp"

#include <map>
#include <mutex>

#include "calc/row_reader.hpp"

namespace zentavo {

namespace {

// The store of one database file. `watcher`, a connection of its own, tells
// through data_version whether another connection committed to the file.
struct Store {
    std::mutex mutex;
    std::string path;
    // Raised on each reopen of the watcher. data_version values are only comparable on one
    // connection, so versions from an earlier watcher must never equal new ones.
    std::uint64_t epoch = 0;
    std::unique_ptr<SQLite::Database> watcher;
    std::optional<DataVersion> filled_at;  // the state the stored values belong to
    // Values are type-erased. A reader must cast to the type the writer stored, as prices() does
    // with StoredPrices.
    std::map<std::string, std::shared_ptr<const void>> values;
};

Store& store() {
    static Store s;
    return s;
}

// Autocommit is off while a transaction is open, and such a connection may see its own uncommitted
// changes or an older state.
bool outside_transaction(Connection& conn) { return sqlite3_get_autocommit(conn.db().getHandle()) != 0; }

// Called with the store's mutex held.
std::optional<DataVersion> current(Store& s, Connection& conn) {
    if (!outside_transaction(conn)) return std::nullopt;
    const char* file = sqlite3_db_filename(conn.db().getHandle(), "main");
    const std::string path = file ? file : "";
    if (path.empty()) return std::nullopt;
    try {
        // Switching to another file drops everything stored for the old one.
        if (!s.watcher || s.path != path) {
            s.values.clear();
            s.filled_at.reset();
            s.watcher.reset();
            s.path = path;
            ++s.epoch;
            s.watcher = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX, 30000);
        }
        return DataVersion{s.epoch, s.watcher->execAndGet("PRAGMA data_version").getInt64()};
    } catch (const std::exception&) {
        s.watcher.reset();
        s.values.clear();
        s.filled_at.reset();
        return std::nullopt;
    }
}

Series load_prices(Connection& conn, const char* kind, const std::string& code, const std::string& from) {
    // With a from date, the query also takes the latest priced row before it, so a lookup on from
    // itself finds a value. COALESCE falls back to from when no such row exists.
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

struct StoredPrices {
    std::string from;
    std::shared_ptr<const Series> series;
};

}  // namespace

std::optional<DataVersion> data_version(Connection& conn) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return current(s, conn);
}

Snapshot::Snapshot(Connection& conn) : conn_(conn) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    version_ = current(s, conn);
    // A different version means a commit happened after the store was filled, so its values are
    // dropped. An equal version keeps them for reuse.
    if (version_ && s.filled_at != version_) {
        s.values.clear();
        s.filled_at = version_;
    }
}

std::shared_ptr<const void> Snapshot::find(const std::string& key) {
    // Checked on every call, because the connection may have begun a transaction after
    // construction.
    if (!version_ || !outside_transaction(conn_)) return nullptr;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    // Another Snapshot may have refilled the store for a newer state since; those values are not
    // returned here.
    if (s.filled_at != version_) return nullptr;
    auto it = s.values.find(key);
    return it == s.values.end() ? nullptr : it->second;
}

void Snapshot::put(const std::string& key, std::shared_ptr<const void> value) {
    if (!version_ || !outside_transaction(conn_)) return;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    // Only under the state this valuation started from: what it read is at
    // least that recent. Had another valuation seen a newer state meanwhile,
    // the value might be older than that one.
    if (s.filled_at == version_) s.values[key] = std::move(value);
}

std::shared_ptr<const Series> Snapshot::prices(const char* kind, const std::string& code, const std::string& from) {
    // The fields are joined with a separator byte, so a kind and code cannot run together into
    // another key.
    const std::string key = std::string("prices\x1f") + kind + "\x1f" + code;
    if (auto found = find(key)) {
        auto stored = std::static_pointer_cast<const StoredPrices>(found);
        // A stored series serves any request whose from is on or after its own. One stored from
        // 2024-01-01 serves a request from 2024-03-01.
        if (stored->from <= from) return stored->series;
    }
    auto series = std::make_shared<const Series>(load_prices(conn_, kind, code, from));
    // A reload happens only for an earlier from than the stored one, so each replacement covers
    // more days.
    put(key, std::make_shared<const StoredPrices>(StoredPrices{from, series}));
    return series;
}

// The epoch is left as it is. The next Snapshot reopens the watcher and raises the epoch then.
void clear_snapshots() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.values.clear();
    s.filled_at.reset();
    s.watcher.reset();
    s.path.clear();
}

}  // namespace zentavo
