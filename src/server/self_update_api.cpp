// The browser's two self-update requests: start a release check, apply a ready release.
#include <unistd.h>

#include "selfupdate/fetch.hpp"
#include "selfupdate/release.hpp"
#include "server/app.hpp"
#include "server/endpoints.hpp"
#include "server/instance.hpp"
#include "util/api_error.hpp"

namespace zentavo {

namespace {

Json api_self_update_check(Connection&, const Query&, const Json&) {
    if (!self_update::enabled()) throw ApiError("這個版本沒有設定自動更新");
    self_update::start_background();
    return Json{{"ok", true}};
}

Json api_self_update_apply(Connection&, const Query&, const Json&) {
    // Nothing to apply: answer at once, and leave the other copies running.
    if (!self_update::is_ready()) throw ApiError("沒有可套用的更新");
    const long long own = static_cast<long long>(::getpid());
    std::vector<long long> other_pids;
    for (const auto& [port, pid] : running_instances()) {
        if (pid && *pid == own) continue;
        self_update::request_shutdown(port, 3);
        if (pid) other_pids.push_back(*pid);
    }
    try {
        self_update::apply([] { shutdown_server(); }, other_pids);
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
