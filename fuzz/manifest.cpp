// The release manifest as the release check reads it, through the check
// itself with its downloads replaced. The first byte chooses the part the
// rest stands for:
//   even: the manifest text, signed with the test key, so that every input
//         reaches the reading of the manifest (version, file, digest, and for
//         the digest of the package below, the unpacking);
//   odd:  the signature bytes of a valid manifest, which must be refused.
#include <cstdlib>
#include <filesystem>

#include "fuzz_support.hpp"
#include "selfupdate/release.hpp"
#include "selfupdate/signing.hpp"

using namespace zentavo;
namespace fs = std::filesystem;

namespace {

fuzz::ScratchCleanup cleanup;

// A small release package: Zentavo/Zentavo and Zentavo/_internal/. Its SHA-256
// is 013e681a4456a700b23d9b4a706ef69cb8040ffc11125a9681ea3d318ac2ed4b.
const std::string PACKAGE(
    "\x50\x4b\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x21\x5c\x1d\x9d\xfb\x04\x0a\x00\x00\x00\x0a\x00"
    "\x00\x00\x0f\x00\x00\x00\x5a\x65\x6e\x74\x61\x76\x6f\x2f\x5a\x65\x6e\x74\x61\x76\x6f\x23\x21\x2f"
    "\x62\x69\x6e\x2f\x73\x68\x0a\x50\x4b\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x21\x5c\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x12\x00\x00\x00\x5a\x65\x6e\x74\x61\x76\x6f\x2f\x5f\x69\x6e"
    "\x74\x65\x72\x6e\x61\x6c\x2f\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x00\x00\x00\x00\x21\x5c\x1d"
    "\x9d\xfb\x04\x0a\x00\x00\x00\x0a\x00\x00\x00\x0f\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xed"
    "\x81\x00\x00\x00\x00\x5a\x65\x6e\x74\x61\x76\x6f\x2f\x5a\x65\x6e\x74\x61\x76\x6f\x50\x4b\x01\x02"
    "\x14\x03\x14\x00\x00\x00\x00\x00\x00\x00\x21\x5c\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x12\x00\x00\x00\x00\x00\x00\x00\x00\x00\x10\x00\xed\x41\x37\x00\x00\x00\x5a\x65\x6e\x74\x61\x76"
    "\x6f\x2f\x5f\x69\x6e\x74\x65\x72\x6e\x61\x6c\x2f\x50\x4b\x05\x06\x00\x00\x00\x00\x02\x00\x02\x00"
    "\x7d\x00\x00\x00\x67\x00\x00\x00\x00\x00",
    250);

const signing::KeyPair& key() {
    static const signing::KeyPair k = signing::generate(1024);
    return k;
}

std::string as_text(const signing::Bytes& b) { return std::string(b.begin(), b.end()); }

struct Exchange {
    std::string manifest;
    std::string signature;
};
Exchange current;

void set_up() {
    static bool done = false;
    if (done) return;
    done = true;
    const fs::path app = fuzz::scratch_dir() / "app";
    fs::create_directories(app);
    setenv("ZENTAVO_UPDATE_URL", "http://127.0.0.1:1/release", 1);
    self_update::set_test_install(app, key().n);
    auto& s = self_update::seams();
    s.fetch = [](const std::string& url, int) -> std::string {
        if (url.find("latest.json.sig") != std::string::npos) return current.signature;
        if (url.find("latest.json") != std::string::npos) return current.manifest;
        return PACKAGE;
    };
    s.pause = [](int) {};
    s.start_script = [](const std::string&, const std::string&) { fuzz::check(false, "the check never starts a script"); };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    set_up();
    const std::string rest(fuzz::bytes(data + 1, size - 1));
    const bool signature_part = data[0] & 1;
    if (signature_part) {
        current.manifest = "{\"version\": \"9999.1\", \"file\": \"Zentavo-9999.1.zip\", \"sha256\": "
                           "\"013e681a4456a700b23d9b4a706ef69cb8040ffc11125a9681ea3d318ac2ed4b\"}";
        current.signature = rest;
    } else {
        current.manifest = rest;
        current.signature = as_text(signing::sign(signing::to_bytes(rest), key().n, key().d));
    }
    self_update::reset_for_tests();
    self_update::check_and_download();
    const Json status = self_update::status_for_tests();
    const std::string state = status["state"].get<std::string>();
    fuzz::check(state == "uptodate" || state == "error" || state == "ready", "the check ends in a final state");
    if (signature_part) {
        fuzz::check(state == "error", "a forged signature is refused");
    }
    if (state == "ready") {
        const fs::path root = status["root"].get<std::string>();
        const fs::path staging = self_update::_staging();
        const fs::path rel = root.lexically_relative(staging);
        fuzz::check(!rel.empty() && *rel.begin() != "..", "the release lies in the staging directory");
        fuzz::check(fs::is_regular_file(root / self_update::EXE_NAME), "the release holds the program");
    }
    return 0;
}
