// The idle watchdog: ends the program once the browser has stopped sending
// heartbeats for IDLE_EXIT_SECONDS, and triggers the hourly release re-check.
#include <chrono>
#include <thread>

#include "selfupdate/release.hpp"
#include "server/app.hpp"
#include "server/instance.hpp"
#include "util/log.hpp"

namespace zentavo {

namespace {
constexpr long long TICKS_PER_RECHECK = 120;  // once an hour at 30-second ticks
}

void run_watchdog(const WatchdogSettings& s) {
    auto now = [&] { return s.clock ? s.clock() : monotonic_seconds(); };
    long long ticks = 0;
    for (;;) {
        if (s.sleep) s.sleep(s.tick_seconds);
        else std::this_thread::sleep_for(std::chrono::duration<double>(s.tick_seconds));
        ++ticks;
        if (ticks % TICKS_PER_RECHECK == 0) {
            try {
                if (s.recheck) s.recheck();
                else self_update::maybe_recheck();
            } catch (const std::exception&) {
                // The release check reports its own failures; the watchdog goes on.
            }
        }
        const std::optional<double> beat = s.heartbeat ? s.heartbeat() : last_heartbeat();
        if (beat && now() - *beat > IDLE_EXIT_SECONDS) {
            logger("app")->info("瀏覽器已關閉一段時間，自動結束");
            if (s.shutdown) s.shutdown();
            else shutdown_server();
            return;
        }
    }
}

void watchdog() { run_watchdog(WatchdogSettings{}); }

}  // namespace zentavo
