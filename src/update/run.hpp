#pragma once
// The market data update run and its status record.
#include "util/json.hpp"

namespace zentavo::updater {

// Runs one update in this thread (single-flight: returns at once when a run is active).
void run_update();
// Starts a run in a background thread; false when one is already running.
bool start_background();
// A consistent copy of the status record.
Json status();

}  // namespace zentavo::updater
