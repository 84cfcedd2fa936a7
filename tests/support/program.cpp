/*
 * Runs the program binary as a child process, with stdout and stderr both on one pipe. The child's
 * environment is this process's, with the test settings and ProgramOptions::env taking the place
 * of same-named variables. drain() and output() collect the console text, and wait_serving() finds
 * the port in it. running(), kill9() and wait_exit() reap the child and set pid_ to -1, so it is
 * reaped once and the destructor only kills a child that is still live.
 */
#include "support/program.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

// The environment of this process, walked below to build the child's.
extern char** environ;
#include <regex>
#include <stdexcept>

namespace zentavo::testing {

namespace {

// Closes every descriptor above stderr; only async-signal-safe calls (after fork).
void close_inherited() {
    // sysconf returns -1 when there is no fixed limit; the loop then closes up to 65536.
    const int limit = static_cast<int>(::sysconf(_SC_OPEN_MAX));
    for (int fd = 3; fd < (limit > 0 ? limit : 65536); ++fd) ::close(fd);
}

}  // namespace

Program::Program(ProgramOptions o) {
    int fds[2];
    // O_CLOEXEC keeps the parent's read end out of the child. dup2 gives descriptors 1 and 2
    // copies without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    // Everything the child needs is prepared before fork.
    std::vector<std::pair<std::string, std::string>> env = {
        {"ZENTAVO_DATA_DIR", o.data_dir},          {"ZENTAVO_TWSE_OPENAPI_URL", o.sources_url},
        {"ZENTAVO_TWSE_URL", o.sources_url},       {"ZENTAVO_TPEX_URL", o.sources_url},
        {"ZENTAVO_FUND_URL", o.sources_url},       {"ZENTAVO_FX_URL", o.sources_url},
        {"ZENTAVO_UPDATE_URL", "http://127.0.0.1:1/"}, {"ZENTAVO_POLITE_SLEEP", "0"},
    };
    // Variables from the options come after the defaults and are appended after them.
    env.insert(env.end(), o.env.begin(), o.env.end());
    std::vector<std::string> args = {ZENTAVO_BINARY};
    args.insert(args.end(), o.args.begin(), o.args.end());
    std::vector<char*> argv;
    // argv points into the strings of args, which stay alive in this frame until execve.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child's environment: this one, with the variables above replacing theirs.
    std::vector<std::string> entries;
    // A variable of this process is dropped when any key in env has its name. For example, a
    // ZENTAVO_DATA_DIR set in the shell gives way to o.data_dir.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& kv : env) replaced = replaced || kv.first == key;
        if (!replaced) entries.push_back(entry);
    }
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        // Runs after dup2, so 1 and 2 survive while both original pipe ends are closed.
        close_inherited();
        if (o.max_open_files) {
            // Soft and hard limits are equal, so the child cannot raise them again.
            rlimit r{static_cast<rlim_t>(*o.max_open_files), static_cast<rlim_t>(*o.max_open_files)};
            ::setrlimit(RLIMIT_NOFILE, &r);
        }
        if (o.max_file_size) {
            rlimit r{static_cast<rlim_t>(*o.max_file_size), static_cast<rlim_t>(*o.max_file_size)};
            ::setrlimit(RLIMIT_FSIZE, &r);
            ::signal(SIGXFSZ, SIG_IGN);  // writes past the limit fail with EFBIG instead
        }
        ::execve(ZENTAVO_BINARY, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent drops the write end, so read() sees end of file once the child and anything
    // holding its output have closed it.
    out_fd_ = fds[0];
}

Program::~Program() {
    if (pid_ > 0) kill9();
    if (out_fd_ >= 0) ::close(out_fd_);
}

// The first poll waits up to timeout_ms. After that the timeout is 0, so only bytes already
// buffered are read. The method returns when the pipe is empty, at end of file, or on error.
void Program::drain(int timeout_ms) {
    char buf[4096];
    for (;;) {
        pollfd p{out_fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return;
        const ssize_t n = ::read(out_fd_, buf, sizeof buf);
        if (n <= 0) return;
        out_.append(buf, static_cast<std::size_t>(n));
        timeout_ms = 0;
    }
}

std::string Program::output() {
    drain(0);
    return out_;
}

int Program::wait_serving(std::chrono::seconds limit) {
    static const std::regex line("http://127\\.0\\.0\\.1:(\\d+)/  \\(Ctrl\\+C");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Each pass waits up to 100 ms for output and searches all of out_ again. The loop stops early
    // if the child has exited, so the exception carries everything it wrote.
    while (std::chrono::steady_clock::now() < deadline) {
        drain(100);
        std::smatch m;
        if (std::regex_search(out_, m, line)) return port_ = std::stoi(m[1]);
        if (!running()) break;
    }
    throw std::runtime_error("the program did not start serving: " + out_);
}

bool Program::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG returns 0 while the child runs; an error (-1) is also taken as still running.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // Killed by a signal gives -1.
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

void Program::kill9() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_status_ = -1;
}

int Program::wait_exit() {
    // After reaping, later calls return the stored status.
    if (pid_ <= 0) return exit_status_;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_status_;
}

}  // namespace zentavo::testing
