#include "server/startup.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "selfupdate/release.hpp"
#include "selfupdate/version.hpp"
#include "server/app.hpp"
#include "server/instance.hpp"
#include "server/listener.hpp"
#include "server/routes.hpp"
#include "storage/database.hpp"
#include "update/run.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace zentavo {

namespace {

HttpServer* g_server = nullptr;

void on_interrupt(int) {
    if (g_server) g_server->shutdown();
}

}  // namespace

int run_main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto has = [&](const char* flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
    const bool no_browser = has("--no-browser");
    const bool update_only = has("--update");
    const bool updated = has("--updated");

    // 1-2. Data directory and log.
    try {
        std::filesystem::create_directories(data_dir());
        init_log((std::filesystem::path(data_dir()) / "app.log").string());
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    auto log = logger("app");

    // 3. One copy per data directory: a second start hands over and ends.
    if (!single_instance()) {
        hand_over(no_browser);
        return 0;
    }

    try {
        // 4. Create or upgrade the database.
        init();

        // 5. --update: one market data update in the foreground, then end.
        if (update_only) {
            updater::run_update();
            return 0;
        }

        // 6. A copy already serving this data directory: open it and end.
        if (auto port = already_running()) {
            open_browser("http://127.0.0.1:" + std::to_string(*port) + "/");
            return 0;
        }

        // 7-8. Bind the first free port and create the server.
        register_all_endpoints();
        const int port = free_port();
        HttpServer server(port);
        g_server = &server;
        set_shutdown_handler([&server] { server.shutdown(); });
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";

        // 9.
        log->info("啟動於 {}", url);
        // 10. Background market data update.
        updater::start_background();
        // 11. Background release check.
        self_update::start_background();
        // 12. The start that follows an applied release.
        if (updated) {
            set_last_heartbeat(monotonic_seconds());
            self_update::cleanup_later();
            log->info("已更新為 {}", VERSION);
        }
        // 13. Idle watchdog.
        std::thread(watchdog).detach();
        // 14. Browser.
        if (!no_browser) open_browser(url);
        // 15. Console line of a development run.
        if (!is_packaged()) std::cout << "Zentavo已啟動：" << url << "  (Ctrl+C 結束)" << std::endl;

        // 16. Serve until shut down; Ctrl+C ends serving silently.
        std::signal(SIGINT, on_interrupt);
        std::signal(SIGTERM, on_interrupt);
        server.serve();
        // 17.
        server.close();
        g_server = nullptr;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        spdlog::shutdown();
        return 1;
    }
    spdlog::shutdown();
    return 0;
}

}  // namespace zentavo
