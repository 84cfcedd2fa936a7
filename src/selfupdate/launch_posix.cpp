/*
 * Starts a shell script as a fully detached process on POSIX systems by forking twice. The direct
 * child forks again and exits at once. The grandchild starts a new session, changes to the working
 * directory, points the standard streams at /dev/null, closes every other descriptor and execs
 * /bin/sh. A close-on-exec pipe carries an errno back to the parent when the second fork, chdir or
 * exec fails; a successful exec closes the pipe, so the parent reads end of file and returns.
 */
#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "selfupdate/launch.hpp"

namespace zentavo::self_update {

namespace {

// close_range closes every descriptor from `first` in one call; when it fails, each descriptor
// below `max` is closed one by one.
void close_descriptors_from(int first, long max) {
    if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
    for (int fd = first; fd < max; ++fd) ::close(fd);
}

}  // namespace

void start_detached_script(const std::string& script, const std::string& working_dir) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const char* argv[] = {"sh", script.c_str(), nullptr};
    // Computed before fork so the child never calls sysconf; at least 1024 descriptors are
    // covered.
    const long max_fd = std::max(::sysconf(_SC_OPEN_MAX), 1024L);

    const pid_t child = ::fork();
    if (child < 0) {
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(err));
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on. A second fork leaves the
        // script to init, so no zombie waits on this process.
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            const int err = errno;
            ::write(report[1], &err, sizeof err);
            ::_exit(127);
        }
        if (grandchild > 0) ::_exit(0);
        ::setsid();
        int err = 0;
        if (::chdir(working_dir.c_str()) != 0) err = errno;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        if (err == 0) {
            const int keep = report[1];
            // The pipe's write end is copied to descriptor 3 and marked close-on-exec again,
            // because dup2 clears that flag. Closing from 4 upward then keeps it open only until
            // exec succeeds.
            if (::dup2(keep, 3) == 3) ::fcntl(3, F_SETFD, FD_CLOEXEC);
            close_descriptors_from(4, max_fd);
            ::execv("/bin/sh", const_cast<char* const*>(argv));
            err = errno;
            ::write(3, &err, sizeof err);
        } else {
            ::write(report[1], &err, sizeof err);
        }
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    // Reaps the first child, which exits right after its own fork; an interrupted wait (EINTR) is
    // restarted.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // A complete errno value means the grandchild failed; zero bytes read (end of file) means exec
    // succeeded.
    if (n == static_cast<ssize_t>(sizeof err))
        throw std::runtime_error("無法啟動更新程序 " + script + "：" + std::strerror(err));
}

}  // namespace zentavo::self_update
#endif
