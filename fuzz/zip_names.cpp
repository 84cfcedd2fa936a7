// Entry names of release packages: the inside test against an independent
// reading of the same name (either slash a separator, a drive letter never
// inside a POSIX directory).
#include <cctype>
#include <filesystem>

#include "fuzz_support.hpp"
#include "selfupdate/package.hpp"

using namespace zentavo;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = "/srv/app/_update/new";
    const std::string name(fuzz::bytes(data, size));
    const bool inside = self_update::entry_inside(dir, name);

    std::string unified = name;
    for (char& c : unified)
        if (c == '\\') c = '/';
    bool expected;
    if (unified.size() >= 2 && std::isalpha(static_cast<unsigned char>(unified[0])) && unified[1] == ':') {
        expected = false;
    } else {
        const fs::path rel = (fs::path(dir) / unified).lexically_normal().lexically_relative(dir);
        expected = !rel.empty() && *rel.begin() != ".." && rel != ".";
    }
    fuzz::check(inside == expected, "entry_inside agrees with the lexical reading");
    (void)self_update::normal_path(name);
    return 0;
}
