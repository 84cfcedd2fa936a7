#pragma once
// Each endpoint group adds its routes to the tables.
#include "server/routes.hpp"

namespace zentavo {

void register_record_endpoints(Routes& r);       // /api/{table}: record editing
void register_portfolio_endpoints(Routes& r);    // summary, history, status, report, update, prices, fees
void register_catalogue_endpoints(Routes& r);    // stock lookup/search, fund search, funds
void register_transfer_endpoints(Routes& r);     // report.csv, backup, restore
void register_self_update_endpoints(Routes& r);  // self-update check and apply

}  // namespace zentavo
