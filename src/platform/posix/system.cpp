// Small facts about the process and the system, POSIX version.
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/platform.hpp"

namespace zentavo::platform {

const char* executable_name() { return "Zentavo"; }

char path_separator() { return '/'; }

long long current_pid() { return static_cast<long long>(::getpid()); }

std::optional<std::string> environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

bool is_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

void release_free_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

// There is no registry here: every key is missing.
std::optional<std::string> registry_default_value(RegistryRoot, const std::string&) { return std::nullopt; }

}  // namespace zentavo::platform
