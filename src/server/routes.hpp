#pragma once
// The API's route tables. Endpoint groups register themselves from
// register_all_endpoints(), one call per group.
#include <functional>
#include <map>
#include <string>

#include "server/http_types.hpp"
#include "storage/database.hpp"

namespace zentavo {

using Endpoint = std::function<Json(Connection&, const Query&, const Json& body)>;
using CrudEndpoint = std::function<Json(Connection&, const std::string& method, const std::string& table,
                                        std::optional<std::int64_t> id, const Json& body)>;
using FundUpdateEndpoint = std::function<Json(Connection&, std::int64_t id, const Json& body)>;
using FundDeleteEndpoint = std::function<Json(Connection&, std::int64_t id)>;
// Special paths that write their own answer (downloads, restore).
using RawEndpoint = std::function<Response(const Request&, const Query&)>;

struct Routes {
    std::map<std::string, Endpoint> get;    // GET_ROUTES
    std::map<std::string, Endpoint> post;   // POST_ROUTES
    CrudEndpoint crud;                      // /api/{table}[/{id}]
    FundUpdateEndpoint fund_update;         // PUT /api/funds/{id}
    FundDeleteEndpoint fund_delete;         // DELETE /api/funds/{id}
    RawEndpoint backup;                     // /api/backup
    RawEndpoint report_csv;                 // /api/report.csv
    RawEndpoint restore;                    // POST /api/restore
};

// The process-wide tables, filled once by register_all_endpoints().
Routes& routes();
void register_all_endpoints();

// The ten editable tables.
bool is_editable_table(const std::string& name);

}  // namespace zentavo
