// Peak memory of the whole program: the real executable serves the large
// portfolio (ending today) and answers the heaviest requests; its high-water
// mark of resident memory (VmHWM) is reported.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "portfolio_gen.hpp"
#include "util/dates.hpp"

namespace asio = boost::asio;

namespace {

// One HTTP/1.0 exchange; returns the whole answer.
std::string exchange(int port, const std::string& method, const std::string& target) {
    // Uses a fresh context and socket per request. HTTP/1.0 makes the server close after
    // answering, and the loop reads until that close or any error, keeping the bytes of the last
    // read.
    asio::io_context io;
    asio::ip::tcp::socket sock(io);
    sock.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    const std::string req = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nContent-Length: 0\r\n\r\n";
    asio::write(sock, asio::buffer(req));
    std::string out;
    boost::system::error_code ec;
    char buf[65536];
    for (;;) {
        std::size_t n = sock.read_some(asio::buffer(buf), ec);
        out.append(buf, n);
        if (ec) break;
    }
    return out;
}

// Returns the kB figure after "VmHWM:", or -1 when the file or line is missing. It must be read
// while the server still runs.
long vm_hwm_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The large portfolio ending today, written once per run.
struct TodayPortfolio {
    std::filesystem::path dir;
    zentavo::gen::PortfolioShape shape = zentavo::gen::large_portfolio();
    // Built once through the static below. Its data ends on the local date, so the served data
    // reaches the day the requests run.
    TodayPortfolio() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zentavo-mem-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        shape.end = zentavo::today();
        zentavo::gen::write_portfolio((dir / "zentavo.db").string(), shape, true);
    }
    ~TodayPortfolio() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_ServerPeakMemory(benchmark::State& state) {
    static TodayPortfolio portfolio;
    const std::filesystem::path& dir = portfolio.dir;
    const zentavo::gen::PortfolioShape& shape = portfolio.shape;

    int fds[2];
    if (pipe(fds) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's stdout goes into the pipe so the parent can read the console line.
        // _exit(127) is reached only if exec fails.
        dup2(fds[1], 1);
        close(fds[0]);
        setenv("ZENTAVO_DATA_DIR", dir.c_str(), 1);
        execl(ZENTAVO_BINARY, ZENTAVO_BINARY, "--no-browser", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Closing the parent's write end lets read return 0 if the child exits without printing a
    // line.
    close(fds[1]);
    // The console line names the address: "...http://127.0.0.1:PORT/ ...".
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    std::smatch m;
    const bool found = std::regex_search(line, m, std::regex(R"(127\.0\.0\.1:(\d+))"));
    long peak_kb = -1;
    std::size_t answered = 0;
    if (found) {
        const int port = std::stoi(m[1]);
        // 1826 days back spans the five years of the large portfolio, matching the 1827-day
        // history request.
        const std::string start = zentavo::add_days(shape.end, -1826);
        for (auto _ : state) {
            for (const std::string& target :
                 {std::string("/api/summary"), std::string("/api/history?days=1827"),
                  "/api/report?start=" + start, "/api/report.csv?kind=daily&start=" + start,
                  std::string("/api/backup")})
                answered += exchange(port, "GET", target).size();
        }
        // Read before shutdown, since the status file disappears with the process.
        peak_kb = vm_hwm_kb(pid);
        exchange(port, "POST", "/api/shutdown");
    } else {
        state.SkipWithError(("no address on the console: " + line).c_str());
        // With no port, the child is terminated and still reaped by waitpid below; the peak stays
        // -1.
        kill(pid, SIGTERM);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    state.counters["peak_rss_MB"] = static_cast<double>(peak_kb) / 1024.0;
    state.counters["answer_MB"] = static_cast<double>(answered) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ServerPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
