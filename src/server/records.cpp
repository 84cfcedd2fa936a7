/*
 * Applies the create, update and delete requests for the editable tables. crud checks the table
 * name, then dispatches by method to create, update or remove, and each of these writes through
 * the given Connection and then commits. Request bodies first pass through clean, which keeps only
 * the table's listed columns, normalises text, parses numbers and checks dates. create adds
 * per-table defaults and duplicate checks, and prices fund_tx rows that lack units through
 * fill_fund_tx from stored NAV and exchange-rate series. Derived rows are marked 'edited' on
 * update, and planned or auto rows become skip records on deletion.
 */
#include "server/records.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <vector>

#include "calc/fields.hpp"
#include "calc/series.hpp"
#include "server/endpoints.hpp"
#include "util/api_error.hpp"
#include "util/dates.hpp"
#include "util/rounding.hpp"
#include "util/text.hpp"

namespace zentavo {

namespace {

struct TableLayout {
    std::vector<std::string> columns;   // what a request may set, in order
    std::vector<std::string> required;  // tested in this order on creation
};

// Function-local static, built on first call; its ten keys are the same names as
// is_editable_table's set in routes.cpp, and table_layout rejects any other name.
const std::map<std::string, TableLayout>& tables() {
    static const std::map<std::string, TableLayout> t = {
        {"stock_tx", {{"code", "side", "shares", "price", "fee", "date", "note", "account"},
                      {"code", "shares", "price", "date"}}},
        {"stock_div", {{"code", "ex_date", "cash", "nhi", "net", "stock_shares", "kind", "note"}, {"code", "ex_date"}}},
        {"fund_div", {{"fund_id", "record_date", "pay_date", "net", "twd", "reinvest_units", "kind", "note"},
                      {"fund_id", "record_date"}}},
        {"fund_plans", {{"fund_id", "day", "amount", "start_date", "end_date", "fee_rate"},
                        {"fund_id", "day", "amount", "start_date"}}},
        {"fund_tx", {{"fund_id", "date", "amount", "fee", "nav", "fx", "units", "nav_date", "kind"},
                     {"fund_id", "date"}}},
        {"fund_calib", {{"fund_id", "date", "units", "cost"}, {"fund_id", "date", "units", "cost"}}},
        {"accounts", {{"bank", "name", "currency", "note"}, {"bank"}}},
        {"balances", {{"account_id", "date", "balance"}, {"account_id", "date", "balance"}}},
        {"others", {{"category", "name", "currency", "cost", "buy_date", "face", "coupon", "maturity", "note",
                     "account"},
                    {"name"}}},
        {"other_values", {{"other_id", "date", "value"}, {"other_id", "date", "value"}}},
    };
    return t;
}

// Decided by column name alone, so a name such as fund_id is numeric in every table that lists it.
bool is_numeric(const std::string& column) {
    static const std::vector<std::string> numeric = {
        "fx",     "day",   "fee",    "nav",     "net",      "nhi",        "twd",        "cash",
        "cost",   "face",  "price",  "units",   "value",    "amount",     "coupon",     "shares",
        "balance", "fund_id", "fee_rate", "other_id", "account_id", "stock_shares", "reinvest_units"};
    return std::find(numeric.begin(), numeric.end(), column) != numeric.end();
}

// Text columns that hold a calendar date.
bool is_date_column(const std::string& column) {
    static const std::vector<std::string> dates = {"date",       "ex_date",  "record_date", "pay_date", "start_date",
                                                   "end_date",   "nav_date", "buy_date",    "maturity"};
    return std::find(dates.begin(), dates.end(), column) != dates.end();
}

const TableLayout& table_layout(const std::string& table) {
    auto it = tables().find(table);
    // crud calls this before anything else, so table names spliced into SQL text below are always
    // keys of this map.
    if (it == tables().end()) throw std::invalid_argument("not an editable table: " + table);
    return it->second;
}

// Tables whose rows may be derived; an update marks a derived row as the user's.
bool is_derived_table(const std::string& table) {
    // update appends its source assignment only for these three tables.
    return table == "fund_tx" || table == "stock_div" || table == "fund_div";
}

// True for a missing key and for an explicit null, which clean produces from empty text.
bool absent_or_null(const Row& row, const char* key) { return !row.contains(key) || row[key].is_null(); }

// The value as a number, 0 when absent, null or 0 ("x or 0").
double or_zero(const Row& row, const char* key) { return field_num(row, key, 0.0); }

// Builds INSERT [OR REPLACE] INTO table (c1, c2) VALUES (?, ?) from the row's keys in iteration
// order and binds each value positionally; the keys come from clean's layout or from defaults set
// in code.
void insert_row(Connection& conn, const std::string& table, const Row& row, bool replace) {
    std::string cols, marks;
    Args args;
    for (auto it = row.begin(); it != row.end(); ++it) {
        if (!cols.empty()) {
            cols += ", ";
            marks += ", ";
        }
        cols += it.key();
        marks += "?";
        args.push_back(it.value());
    }
    conn.exec(std::string(replace ? "INSERT OR REPLACE" : "INSERT") + " INTO " + table + " (" + cols + ") VALUES (" +
                  marks + ")",
              args);
}

// Per-table defaults run after clean and before the insert; for example, a stock code "abc" is
// stored as "ABC" and a missing side becomes "buy".
Json create(Connection& conn, const std::string& table, const Json& body) {
    Row row = clean(table, body);
    if (table == "stock_tx") {
        if (row["code"].is_string()) row["code"] = to_upper(row["code"].get<std::string>());
        if (absent_or_null(row, "side")) row["side"] = "buy";
    } else if (table == "stock_div") {
        if (row["code"].is_string()) row["code"] = to_upper(row["code"].get<std::string>());
        row["kind"] = "div";
        // Runs on the already upper-cased code, so "abc" and "ABC" count as the same stock for
        // this check.
        if (!conn.rows("SELECT id FROM stock_div WHERE code = ? AND ex_date = ?", {row["code"], row["ex_date"]}).empty())
            throw ApiError("這天已經有這檔股票的股利紀錄，請直接修改那一筆");
        // Tests the body, not the row, so cash sent as empty text stays null instead of copying
        // net. Example: {net: 120} gives cash 120 and net 120; with neither key, both become 0.
        if (!body.contains("cash")) row["cash"] = or_zero(row, "net");
        if (!body.contains("net")) row["net"] = or_zero(row, "cash");
    } else if (table == "fund_div") {
        row["kind"] = "div";
        if (!conn.rows("SELECT id FROM fund_div WHERE fund_id = ? AND record_date = ?",
                       {row["fund_id"], row["record_date"]})
                 .empty())
            throw ApiError("這天已經有這檔基金的配息紀錄，請直接修改那一筆");
        if (absent_or_null(row, "pay_date")) row["pay_date"] = row["record_date"];
        if (!body.contains("twd")) row["twd"] = or_zero(row, "net");
    } else if (table == "fund_tx") {
        if (absent_or_null(row, "kind")) row["kind"] = "buy";
        // Runs after the kind default, so a body that gives kind "skip" bypasses pricing.
        row = fill_fund_tx(conn, std::move(row));
    }
    // Balances and other_values replace a row that clashes on a uniqueness constraint instead of
    // failing.
    insert_row(conn, table, row, table == "balances" || table == "other_values");
    // Read on the same connection before the commit, so it is this insert's id.
    const std::int64_t id = conn.last_insert_id();
    conn.commit();
    return Json{{"id", id}};
}

// A partial clean sets only the columns sent. Unlike create, no upper-casing, defaults, duplicate
// checks or fund_tx pricing run. Example: {price: "1,200"} becomes UPDATE stock_tx SET price = ?
// WHERE id = ? with 1200 bound.
Json update(Connection& conn, const std::string& table, std::int64_t id, const Json& body) {
    Row row = clean(table, body, true);
    if (row.empty()) throw ApiError("沒有要更新的欄位");
    std::string sets;
    Args args;
    for (auto it = row.begin(); it != row.end(); ++it) {
        if (!sets.empty()) sets += ", ";
        sets += it.key() + " = ?";
        args.push_back(it.value());
    }
    if (is_derived_table(table)) sets += ", source = CASE WHEN source = 'auto' THEN 'edited' ELSE source END";
    // Bound last to match the trailing WHERE placeholder.
    args.push_back(id);
    conn.exec("UPDATE " + table + " SET " + sets + " WHERE id = ?", args);
    // Changing a plan deletes its auto transactions; edited and skipped ones stay.
    if (table == "fund_plans") conn.exec("DELETE FROM fund_tx WHERE plan_id = ? AND source = 'auto'", {id});
    conn.commit();
    return Json{{"ok", true}};
}

// A missing id finds no row and falls through to a DELETE that matches nothing, still answering
// ok.
Json remove(Connection& conn, const std::string& table, std::int64_t id) {
    const Json skipped = Json{{"ok", true}, {"skipped", true}};
    if (table == "fund_tx") {
        auto found = conn.rows("SELECT plan_id, kind FROM fund_tx WHERE id = ?", {id});
        // Only a plan-linked transaction that is not yet a skip is kept as a skip; deleting it a
        // second time removes the row.
        if (!found.empty() && field_id(found[0], "plan_id") != 0 && field_text(found[0], "kind") != "skip") {
            conn.exec("UPDATE fund_tx SET kind = 'skip', units = 0, amount = 0, source = 'edited' WHERE id = ?", {id});
            conn.commit();
            return skipped;
        }
    } else if (table == "stock_div" || table == "fund_div") {
        auto found = conn.rows("SELECT source FROM " + table + " WHERE id = ?", {id});
        if (!found.empty() && field_text(found[0], "source") == "auto") {
            conn.exec("UPDATE " + table + " SET kind = 'skip', source = 'edited' WHERE id = ?", {id});
            conn.commit();
            return skipped;
        }
    }
    // The child rows are deleted before the parent, and both are committed together; a plan's
    // transactions are deleted whatever their source.
    if (table == "fund_plans") conn.exec("DELETE FROM fund_tx WHERE plan_id = ?", {id});
    if (table == "accounts") conn.exec("DELETE FROM balances WHERE account_id = ?", {id});
    if (table == "others") conn.exec("DELETE FROM other_values WHERE other_id = ?", {id});
    conn.exec("DELETE FROM " + table + " WHERE id = ?", {id});
    conn.commit();
    return Json{{"ok", true}};
}

}  // namespace

Json half(const Json& value) {
    if (value.is_string()) return nfkc(value.get_ref<const std::string&>());
    return value;
}

Row clean(const std::string& table, const Json& data, bool partial) {
    const TableLayout& layout = table_layout(table);
    static const Json no_fields = Json::object();
    // A body that is not an object counts as empty, so a create then fails on its first required
    // column.
    const Json& body = data.is_object() ? data : no_fields;
    Row row = Json::object();
    for (const std::string& col : layout.columns) {
        auto it = body.find(col);
        // An absent column is skipped, unlike one sent as null, which lets a partial update leave
        // it unchanged.
        if (it == body.end()) continue;
        Json v = half(*it);
        if (v.is_string()) v = trim(v.get_ref<const std::string&>());
        // Whitespace-only text trims to empty and becomes null before any numeric or date test.
        if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) {
            row[col] = nullptr;
            continue;
        }
        if (is_numeric(col)) {
            std::optional<double> number;
            if (v.is_number()) {
                // Rows built in code may carry infinity or not-a-number.
                if (std::isfinite(v.get<double>())) number = v.get<double>();
            } else if (v.is_string()) {
                std::string text = v.get<std::string>();
                // Example: "1,234.5" parses as 1234.5. Booleans, arrays and objects leave number
                // empty and raise the error.
                text.erase(std::remove(text.begin(), text.end(), ','), text.end());
                number = parse_decimal(text);
            }
            if (!number) throw ApiError("欄位 " + col + " 需為數字");
            // Checked only for fund_plans' day, with both bounds inclusive.
            if (table == "fund_plans" && col == "day" && (*number < 1 || *number > 31))
                throw ApiError("扣款日需為 1～31 的整數");
            row[col] = *number;
            continue;
        }
        // A number in a date column is refused; only text accepted by is_date passes.
        if (is_date_column(col) && !(v.is_string() && is_date(v.get_ref<const std::string&>())))
            throw ApiError("欄位 " + col + " 需為日期（YYYY-MM-DD）");
        row[col] = std::move(v);
    }
    // Runs after all columns are cleaned, so the first missing required column in layout order is
    // reported.
    if (!partial) {
        for (const std::string& col : layout.required)
            if (absent_or_null(row, col.c_str())) throw ApiError("缺少必填欄位 " + col);
    }
    return row;
}

Row fill_fund_tx(Connection& conn, Row row) {
    // Units of 0 or absent count as unknown; nonzero units or a skip return the row untouched.
    if (field_num(row, "units") != 0.0 || field_text(row, "kind") == "skip") return row;
    // A missing fund_id binds null, which matches no fund and raises the error below.
    const Json fund_id = row.contains("fund_id") ? row["fund_id"] : Json();
    auto fund = conn.rows("SELECT code, currency FROM funds WHERE id = ?", {fund_id});
    if (fund.empty()) throw ApiError("找不到基金");

    // A NAV given in the body is kept along with any nav_date it sent.
    if (field_num(row, "nav") == 0.0) {
        const Series navs = load_series(conn, "fund", field_text(fund[0], "code"));
        auto hit = navs.on_or_after(field_text(row, "date"), NAV_WAIT_DAYS);
        // A NAV of 0 cannot price a purchase.
        if (!hit || hit->value == 0.0) throw ApiError("找不到該日的淨值，請自行填入淨值或單位數");
        row["nav_date"] = hit->date;
        row["nav"] = hit->value;
    }
    if (field_num(row, "fx") == 0.0) {
        // The rate is taken on the NAV's day when known, which may fall after the transaction
        // date; otherwise on the date itself.
        const std::string nav_date = field_text(row, "nav_date");
        auto rate = fx_on(fx_series(conn, field_text(fund[0], "currency")),
                          nav_date.empty() ? field_text(row, "date") : nav_date);
        if (!rate || *rate == 0.0) throw ApiError("缺少匯率資料，請先按「立即更新」");
        row["fx"] = *rate;
    }
    const double paid = field_num(row, "amount") - field_num(row, "fee");
    // Example: amount 10000, fee 100, nav 15 and fx 30 give 9900 / 450 = 22.0 units.
    row["units"] = round_to(paid / (field_num(row, "nav") * field_num(row, "fx")), 4);
    return row;
}

Json crud(Connection& conn, const std::string& method, const std::string& table, std::optional<std::int64_t> id,
          const Json& body) {
    table_layout(table);  // only the editable tables get this far
    if (method == "POST") return create(conn, table, body);
    // PUT or DELETE without an id falls through to the error.
    if (method == "PUT" && id) return update(conn, table, *id, body);
    if (method == "DELETE" && id) return remove(conn, table, *id);
    throw ApiError("不支援的操作");
}

void register_record_endpoints(Routes& r) { r.crud = crud; }

}  // namespace zentavo
