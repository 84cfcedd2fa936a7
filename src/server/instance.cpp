#include "server/instance.hpp"

namespace zentavo {

// Placeholder until the single-instance layer lands: every copy runs alone.
bool single_instance() { return true; }
std::vector<std::pair<int, std::optional<long long>>> running_instances() { return {}; }
std::optional<int> already_running() { return std::nullopt; }
void hand_over(bool) {}
std::optional<std::string> find_chrome() { return std::nullopt; }
void open_browser(const std::string&) {}
void watchdog() {}

}  // namespace zentavo
