#pragma once
// Base addresses of the outside data services and the pause between requests
// to the exchanges. Read from the environment on first use; each address is a
// scheme and host (and optional port) without a trailing slash.
#include <string>

namespace zentavo::fetchers {

struct SourceSettings {
    std::string twse_openapi_url;  // ZENTAVO_TWSE_OPENAPI_URL: TWSE open-data API
    std::string twse_url;          // ZENTAVO_TWSE_URL: TWSE web site
    std::string tpex_url;          // ZENTAVO_TPEX_URL: TPEx open data and web site
    std::string fund_url;          // ZENTAVO_FUND_URL: the fund site (MoneyDJ)
    std::string fx_url;            // ZENTAVO_FX_URL: the exchange-rate service
    double polite_sleep = 2.0;     // ZENTAVO_POLITE_SLEEP: seconds between exchange requests
};

// The settings as read from the environment (a copy; safe from any thread).
SourceSettings settings();

// Reads the environment again (tests that point the sources at a fresh server).
void reload_settings();

}  // namespace zentavo::fetchers
