#pragma once
// Editing the user's records of the ten editable tables: cleaning of request
// bodies, the per-table rules on creation, the auto/edited/manual and skip
// conventions on update and deletion, and the cascades.
#include <cstdint>
#include <optional>
#include <string>

#include "storage/database.hpp"

namespace zentavo {

// Text becomes its NFKC form (full-width digits, letters, commas and the
// ideographic space become ASCII); any other value is returned unchanged.
Json half(const Json& value);

// The cleaned row of a request body: the table's editable columns that the body
// carries, in the table's column order, each normalised and trimmed, empty text
// becoming null, numeric columns parsed (commas dropped), date columns checked.
// Unless `partial`, the required columns are then tested in order. Raises
// ApiError on the first fault.
Row clean(const std::string& table, const Json& data, bool partial = false);

// Completes a new fund transaction without units from the NAV of its date (or
// of the first NAV within NAV_WAIT_DAYS after it) and the exchange rate of the
// NAV date; units rounded to 4 decimals. Raises ApiError when the fund, the
// NAV or the rate is missing.
Row fill_fund_tx(Connection& conn, Row row);

// POST creates ({"id": new id}), PUT updates ({"ok": true}), DELETE deletes or
// turns a derived record into a skip ({"ok": true[, "skipped": true]}). Any
// other method raises ApiError "不支援的操作". Commits its change.
Json crud(Connection& conn, const std::string& method, const std::string& table, std::optional<std::int64_t> id,
          const Json& body);

}  // namespace zentavo
