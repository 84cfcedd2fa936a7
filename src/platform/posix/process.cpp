// Detached processes on POSIX. A double fork puts the program in a session of
// its own, re-parented to init, so it outlives us and never becomes our zombie.
// Before exec the child closes every descriptor but the three standard ones
// (which go to /dev/null) and a close-on-exec pipe that reports a failed exec
// back to the caller.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.hpp"

extern char** environ;

namespace zentavo::platform {

namespace {

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file exec would run: a name with a slash as given, else the first match on PATH.
std::string resolve_program(const std::string& program) {
    if (program.empty()) throw StartError("no program given");
    if (program.find('/') != std::string::npos) return program;
    std::string path = environment("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        // An empty entry stands for the current directory.
        std::string candidate = end > start ? path.substr(start, end - start) + "/" + program : "./" + program;
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    throw StartError(program + ": " + std::strerror(ENOENT));
}

// Closes every descriptor from 3 up except `keep` (async-signal-safe).
void close_other_descriptors(int keep) {
    if (::close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0 &&
        ::close_range(static_cast<unsigned>(keep) + 1, ~0u, 0) == 0)
        return;
    rlimit rl{};
    int max = (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) ? static_cast<int>(rl.rlim_cur)
                                                                                       : 65536;
    for (int fd = 3; fd < max; ++fd)
        if (fd != keep) ::close(fd);
}

[[noreturn]] void fail_child(int pipe_fd, int err) {
    ssize_t ignored = ::write(pipe_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

// Runs in the grandchild: only async-signal-safe calls from here to exec.
[[noreturn]] void exec_child(const char* path, char* const* argv, const char* dir, int pipe_fd) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    if (dir && ::chdir(dir) != 0) fail_child(pipe_fd, errno);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull < 0) fail_child(pipe_fd, errno);
    for (int fd = 0; fd <= 2; ++fd)
        if (devnull != fd && ::dup2(devnull, fd) < 0) fail_child(pipe_fd, errno);
    if (devnull > 2) ::close(devnull);
    close_other_descriptors(pipe_fd);
    ::execve(path, argv, environ);
    fail_child(pipe_fd, errno);
}

}  // namespace

void start_detached(const std::string& program, const std::vector<std::string>& args, const StartOptions& options) {
    const std::string path = resolve_program(program);
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const char* dir = options.working_dir.empty() ? nullptr : options.working_dir.c_str();

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw StartError(program + ": " + std::strerror(errno));
    pid_t child = ::fork();
    if (child < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw StartError(program + ": " + std::strerror(err));
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild < 0) fail_child(report[1], errno);
        if (grandchild > 0) ::_exit(0);
        exec_child(path.c_str(), argv.data(), dir, report[1]);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err)) throw StartError(program + ": " + std::strerror(err));
}

void start_script(const std::string& script, const std::string& working_dir) {
    start_detached("/bin/sh", {script}, StartOptions{working_dir, true});
}

bool open_default_browser(const std::string& url) {
    try {
        start_detached("xdg-open", {url});
        return true;
    } catch (const StartError&) {
        return false;
    }
}

}  // namespace zentavo::platform
