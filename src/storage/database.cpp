/*
 * Opens the SQLite database in the data directory and wraps it in Connection, which binds Json
 * arguments, returns rows as Json objects and opens a transaction before the first write so
 * changes wait for commit. init runs SCHEMA, then migrate, then commits it all at once. A
 * Connection destroyed with a transaction open rolls it back, so writes never committed are lost.
 * get_meta and set_meta store values as text in meta.
 */
#include "storage/database.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "storage/schema.hpp"
#include "util/paths.hpp"

namespace zentavo {

namespace {

std::mutex g_dir_mutex;
std::optional<std::string> g_data_dir;

std::string resolve_data_dir() {
    const char* env = std::getenv("ZENTAVO_DATA_DIR");
    // A non-empty ZENTAVO_DATA_DIR wins over the data folder under base_dir(); data_dir caches the
    // answer until set_data_dir_for_tests replaces it.
    if (env && *env) return env;
    return (base_dir() / "data").string();
}

// True for INSERT, UPDATE, DELETE and REPLACE statements (after leading
// blanks and comments), the statements that open a transaction.
bool is_dml(std::string_view sql) {
    std::size_t i = 0;
    while (i < sql.size()) {
        if (std::isspace(static_cast<unsigned char>(sql[i]))) { ++i; continue; }
        if (sql.substr(i, 2) == "--") {
            auto nl = sql.find('\n', i);
            i = nl == std::string_view::npos ? sql.size() : nl + 1;
            continue;
        }
        if (sql.substr(i, 2) == "/*") {
            auto end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
            continue;
        }
        break;
    }
    std::string word;
    while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
    return word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE";
}

}  // namespace

const std::string& data_dir() {
    std::lock_guard lock(g_dir_mutex);
    if (!g_data_dir) g_data_dir = resolve_data_dir();
    return *g_data_dir;
}

std::string db_path() { return (std::filesystem::path(data_dir()) / "zentavo.db").string(); }

void set_data_dir_for_tests(const std::string& dir) {
    std::lock_guard lock(g_dir_mutex);
    g_data_dir = dir;
}

void bind_args(SQLite::Statement& stmt, const Args& args) {
    // Parameters are numbered from 1; booleans bind as 0 or 1, and arrays or objects throw with
    // the parameter number.
    int i = 1;
    for (const auto& a : args) {
        switch (a.type()) {
            case Json::value_t::null: stmt.bind(i); break;
            case Json::value_t::boolean: stmt.bind(i, a.get<bool>() ? 1 : 0); break;
            case Json::value_t::number_integer:
            case Json::value_t::number_unsigned: stmt.bind(i, a.get<std::int64_t>()); break;
            case Json::value_t::number_float: stmt.bind(i, a.get<double>()); break;
            case Json::value_t::string: stmt.bind(i, a.get_ref<const std::string&>()); break;
            default: throw std::runtime_error("Error binding parameter " + std::to_string(i) + ": type not supported");
        }
        ++i;
    }
}

Json column_value(SQLite::Statement& stmt, int i) {
    SQLite::Column col = stmt.getColumn(i);
    switch (col.getType()) {
        case SQLITE_INTEGER: return Json(col.getInt64());
        case SQLITE_FLOAT: return Json(col.getDouble());
        case SQLITE_TEXT: return Json(col.getString());
        // A blob comes back as a string of its bytes.
        case SQLITE_BLOB: return Json(col.getString());
        default: return Json(nullptr);
    }
}

Connection::Connection(const std::string& path)
    : db_(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX, 30000) {
    db_.exec("PRAGMA journal_mode=WAL");
    db_.exec("PRAGMA foreign_keys=ON");
}

Connection::~Connection() {
    if (in_transaction()) {
        try {
            // Errors are swallowed because a destructor must not throw.
            db_.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

// SQLite leaves autocommit mode exactly while a transaction is open.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_.getHandle()) == 0; }

void Connection::begin_if_needed() {
    if (!in_transaction()) db_.exec("BEGIN");
}

void Connection::commit() {
    if (in_transaction()) db_.exec("COMMIT");
}

void Connection::rollback() {
    if (in_transaction()) db_.exec("ROLLBACK");
}

std::int64_t Connection::last_insert_id() const { return db_.getLastInsertRowid(); }

std::vector<Row> Connection::rows(std::string_view sql, const Args& args) {
    if (is_dml(sql)) begin_if_needed();
    SQLite::Statement stmt(db_, std::string(sql));
    bind_args(stmt, args);
    std::vector<Row> out;
    const int n = stmt.getColumnCount();
    std::vector<std::string> names;
    names.reserve(n);
    // Names are read once before stepping; two columns with one name leave only the later value in
    // the row.
    for (int i = 0; i < n; ++i) names.emplace_back(stmt.getColumnName(i));
    while (stmt.executeStep()) {
        Row row = Json::object();
        for (int i = 0; i < n; ++i) row[names[i]] = column_value(stmt, i);
        out.push_back(std::move(row));
    }
    return out;
}

int Connection::exec(std::string_view sql, const Args& args) {
    if (is_dml(sql)) begin_if_needed();
    SQLite::Statement stmt(db_, std::string(sql));
    bind_args(stmt, args);
    return stmt.exec();
}

void Connection::each(std::string_view sql, const Args& args, const std::function<void(SQLite::Statement&)>& fn) {
    // Unlike rows and exec, this never opens a transaction.
    SQLite::Statement stmt(db_, std::string(sql));
    bind_args(stmt, args);
    while (stmt.executeStep()) fn(stmt);
}

std::unique_ptr<Connection> connect_path(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return std::make_unique<Connection>(path);
}

std::unique_ptr<Connection> connect() {
    std::filesystem::create_directories(data_dir());
    return std::make_unique<Connection>(db_path());
}

static std::vector<std::string> column_names(Connection& conn, const std::string& table) {
    std::vector<std::string> out;
    for (const auto& r : conn.rows("PRAGMA table_info(" + table + ")")) out.push_back(r["name"].get<std::string>());
    return out;
}

void migrate(Connection& conn) {
    struct Column { const char* table; const char* name; const char* decl; };
    static const Column added[] = {
        {"funds", "div_mode", "TEXT DEFAULT 'cash'"},
        {"stock_tx", "account", "TEXT DEFAULT ''"},
        {"funds", "account", "TEXT DEFAULT ''"},
        {"others", "account", "TEXT DEFAULT ''"},
    };
    for (const auto& c : added) {
        auto cols = column_names(conn, c.table);
        // Each check reads the live column list, so repeated runs add nothing.
        if (std::find(cols.begin(), cols.end(), c.name) == cols.end())
            conn.db().exec(std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.name + " " + c.decl);
    }

    bool unique_rule = false;
    for (const auto& idx : conn.rows("PRAGMA index_list(funds)")) {
        // Only an index with origin "u", made by a UNIQUE constraint in the table definition,
        // triggers the rebuild; one from CREATE UNIQUE INDEX has origin "c".
        if (idx["unique"].is_number() && idx["unique"].get<std::int64_t>() != 0 && idx["origin"] == "u")
            unique_rule = true;
    }
    if (!unique_rule) return;
    auto old_cols = column_names(conn, "funds");
    std::string keep;
    // Only the listed columns that the old table has are copied, in this order.
    for (const char* c : {"id", "code", "name", "region", "currency", "note", "div_mode", "account"}) {
        if (std::find(old_cols.begin(), old_cols.end(), c) == old_cols.end()) continue;
        if (!keep.empty()) keep += ", ";
        keep += c;
    }
    conn.db().exec("DROP TABLE IF EXISTS funds_new");
    conn.db().exec(FUNDS_NEW_TABLE);
    // This INSERT goes through conn.exec and so opens a transaction; the drop and rename after it
    // stay pending until init_connection commits.
    conn.exec("INSERT INTO funds_new (" + keep + ") SELECT " + keep + " FROM funds");
    conn.db().exec("DROP TABLE funds");
    conn.db().exec("ALTER TABLE funds_new RENAME TO funds");
}

void init_connection(Connection& conn) {
    conn.db().exec(SCHEMA);
    migrate(conn);
    // With no transaction open, commit does nothing.
    conn.commit();
}

void init() {
    auto conn = connect();
    init_connection(*conn);
}

std::vector<Row> rows(Connection& conn, std::string_view sql, const Args& args) { return conn.rows(sql, args); }

std::optional<std::string> get_meta(Connection& conn, const std::string& key, std::optional<std::string> default_value) {
    auto r = conn.rows("SELECT value FROM meta WHERE key=?", {key});
    if (r.empty()) return default_value;
    const auto& v = r[0]["value"];
    // A NULL value gives nullopt even when a default is passed; integers come back as JSON text, 5
    // as "5".
    if (v.is_null()) return std::nullopt;
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_float()) return float_text(v.get<double>());
    return v.dump();
}

void set_meta(Connection& conn, const std::string& key, const Json& value) {
    std::string text;
    if (value.is_string()) text = value.get<std::string>();
    else if (value.is_number_float()) text = float_text(value.get<double>());
    else if (value.is_boolean()) text = value.get<bool>() ? "True" : "False";
    else text = dump_json(value);
    conn.exec("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)", {key, text});
}

}  // namespace zentavo
