// Release packages from a server an attacker controls (or sits in front of):
// nothing unsigned is believed, nothing with another digest is unpacked, and
// no entry of a package is written outside the staging directory.
#include <zip.h>

#include <cstdlib>
#include <set>
#include <fstream>

#include "security_env.hpp"
#include "selfupdate/release.hpp"
#include "selfupdate/signing.hpp"
#include "support/fixture_server.hpp"

using namespace zentavo;
using namespace zentavo::security;
namespace fs = std::filesystem;
using zentavo::testing::FixtureServer;
using zentavo::testing::Reply;
using zentavo::testing::TempDir;

namespace {

// Modulus n and private exponent d. signing::sign needs both, while the installed check is given
// only n.
struct Key {
    signing::BigNum n, d;
};

// Loaded once from the fixture's hex strings. SetUp installs its n as the trusted key, so
// signatures made with any other key must fail.
const Key& publisher() {
    static const Key k = [] {
        std::ifstream in(std::string(ZENTAVO_TEST_FIXTURES) + "/selfupdate/test_key.json");
        const Json j = Json::parse(in);
        return Key{signing::BigNum::from_hex(j["n"].get<std::string>()),
                   signing::BigNum::from_hex(j["d"].get<std::string>())};
    }();
    return k;
}

// A 2048-bit pair generated once per process. Its modulus differs from the installed one, so a
// signature made with it must be refused.
const Key& attacker() {
    static const Key k = [] {
        const signing::KeyPair pair = signing::generate(2048);
        return Key{pair.n, pair.d};
    }();
    return k;
}

// Returns the raw signature bytes as a string, ready to be served as application/octet-stream.
std::string sign(const std::string& text, const Key& key) {
    const auto s = signing::sign(signing::to_bytes(text), key.n, key.d);
    return std::string(s.begin(), s.end());
}

// One archive member. A name ending in '/' becomes a directory entry, and its body is not used.
struct Entry {
    std::string name;
    std::string body;
    std::uint32_t mode = 0100755;  // Unix mode; 0120777 makes a symbolic link whose target is the body
};

// Builds the archive in a temporary directory and returns its bytes. tmp deletes the file when the
// function returns, so the bytes are read before that.
std::string make_zip(const std::vector<Entry>& entries) {
    TempDir tmp;
    const std::string path = (tmp.path() / "p.zip").string();
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z) throw std::runtime_error("zip_open failed");
    for (const Entry& e : entries) {
        zip_int64_t i;
        if (!e.name.empty() && e.name.back() == '/') {
            i = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // With freep 0 the buffer is neither copied nor freed by libzip, so e.body must stay
            // alive until zip_close. It does, because entries is held by reference for the whole
            // function.
            zip_source_t* src = zip_source_buffer(z, e.body.data(), e.body.size(), 0);
            // ZIP_FL_ENC_RAW stores names byte for byte, so names with '..', backslashes or drive
            // letters reach the archive unchanged. ZIP_FL_OVERWRITE makes a repeated name replace
            // the earlier entry.
            i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        }
        if (i < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(z));
        // Unix external attributes hold the mode in the upper 16 bits: 0100755 << 16 marks a
        // regular executable file, 0120777 << 16 a symbolic link.
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, e.mode << 16);
    }
    // libzip writes the archive only at close, so a failure here means there is no file to read.
    if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file below `dir`, as paths relative to it.
std::set<std::string> files_below(const fs::path& dir) {
    // Directory entries are listed as well, which is why the escape test allows "app" and
    // "app/_update". A walk error, or a missing directory, ends the walk and returns what was
    // gathered so far.
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.insert(fs::relative(it->path(), dir).string());
    return out;
}

// Each test gets its own box directory and fixture server. SetUp points the updater at the server,
// trusts only publisher().n and clears updater state. TearDown restores the saved seams and state
// so later tests start from the defaults.
class ReleaseAttack : public ::testing::Test {
protected:
    void SetUp() override {
        // The seams are saved before pause is replaced, so TearDown can put the original back. The
        // replacement does nothing.
        saved_ = self_update::seams();
        self_update::seams().pause = [](int) {};
        ::setenv("ZENTAVO_UPDATE_URL", (site.url() + "/rel/").c_str(), 1);
        fs::create_directories(app());
        self_update::set_test_install(app(), publisher().n);
        self_update::reset_for_tests();
    }
    void TearDown() override {
        self_update::seams() = saved_;
        self_update::reset_for_tests();
        ::unsetenv("ZENTAVO_UPDATE_URL");
    }
    // The tests expect a download to be staged under app()/_update. Any other new path below box
    // counts as an escape.
    fs::path app() const { return box.path() / "app"; }

    // Serves the manifest, its detached signature, and the package under the name that
    // manifest_for writes into the manifest's file field.
    void serve(const std::string& manifest, const std::string& signature, const std::string& package) {
        site.on("/rel/latest.json", Reply::ok(manifest));
        site.on("/rel/latest.json.sig", Reply::ok(signature, "application/octet-stream"));
        site.on("/rel/pkg.zip", Reply::ok(package, "application/zip"));
    }
    // The digest covers the package passed in. Serving another package under this manifest
    // therefore gives a mismatch, and changing the version after signing invalidates the
    // signature.
    static std::string manifest_for(const std::string& package, const std::string& version = "9.0") {
        return dump_json(Json{{"version", version}, {"file", "pkg.zip"}, {"sha256", signing::sha256_hex(package)}});
    }

    TempDir box;  // the application directory and everything an escape could reach
    FixtureServer site;

private:
    self_update::Seams saved_;
};

const std::string GOOD_PACKAGE_PREFIX = "Zentavo-9.0/";

// A minimal valid release under GOOD_PACKAGE_PREFIX: the executable, the _internal folder and one
// static page.
std::vector<Entry> good_entries() {
    return {{GOOD_PACKAGE_PREFIX + self_update::EXE_NAME, "#!/bin/sh\n"},
            {GOOD_PACKAGE_PREFIX + "_internal/", ""},
            {GOOD_PACKAGE_PREFIX + "_internal/static/index.html", "<html>"}};
}

}  // namespace

TEST_F(ReleaseAttack, UnsignedOrAlteredManifestsAreRefusedBeforeAnyDownload) {
    const std::string package = make_zip(good_entries());
    const std::string manifest = manifest_for(package);
    const std::string good_signature = sign(manifest, publisher());
    struct Case {
        const char* name;
        std::string manifest;
        std::string signature;
    };
    // Trimming one byte or appending a NUL changes the signature's length. The hex case serves 64
    // characters of text instead of raw bytes. A signature by the trusted key over the empty
    // string is well formed but signs other content.
    const std::vector<Case> cases = {
        {"signed with another key", manifest, sign(manifest, attacker())},
        {"altered after signing", manifest_for(package, "9.1"), good_signature},
        {"signature cut short", manifest, good_signature.substr(0, good_signature.size() - 1)},
        {"signature one byte longer", manifest, good_signature + '\0'},
        {"signature as hex text", manifest, signing::sha256_hex(good_signature)},
        {"no signature", manifest, ""},
        {"signature of nothing", manifest, sign("", publisher())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Request counts and updater state are cleared so that each case starts alone. A count of
        // 0 for pkg.zip then shows that this case stopped before the download.
        site.clear();
        self_update::reset_for_tests();
        serve(c.manifest, c.signature, package);
        self_update::check_and_download();
        const Json status = self_update::status_for_tests();
        EXPECT_EQ(status["state"], "error");
        EXPECT_EQ(status["error"], "更新資訊的數位簽章不正確，已拒絕更新");
        EXPECT_EQ(site.count("/rel/pkg.zip"), 0u);
        EXPECT_NE(self_update::status_for_tests()["state"], "ready");
        EXPECT_FALSE(fs::exists(app() / "_update"));
    }
}

TEST_F(ReleaseAttack, ASwappedPackageIsRefusedUnopened) {
    const std::string package = make_zip(good_entries());
    const std::string manifest = manifest_for(package);
    // The manifest is correctly signed and names the good package's digest, but a different
    // archive is served. The digest check must refuse it before anything is extracted.
    serve(manifest, sign(manifest, publisher()), make_zip({{"evil.txt", "evil"}}));
    self_update::check_and_download();
    EXPECT_EQ(self_update::status_for_tests()["error"], "下載的檔案指紋不符，已拒絕更新");
    EXPECT_NE(self_update::status_for_tests()["state"], "ready");
    EXPECT_FALSE(fs::exists(app() / "_update"));
}

TEST_F(ReleaseAttack, SignedPackagesWithEscapingEntriesWriteNothingOutsideTheirDirectory) {
    const std::string outside = (box.path() / "evil.txt").string();
    struct Case {
        const char* name;
        std::vector<Entry> extra;
        bool refused_by_name;  // the entry-name check refuses the whole package
    };
    // Cases with refused_by_name must end with the contents error. The two link cases may be
    // refused or staged, as long as nothing lands outside staging and no staged entry is a
    // symbolic link. In the first of them the link points at box itself, so following it would
    // write box/evil.txt.
    const std::vector<Case> cases = {
        {"parent", {{"../evil.txt", "evil"}}, true},
        {"parent of the staging directory", {{"../../evil.txt", "evil"}}, true},
        {"parent inside a folder", {{GOOD_PACKAGE_PREFIX + "../../../evil.txt", "evil"}}, true},
        {"backslash parent", {{"..\\..\\..\\evil.txt", "evil"}}, true},
        {"mixed separators", {{"a/..\\..\\../../evil.txt", "evil"}}, true},
        {"absolute", {{outside, "evil"}}, true},
        {"drive", {{"C:\\evil.txt", "evil"}}, true},
        {"drive relative", {{"C:evil.txt", "evil"}}, true},
        {"network share", {{"\\\\server\\share\\evil.txt", "evil"}}, true},
        // A link is written as a plain file, so nothing can be written through it.
        {"through a link",
         {{"Zentavo-9.0/link", box.path().string(), 0120777}, {"Zentavo-9.0/link/evil.txt", "evil"}},
         false},
        {"link to a file outside", {{"Zentavo-9.0/exe-link", outside, 0120777}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        site.clear();
        self_update::reset_for_tests();
        std::vector<Entry> entries = good_entries();
        // The hostile entries follow the good ones, so without them the package would be a valid
        // release.
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        const std::string package = make_zip(entries);
        const std::string manifest = manifest_for(package);
        serve(manifest, sign(manifest, publisher()), package);
        self_update::check_and_download();

        const std::set<std::string> files = files_below(box.path());
        // Paths are relative to box. An escaped write such as box/evil.txt shows up as "evil.txt"
        // and fails here.
        for (const std::string& f : files) {
            const bool staged = f.rfind("app/_update/", 0) == 0;
            EXPECT_TRUE(staged || f == "app" || f == "app/_update") << f;
        }
        EXPECT_FALSE(fs::exists(outside));
        const Json status = self_update::status_for_tests();
        if (c.refused_by_name) {
            EXPECT_EQ(status["state"], "error");
            EXPECT_EQ(status["error"], "更新檔內容不正確");
        }
        if (status["state"] == "ready") {
            // A harmless reading of the name (a link kept as a plain file) may stage the release.
            for (const auto& entry : fs::recursive_directory_iterator(app() / "_update"))
                EXPECT_FALSE(entry.is_symlink()) << entry.path();
        } else {
            EXPECT_EQ(status["state"], "error");
            EXPECT_NE(self_update::status_for_tests()["state"], "ready");
        }
        std::error_code ec;
        // Staging is removed after each case so that the next case's walk sees only its own
        // output. The error code absorbs the case where nothing was staged.
        fs::remove_all(app() / "_update", ec);
    }
}
