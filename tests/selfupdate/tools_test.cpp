// Release tooling: key generation, manifest signing and packaging.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "selfupdate/signing.hpp"
#include "support/test_server.hpp"
#include "util/json.hpp"

namespace zentavo {
namespace {

using testing::TempDir;

// Reads the whole file as raw bytes, so key and signature text compare byte for byte.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Silences the tool's output and returns its exit code, or -1 when the process did not exit
// normally, such as when it was killed by a signal.
int run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single-quotes a path for the shell, so directory names with spaces stay one argument.
std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

TEST(ReleaseTools, KeyGenerationAndSigning) {
    TempDir dir;
    const auto priv = dir.path() / "release.key";
    const auto pub = dir.path() / "release.pub";
    // The last argument asks for a 1024-bit key; the checks below read the public file back as one
    // hex number followed by a newline.
    ASSERT_EQ(run(std::string(ZENTAVO_KEYGEN) + " " + q(priv) + " " + q(pub) + " 1024"), 0);
    struct stat st {};
    ASSERT_EQ(stat(priv.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the private key is for its owner only";

    const std::string pub_text = read_text(pub);
    EXPECT_TRUE(pub_text.ends_with("\n"));
    const auto n = signing::BigNum::from_hex(pub_text.substr(0, pub_text.size() - 1));
    EXPECT_EQ(n.bits(), 1024);

    // An existing key is never replaced.
    const std::string before = read_text(priv);
    // Run again against the same private key path, this time without a bit count, the tool must
    // fail and leave the key bytes unchanged.
    EXPECT_NE(run(std::string(ZENTAVO_KEYGEN) + " " + q(priv) + " " + q(dir.path() / "other.pub")), 0);
    EXPECT_EQ(read_text(priv), before);

    const std::string manifest =
        "{\"version\": \"2026.10.7.1\", \"notes\": \"修正\", \"file\": \"Zentavo-2026.10.7.1.zip\", "
        "\"sha256\": \"" + std::string(64, 'a') + "\"}\n";
    write_text(dir.path() / "latest.json", manifest);
    ASSERT_EQ(run(std::string(ZENTAVO_SIGN) + " " + q(priv) + " " + q(dir.path() / "latest.json")), 0);
    const std::string sig = read_text(dir.path() / "latest.json.sig");
    // 128 bytes is 1024 bits, the size of the key. Verification runs over the manifest's exact
    // bytes, trailing newline included.
    EXPECT_EQ(sig.size(), 128u);
    EXPECT_TRUE(signing::verify(signing::to_bytes(manifest), signing::to_bytes(sig), n));
}

TEST(ReleaseTools, SigningRefusesManifestsTheProgramWouldReject) {
    TempDir dir;
    const std::string key = std::string(ZENTAVO_TEST_FIXTURES) + "/selfupdate/test_key.json";
    // Each text lacks something an update manifest needs: an object, a version, a numeric version,
    // a sha256, a full lowercase digest, or valid JSON.
    const char* bad[] = {
        "[]",
        "{\"notes\": \"x\"}",
        "{\"version\": \"2026.10.x\"}",
        "{\"version\": \"1.2\", \"file\": \"a.zip\"}",
        "{\"version\": \"1.2\", \"file\": \"a.zip\", \"sha256\": \"ABC\"}",
        "not json",
    };
    for (const char* text : bad) {
        write_text(dir.path() / "latest.json", text);
        EXPECT_NE(run(std::string(ZENTAVO_SIGN) + " '" + key + "' " + q(dir.path() / "latest.json")), 0) << text;
        // The same path is reused, so a signature left by any earlier case would also fail this
        // check.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "latest.json.sig")) << text;
    }
}

}  // namespace
}  // namespace zentavo
