// The security catalogue (lookup and search, refreshed from the exchanges when
// stale or empty), the live fund search, and adding, changing and removing the
// user's funds.
#include <set>

#include "server/endpoints.hpp"
#include "sources/fetchers.hpp"
#include "update/steps.hpp"
#include "util/api_error.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace zentavo {

namespace {

// Caps each prefix and name query and the merged search result.
constexpr std::size_t SEARCH_LIMIT = 40;

// A query parameter's first value, or empty text.
std::string param(const Query& q, const std::string& name) { return query_first(q, name).value_or(""); }

// Text input as the user meant it: NFKC (full-width becomes ASCII), trimmed.
std::string cleaned(const std::string& text) { return trim(nfkc(text)); }

// A body value as text: null (or absent) is empty text, other non-text values
// take their JSON form.
std::string body_text(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return "";
    if (it->is_string()) return it->get<std::string>();
    return dump_json(*it);
}

Json security(const Row& row) {
    return Json{{"code", row["code"]}, {"name", row["name"]}, {"market", row["market"]}};
}

std::vector<Row> securities_where(Connection& con, const std::string& where, const Args& args) {
    return con.rows("SELECT code, name, market FROM securities WHERE " + where, args);
}

// Codes are matched exactly after NFKC, trimming and upper-casing. A miss refreshes the catalogue
// from the exchanges only when the securities_updated mark differs from today, then looks again; a
// code still missing gives JSON null.
Json api_stock_lookup(Connection& con, const Query& q, const Json&) {
    const std::string code = to_upper(cleaned(param(q, "code")));
    auto found = securities_where(con, "code = ?", {code});
    if (found.empty() && get_meta(con, "securities_updated") != fetchers::today()) {
        updater::refresh_securities(con);
        found = securities_where(con, "code = ?", {code});
    }
    return found.empty() ? Json() : security(found[0]);
}

Json api_stock_search(Connection& con, const Query& q, const Json&) {
    const std::string text = to_upper(cleaned(param(q, "q")));
    Json out = Json::array();
    if (text.empty()) return out;
    // Unlike lookup, search refreshes only when the table is entirely empty.
    if (con.rows("SELECT 1 FROM securities LIMIT 1").empty()) updater::refresh_securities(con);

    const std::string limit = " ORDER BY length(code), code LIMIT " + std::to_string(SEARCH_LIMIT);
    // Results are gathered by priority: the exact code, then codes starting with the text, then
    // names containing it, the last two shortest code first. For "23", a code 23 would come first,
    // then 2330 before 23456, then names containing 23.
    std::vector<Row> collected = securities_where(con, "code = ?", {text});
    for (auto& r : securities_where(con, "code LIKE ? AND code != ?" + limit, {text + "%", text})) {
        collected.push_back(std::move(r));
    }
    for (auto& r : securities_where(con, "name LIKE ?" + limit, {"%" + text + "%"})) collected.push_back(std::move(r));

    // A security found by both a code query and a name query is kept once, at its first,
    // higher-priority place; the list stops at 40.
    std::set<std::string> taken;
    for (const auto& r : collected) {
        if (out.size() == SEARCH_LIMIT) break;
        if (!taken.insert(dump_json(r["code"])).second) continue;
        out.push_back(security(r));
    }
    return out;
}

Json api_fund_search(Connection&, const Query& q, const Json&) {
    Json out = Json::array();
    for (const auto& hit : fetchers::fund_search_all(cleaned(param(q, "q")))) out.push_back(hit.to_json());
    return out;
}

// The code must be present and not an empty string, and the region must be onshore or offshore;
// otherwise an ApiError gives a 400 answer.
Json api_fund_add(Connection& con, const Query&, const Json& body) {
    const Json code = body.value("code", Json());
    const Json region = body.value("region", Json());
    if (code.is_null() || (code.is_string() && code.get<std::string>().empty()) ||
        !(region == "onshore" || region == "offshore")) {
        throw ApiError("基金資料不完整");
    }
    const std::string account = cleaned(body_text(body, "account"));
    // A fund may appear once per account; a stored NULL account counts as empty text, so it
    // matches a blank account sent here.
    if (!con.rows("SELECT 1 FROM funds WHERE code = ? AND COALESCE(account, '') = ? LIMIT 1", {code, account}).empty()) {
        throw ApiError(account.empty() ? "這檔基金已經新增過了（若在不同帳戶持有，請先填帳戶名稱）"
                                       : "這個帳戶已經有這檔基金了");
    }

    // Currency comes from the fund source when it answers. A failure there is only logged; the
    // currency is then guessed from the name, with TWD as the last resort.
    std::optional<std::string> detected;
    try {
        detected = fetchers::fund_info(body_text(body, "code"), region.get<std::string>()).currency;
    } catch (const std::exception& e) {
        logger("app")->warn("fund_info failed: {}", e.what());
    }
    if (!detected) detected = fetchers::currency_from_text(body_text(body, "name"));
    const std::string currency = detected.value_or("TWD");

    const std::string sent_currency = body_text(body, "currency");
    con.exec("INSERT INTO funds (code, name, region, currency, account) VALUES (?, ?, ?, ?, ?)",
             {code, body.value("name", Json()), region, sent_currency.empty() ? currency : sent_currency, account});
    con.commit();
    return Json{{"ok", true}, {"currency", currency}};
}

// Only the keys present in the body change. An unknown div_mode is ignored without error, and all
// changes share one commit.
Json api_fund_update(Connection& con, std::int64_t id, const Json& body) {
    if (body.contains("currency")) con.exec("UPDATE funds SET currency = ? WHERE id = ?", {body["currency"], id});
    if (body.contains("note")) con.exec("UPDATE funds SET note = ? WHERE id = ?", {cleaned(body_text(body, "note")), id});
    if (body.contains("account")) {
        con.exec("UPDATE funds SET account = ? WHERE id = ?", {cleaned(body_text(body, "account")), id});
    }
    if (body.contains("div_mode")) {
        const Json& mode = body["div_mode"];
        if (mode == "cash" || mode == "reinvest") {
            // The next refresh derives the automatic records again under the new mode.
            con.exec("UPDATE funds SET div_mode = ? WHERE id = ?", {mode, id});
            con.exec("DELETE FROM fund_div WHERE fund_id = ? AND source = 'auto'", {id});
        }
    }
    con.commit();
    return Json{{"ok", true}};
}

Json api_fund_delete(Connection& con, std::int64_t id) {
    // The NAVs, distribution events and marks belong to the fund code, which
    // another fund row may share: they stay.
    for (const char* table : {"fund_tx", "fund_calib", "fund_plans", "fund_div"}) {
        con.exec(std::string("DELETE FROM ") + table + " WHERE fund_id = ?", {id});
    }
    // Child rows go first, so no rows keyed by this id are left pointing at a removed fund.
    con.exec("DELETE FROM funds WHERE id = ?", {id});
    con.commit();
    return Json{{"ok", true}};
}

}  // namespace

// Fund edits and deletes by id are handlers, not table entries, because the dispatcher parses the
// id out of the path.
void register_catalogue_endpoints(Routes& r) {
    r.get["/api/stock/lookup"] = api_stock_lookup;
    r.get["/api/stock/search"] = api_stock_search;
    r.get["/api/fund/search"] = api_fund_search;
    r.post["/api/funds"] = api_fund_add;
    r.fund_update = api_fund_update;
    r.fund_delete = api_fund_delete;
}

}  // namespace zentavo
