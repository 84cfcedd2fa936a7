#pragma once
// What the valuation reads from the database, kept between valuations for as
// long as the database is unchanged. History and report read every price of
// their period and every trade, which costs far more than valuing the days;
// while nothing was committed since, the same data serve again. A commit by
// any other connection (any thread or process) empties the store, so every
// figure is computed from the records as stored.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "calc/series.hpp"
#include "storage/database.hpp"

namespace zentavo {

// Identifies the committed state of a database file: equal tokens mean that
// nothing was committed in between.
struct DataVersion {
    std::uint64_t epoch = 0;   // changes when the store starts watching another file
    long long version = 0;
    bool operator==(const DataVersion&) const = default;
};

// The committed state of the database of `conn`; nullopt when it cannot be
// told (a database without a file, or `conn` inside a transaction, which may
// see changes of its own).
std::optional<DataVersion> data_version(Connection& conn);

// The store as one valuation sees it.
class Snapshot {
public:
    explicit Snapshot(Connection& conn);

    // The value stored under `key`, or what `load` returns (then stored),
    // when the store is in use; `load` alone otherwise.
    template <class T, class Load>
    std::shared_ptr<const T> get(const std::string& key, Load&& load) {
        if (auto found = find(key)) return std::static_pointer_cast<const T>(found);
        auto made = std::make_shared<const T>(load());
        put(key, made);
        return made;
    }

    // The price series of (`kind`, `code`) holding every entry that a lookup
    // on a day on or after `from` can return ("" = all days): all entries from
    // `from` on and the latest one before it.
    std::shared_ptr<const Series> prices(const char* kind, const std::string& code, const std::string& from);

private:
    std::shared_ptr<const void> find(const std::string& key);
    void put(const std::string& key, std::shared_ptr<const void> value);
    Connection& conn_;
    std::optional<DataVersion> version_;  // the store's state this valuation uses
};

// Forgets everything stored.
void clear_snapshots();

}  // namespace zentavo
