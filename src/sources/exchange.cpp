/*
 * Downloads the TWSE and TPEx JSON answers and reads them into quotes, daily closes and ex-rights
 * events. Each operation builds a URL from settings(), downloads through get_json, or through get
 * plus parse_utf8_json, and passes the JSON to a read_ function, so the readers also work on
 * answers saved earlier. The helpers field, text_of, rows_of and cell throw a runtime_error naming
 * the missing piece on any shape mismatch, which fails the whole list. Only an absent or null list
 * gives an empty result.
 */
#include "sources/exchange.hpp"

#include <cstdio>
#include <stdexcept>

#include "sources/convert.hpp"
#include "sources/fetch.hpp"
#include "sources/settings.hpp"
#include "util/text.hpp"

namespace zentavo::fetchers {

namespace {

// A reply that does not have the shape the reader needs.
std::runtime_error unexpected(const std::string& what) {
    return std::runtime_error("資料格式不符：" + what);
}

// Throws rather than returning null, so a reader never continues past a missing key; a key that is
// present but null is returned as it is and is checked by the caller.
const Json& field(const Json& object, const char* name) {
    if (!object.is_object()) throw unexpected(std::string("expected an object with \"") + name + "\"");
    auto it = object.find(name);
    if (it == object.end()) throw unexpected(std::string("missing \"") + name + "\"");
    return *it;
}

std::string text_of(const Json& value, const char* what) {
    if (!value.is_string()) throw unexpected(std::string(what) + " is not text");
    return value.get<std::string>();
}

// The rows of a list field: missing, null or empty give none; anything else must be a list of lists.
std::vector<const Json*> rows_of(const Json& object, const char* name) {
    if (!object.is_object()) throw unexpected(std::string("expected an object with \"") + name + "\"");
    std::vector<const Json*> rows;
    auto it = object.find(name);
    // A missing or null list gives no rows; an empty array also gives none, through the loop
    // below.
    if (it == object.end() || it->is_null()) return rows;
    if (!it->is_array()) throw unexpected(std::string("\"") + name + "\" is not a list");
    // Pointers into `object`, so the rows stay valid only while the answer lives.
    for (const Json& row : *it) rows.push_back(&row);
    return rows;
}

const Json& cell(const Json& row, std::size_t column) {
    if (!row.is_array()) throw unexpected("a row is not a list");
    // Bounds are checked so that a short row fails with its column count rather than being read
    // past its end.
    if (row.size() <= column)
        throw unexpected("a row has " + std::to_string(row.size()) + " columns, " + std::to_string(column + 1) +
                         " needed");
    return row[column];
}

// A blank or dash cell counts as 0.0 here, unlike the null that _num gives.
double num_or_zero(const Json& value) { return _num(value).value_or(0.0); }

// The first table's rows of a TPEx web answer ("tables": [{"data": [...]}]).
std::vector<const Json*> first_table_rows(const Json& answer) {
    if (!answer.is_object()) throw unexpected("expected an object with \"tables\"");
    auto it = answer.find("tables");
    if (it == answer.end() || it->is_null()) return {};
    if (!it->is_array()) throw unexpected("\"tables\" is not a list");
    // An empty tables list means no data; only the first table is ever read.
    if (it->empty()) return {};
    return rows_of((*it)[0], "data");
}

std::vector<Quote> quotes(const Json& answer, const char* code, const char* name, const char* close,
                          const char* market) {
    // The two markets use different key names for code, name and close, which read_quotes passes
    // in. The close stays optional because _num gives null for a close that is not a number, while
    // the date must convert or the whole list fails.
    if (!answer.is_array()) throw unexpected("expected a list of securities");
    std::vector<Quote> out;
    out.reserve(answer.size());
    for (const Json& item : answer) {
        out.push_back(Quote{trim(text_of(field(item, code), code)), trim(text_of(field(item, name), name)), market,
                            _roc_date(text_of(field(item, "Date"), "Date")), _num(field(item, close))});
    }
    return out;
}

std::string two(int n) {
    char buf[8];
    // %02d pads single-digit months: 3 becomes "03".
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

// "2026-03-17" -> "20260317" or "2026/03/17".
std::string query_date(const std::string& iso, const char* separator) {
    // The date is checked with parse_date before its fixed positions 0-3, 5-6 and 8-9 are sliced
    // out as year, month and day.
    if (!parse_date(iso)) throw std::invalid_argument("invalid date: " + iso);
    return iso.substr(0, 4) + separator + iso.substr(5, 2) + separator + iso.substr(8, 2);
}

Json parse_utf8_json(const std::string& body) {
    // The same check that get_json makes, for the two operations that download through get with a
    // 90-second timeout.
    if (!is_valid_utf8(body)) throw std::runtime_error("answer is not UTF-8 text");
    return parse_json(body);
}

}  // namespace

std::vector<Quote> read_quotes(const Json& answer, const std::string& market) {
    if (market == "TWSE") return quotes(answer, "Code", "Name", "ClosingPrice", "TWSE");
    // Any market other than "TWSE" is read as TPEx.
    return quotes(answer, "SecuritiesCompanyCode", "CompanyName", "Close", "TPEX");
}

std::vector<Quote> stock_all_latest() {
    const SourceSettings s = settings();
    std::vector<Quote> out = read_quotes(get_json(s.twse_openapi_url + "/v1/exchangeReport/STOCK_DAY_ALL"), "TWSE");
    std::vector<Quote> otc = read_quotes(get_json(s.tpex_url + "/openapi/v1/tpex_mainboard_daily_close_quotes"), "TPEX");
    // The TPEx quotes are moved onto the end of the TWSE list.
    out.insert(out.end(), std::make_move_iterator(otc.begin()), std::make_move_iterator(otc.end()));
    return out;
}

std::vector<DailyClose> stock_month(const std::string& code, const std::string& market, int year, int month) {
    const SourceSettings s = settings();
    char ym[32];
    if (market == "TWSE") {
        // The query date is the first of the month: year 2026 and month 3 give "20260301" here,
        // and "2026/03/01" for TPEx below.
        std::snprintf(ym, sizeof ym, "%04d%s01", year, two(month).c_str());
        return read_stock_month(
            get_json(s.twse_url + "/exchangeReport/STOCK_DAY?response=json&date=" + ym + "&stockNo=" + code), market);
    }
    std::snprintf(ym, sizeof ym, "%04d/%s/01", year, two(month).c_str());
    return read_stock_month(
        get_json(s.tpex_url + "/www/zh-tw/afterTrading/tradingStock?code=" + code + "&date=" + ym + "&response=json"),
        market);
}

std::vector<DailyClose> read_stock_month(const Json& answer, const std::string& market) {
    // TWSE puts its rows in "data"; TPEx nests them in the first entry of "tables".
    std::vector<const Json*> rows = market == "TWSE" ? rows_of(answer, "data") : first_table_rows(answer);
    std::vector<DailyClose> out;
    for (const Json* row : rows) {
        // Column 0 holds the ROC trading day and column 6 the close. A close that is null (a dash)
        // or zero is dropped, which keeps every DailyClose.close nonzero.
        std::string date = _roc_date(text_of(cell(*row, 0), "the trading day"));
        std::optional<double> close = _num(cell(*row, 6));
        if (close && *close != 0.0) out.push_back(DailyClose{date, *close});
    }
    return out;
}

std::vector<ExRightsEvent> ex_rights_twse(const std::string& start, const std::string& end) {
    const SourceSettings s = settings();
    return read_ex_rights_twse(parse_utf8_json(get(s.twse_url + "/rwd/zh/exRight/TWT49U?response=json&startDate=" +
                                                       query_date(start, "") + "&endDate=" + query_date(end, ""),
                                                   90)));
}

std::vector<ExRightsEvent> read_ex_rights_twse(const Json& answer) {
    std::vector<ExRightsEvent> out;
    for (const Json* row : rows_of(answer, "data")) {
        ExRightsEvent e;
        // The TWSE ex-date comes in the 年月日 form, unlike the ROC digits of TPEx.
        e.ex_date = _cn_date(text_of(cell(*row, 0), "the ex-date"));
        e.code = trim(text_of(cell(*row, 1), "the code"));
        e.value = num_or_zero(cell(*row, 5));
        e.kind = trim(text_of(cell(*row, 6), "the kind"));
        // Only a pure cash event ("息") has its cash per share known from the list itself, so its
        // value becomes cash_ps and detail_done is 1. Other kinds keep 0.0 and detail_done 0 until
        // ex_detail_twse supplies the split.
        bool cash_only = e.kind == "息";
        e.cash_ps = cash_only ? e.value : 0.0;
        e.stock_per_k = 0.0;
        e.detail_done = cash_only ? 1 : 0;
        out.push_back(std::move(e));
    }
    return out;
}

ExDetail ex_detail_twse(const std::string& code, const std::string& ex_date) {
    const SourceSettings s = settings();
    return read_ex_detail_twse(get_json(s.twse_url + "/rwd/zh/exRight/TWT49UDetail?response=json&STK_NO=" + code +
                                        "&T1=" + query_date(ex_date, "")));
}

ExDetail read_ex_detail_twse(const Json& answer) {
    std::vector<const Json*> rows = rows_of(answer, "data");
    // With no rows, this empty array fails the size check, so an answer with no rows and one with
    // a short first row give the same "查無明細" error.
    const Json empty_row = Json::array();
    const Json& row = rows.empty() ? empty_row : *rows.front();
    if (!row.is_array() || row.size() < 5) throw std::runtime_error("查無明細");
    // Columns 2 and 4 carry text with a number inside; _first_num takes the first number and gives
    // 0.0 when there is none.
    return ExDetail{_first_num(row[2]), _first_num(row[4])};
}

std::vector<ExRightsEvent> ex_rights_tpex(const std::string& start, const std::string& end) {
    const SourceSettings s = settings();
    return read_ex_rights_tpex(parse_utf8_json(get(s.tpex_url + "/www/zh-tw/bulletin/exDailyQ?response=json&startDate=" +
                                                       query_date(start, "/") + "&endDate=" + query_date(end, "/"),
                                                   90)));
}

std::vector<ExRightsEvent> read_ex_rights_tpex(const Json& answer) {
    std::vector<ExRightsEvent> out;
    for (const Json* row : first_table_rows(answer)) {
        ExRightsEvent e;
        // In TPEx rows the ex-date is in ROC digits, column 7 holds the value, 8 the kind, 13 the
        // cash per share and 14 the stock per 1,000 shares.
        e.ex_date = _roc_date(text_of(cell(*row, 0), "the ex-date"));
        e.code = trim(text_of(cell(*row, 1), "the code"));
        e.value = num_or_zero(cell(*row, 7));
        std::string kind = trim(text_of(cell(*row, 8), "the kind"));
        static const std::string EX = "除";
        // Every "除" is removed from the kind, so "除權息" becomes "權息", matching the TWSE kinds.
        for (auto pos = kind.find(EX); pos != std::string::npos; pos = kind.find(EX)) kind.erase(pos, EX.size());
        e.kind = kind;
        e.cash_ps = num_or_zero(cell(*row, 13));
        e.stock_per_k = num_or_zero(cell(*row, 14));
        // TPEx rows already carry both the cash and the stock columns, so every event is final.
        e.detail_done = 1;
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace zentavo::fetchers
