#include "update/run.hpp"

namespace zentavo::updater {

void run_update() {}
bool start_background() { return false; }
// The status record as it stands before any run of this process.
Json status() {
    return Json{{"running", false}, {"message", ""}, {"errors", Json::array()}, {"finished_at", nullptr}};
}

}  // namespace zentavo::updater
