// The release manifest as the release check reads it, through the check
// itself with its downloads replaced. The first byte chooses the part the
// rest stands for:
//   even: the manifest text, signed with the test key, so that every input
//         reaches the reading of the manifest (version, file, digest, and for
//         the digest of the package below, the unpacking);
//   odd:  the signature bytes of a valid manifest, which must be refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "fuzz_support.hpp"
#include "selfupdate/release.hpp"
#include "selfupdate/signing.hpp"
#include "sources/fetch.hpp"

using namespace zentavo;
namespace fs = std::filesystem;

namespace {

// Its destructor removes the scratch directory, including the app install made in set_up, when the
// process exits normally.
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

// One key pair per process, generated on first use. Its n and d sign the even-byte manifests, and
// its n is handed to set_test_install.
const signing::KeyPair& key() {
    static const signing::KeyPair k = signing::generate(1024);
    return k;
}

// Turns a byte vector into a string so a signature can be served as an HTTP body.
std::string as_text(const signing::Bytes& b) { return std::string(b.begin(), b.end()); }

// What the release server answers for the manifest and signature paths. Each input writes it and
// the server thread reads it, both under current_mutex.
struct Exchange {
    std::string manifest;
    std::string signature;
};
Exchange current;
std::mutex current_mutex;

// The release server: a loopback socket that answers each request with the
// manifest, its signature or the package, by path.
void answer(int fd) {
    // Reads until the blank line that ends the headers and ignores any request body. A closed or
    // failed connection ends without a reply.
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        request.append(buf, static_cast<std::size_t>(n));
    }
    // Only the request line is matched. The signature path is tested first because it also
    // contains "latest.json"; every other path gets PACKAGE.
    const std::string target = request.substr(0, request.find("\r\n"));
    std::string body;
    {
        std::lock_guard lock(current_mutex);
        if (target.find("latest.json.sig") != std::string::npos) body = current.signature;
        else if (target.find("latest.json") != std::string::npos) body = current.manifest;
        else body = PACKAGE;
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body;
    // send may write only part of the answer, so the loop resumes at the offset. MSG_NOSIGNAL
    // makes a peer that hung up an error return rather than a SIGPIPE that would kill the fuzzer.
    for (std::size_t at = 0; at < answer.size();) {
        const ssize_t n = ::send(fd, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

// Binds port 0 on loopback so the kernel picks a free port. getsockname reads the port back, and
// it is returned in host order.
int serve_releases() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    fuzz::check(listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::listen(listener, 16) == 0 && ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0,
                "the release server listens");
    // A detached thread serves one connection at a time for the rest of the process, retrying
    // after a failed accept.
    std::thread([listener] {
        for (;;) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            answer(fd);
            ::close(fd);
        }
    }).detach();
    return ntohs(a.sin_port);
}

// Runs once per process. It creates the install directory, starts the server, points the update
// URL at it, sets the test install, and makes retry sleeps and pauses instant. The script seam
// aborts, because a check may only download and stage.
void set_up() {
    static bool done = false;
    if (done) return;
    done = true;
    const fs::path app = fuzz::scratch_dir() / "app";
    fs::create_directories(app);
    const int port = serve_releases();
    // The last argument 1 overwrites any value already in the environment.
    setenv("ZENTAVO_UPDATE_URL", ("http://127.0.0.1:" + std::to_string(port) + "/release/").c_str(), 1);
    self_update::set_test_install(app, key().n);
    fetchers::set_retry_sleeper([](double) {});
    auto& s = self_update::seams();
    s.pause = [](int) {};
    s.start_script = [](const std::string&, const std::string&) { fuzz::check(false, "the check never starts a script"); };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    set_up();
    const std::string rest(fuzz::bytes(data + 1, size - 1));
    const bool signature_part = data[0] & 1;
    // The lock covers only the swap of current. It is released before the check so the server
    // thread can take it while answering.
    std::unique_lock lock(current_mutex);
    if (signature_part) {
        // A fixed, well-formed manifest whose digest is the one given for PACKAGE, so in this
        // branch only the signature varies.
        current.manifest = "{\"version\": \"9999.1\", \"file\": \"Zentavo-9999.1.zip\", \"sha256\": "
                           "\"013e681a4456a700b23d9b4a706ef69cb8040ffc11125a9681ea3d318ac2ed4b\"}";
        current.signature = rest;
    } else {
        current.manifest = rest;
        // Every manifest text gets a valid signature, so each input gets past verification into
        // reading the version, file and digest.
        current.signature = as_text(signing::sign(signing::to_bytes(rest), key().n, key().d));
    }
    lock.unlock();
    // Clears the previous input's state, so the final state reflects only this check.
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
        // For example, staging /s and root /s/r give "r", while root /t gives "../t". A path that
        // starts with ".." or is empty fails the check.
        const fs::path rel = root.lexically_relative(staging);
        fuzz::check(!rel.empty() && *rel.begin() != "..", "the release lies in the staging directory");
        fuzz::check(fs::is_regular_file(root / self_update::EXE_NAME), "the release holds the program");
    }
    return 0;
}
