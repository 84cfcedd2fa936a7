#include <SQLiteCpp/Backup.h>
#include <sqlite3.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "selfupdate/release.hpp"
#include "selfupdate/status.hpp"
#include "storage/database.hpp"
#include "util/dates.hpp"
#include "util/log.hpp"

namespace zentavo::self_update {

namespace {

const char* const NOTHING_TO_APPLY = "沒有可套用的更新";
const char* const BACKUP_PATTERN = "zentavo-before-update-*.db";

#ifdef _WIN32
const char* const SCRIPT = "_update\\apply.bat";
#else
const char* const SCRIPT = "_update/apply.sh";
#endif

long long own_pid() { return static_cast<long long>(::getpid()); }

void write_binary(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("無法寫入 " + path.string());
}

// Keeps the newest KEEP_DB_BACKUPS safety copies; a file that cannot be removed stays.
void prune_backups(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (::fnmatch(BACKUP_PATTERN, name.c_str(), 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    if (names.size() <= static_cast<std::size_t>(KEEP_DB_BACKUPS)) return;
    for (std::size_t i = 0; i + KEEP_DB_BACKUPS < names.size(); ++i) std::filesystem::remove(dir / names[i], ec);
}

}  // namespace

bool is_ready() { return status_record().get().state == "ready"; }

void _backup_db() {
    namespace fs = std::filesystem;
    const fs::path db = db_path();
    if (!fs::exists(db)) return;
    const fs::path dir = data_dir();
    const fs::path target = dir / ("zentavo-before-update-" + local_time_text("%Y%m%d-%H%M%S") + ".db");
    // Written under a temporary name first: a copy cut short never passes for a safety copy.
    const fs::path partial = target.string() + ".partial";
    std::error_code ec;
    fs::remove(partial, ec);
    try {
        auto source = connect();
        {
            SQLite::Database copy(partial.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            SQLite::Backup backup(copy, source->db());
            for (int tries = 0;; ++tries) {
                const int rc = backup.executeStep();
                if (rc == SQLITE_DONE) break;
                if (tries >= 300) throw std::runtime_error("資料庫忙碌中，無法備份");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        fs::rename(partial, target);
    } catch (...) {
        fs::remove(partial, ec);
        throw;
    }
    prune_backups(dir);
}

std::string batch_script(const std::vector<long long>& pids) {
    std::vector<std::string> lines{"@echo off"};
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const std::string n = std::to_string(i), pid = std::to_string(pids[i]);
        lines.push_back(":wait" + n);
        lines.push_back("tasklist /FI \"PID eq " + pid + "\" /NH 2>nul | find \"" + pid +
                        "\" >nul && (ping -n 2 127.0.0.1 >nul & goto wait" + n + ")");
    }
    for (const char* line : {
             "set n=0",
             ":swap",
             "move \"_internal\" \"_update\\old_internal\" >nul 2>&1",
             "if not errorlevel 1 goto moved",
             "set /a n+=1",
             "if %n% lss 60 (ping -n 3 127.0.0.1 >nul & goto swap)",
             "goto start",
             ":moved",
             "move \"_update\\pkg\\_internal\" \"_internal\" >nul 2>&1",
             "if errorlevel 1 (move \"_update\\old_internal\" \"_internal\" >nul 2>&1 & goto start)",
             "copy /y \"_update\\pkg\\*.exe\" . >nul",
             "copy /y \"_update\\pkg\\*.txt\" . >nul",
             ":start",
             "for %%f in (*.exe) do start \"\" \"%%f\" --no-browser --updated",
         })
        lines.push_back(line);
    std::string out;
    for (const auto& line : lines) out += line + "\r\n";
    return out;
}

std::string shell_script(const std::vector<long long>& pids) {
    const std::string exe = EXE_NAME;
    std::string out =
        "#!/bin/sh\n"
        "# Applies a downloaded release once the program has ended. Runs in the\n"
        "# application directory.\n"
        "alive() {\n"
        "  kill -0 \"$1\" 2>/dev/null || return 1\n"
        "  [ -r \"/proc/$1/stat\" ] || return 0\n"
        "  state=$(sed 's/.*) //' \"/proc/$1/stat\" 2>/dev/null | cut -c1)\n"
        "  [ \"$state\" != Z ]\n"
        "}\n";
    for (long long pid : pids) out += "while alive " + std::to_string(pid) + "; do sleep 1; done\n";
    out +=
        "rm -rf \"_update/old_internal\"\n"
        "n=0\n"
        "while :; do\n"
        "  if mv \"_internal\" \"_update/old_internal\" 2>/dev/null; then\n"
        "    if mv \"_update/pkg/_internal\" \"_internal\" 2>/dev/null; then\n"
        "      cp -f \"_update/pkg/" + exe + "\" . 2>/dev/null\n"
        "      for f in _update/pkg/*.txt; do [ -f \"$f\" ] && cp -f \"$f\" .; done\n"
        "    else\n"
        "      mv \"_update/old_internal\" \"_internal\" 2>/dev/null\n"
        "    fi\n"
        "    break\n"
        "  fi\n"
        "  n=$((n + 1))\n"
        "  [ \"$n\" -lt 60 ] || break\n"
        "  sleep 2\n"
        "done\n"
        "\"./" + exe + "\" --no-browser --updated </dev/null >/dev/null 2>&1 &\n";
    return out;
}

void apply(std::function<void()> shutdown, const std::vector<long long>& other_pids) {
    namespace fs = std::filesystem;
    const bool taken = status_record().update([](Status& s) {
        if (s.state != "ready") return false;
        s.state = "applying";
        return true;
    });
    if (!taken) throw Refused(NOTHING_TO_APPLY);

    _backup_db();

    const fs::path staging = _staging();
    const fs::path pkg = staging / "pkg";
    const Status current = status_record().get();
    const fs::path root = current.root.value_or("");
    if (root.lexically_normal() != pkg.lexically_normal()) {
        std::error_code ignored;
        fs::remove_all(pkg, ignored);
        fs::rename(root, pkg);
        status_record().update([&](Status& s) { s.root = pkg.string(); });
    }

    std::vector<long long> pids{own_pid()};
    pids.insert(pids.end(), other_pids.begin(), other_pids.end());
#ifdef _WIN32
    write_binary(app_dir() / SCRIPT, batch_script(pids));
#else
    write_binary(app_dir() / SCRIPT, shell_script(pids));
#endif
    seams().start_script(SCRIPT, app_dir().string());
    logger("self_update")->info("開始套用更新 {}", current.latest.value_or(""));

    std::thread([shutdown = std::move(shutdown)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (shutdown) shutdown();
    }).detach();
}

void cleanup_later(double delay_seconds) {
    const std::filesystem::path staging = _staging();
    std::error_code ec;
    if (!std::filesystem::exists(staging, ec)) return;
    std::thread([staging, delay_seconds] {
        std::this_thread::sleep_for(std::chrono::duration<double>(delay_seconds));
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
    }).detach();
}

}  // namespace zentavo::self_update
