#include "calc/summary.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "calc/costs.hpp"
#include "calc/fields.hpp"
#include "calc/fund_dividends.hpp"
#include "calc/plans.hpp"
#include "calc/positions.hpp"
#include "calc/series.hpp"
#include "calc/stock_dividends.hpp"
#include "util/text.hpp"

namespace zentavo {

namespace {

Json opt_value(const std::optional<DatedValue>& v) { return v ? Json(v->value) : Json(nullptr); }
Json opt_date(const std::optional<DatedValue>& v) { return v ? Json(v->date) : Json(nullptr); }

// The last two entries of a price series: all that its latest value and the
// change between its last two points need.
Series tail_series(Connection& conn, std::string_view kind, const std::string& code) {
    std::vector<std::pair<std::string, double>> pairs;
    conn.each(
        "SELECT date, price FROM prices WHERE kind = ? AND code = ? AND date IS NOT NULL AND price IS NOT NULL "
        "ORDER BY date DESC, price DESC LIMIT 2",
        {std::string(kind), code},
        [&](SQLite::Statement& st) { pairs.emplace_back(st.getColumn(0).getString(), st.getColumn(1).getDouble()); });
    return Series(std::move(pairs));
}

// Records sorted newest first by a date column, then by id, highest first.
std::vector<Row> newest_first(std::vector<Row> rows, const char* date) {
    std::stable_sort(rows.begin(), rows.end(), [date](const Row& a, const Row& b) {
        const std::string da = field_text(a, date), db = field_text(b, date);
        if (da != db) return da > db;
        return field_id(a, "id") > field_id(b, "id");
    });
    return rows;
}

double sum_net(const std::vector<Row>& divs) {
    double n = 0.0;
    for (const Row& d : divs)
        if (field_text(d, "kind") != "skip") n += field_num(d, "net");
    return n;
}

struct PositionContext {
    const std::string& code;
    const Series& closes;
    const std::optional<DatedValue>& close;
    std::string_view today;
    const FeeSettings& fees;
};

// The position fields of some trades of one code, appended to `entry`.
void add_position(Json& entry, const PositionContext& ctx, const std::vector<Row>& txs, const std::vector<Row>& divs) {
    const StockPosition p = stock_position(txs, {}, divs);
    double value = 0.0;
    if (ctx.close) value = p.shares * ctx.close->value;
    else if (p.shares != 0.0) value = p.shares * (p.cost / p.shares);
    const double sell = ctx.close ? sell_cost_lots(ctx.code, fifo_lots(txs, divs), ctx.close->value, ctx.today, ctx.fees)
                                  : sell_cost(ctx.code, value, ctx.today, ctx.fees);
    entry["shares"] = p.shares;
    entry["avg_cost"] = p.shares != 0.0 ? p.cost / p.shares : 0.0;
    entry["cost"] = p.cost;
    entry["value"] = value;
    entry["pnl"] = value - p.cost;
    entry["realized"] = p.realised;
    entry["sell_cost"] = sell;
    entry["net_pnl"] = value - p.cost - sell;
    entry["dividends"] = sum_net(divs);
    entry["day_change"] = p.shares != 0.0 ? _change(ctx.closes, p.shares) : 0.0;
    Json list = Json::array();
    for (const Row& t : newest_first(txs, "date")) list.push_back(t);
    entry["txs"] = std::move(list);
}

std::map<std::int64_t, std::vector<Row>> grouped(Connection& conn, std::string_view sql, const char* by) {
    std::map<std::int64_t, std::vector<Row>> out;
    for (Row& r : conn.rows(sql)) {
        const std::int64_t id = field_id(r, by);
        out[id].push_back(std::move(r));
    }
    return out;
}

const std::vector<Row>& group_of(const std::map<std::int64_t, std::vector<Row>>& groups, std::int64_t id) {
    static const std::vector<Row> none;
    auto it = groups.find(id);
    return it == groups.end() ? none : it->second;
}

Json as_array(const std::vector<Row>& rows) {
    Json out = Json::array();
    for (const Row& r : rows) out.push_back(r);
    return out;
}

// Exchange-rate series, loaded once per currency.
class Rates {
public:
    explicit Rates(Connection& conn) : conn_(conn) {}
    const RateSeries& of(const std::string& currency) {
        auto it = cache_.find(currency);
        if (it == cache_.end()) it = cache_.emplace(currency, fx_series(conn_, currency)).first;
        return it->second;
    }
    double on(const std::string& currency, std::string_view day) { return fx_on(of(currency), day).value_or(0.0); }

private:
    Connection& conn_;
    std::map<std::string, RateSeries> cache_;
};

// How a fund is named in the warnings: its name, else its code, else its id.
std::string fund_label(const Row& f) {
    if (!field_null(f, "name")) return field_text(f, "name");
    if (!field_text(f, "code").empty()) return field_text(f, "code");
    return "#" + std::to_string(field_id(f, "id"));
}

}  // namespace

Json summary(Connection& conn, std::string_view today_view) {
    const std::string today(today_view);
    Json warnings = Json::array();
    std::set<std::string> labels;  // account labels of all asset items

    // 1-4: names, the stock dividend refresh, then what it wrote.
    std::map<std::string, std::string> names;
    conn.each("SELECT code, name FROM securities", {}, [&](SQLite::Statement& st) {
        names[st.getColumn(0).getString()] = st.getColumn(1).getString();
    });
    auto name_of = [&](const std::string& code) {
        auto it = names.find(code);
        return it == names.end() ? std::string() : it->second;
    };
    sync_dividends(conn);
    const auto divs = divs_by_code(conn);
    const FeeSettings fees = fee_settings(conn);
    const auto groups = stock_groups(conn);

    // 5: one entry per traded code, with its accounts.
    static const std::vector<Row> no_divs;
    Json stocks = Json::array();
    std::set<std::string> stock_accounts;
    double stock_value = 0.0, stock_cost = 0.0, stock_divs = 0.0, stock_change = 0.0;
    for (const auto& [code, group] : groups) {
        const Series closes = tail_series(conn, "stock", code);
        const std::optional<DatedValue> close = closes.last();
        if (!close) warnings.push_back("股票 " + code + " 尚無價格資料");
        const PositionContext ctx{code, closes, close, today, fees};
        auto found = divs.find(code);
        const std::vector<Row>& code_divs = found == divs.end() ? no_divs : found->second;
        Json entry = Json::object();
        entry["code"] = code;
        entry["name"] = name_of(code);
        entry["price"] = opt_value(close);
        entry["price_date"] = opt_date(close);
        add_position(entry, ctx, group.txs, code_divs);
        Json by_account = Json::array();
        for (const auto& [account, holding] : group.accounts) {
            Json acct = Json::object();
            acct["account"] = account;
            add_position(acct, ctx, holding.txs, holding.divs);
            by_account.push_back(std::move(acct));
            if (!account.empty()) {
                stock_accounts.insert(account);
                labels.insert(account);
            }
        }
        entry["by_account"] = std::move(by_account);
        stock_value += entry["value"].get<double>();
        stock_cost += entry["cost"].get<double>();
        stock_divs += entry["dividends"].get<double>();
        stock_change += entry["day_change"].get<double>();
        stocks.push_back(std::move(entry));
    }

    // 6: every stock dividend record, also of codes no longer traded.
    std::vector<Row> dividend_list;
    for (const auto& [code, records] : divs)
        for (const Row& r : records) {
            Row copy = r;
            copy["name"] = name_of(code);
            dividend_list.push_back(std::move(copy));
        }
    std::stable_sort(dividend_list.begin(), dividend_list.end(), [](const Row& a, const Row& b) {
        const std::string ea = field_text(a, "ex_date"), eb = field_text(b, "ex_date");
        if (ea != eb) return ea > eb;
        return field_text(a, "code") > field_text(b, "code");
    });

    // 7-8: plan purchases, then the fund dividend records that depend on them.
    const MissingDeductions missing = sync_plans(conn, today);
    sync_fund_dividends(conn, today);

    // 9: funds.
    Rates rates(conn);
    const auto fund_txs = grouped(conn, "SELECT * FROM fund_tx ORDER BY id", "fund_id");
    const auto fund_calibs = grouped(conn, "SELECT * FROM fund_calib ORDER BY id", "fund_id");
    const auto fund_plans = grouped(conn, "SELECT * FROM fund_plans ORDER BY id", "fund_id");
    const auto fund_divs = grouped(conn, "SELECT * FROM fund_div ORDER BY id", "fund_id");
    Json funds = Json::array();
    double fund_value = 0.0, fund_cost = 0.0, fund_divs_total = 0.0, fund_change = 0.0;
    for (const Row& f :
         conn.rows("SELECT id, code, name, region, currency, note, div_mode, account FROM funds ORDER BY id")) {
        const std::int64_t id = field_id(f, "id");
        const std::string currency = field_text(f, "currency");
        const auto& txs = group_of(fund_txs, id);
        const auto& calibs = group_of(fund_calibs, id);
        const auto& fdivs = group_of(fund_divs, id);
        const FundPosition p = fund_position(txs, calibs, {}, fdivs);
        double dividends = 0.0, reinvested = 0.0;
        for (const Row& d : fdivs) {
            if (field_text(d, "kind") == "skip" || field_null(d, "pay_date")) continue;
            if (field_text(d, "pay_date") > today) continue;
            dividends += field_num(d, "net");
            reinvested += field_num(d, "reinvest_units");
        }
        const Series navs = tail_series(conn, "fund", field_text(f, "code"));
        const std::optional<DatedValue> nav = navs.last();
        const double fx = rates.on(currency, today);
        const double value = nav ? p.units * nav->value * fx : p.cost;
        double day_change = 0.0;
        if (nav) {
            const std::optional<DatedValue> prev = navs.prev_before(nav->date);
            const double prev_nav = prev && prev->value != 0.0 ? prev->value : nav->value;
            const double prev_fx = prev ? rates.on(currency, prev->date) : fx;
            day_change = value - p.units * prev_nav * prev_fx;
        } else {
            warnings.push_back("基金 " + fund_label(f) + " 尚無淨值資料");
        }
        Json missing_dates = Json::array();
        if (auto m = missing.find(id); m != missing.end())
            for (const std::string& d : m->second) missing_dates.push_back(d);
        if (!missing_dates.empty())
            warnings.push_back("基金 " + fund_label(f) + " 有 " + std::to_string(missing_dates.size()) +
                               " 期扣款找不到淨值，請用對帳單校正");

        Json entry = f;
        entry["units"] = p.units;
        entry["cost"] = p.cost;
        entry["nav"] = opt_value(nav);
        entry["nav_date"] = opt_date(nav);
        entry["fx"] = fx;
        entry["value"] = value;
        entry["pnl"] = value - p.cost;
        entry["dividends"] = dividends;
        entry["reinvested"] = reinvested;
        entry["divs"] = as_array(newest_first(fdivs, "record_date"));
        entry["day_change"] = day_change;
        entry["plans"] = as_array(group_of(fund_plans, id));
        entry["calibs"] = as_array(newest_first(calibs, "date"));
        entry["txs"] = as_array(newest_first(txs, "date"));
        entry["missing"] = std::move(missing_dates);
        fund_value += value;
        fund_cost += p.cost;
        fund_divs_total += dividends;
        fund_change += day_change;
        if (!field_text(f, "account").empty()) labels.insert(field_text(f, "account"));
        funds.push_back(std::move(entry));
    }

    // 10: bank accounts.
    const auto balances = grouped(conn, "SELECT * FROM balances ORDER BY id", "account_id");
    Json banks = Json::array();
    double bank_value = 0.0;
    for (const Row& a : conn.rows("SELECT id, bank, name, currency, note FROM accounts ORDER BY bank, id")) {
        const std::vector<Row> history = newest_first(group_of(balances, field_id(a, "id")), "date");
        const double balance = history.empty() ? 0.0 : field_num(history.front(), "balance");
        const double fx = rates.on(field_text(a, "currency"), today);
        Json entry = a;
        entry["balance"] = history.empty() ? Json(0.0) : history.front()["balance"];
        entry["balance_date"] = history.empty() ? Json(nullptr) : history.front()["date"];
        entry["fx"] = fx;
        entry["value"] = balance * fx;
        entry["history"] = as_array(history);
        bank_value += balance * fx;
        const std::string label = trim(field_text(a, "bank") + " " + field_text(a, "name"));
        if (!label.empty()) labels.insert(label);
        banks.push_back(std::move(entry));
    }

    // 11: other holdings.
    const auto values = grouped(conn, "SELECT * FROM other_values ORDER BY id", "other_id");
    Json others = Json::array();
    double other_value = 0.0, other_cost = 0.0;
    for (const Row& o : conn.rows("SELECT id, category, name, currency, cost, buy_date, face, coupon, maturity, note, "
                                  "account FROM others ORDER BY category, id")) {
        const std::vector<Row> history = newest_first(group_of(values, field_id(o, "id")), "date");
        const double cost = field_num(o, "cost");
        const double current = history.empty() ? cost : field_num(history.front(), "value");
        const double fx = rates.on(field_text(o, "currency"), today);
        Json entry = o;
        entry["current"] = current;
        entry["value_date"] = history.empty() ? Json(nullptr) : history.front()["date"];
        entry["fx"] = fx;
        entry["value"] = current * fx;
        entry["pnl"] = (current - cost) * fx;
        entry["history"] = as_array(history);
        other_value += current * fx;
        other_cost += cost * fx;
        if (!field_text(o, "account").empty()) labels.insert(field_text(o, "account"));
        others.push_back(std::move(entry));
    }

    // 12: totals and the lists of labels.
    const double invest_cost = stock_cost + fund_cost + other_cost;
    Json totals = Json::object();
    totals["stock"] = stock_value;
    totals["fund"] = fund_value;
    totals["bank"] = bank_value;
    totals["other"] = other_value;
    Json out = Json::object();
    out["today"] = today;
    out["total"] = stock_value + fund_value + bank_value + other_value;
    out["totals"] = std::move(totals);
    out["invest_cost"] = invest_cost;
    out["invest_pnl"] = stock_value + fund_value + other_value - invest_cost;
    out["dividends"] = stock_divs + fund_divs_total;
    out["stock_dividends"] = stock_divs;
    out["fund_dividends"] = fund_divs_total;
    out["day_change"] = stock_change + fund_change;
    out["stocks"] = std::move(stocks);
    out["dividend_list"] = as_array(dividend_list);
    out["funds"] = std::move(funds);
    out["banks"] = std::move(banks);
    out["others"] = std::move(others);
    out["warnings"] = std::move(warnings);
    out["account_labels"] = Json(std::vector<std::string>(labels.begin(), labels.end()));
    out["stock_accounts"] = Json(std::vector<std::string>(stock_accounts.begin(), stock_accounts.end()));
    out["fees"] = fees.to_json();
    return out;
}

}  // namespace zentavo
