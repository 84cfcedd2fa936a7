#include "selfupdate/release.hpp"

namespace zentavo::self_update {

void start_background() {}
void maybe_recheck() {}
Json public_status() { return Json{{"enabled", false}, {"state", "idle"}, {"message", ""}}; }
void cleanup_later() {}

}  // namespace zentavo::self_update
