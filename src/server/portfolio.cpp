// Portfolio and settings endpoints: summary, daily history, period report,
// update status and start, manual prices and the broker fee settings.
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "calc/fields.hpp"
#include "calc/history.hpp"
#include "calc/report.hpp"
#include "calc/summary.hpp"
#include "selfupdate/release.hpp"
#include "server/endpoints.hpp"
#include "update/run.hpp"
#include "util/api_error.hpp"
#include "util/dates.hpp"
#include "util/rounding.hpp"
#include "util/text.hpp"

namespace zentavo {

namespace {

// The stored text of the last update, or JSON null when that meta key has never been set.
Json last_update(Connection& conn) {
    auto v = get_meta(conn, "last_update");
    return v ? Json(*v) : Json(nullptr);
}

// A whole number in decimal with an optional sign (blanks around allowed).
std::int64_t parse_whole(const std::string& text) {
    // Blanks are trimmed, then at most one sign and only digits may remain. " -30 " gives -30,
    // while "+", "" and "1.5" throw invalid_argument.
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    std::size_t i = b;
    if (i < e && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == e) throw std::invalid_argument("invalid literal for int() with base 10: '" + text + "'");
    for (std::size_t j = i; j < e; ++j)
        if (!std::isdigit(static_cast<unsigned char>(text[j])))
            throw std::invalid_argument("invalid literal for int() with base 10: '" + text + "'");
    try {
        // Values beyond the 64-bit range, such as twenty nines, also become invalid_argument, so
        // callers see one exception type.
        return std::stoll(text.substr(b, e - b));
    } catch (const std::out_of_range&) {
        throw std::invalid_argument("number out of range: '" + text + "'");
    }
}

Json api_summary(Connection& conn, const Query&, const Json&) {
    Json out = summary(conn, today());
    out["last_update"] = last_update(conn);
    out["update"] = updater::status();
    out["app"] = self_update::public_status();
    return out;
}

Json api_history(Connection& conn, const Query& q, const Json&) {
    const auto days = query_first(q, "days");
    // Without "days" the history covers 365 days ending today; a malformed value throws from
    // parse_whole.
    return history_json(history(conn, today(), days ? parse_whole(*days) : 365));
}

Json api_status(Connection& conn, const Query&, const Json&) {
    // Calls the self-update recheck before reading the status, which the summary does not do.
    self_update::maybe_recheck();
    Json out = Json::object();
    out["update"] = updater::status();
    out["last_update"] = last_update(conn);
    out["app"] = self_update::public_status();
    return out;
}

Json api_report(Connection& conn, const Query& q, const Json&) {
    // Start and end both default to today, giving a one-day report, and scope defaults to "all".
    const std::string now = today();
    return report(conn, now, query_first(q, "start").value_or(now), query_first(q, "end").value_or(now),
                  query_first(q, "scope").value_or("all"))
        .to_json();
}

Json api_update(Connection&, const Query&, const Json&) { return Json{{"started", updater::start_background()}}; }

// A JSON number, or text holding a decimal number (blanks around allowed).
std::optional<double> number_or_text(const Json& v) {
    // JSON numbers pass through unchanged. Text is trimmed of blanks and read as a decimal, and
    // any other type is rejected.
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return std::nullopt;
    const std::string& s = v.get_ref<const std::string&>();
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return parse_decimal(std::string_view(s).substr(b, e - b));
}

// A key that is absent, null or holds empty text is not filled; any other value, including 0 or
// false, counts.
bool filled(const Json& body, const char* key) {
    if (!body.contains(key)) return false;
    const Json& v = body[key];
    if (v.is_null()) return false;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return true;
}

Json api_manual_price(Connection& conn, const Query&, const Json& body) {
    // The price is checked first, so a bad price is reported even when kind, code or date are also
    // missing.
    const std::optional<double> price = body.contains("price") ? number_or_text(body["price"]) : std::nullopt;
    if (!price) throw ApiError("價格需為數字");
    const Json kind = body.contains("kind") ? body["kind"] : Json(nullptr);
    // Kind must be one of the three texts; a number or any other type fails here.
    const bool kind_ok = kind.is_string() && (kind == "fund" || kind == "stock" || kind == "fx");
    if (!kind_ok || !filled(body, "code") || !filled(body, "date")) throw ApiError("資料不完整");
    conn.exec("INSERT OR REPLACE INTO prices (kind, code, date, price) VALUES (?, ?, ?, ?)",
              {kind, body["code"], body["date"], *price});
    // Commits before answering, so the ok reply comes only after the row has been written.
    conn.commit();
    return Json{{"ok", true}};
}

// A fee setting as typed: absent is empty text, a number its own value,
// text NFKC-normalised and trimmed. nullopt when it is not a number; `fallback`
// when empty.
std::optional<double> fee_field(const Json& body, const char* key, double fallback) {
    if (!body.contains(key)) return fallback;
    const Json& v = body[key];
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return std::nullopt;
    // NFKC turns full-width digits and points, such as "２．８", into "2.8" before parsing. Blank
    // text falls back to the default.
    const std::string text = trim(nfkc(v.get_ref<const std::string&>()));
    if (text.empty()) return fallback;
    return parse_decimal(text);
}

Json api_fee_settings(Connection& conn, const Query&, const Json& body) {
    const std::optional<double> discount = fee_field(body, "discount", 2.8);
    if (!discount) throw ApiError("手續費折數請填數字，例如 2.8");
    // Written as a negation so that NaN is rejected too, since every comparison with NaN is false.
    // The accepted range is above 0 and up to 10.
    if (!(*discount > 0 && *discount <= 10))
        throw ApiError("手續費折數請填 0～10 之間的數字（例如 2.8 折填 2.8，不打折填 10）");
    const std::optional<double> min_fee = fee_field(body, "min_fee", 20.0);
    if (!min_fee) throw ApiError("最低手續費請填數字");
    if (*min_fee < 0) throw ApiError("最低手續費不能是負數");
    // Stored as a fraction: 2.8 becomes 0.28 and 10 becomes 1. Rounding to four places hides
    // binary error such as 0.27999999999999997.
    set_meta(conn, "fee_discount", round_to(*discount / 10, 4));
    // The minimum fee is stored as entered, or 20 when left empty, and zero is allowed.
    set_meta(conn, "fee_min", *min_fee);
    conn.commit();
    return Json{{"ok", true}};
}

}  // namespace

// Read-only views go in the GET table and the three changing actions in the POST table.
void register_portfolio_endpoints(Routes& r) {
    r.get["/api/summary"] = api_summary;
    r.get["/api/history"] = api_history;
    r.get["/api/status"] = api_status;
    r.get["/api/report"] = api_report;
    r.post["/api/update"] = api_update;
    r.post["/api/prices"] = api_manual_price;
    r.post["/api/settings/fees"] = api_fee_settings;
}

}  // namespace zentavo
