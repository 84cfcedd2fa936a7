#pragma once
// The real program as a child process, for tests that start it, load it, kill
// it and start it again. The child gets no descriptor of the test (its sockets
// would hold ports), its own data directory through ZENTAVO_DATA_DIR (so it
// serves on the port range 18765-18775), --no-browser, and every outside
// service pointed at `sources_url` (by default a closed port, so that the
// background update fails at once instead of reaching out).
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zentavo::testing {

struct ProgramOptions {
    std::string data_dir;
    std::string sources_url = "http://127.0.0.1:1";
    std::vector<std::string> args = {"--no-browser"};
    std::vector<std::pair<std::string, std::string>> env;  // more variables
    std::optional<long> max_open_files;                    // RLIMIT_NOFILE of the child
    std::optional<long> max_file_size;                     // RLIMIT_FSIZE of the child (bytes)
};

class Program {
public:
    explicit Program(ProgramOptions options);
    ~Program();  // kills the child when it still runs
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Waits for the console line of a serving start and returns its port.
    int wait_serving(std::chrono::seconds limit = std::chrono::seconds(60));
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // SIGKILL, then reaps the child.
    void kill9();
    // Waits for the child to end; its exit status, or -1 when it was killed by a signal.
    int wait_exit();
    bool running();
    // Everything the child has written to its console so far (without blocking).
    std::string output();

private:
    void drain(int timeout_ms);
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int port_ = 0;
    int exit_status_ = -1;
    std::string out_;
};

}  // namespace zentavo::testing
