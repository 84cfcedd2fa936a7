#pragma once
// Self-update: the release check and download, the release status record, and
// the apply step that hands the swap of the program files to a script that
// runs after the program has ended.
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "selfupdate/apply_script.hpp"
#include "selfupdate/signing.hpp"
#include "util/json.hpp"

namespace zentavo::self_update {

// The executable a release package must contain (and the one the apply
// script starts): "Zentavo.exe" on Windows, "Zentavo" elsewhere.
inline const char* const EXE_NAME = platform::executable_name();
inline constexpr int RECHECK_SECONDS = 600;
inline constexpr int RECHECK_ERROR_SECONDS = 60;
inline constexpr int MANIFEST_ATTEMPTS = 4;
inline constexpr int MANIFEST_PAUSE_SECONDS = 15;
inline constexpr int KEEP_DB_BACKUPS = 3;

// ---- settings ---------------------------------------------------------------

// ZENTAVO_UPDATE_URL when set and not empty, else the build's UPDATE_BASE_URL;
// with exactly one trailing "/", or "" when neither is set.
std::string update_url();
// The built-in public modulus; nullopt in a build without a key.
const std::optional<signing::BigNum>& public_key();
// Only the packaged build, with a release server and a public key, updates itself.
bool enabled();
// Directory of the running executable, and its staging directory "_update".
std::filesystem::path app_dir();
std::filesystem::path _staging();

// A version text as a list of integers ("2026.10.06.24" -> 2026, 10, 6, 24);
// throws std::invalid_argument when a part is not a decimal integer.
std::vector<unsigned long long> _ver(const std::string& text);

// ---- the check ----------------------------------------------------------------

// One complete check (single-flight); its outcome goes into the status record.
void check_and_download();
// check_and_download on a detached background thread.
void start_background();
// Starts a background check when one is due: enabled, state "idle", "uptodate"
// or "error", and more than 600 s (60 s after an error) since the last start.
void maybe_recheck();
// A consistent copy of the release status, without "root", with "enabled".
Json public_status();

// The first directory below `dir` (itself first, then depth-first) that holds
// the executable and an "_internal" directory.
std::optional<std::filesystem::path> _find_root(const std::filesystem::path& dir);

// ---- the apply step -------------------------------------------------------------

// apply refuses with this ("沒有可套用的更新") unless a release is ready.
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Applies the ready release: a safety copy of the database, the package moved
// to _update/pkg, the apply script written and started, and `shutdown` called
// half a second later. `other_pids` are other copies the script waits for.
// Throws Refused, with nothing changed, unless a release is ready.
void apply(std::function<void()> shutdown, const std::vector<long long>& other_pids = {});
// The same, for a caller that must stop the other copies first: `stop_others`
// runs only once the ready release has been taken for this apply (so a refusal
// never disturbs them) and returns the pids the script must wait for.
void apply_stopping_others(std::function<void()> shutdown,
                           const std::function<std::vector<long long>()>& stop_others);
// Online backup of the database into the data directory; keeps the newest three.
void _backup_db();
// Removes the staging directory after `delay_seconds`, on a background thread.
void cleanup_later(double delay_seconds = 15);

// ---- what the check and the apply step reach outside the process --------------

// The downloads go through fetchers::get (its pauses between attempts through
// fetchers::set_retry_sleeper); these are the rest.
struct Seams {
    std::function<void(int seconds)> pause;  // the waits between manifest attempts
    std::function<double()> clock;           // monotonic seconds
    // Starts the apply script (platform::start_script by default).
    std::function<void(const std::string& script, const std::string& working_dir)> start_script;
};
Seams& seams();

// Tests: run as a packaged build in `app_dir` with `key`, and a fresh status
// record and check time.
void set_test_install(const std::filesystem::path& app_dir, std::optional<signing::BigNum> key);
void reset_for_tests();
// Tests: the full status record, "root" included.
Json status_for_tests();

}  // namespace zentavo::self_update
