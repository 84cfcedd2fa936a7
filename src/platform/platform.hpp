#pragma once
// The operating-system facilities the program needs beyond standard C++:
// the single-instance lock, registry reads, starting detached processes and
// scripts, and the default browser. One header; the implementation lives in
// posix/ (Linux and other POSIX systems) and win32/ (Windows).
//
// All text in and out is UTF-8, paths included; the Windows implementation
// converts to and from UTF-16 at the system boundary.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentavo::platform {

#ifdef _WIN32
inline constexpr bool is_windows = true;
#else
inline constexpr bool is_windows = false;
#endif

// File name of the program's executable: "Zentavo.exe" on Windows, "Zentavo" elsewhere.
const char* executable_name();

// Separator the system puts between path components: '\\' on Windows, '/' elsewhere.
char path_separator();

// Id of the current process.
long long current_pid();

// Value of an environment variable; nullopt when it is not set.
std::optional<std::string> environment(const std::string& name);

// True when the path names an existing regular file (or a link to one).
bool is_file(const std::string& path);

// Hands memory that the program has freed back to the system where the
// allocator would otherwise keep it for later (after a large answer, say).
void release_free_memory();

// ---- Single-instance lock ----------------------------------------------------

enum class LockResult {
    acquired,        // this process holds the lock now, until it ends
    held_elsewhere,  // another process holds it
    failed,          // the lock could not be created at all
};

// Takes the system-wide lock called `name` (for example "Local\Zentavo-<16 hex
// digits>") for the rest of the process's life. It is never released by the
// program: the system drops it when the process ends, however it ends, so a
// crash leaves nothing stale. On Windows this is a named mutex; elsewhere an
// exclusive flock() on "<name without its namespace prefix>.lock" in
// $XDG_RUNTIME_DIR, or "<name without prefix>-<uid>.lock" in the temporary
// directory when the session has no runtime directory.
// Taking the same name twice in one process reports held_elsewhere.
LockResult take_instance_lock(const std::string& name);

// ---- Registry ------------------------------------------------------------------

enum class RegistryRoot { current_user, local_machine };

// Default (unnamed) value of a registry key as text; nullopt when the key or
// value is missing or cannot be read, and always on systems without a registry.
std::optional<std::string> registry_default_value(RegistryRoot root, const std::string& key);

// ---- Processes -----------------------------------------------------------------

// Failure to start a process; what() is the system's error text.
class StartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StartOptions {
    // Working directory of the new process; empty keeps the caller's.
    std::string working_dir;
    // Windows: CREATE_NO_WINDOW (no console window appears). Elsewhere the
    // standard streams of a started process always go to /dev/null.
    bool hidden = false;
};

// Starts `program` (a path, or a bare name looked up on PATH) with `args`
// (not including the program itself) and does not wait for it. The new process
// inherits no handles or descriptors of this one (the single-instance lock, the
// listening socket and the database stay ours), runs in a session of its own on
// POSIX and outlives this process. Throws StartError when it cannot be started
// (program not found, not executable, ...).
void start_detached(const std::string& program, const std::vector<std::string>& args,
                    const StartOptions& options = {});

// Starts a script of the system's shell, detached as above and hidden, with
// `working_dir` as its current directory: "cmd /c <script>" with
// CREATE_NO_WINDOW on Windows, "sh <script>" elsewhere. `script` may be
// relative to `working_dir`. Throws StartError when the shell cannot be started.
void start_script(const std::string& script, const std::string& working_dir);

// Opens the URL with the user's default browser (ShellExecute on Windows,
// xdg-open elsewhere). Returns false when that could not even be started (for
// example no xdg-open installed); what the browser does next is not followed.
bool open_default_browser(const std::string& url);

}  // namespace zentavo::platform
