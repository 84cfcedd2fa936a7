#pragma once
// Process-wide constants and state of the server side.
#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace zentavo {

inline constexpr const char* APP_ID = "zentavo-v1";
inline constexpr int IDLE_EXIT_SECONDS = 360;

struct PortRange { int first; int last; };
// 8765-8775, or 18765-18775 when ZENTAVO_DATA_DIR is set and not empty.
PortRange ports();

// Root of the front-end files: _internal/static beside the executable when
// packaged, else static/ in the repository. ZENTAVO_STATIC_DIR overrides it.
const std::string& static_dir();

// Monotonic clock reading in seconds.
double monotonic_seconds();

// Time of the last browser heartbeat (monotonic seconds); unset until the first.
void set_last_heartbeat(double when);
std::optional<double> last_heartbeat();

// Case-normalised form of a path: lower case, forward slashes turned into backslashes.
std::string case_normalised(const std::string& path);

// Stops the serving loop (from any thread). Set by the server when it starts.
void shutdown_server();
void set_shutdown_handler(std::function<void()> handler);

}  // namespace zentavo
