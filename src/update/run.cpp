#include "update/run.hpp"

namespace zentavo::updater {

void run_update() {}
bool start_background() { return false; }
Json status() {
    return Json{{"running", false}, {"message", ""}, {"progress", ""}, {"errors", Json::array()}};
}

}  // namespace zentavo::updater
