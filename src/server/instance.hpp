#pragma once
// One copy per data directory: the lock, discovery of running copies through
// /api/ping, the hand-over of a second start, the browser launch and the idle
// watchdog.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zentavo {

// Name of the lock of a data directory: "Local\Zentavo-" and the first 16 hex
// digits of the SHA-1 of its case-normalised path (UTF-8).
std::string instance_lock_name(const std::string& data_dir);

// True when this copy now holds the lock of its data directory (also when the
// lock cannot be created at all: the copy then goes on as the only one).
bool single_instance();

// A copy answering /api/ping: (port, process id it reports, if any).
using RunningCopy = std::pair<int, std::optional<long long>>;

// (port, pid) of every copy answering for this data directory, ascending port.
std::vector<RunningCopy> running_instances();
// The same over the given ports, for the given case-normalised data directory.
std::vector<RunningCopy> running_instances_on(const std::vector<int>& ports, const std::string& normalised_data_dir);
// Port of the first running copy, or nullopt.
std::optional<int> already_running();

struct HandOverSettings {
    int tries = 60;
    double interval_seconds = 0.5;
    std::function<std::optional<int>()> find = already_running;
    std::function<void(const std::string&)> open;  // empty: open_browser
};
// The second start: wait for the lock holder to answer, open the browser on it
// (unless no_browser), or log that it never answered.
void hand_over(bool no_browser, const HandOverSettings& settings = {});

// Path of the Chrome executable, or nullopt.
std::optional<std::string> find_chrome();
// The candidates in the order they are tried: registry entries, then the
// program directories named by the environment.
std::vector<std::string> chrome_candidates();
// First candidate that, without the double quotes around it, names a file.
std::optional<std::string> first_existing_file(const std::vector<std::string>& candidates);
// Opens the URL in Chrome when possible, else in the default browser.
void open_browser(const std::string& url);

struct WatchdogSettings {
    double tick_seconds = 30;
    std::function<double()> clock;                        // empty: monotonic_seconds
    std::function<void(double seconds)> sleep;            // empty: sleep this thread
    std::function<std::optional<double>()> heartbeat;     // empty: last_heartbeat
    std::function<void()> recheck;                        // empty: self_update::maybe_recheck
    std::function<void()> shutdown;                       // empty: shutdown_server
};
// Body of the watchdog thread; returns after it has shut the server down.
void watchdog();
void run_watchdog(const WatchdogSettings& settings);

}  // namespace zentavo
