#include "server/endpoints.hpp"

namespace zentavo {

void register_self_update_endpoints(Routes& r) { (void)r; }

}  // namespace zentavo
