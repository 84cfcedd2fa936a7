#pragma once

namespace zentavo {

// The sixteen tables, each created only when missing.
extern const char* const SCHEMA;
// The funds table without any uniqueness rule, used to rebuild older files.
extern const char* const FUNDS_NEW_TABLE;

}  // namespace zentavo
