// The browser's two self-update requests: start a release check, apply a ready release.
#include <chrono>

#include "platform/platform.hpp"
#include "selfupdate/release.hpp"
#include "server/app.hpp"
#include "server/endpoints.hpp"
#include "server/instance.hpp"
#include "server/loopback.hpp"
#include "util/api_error.hpp"

namespace zentavo {

namespace {

constexpr auto SHUTDOWN_TIME_LIMIT = std::chrono::seconds(3);

Json api_self_update_check(Connection&, const Query&, const Json&) {
    if (!self_update::enabled()) throw ApiError("這個版本沒有設定自動更新");
    self_update::start_background();
    return Json{{"ok", true}};
}

// Asks every other copy serving this data directory to shut down, one after
// the other (failures are ignored: the apply script waits for their processes
// anyway), and returns the pids they reported.
std::vector<long long> stop_other_copies() {
    const long long own = platform::current_pid();
    std::vector<long long> pids;
    for (const auto& [port, pid] : running_instances()) {
        if (pid && *pid == own) continue;
        const std::string origin = "http://127.0.0.1:" + std::to_string(port);
        loopback_request(port, "POST", "/api/shutdown", {{"Origin", origin}}, "", SHUTDOWN_TIME_LIMIT);
        if (pid) pids.push_back(*pid);
    }
    return pids;
}

Json api_self_update_apply(Connection&, const Query&, const Json&) {
    // The other copies are stopped only once the ready release is ours: a
    // refused apply leaves them running.
    try {
        self_update::apply_stopping_others([] { shutdown_server(); }, stop_other_copies);
    } catch (const self_update::Refused& e) {
        throw ApiError(e.what());
    }
    return Json{{"ok", true}};
}

}  // namespace

void register_self_update_endpoints(Routes& r) {
    r.post["/api/self-update/check"] = api_self_update_check;
    r.post["/api/self-update/apply"] = api_self_update_apply;
}

}  // namespace zentavo
