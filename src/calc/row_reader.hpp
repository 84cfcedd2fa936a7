#pragma once
// A prepared statement read column by column through the SQLite C interface,
// for the valuation's large reads (every trade, every price of a period),
// where building row records would cost more than the query. Columns read the
// way the row-record helpers (fields.hpp) read fields.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/database.hpp"

namespace zentavo {

class RowReader {
public:
    RowReader(Connection& conn, const char* sql);
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    // Binds text to a 1-based parameter (copied); returns *this.
    RowReader& bind(int index, std::string_view text);
    // Moves to the next row; false at the end. Throws on an error.
    bool next();
    // Starts the statement again (bindings stay).
    void reset();

    bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    std::int64_t id(int col) const { return sqlite3_column_int64(stmt_, col); }
    // Numbers as they are, numeric text parsed, anything else 0.
    double num(int col) const;
    // Text as it is, null as empty text, a number as its JSON text.
    std::string text(int col) const;
    // The column's text without a copy (valid until the next step); for
    // columns known to hold text or null.
    std::string_view view(int col) const;
    // The raw double of a REAL column (what a series loader reads).
    double real(int col) const { return sqlite3_column_double(stmt_, col); }

    int columns() const { return sqlite3_column_count(stmt_); }
    // Index of the named result column; throws when there is none.
    int column(std::string_view name) const;
    // The column as the row records hold it: integer, float, text or null.
    Json value(int col) const;
    // The current row as a row record (column name -> value, in column order),
    // with room for `extra` more fields.
    Row row(std::size_t extra = 0) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace zentavo
