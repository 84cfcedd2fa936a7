#pragma once
// Readers of the two stock exchanges' JSON answers: TWSE (market "TWSE") and
// TPEx (market "TPEX"). Every download or reading failure fails the whole
// operation (no partial lists); a missing list field is an empty result.
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace zentavo::fetchers {

// The latest close of one security; also the catalogue entry of its code.
struct Quote {
    std::string code;
    std::string name;
    std::string market;  // "TWSE" or "TPEX"
    std::string date;    // ISO
    std::optional<double> close;
    bool operator==(const Quote&) const = default;
};

struct DailyClose {
    std::string date;  // ISO
    double close;      // never zero
    bool operator==(const DailyClose&) const = default;
};

// One ex-rights / ex-dividend event: the columns of `div_events`.
struct ExRightsEvent {
    std::string code;
    std::string ex_date;  // ISO
    std::string kind;     // "息", "權" or "權息"
    double value;         // the event's value per share as the exchange states it
    double cash_ps;       // cash dividend per share
    double stock_per_k;   // stock dividend, shares per 1,000 shares
    int detail_done;      // 1 when cash_ps and stock_per_k are final
    bool operator==(const ExRightsEvent&) const = default;
};

struct ExDetail {
    double cash_ps;
    double stock_per_k;
};

// Every security of both markets: the listed ones in answer order, then the OTC ones.
std::vector<Quote> stock_all_latest();

// The daily closes of one security in one month; rows without a close are left out.
std::vector<DailyClose> stock_month(const std::string& code, const std::string& market, int year, int month);

// Listed-market events with an ex-date from `start` to `end` (ISO dates).
std::vector<ExRightsEvent> ex_rights_twse(const std::string& start, const std::string& end);

// Cash per share and stock per 1,000 shares of one listed event; fails with
// "查無明細" when the exchange has no detail row.
ExDetail ex_detail_twse(const std::string& code, const std::string& ex_date);

// OTC-market events with an ex-date from `start` to `end`; all complete.
std::vector<ExRightsEvent> ex_rights_tpex(const std::string& start, const std::string& end);

// The readers behind the operations, over answers already downloaded and parsed;
// they fail as the operations do.
std::vector<Quote> read_quotes(const Json& answer, const std::string& market);
std::vector<DailyClose> read_stock_month(const Json& answer, const std::string& market);
std::vector<ExRightsEvent> read_ex_rights_twse(const Json& answer);
ExDetail read_ex_detail_twse(const Json& answer);
std::vector<ExRightsEvent> read_ex_rights_tpex(const Json& answer);

}  // namespace zentavo::fetchers
