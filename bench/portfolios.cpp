/*
 * Generates each named benchmark portfolio at most once per process, with derived records, in its
 * own directory under a temporary root removed at exit; a mutex guards the cache.
 */
#include "portfolios.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace zentavo::bench {

namespace {

// The run's temporary directory, removed when the program ends.
struct Scratch {
    std::filesystem::path root;
    Scratch() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zentavo-bench-XXXXXX").string();
        // mkdtemp replaces XXXXXX in place, which needs tmpl's writable buffer.
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

}  // namespace

const BenchPortfolio& portfolio(const std::string& name) {
    static Scratch scratch;
    static std::map<std::string, std::unique_ptr<BenchPortfolio>> made;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // operator[] creates an empty slot. If generation throws, the slot stays empty and the next
    // call retries. Entries are never removed, so returned references stay valid.
    auto& slot = made[name];
    if (!slot) {
        auto p = std::make_unique<BenchPortfolio>();
        p->shape = gen::portfolio_by_name(name);
        p->dir = (scratch.root / name).string();
        std::filesystem::create_directories(p->dir);
        p->db_path = p->dir + "/zentavo.db";
        gen::write_portfolio(p->db_path, p->shape, true);
        slot = std::move(p);
    }
    return *slot;
}

}  // namespace zentavo::bench
