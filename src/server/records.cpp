#include "server/endpoints.hpp"

namespace zentavo {

void register_record_endpoints(Routes& r) { (void)r; }

}  // namespace zentavo
