#pragma once
// One copy per data directory: the lock, discovery of running copies through
// /api/ping, the hand-over of a second start, the browser launch and the idle
// watchdog.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zentavo {

// True when this copy now holds the lock of its data directory.
bool single_instance();
// (port, pid) of every copy answering for this data directory, ascending port.
std::vector<std::pair<int, std::optional<long long>>> running_instances();
std::optional<int> already_running();
// The second start: wait for the lock holder to answer, open the browser on it
// (unless no_browser), or log that it never answered.
void hand_over(bool no_browser);
std::optional<std::string> find_chrome();
void open_browser(const std::string& url);
// Body of the watchdog thread; returns after it has shut the server down.
void watchdog();

}  // namespace zentavo
