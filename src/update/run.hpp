#pragma once
// The market data update run: one run at a time, in the foreground (--update)
// or on a background thread, and the status record the browser follows.
#include <chrono>

#include "util/json.hpp"

namespace zentavo::updater {

// Runs one update on this thread. False when another run holds the lock
// (nothing else happens), true when this call made a run. A failure of the
// final refresh of the derived records passes on to the caller once the
// status record has been set and the lock released.
bool run_update();

// False when the status record shows a run in progress; otherwise starts a
// detached thread that calls run_update and returns true at once.
bool start_background();

// A consistent copy of the status record:
// {"running": bool, "message": text, "errors": [texts], "finished_at": text or null}.
Json status();

// Waits until every thread started by start_background has ended, at most
// `limit`; true when none is left. (Start-up never waits: a run still going
// when the program ends is abandoned.)
bool wait_background(std::chrono::milliseconds limit);

}  // namespace zentavo::updater
