#pragma once
// The server under attack: a real HTTP server in this process whose static
// directory has decoys around it (a secret beside it, a sibling directory
// whose name begins like it), so that a path escaping the directory would
// find a file to hand out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_server.hpp"

namespace zentavo::security {

inline const char* const SECRET = "zentavo-secret-7f3a";

// Laid out once per process, before the first request reads the static directory.
struct StaticLayout {
    testing::TempDir dir;
    std::filesystem::path root() const { return dir.path() / "static"; }
    StaticLayout() {
        auto write = [](const std::filesystem::path& p, const std::string& text) {
            std::filesystem::create_directories(p.parent_path());
            std::ofstream(p, std::ios::binary) << text;
        };
        write(root() / "index.html", "<!doctype html><title>Zentavo</title>");
        write(root() / "js" / "app.js", "console.log('app');");
        write(dir.path() / "secret.txt", SECRET);
        write(dir.path() / "static-private" / "secret.txt", SECRET);
        write(dir.path() / "static\\secret.txt", SECRET);  // a POSIX name holding a backslash
        ::setenv("ZENTAVO_STATIC_DIR", root().c_str(), 1);
    }
};

inline StaticLayout& layout() {
    static StaticLayout l;
    return l;
}

inline testing::TestServer& server() {
    layout();
    static testing::TestServer s;
    return s;
}

inline std::string host() { return "127.0.0.1:" + std::to_string(server().port()); }

}  // namespace zentavo::security
