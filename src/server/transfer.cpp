#include "server/endpoints.hpp"

namespace zentavo {

void register_transfer_endpoints(Routes& r) { (void)r; }

}  // namespace zentavo
