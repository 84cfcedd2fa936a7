#include "server/endpoints.hpp"

namespace zentavo {

void register_portfolio_endpoints(Routes& r) { (void)r; }

}  // namespace zentavo
