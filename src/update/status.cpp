/*
 * Keeps one process-wide StatusRecord behind one mutex. The run's thread changes it through
 * status_begin, set_message and status_finish, and readers go through status_copy. status() turns
 * a copy into JSON, so the JSON is built after the lock has been released.
 */
#include "update/status.hpp"

#include "update/run.hpp"

#include <mutex>
#include <utility>

namespace zentavo::updater {

namespace {
// Never destroyed: a run still going when the program ends keeps using them.
std::mutex& g_status_mutex = *new std::mutex;
StatusRecord& g_status = *new StatusRecord;
}  // namespace

Json StatusRecord::to_json() const {
    Json out = Json::object();
    out["running"] = running;
    out["message"] = message;
    out["errors"] = Json::array();
    for (const auto& e : errors) out["errors"].push_back(e);
    // It is null until some run has finished.
    out["finished_at"] = finished_at ? Json(*finished_at) : Json();
    return out;
}

StatusRecord status_copy() {
    std::lock_guard lock(g_status_mutex);
    return g_status;
}

void status_begin(const std::string& message) {
    std::lock_guard lock(g_status_mutex);
    g_status.running = true;
    g_status.message = message;
    // finished_at is left as it was, so a reader still sees the time of the previous finished run
    // while a new run is going.
    g_status.errors.clear();
}

void set_message(const std::string& message) {
    std::lock_guard lock(g_status_mutex);
    g_status.message = message;
}

void status_finish(const std::string& message, std::vector<std::string> errors, std::string finished_at) {
    std::lock_guard lock(g_status_mutex);
    g_status.running = false;
    g_status.message = message;
    g_status.errors = std::move(errors);
    g_status.finished_at = std::move(finished_at);
}

Json status() { return status_copy().to_json(); }

}  // namespace zentavo::updater
