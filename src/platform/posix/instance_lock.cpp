// The single-instance lock on POSIX: an exclusive flock() on a lock file. The
// kernel drops the lock with the last descriptor of the open file, that is when
// the process ends, so a crash leaves no stale lock; the file itself stays and
// is reused (removing it would open a race between two starting copies).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/platform.hpp"

namespace zentavo::platform {

namespace {

// The user's own runtime directory when the session has one, else the
// temporary directory, where the user id goes into the name so that users do
// not share a lock (a Windows "Local\" name is private to the logon as well).
std::filesystem::path lock_file_path(const std::string& name) {
    std::string base = name;
    if (auto slash = base.find_last_of('\\'); slash != std::string::npos) base = base.substr(slash + 1);
    for (char& c : base)
        if (c == '/') c = '_';
    std::error_code ec;
    if (auto runtime = environment("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/' &&
                                                       std::filesystem::is_directory(*runtime, ec))
        return std::filesystem::path(*runtime) / (base + ".lock");
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    return tmp / (base + "-" + std::to_string(::getuid()) + ".lock");
}

}  // namespace

LockResult take_instance_lock(const std::string& name) {
    const std::string path = lock_file_path(name).string();
    // Close-on-exec: a process started later (browser, apply script) must not
    // inherit the descriptor and with it the lock.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return LockResult::failed;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return LockResult::acquired;  // the descriptor stays open for the life of the process
    const int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? LockResult::held_elsewhere : LockResult::failed;
}

}  // namespace zentavo::platform
