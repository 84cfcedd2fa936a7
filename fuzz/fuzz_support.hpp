#pragma once
// Small helpers shared by the fuzz targets: a property check that aborts (so
// libFuzzer keeps the input), and a scratch directory in memory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/text.hpp"

namespace zentavo::fuzz {

inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property violated: %s\n", what);
        std::abort();
    }
}

inline std::string_view bytes(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input read as the program reads JSON from outside: UTF-8 text, then
// JSON; nullopt for what the program would refuse before any reader sees it.
inline std::optional<Json> json_input(const uint8_t* data, size_t size) {
    const std::string_view raw = bytes(data, size);
    if (!is_valid_utf8(raw)) return std::nullopt;
    try {
        return parse_json(raw);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A fresh directory under /dev/shm (or /tmp) for this process, made once.
inline const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        auto dir = base / ("zentavo-fuzz-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        return dir;
    }();
    return dir;
}

// Removes the scratch directory when the process ends normally.
struct ScratchCleanup {
    ~ScratchCleanup() {
        std::error_code ec;
        std::filesystem::remove_all(scratch_dir(), ec);
    }
};

}  // namespace zentavo::fuzz
