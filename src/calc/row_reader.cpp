/*
 * Wraps one prepared SQLite statement. The constructor prepares it, bind and next drive it, and
 * the column readers convert the current row. Each reader picks its conversion from
 * sqlite3_column_type, so every reader follows the value's stored type. Failures in prepare, bind
 * and step throw std::runtime_error carrying the connection's error message.
 */
#include "calc/row_reader.hpp"

#include <stdexcept>

#include "calc/fields.hpp"

namespace zentavo {

// The reader keeps the connection's raw handle, so the connection must outlive it.
RowReader::RowReader(Connection& conn, const char* sql) : db_(conn.db().getHandle()) {
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db_));
}

RowReader::~RowReader() { sqlite3_finalize(stmt_); }

RowReader& RowReader::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before
    // next().
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db_));
    return *this;
}

bool RowReader::next() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(sqlite3_errmsg(db_));
}

void RowReader::reset() { sqlite3_reset(stmt_); }

double RowReader::num(int col) const {
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_INTEGER: return static_cast<double>(sqlite3_column_int64(stmt_, col));
        case SQLITE_FLOAT: return sqlite3_column_double(stmt_, col);
        case SQLITE_TEXT:
        // Numeric text is parsed by parse_decimal. Text that does not parse, and null, give 0.0.
        case SQLITE_BLOB: return parse_decimal(view(col)).value_or(0.0);
        default: return 0.0;
    }
}

std::string_view RowReader::view(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    // Null text gives an empty view rather than a null pointer.
    if (!p) return {};
    return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
}

std::string RowReader::text(int col) const {
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_NULL: return {};
        case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(stmt_, col));
        // A float is written through dump_json, so it reads the same as its JSON form.
        case SQLITE_FLOAT: return dump_json(Json(sqlite3_column_double(stmt_, col)));
        default: return std::string(view(col));
    }
}

// Linear search by exact name; the first match wins.
int RowReader::column(std::string_view name) const {
    for (int i = 0, n = columns(); i < n; ++i)
        if (name == sqlite3_column_name(stmt_, i)) return i;
    throw std::runtime_error("no column " + std::string(name));
}

Json RowReader::value(int col) const {
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_INTEGER: return Json(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col)));
        case SQLITE_FLOAT: return Json(sqlite3_column_double(stmt_, col));
        case SQLITE_NULL: return Json(nullptr);
        default: return Json(std::string(view(col)));
    }
}

Row RowReader::row(std::size_t extra) const {
    Row out = Json::object();
    auto& fields = out.get_ref<Json::object_t&>();
    const int n = columns();
    fields.reserve(static_cast<std::size_t>(n) + extra);
    // Fields are appended straight to the underlying container in column order, with no lookup.
    for (int i = 0; i < n; ++i) fields.Container::emplace_back(sqlite3_column_name(stmt_, i), value(i));
    return out;
}

}  // namespace zentavo
