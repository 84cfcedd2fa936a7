/*
 * Picks the base directory. That is the executable's directory when an "_internal" directory sits
 * beside it, otherwise the compile-time ZENTAVO_SOURCE_DIR.
 */
#include "util/paths.hpp"

#include <unistd.h>

#include <system_error>

namespace zentavo {

std::filesystem::path exe_dir() {
    std::error_code ec;
    // /proc/self/exe exists on Linux; if it cannot be read, the current working directory stands
    // in as the executable's directory.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return p.parent_path();
}

bool is_packaged() {
    std::error_code ec;
    return std::filesystem::is_directory(exe_dir() / "_internal", ec);
}

std::filesystem::path source_dir() { return std::filesystem::path(ZENTAVO_SOURCE_DIR); }

std::filesystem::path base_dir() { return is_packaged() ? exe_dir() : source_dir(); }

}  // namespace zentavo
