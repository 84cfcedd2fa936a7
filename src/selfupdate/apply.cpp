/*
 * Applies a downloaded update. apply_stopping_others goes on only when the status state is "ready"
 * and sets it to "applying"; it then gets the ids of the other processes to wait for and backs up
 * the database. Next it moves the release directory named in the status root into the staging
 * "pkg" directory and writes and starts the swap script with this process's id first. Half a
 * second later it calls shutdown on a detached thread. _backup_db copies the live database through
 * SQLite's online backup into a ".partial" file, renames it once complete and prunes older copies.
 * cleanup_later removes the staging directory after a delay.
 */
#include <SQLiteCpp/Backup.h>
#include <sqlite3.h>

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

// Message of the Refused thrown when the status is not "ready".
const char* const NOTHING_TO_APPLY = "沒有可套用的更新";
// Safety copies are named "zentavo-before-update-*.db".
const std::string BACKUP_PREFIX = "zentavo-before-update-";
const std::string BACKUP_SUFFIX = ".db";

// The length check means a short name cannot meet both tests with the prefix and suffix
// overlapping.
bool is_safety_copy(const std::string& name) {
    return name.size() >= BACKUP_PREFIX.size() + BACKUP_SUFFIX.size() && name.starts_with(BACKUP_PREFIX) &&
           name.ends_with(BACKUP_SUFFIX);
}

void write_binary(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The state is checked after close(), so a failed flush is reported as well as a failed write.
    if (!out) throw std::runtime_error("無法寫入 " + path.string());
}

// Keeps the newest KEEP_DB_BACKUPS safety copies; a file that cannot be removed stays.
void prune_backups(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (is_safety_copy(name)) names.push_back(name);
    }
    // Names embed the time as %Y%m%d-%H%M%S, so name order is age order, oldest first; with 5
    // copies and a KEEP_DB_BACKUPS of 3, indexes 0 and 1 are removed.
    std::sort(names.begin(), names.end());
    if (names.size() <= static_cast<std::size_t>(KEEP_DB_BACKUPS)) return;
    for (std::size_t i = 0; i + KEEP_DB_BACKUPS < names.size(); ++i) std::filesystem::remove(dir / names[i], ec);
}

}  // namespace

void _backup_db() {
    namespace fs = std::filesystem;
    const fs::path db = db_path();
    if (!fs::exists(db)) return;
    const fs::path dir = data_dir();
    const fs::path target = dir / (BACKUP_PREFIX + local_time_text("%Y%m%d-%H%M%S") + BACKUP_SUFFIX);
    // Written under a temporary name first: a copy cut short never passes for a safety copy.
    const fs::path partial = target.string() + ".partial";
    std::error_code ec;
    // A leftover from a backup cut short earlier would otherwise be reused as the target.
    fs::remove(partial, ec);
    try {
        auto source = connect();
        {
            // The inner scope finishes the backup and closes the copy before the rename, so the
            // file has its final name only once it is complete.
            SQLite::Database copy(partial.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            SQLite::Backup backup(copy, source->db());
            // Each result other than SQLITE_DONE is retried after 100 ms; after 300 waits, about
            // 30 seconds, the backup gives up.
            for (int tries = 0;; ++tries) {
                const int rc = backup.executeStep();
                if (rc == SQLITE_DONE) break;
                if (tries >= 300) throw std::runtime_error("資料庫忙碌中，無法備份");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        fs::rename(partial, target);
    } catch (...) {
        // The partial file goes and the error is rethrown, so apply stops before any program file
        // is moved.
        fs::remove(partial, ec);
        throw;
    }
    prune_backups(dir);
}

void apply(std::function<void()> shutdown, const std::vector<long long>& other_pids) {
    apply_stopping_others(std::move(shutdown), [&] { return other_pids; });
}

void apply_stopping_others(std::function<void()> shutdown,
                           const std::function<std::vector<long long>()>& stop_others) {
    namespace fs = std::filesystem;
    // Only a "ready" status moves to "applying"; any other state, including a second call while
    // one is applying, is refused.
    const bool taken = status_record().update([](Status& s) {
        if (s.state != "ready") return false;
        s.state = "applying";
        return true;
    });
    if (!taken) throw Refused(NOTHING_TO_APPLY);
    // The other processes are only asked for once the update is claimed.
    const std::vector<long long> other_pids = stop_others ? stop_others() : std::vector<long long>{};

    _backup_db();

    const fs::path staging = _staging();
    const fs::path pkg = staging / "pkg";
    const Status current = status_record().get();
    const fs::path root = current.root.value_or("");
    // Any stale pkg directory is removed first so the rename has a free target; a root already at
    // pkg is left where it is.
    if (root.lexically_normal() != pkg.lexically_normal()) {
        std::error_code ignored;
        fs::remove_all(pkg, ignored);
        fs::rename(root, pkg);
        status_record().update([&](Status& s) { s.root = pkg.string(); });
    }

    // This process comes first, so the script waits for it before the others.
    std::vector<long long> pids{platform::current_pid()};
    pids.insert(pids.end(), other_pids.begin(), other_pids.end());
    write_binary(app_dir() / script_name(), script_text(pids));
    // The script runs in the application directory, which its relative paths rely on.
    seams().start_script(script_name(), app_dir().string());
    logger("self_update")->info("開始套用更新 {}", current.latest.value_or(""));

    // The delay lets apply return to its caller before shutdown begins.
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
