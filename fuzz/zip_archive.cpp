// Whole release packages: any archive is unpacked into its directory or
// refused, and nothing is ever written beside it.
#include <filesystem>
#include <fstream>

#include "fuzz_support.hpp"
#include "selfupdate/package.hpp"

using namespace zentavo;
namespace fs = std::filesystem;

namespace {
fuzz::ScratchCleanup cleanup;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path root = fuzz::scratch_dir() / "zip";
    const fs::path box = root / "box";  // everything the unpacking may touch lies in here
    const fs::path dest = box / "dest";
    const fs::path archive = root / "update.zip";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(box);
    {
        std::ofstream out(archive, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        self_update::unpack(archive, dest);
    } catch (const std::exception&) {
    }
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path p = it->path();
        if (p == archive || p == box || p == dest) continue;
        const fs::path rel = p.lexically_relative(dest);
        fuzz::check(!rel.empty() && *rel.begin() != "..", "an entry lies inside the destination");
    }
    fs::remove_all(root, ec);
    return 0;
}
