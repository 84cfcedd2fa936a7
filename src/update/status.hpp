#pragma once
// The update status record: written only by the thread of the run, read by
// request threads. Every change and every read happens under one mutex, so a
// reader never sees half of a multi-field change.
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace zentavo::updater {

struct StatusRecord {
    bool running = false;
    std::string message;
    std::vector<std::string> errors;
    std::optional<std::string> finished_at;

    Json to_json() const;
};

StatusRecord status_copy();

// running = true, the starting message, no errors; finished_at stays.
void status_begin(const std::string& message);
// What the run is doing now.
void set_message(const std::string& message);
// running = false with the final message, the collected errors and the time.
void status_finish(const std::string& message, std::vector<std::string> errors, std::string finished_at);

}  // namespace zentavo::updater
