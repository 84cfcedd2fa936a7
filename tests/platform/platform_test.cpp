/*
 * Exercises the platform layer against real processes and files: the instance lock held by a
 * forked child, detached starts checked through a probe script, the error texts of failed starts,
 * scripts run by the shell, opening a browser through PATH, and the executable name. Child scripts
 * report by writing files, and the tests poll for those files with wait_for; where a half-written
 * file could be read too early, the script writes a temporary name and renames it last.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fake_programs.hpp"
#include "platform/platform.hpp"
#include "support/test_server.hpp"

using namespace zentavo::platform;
using zentavo::testing::read_file;
using zentavo::testing::ScopedEnv;
using zentavo::testing::TempDir;
using zentavo::testing::wait_for;
using zentavo::testing::write_recorder;
using zentavo::testing::write_script;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// getline drops the final newline, so "a\n\nb\n" gives "a", "", "b": an empty line inside is kept,
// as the empty argument needs.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

TEST(InstanceLock, OneHolderAtATimeAndFreeAgainWhenTheHolderIsKilled) {
    TempDir runtime;
    // A fresh XDG_RUNTIME_DIR keeps this lock apart from any other copy; the next test expects the
    // lock file for "Local\\Zentavo-..." to be "Zentavo-....lock" in that directory.
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.str());
    const std::string name = "Local\\Zentavo-0123456789abcdef";
    const fs::path lingering_pid = runtime.path() / "lingering.pid";

    // A holder that also starts a long-lived program, as a copy starts the
    // browser: the program must not carry the lock on after the holder dies.
    int ready[2];
    // The child reports through the pipe: 'y' when it acquired the lock, 'n' when it did not, 's'
    // when start_detached threw; the parent blocks on the read, so it tests the lock only after
    // the child has it.
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        char state = take_instance_lock(name) == LockResult::acquired ? 'y' : 'n';
        try {
            start_detached("/bin/sh", {"-c", "echo $$ > '" + lingering_pid.string() + "'; exec sleep 30"});
        } catch (...) {
            state = 's';
        }
        // After reporting, the child pauses so it keeps the lock until SIGKILL; _exit would skip
        // the destructors of the copied TempDir and ScopedEnv.
        ssize_t ignored = ::write(ready[1], &state, 1);
        (void)ignored;
        ::pause();
        ::_exit(0);
    }
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ASSERT_EQ(state, 'y');
    // The lingering shell writes its pid once it has started, so the file is read only after it is
    // non-empty.
    ASSERT_TRUE(wait_for([&] { return !read_file(lingering_pid).empty(); }, 5s));
    const pid_t lingering = std::stoi(read_file(lingering_pid));

    // Held by the child, the name reports held_elsewhere here, while a different name is
    // independent and can be taken.
    EXPECT_EQ(take_instance_lock(name), LockResult::held_elsewhere);
    EXPECT_EQ(take_instance_lock("Local\\Zentavo-fedcba9876543210"), LockResult::acquired) << "another name is free";

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // Signal 0 only tests that the process exists: the detached sleep is still alive, yet the next
    // take succeeds, so the lock did not stay with the program the holder started.
    EXPECT_EQ(::kill(lingering, 0), 0) << "the started program outlives its starter";
    EXPECT_EQ(take_instance_lock(name), LockResult::acquired);
    // Taking a name this process already holds also reports held_elsewhere.
    EXPECT_EQ(take_instance_lock(name), LockResult::held_elsewhere) << "a second take in the same process";
    ::kill(lingering, SIGKILL);
}

TEST(InstanceLock, UnusableLockDirectoryIsAFailureNotAHolder) {
    TempDir runtime;
    // A directory sits where the lock file would go, and XDG_RUNTIME_DIR is set only afterwards;
    // the lock must report failed rather than held_elsewhere.
    const fs::path blocked = runtime.path() / "Zentavo-00000000000000aa.lock";
    fs::create_directory(blocked);  // a directory where the lock file should be
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.str());
    EXPECT_EQ(take_instance_lock("Local\\Zentavo-00000000000000aa"), LockResult::failed);
}

TEST(StartDetached, RunsDetachedWithExactArgumentsAndNoInheritedDescriptors) {
    TempDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path work = dir.path() / "work dir";
    fs::create_directories(out);
    fs::create_directories(work);
    const fs::path probe = dir.path() / "bin" / "probe";
    // The arguments go to a temporary file that is renamed last, so once "args" exists the cwd,
    // stat and fds files are complete.
    write_script(probe, "printf '%s\\n' \"$@\" > '" + (out / "args.tmp").string() + "'\n"
                        "pwd > '" + (out / "cwd").string() + "'\n"
                        "cat /proc/$$/stat > '" + (out / "stat").string() + "'\n"
                        "ls -l /proc/$$/fd > '" + (out / "fds").string() + "'\n"
                        "mv '" + (out / "args.tmp").string() + "' '" + (out / "args").string() + "'\n");
    // A descriptor of ours that is not close-on-exec, like a file spdlog keeps open.
    const fs::path marker = dir.path() / "marker-file";
    std::ofstream(marker) << "x";
    // Opened without O_CLOEXEC, so the probe would inherit it unless start_detached closes such
    // descriptors itself.
    const int marker_fd = ::open(marker.c_str(), O_RDONLY);
    ASSERT_GE(marker_fd, 0);

    // Spaces, an empty string, a quote, non-ASCII text, $HOME, * and a leading dash must all
    // arrive unchanged, with no splitting or expansion on the way.
    const std::vector<std::string> args = {"plain", "two words", "", "quo\"te", "ü 中文", "$HOME", "*", "-c"};
    start_detached(probe.string(), args, StartOptions{work.string(), false});
    ASSERT_TRUE(wait_for([&] { return fs::exists(out / "args"); }, 5s));
    ::close(marker_fd);

    EXPECT_EQ(lines(read_file(out / "args")), args);
    EXPECT_EQ(read_file(out / "cwd"), work.string() + "\n");

    // /proc/<pid>/stat: "pid (comm) state ppid pgrp session ..."
    std::istringstream stat(read_file(out / "stat").substr(read_file(out / "stat").rfind(')') + 2));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    stat >> state >> ppid >> pgrp >> session;
    // A parent other than the test process and a session other than the test's own show that the
    // probe runs detached from both.
    EXPECT_NE(ppid, ::getpid()) << "not our child";
    EXPECT_NE(session, ::getsid(0)) << "a session of its own";

    const std::string fds = read_file(out / "fds");
    EXPECT_EQ(fds.find("marker-file"), std::string::npos) << fds;
    // Descriptor 1 of the probe's ls is its redirection into the fds file, so only 0 and 2 can be
    // checked for /dev/null.
    for (const char* std_fd : {" 0 -> /dev/null", " 2 -> /dev/null"})  // 1 is the redirection above
        EXPECT_NE(fds.find(std_fd), std::string::npos) << std_fd << "\n" << fds;
}

TEST(StartDetached, FailuresCarryTheSystemText) {
    TempDir dir;
    write_script(dir.path() / "not-executable", "exit 0", false);
    struct Case {
        const char* name;
        std::string program;
        std::string working_dir;
        std::string text;
    };
    // Each case expects the system's error text; when the name is not found on PATH, the text must
    // also name the program.
    const std::vector<Case> cases = {
        {"unknown name on PATH", "no-such-program-zentavo", "", "no-such-program-zentavo: No such file or directory"},
        {"missing path", (dir.path() / "missing").string(), "", "No such file or directory"},
        {"not executable", (dir.path() / "not-executable").string(), "", "Permission denied"},
        {"missing working directory", "/bin/true", (dir.path() / "gone").string(), "No such file or directory"},
    };
    for (const auto& c : cases) {
        try {
            start_detached(c.program, {}, StartOptions{c.working_dir, false});
            ADD_FAILURE() << c.name << ": started";
        } catch (const StartError& e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

TEST(StartScript, RunsTheShellOnARelativeScriptInTheWorkingDirectory) {
    TempDir dir;
    // Written as the apply step writes it: plain text, not executable.
    write_script(dir.path() / "_update" / "apply.sh", "pwd > started.tmp && echo \"$0\" >> started.tmp && mv started.tmp started",
                 false);
    // The script is not executable and its path is relative, so it only works if the shell runs it
    // with dir as the working directory.
    start_script("_update/apply.sh", dir.str());
    ASSERT_TRUE(wait_for([&] { return fs::exists(dir.path() / "started"); }, 5s));
    // pwd gives dir and $0 gives the script path exactly as it was passed, "_update/apply.sh".
    EXPECT_EQ(read_file(dir.path() / "started"), dir.str() + "\n_update/apply.sh\n");
}

TEST(DefaultBrowser, XdgOpenGetsTheUrlOrTheOpenReportsFailure) {
    TempDir dir;
    const fs::path record = dir.path() / "opened";
    write_recorder(dir.path() / "bin" / "xdg-open", record);
    fs::create_directories(dir.path() / "empty");
    {
        // PATH holds only the recorder named xdg-open, so a true result must come with the URL
        // arriving as its single argument.
        ScopedEnv path("PATH", (dir.path() / "bin").string());
        EXPECT_TRUE(open_default_browser("http://127.0.0.1:8765/"));
        EXPECT_TRUE(wait_for([&] { return !read_file(record).empty(); }, 5s));
        EXPECT_EQ(read_file(record), "http://127.0.0.1:8765/\n");
    }
    // An empty directory as PATH leaves no xdg-open to find, and the open must report false
    // instead of claiming success.
    ScopedEnv path("PATH", (dir.path() / "empty").string());
    EXPECT_FALSE(open_default_browser("http://127.0.0.1:8765/"));
}

TEST(Platform, ExecutableNameIsTheBuiltProgram) {
    EXPECT_EQ(fs::path(ZENTAVO_BINARY).filename().string(), executable_name());
}
