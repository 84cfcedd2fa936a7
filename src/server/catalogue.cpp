#include "server/endpoints.hpp"

namespace zentavo {

void register_catalogue_endpoints(Routes& r) { (void)r; }

}  // namespace zentavo
