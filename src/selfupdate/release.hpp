#pragma once
// Release check, download and apply.
#include "util/json.hpp"

namespace zentavo::self_update {

// Starts one release check in a background thread (single-flight).
void start_background();
// Starts a new check when one is due (called hourly by the watchdog).
void maybe_recheck();
// The release status as the API shows it (a consistent copy).
Json public_status();
// Removes the staging directory after an applied release, in the background.
void cleanup_later();

}  // namespace zentavo::self_update
