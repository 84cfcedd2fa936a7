// Whole API requests through the dispatcher, with a database and a static
// directory in a scratch folder. Input: one byte for the method and the
// origin, the request target up to the first newline, then the body.
// Besides crashes, it looks for static answers that are not a file of the
// static directory (decoys lie beside it) and for statuses the dispatcher
// never intends.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz_support.hpp"
#include "server/dispatch.hpp"
#include "server/routes.hpp"
#include "storage/database.hpp"

using namespace zentavo;
namespace fs = std::filesystem;

namespace {

fuzz::ScratchCleanup cleanup;

const char* const SECRET = "ZENTAVO-FUZZ-SECRET";
const char* const INDEX = "<!doctype html><title>index</title>";
const char* const SCRIPT = "console.log('app');";

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

void set_up() {
    static bool done = false;
    if (done) return;
    done = true;
    const fs::path root = fuzz::scratch_dir();
    write(root / "static" / "index.html", INDEX);
    write(root / "static" / "js" / "app.js", SCRIPT);
    write(root / "secret.txt", SECRET);
    write(root / "static-other" / "x.txt", SECRET);
    write(root / "data" / "note.txt", SECRET);
    setenv("ZENTAVO_STATIC_DIR", (root / "static").c_str(), 1);
    // Outside services point nowhere, so that a started update fails at once.
    for (const char* name : {"ZENTAVO_TWSE_OPENAPI_URL", "ZENTAVO_TWSE_URL", "ZENTAVO_TPEX_URL", "ZENTAVO_FUND_URL",
                             "ZENTAVO_FX_URL", "ZENTAVO_UPDATE_URL"})
        setenv(name, "http://127.0.0.1:1", 1);
    setenv("ZENTAVO_POLITE_SLEEP", "0", 1);
    set_data_dir_for_tests((root / "data").string());
    init();
    register_all_endpoints();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    set_up();
    static const char* const METHODS[] = {"GET", "POST", "PUT", "DELETE"};
    Request req;
    req.method = METHODS[data[0] & 3];
    const std::string_view rest = fuzz::bytes(data + 1, size - 1);
    const std::size_t nl = rest.find('\n');
    req.target = std::string(rest.substr(0, nl));
    if (nl != std::string_view::npos) req.body = std::string(rest.substr(nl + 1));
    req.headers.emplace_back("Host", "127.0.0.1:8765");
    if (data[0] & 4) req.headers.emplace_back("Origin", "http://127.0.0.1:8765");
    if (data[0] & 8) req.headers.emplace_back("Origin", "http://evil.example");
    // A restore replaces the database and the shutdown ends the server: not
    // what a fuzzed request may do here.
    if (req.target.rfind("/api/restore", 0) == 0 || req.target.rfind("/api/shutdown", 0) == 0 ||
        req.target.rfind("/api/self-update", 0) == 0)
        return 0;

    Response r;
    try {
        r = dispatch(req);
    } catch (const AbandonRequest&) {
        return 0;
    }
    const int s = r.status;
    fuzz::check(s == 200 || s == 400 || s == 403 || s == 404 || s == 405 || s == 500, "an intended status");
    if (req.target.rfind("/api/", 0) != 0 && s == 200)
        fuzz::check(r.body == INDEX || r.body == SCRIPT, "a static answer is a file of the static directory");
    if (s == 403) fuzz::check(req.method != "GET", "GET is never refused for its origin");
    return 0;
}
