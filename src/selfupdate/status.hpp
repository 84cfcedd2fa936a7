#pragma once
// The release status record, one per process, shared by the check thread, the
// apply step and every reader. Every access goes through the mutex.
#include <mutex>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace zentavo::self_update {

struct Status {
    std::string state = "idle";  // idle checking uptodate downloading ready error applying
    std::string current;
    std::optional<std::string> latest;
    std::string notes;
    std::string error;
    std::optional<std::string> root;  // never shown to the browser
};

class StatusRecord {
public:
    StatusRecord();
    Status get() const;
    template <class F>
    auto update(F&& change) {
        std::lock_guard lock(mutex_);
        return change(status_);
    }
    void reset();

private:
    mutable std::mutex mutex_;
    Status status_;
};

StatusRecord& status_record();

}  // namespace zentavo::self_update
