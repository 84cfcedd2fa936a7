#pragma once
// The one SQLite database of the data directory: where it lives, connections,
// schema and upgrade, and the row and key-value helpers.
//
// Transaction rule: the first data-changing statement (INSERT, UPDATE, DELETE,
// REPLACE) after a commit opens a transaction that lasts until the holder calls
// commit(); destroying the connection without commit discards it. Schema
// statements take effect at once.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace zentavo {

// Resolved once per process: ZENTAVO_DATA_DIR when set and not empty, else
// "data" in the base directory.
const std::string& data_dir();
std::string db_path();
// Tests move the data directory of the current process.
void set_data_dir_for_tests(const std::string& dir);

using Row = Json;                 // object: column name -> value (null stays null)
using Args = std::vector<Json>;   // positional parameters

class Connection {
public:
    explicit Connection(const std::string& path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // All result rows of a query, in order.
    std::vector<Row> rows(std::string_view sql, const Args& args = {});
    // Runs one statement; a data-changing statement opens the transaction first.
    // Returns the number of changed rows.
    int exec(std::string_view sql, const Args& args = {});
    // Runs a query and calls `fn` with the statement positioned on each row
    // (fast path for large reads).
    void each(std::string_view sql, const Args& args, const std::function<void(SQLite::Statement&)>& fn);

    std::int64_t last_insert_id() const;
    void begin_if_needed();
    bool in_transaction() const;
    void commit();
    void rollback();

    SQLite::Database& db() { return db_; }

private:
    SQLite::Database db_;
};

// A new connection to DB_PATH (creating the data directory when missing), with
// a 30 s busy timeout, WAL journal and foreign keys on.
std::unique_ptr<Connection> connect();
std::unique_ptr<Connection> connect_path(const std::string& path);

// Creates every table that is missing, upgrades older files, commits.
void init();
void init_connection(Connection& conn);
void migrate(Connection& conn);

std::vector<Row> rows(Connection& conn, std::string_view sql, const Args& args = {});
std::optional<std::string> get_meta(Connection& conn, const std::string& key,
                                    std::optional<std::string> default_value = std::nullopt);
// Stores the text form of `value`: text unchanged, a float as its shortest form ("20.0").
void set_meta(Connection& conn, const std::string& key, const Json& value);

// Binds positional parameters (1-based) from JSON values.
void bind_args(SQLite::Statement& stmt, const Args& args);
// The JSON value of column `i` of the current row.
Json column_value(SQLite::Statement& stmt, int i);

}  // namespace zentavo
