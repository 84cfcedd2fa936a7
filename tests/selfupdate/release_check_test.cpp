// The release check against a local release server: signature attempts,
// version comparison, digest, archive names, package root, status and rechecks.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "release_fixture.hpp"
#include "selfupdate/package.hpp"
#include "selfupdate/version.hpp"

namespace zentavo::testing {
namespace {

namespace su = self_update;
namespace fs = std::filesystem;

// VERSION written with an extra leading zero in every part.
std::string with_leading_zeros(const std::string& version) {
    // Adds a zero before every numeric part, e.g. "1.2" becomes "01.02", which has the same value.
    std::string out = "0";
    for (char c : version) out += c == '.' ? std::string(".0") : std::string(1, c);
    return out;
}

// Any run of trailing slashes becomes exactly one, a missing slash is added, and "/" stays as it
// is.
TEST(UpdateUrl, EndsInExactlyOneSlash) {
    struct Case {
        const char* env;
        std::string expected;
    } cases[] = {
        {"http://h/rel", "http://h/rel/"},
        {"http://h/rel///", "http://h/rel/"},
        {"https://h", "https://h/"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        ::setenv("ZENTAVO_UPDATE_URL", c.env, 1);
        EXPECT_EQ(su::update_url(), c.expected) << c.env;
    }
    // Empty means unset: the build setting holds (none in this build).
    ::setenv("ZENTAVO_UPDATE_URL", "", 1);
    // Only checked when the build has no base URL; otherwise the build value would be returned.
    if (std::string(UPDATE_BASE_URL).empty()) {
        EXPECT_EQ(su::update_url(), "");
    }
    ::unsetenv("ZENTAVO_UPDATE_URL");
}

// _ver splits on dots into unsigned integers, so leading zeros vanish and comparison is element by
// element. A longer list with an equal prefix is greater.
TEST(Versions, CompareAsListsOfIntegers) {
    EXPECT_EQ(su::_ver("2026.10.06.24"), (std::vector<unsigned long long>{2026, 10, 6, 24}));
    EXPECT_EQ(su::_ver("2026.10.6.24"), su::_ver("2026.10.06.24"));
    EXPECT_LT(su::_ver("2026.9.30.1"), su::_ver("2026.10.1.1"));
    EXPECT_GT(su::_ver("2026.10.06.24.1"), su::_ver("2026.10.06.24"));
    // Refused inputs: empty, empty part, non-digit, trailing dot, leading space, sign, and a
    // 23-digit part beyond unsigned long long.
    for (const char* bad : {"", "1..2", "1.x", "1.2.", " 1", "-1", "1.99999999999999999999999"})
        EXPECT_THROW(su::_ver(bad), std::invalid_argument) << bad;
}

// Backslashes count as separators and ".." is resolved. "../new/x" returns inside, while
// "../newer/x" only shares a string prefix, so the check is by path component. "" and "." name the
// directory itself and are refused.
TEST(EntryNames, MustStayInsideTheExtractionDirectory) {
    const std::string dir = "/app/_update/new";
    struct Case {
        const char* name;
        bool inside;
    } cases[] = {
        {"Zentavo", true},          {"a/b/c.txt", true},       {"a\\b.txt", true},
        {"./a/../b", true},         {"a/", true},              {"/app/_update/new/x", true},
        {"../x", false},            {"..\\x", false},          {"a/../../x", false},
        {"C:\\x", false},           {"/x", false},             {"\\x", false},
        {"D:x", false},             {"", false},               {".", false},
        {"../new/x", true},         {"../newer/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(su::entry_inside(dir, c.name), c.inside) << c.name;
    // A Windows-style base works the same way, and an absolute or root-relative name outside it is
    // refused.
    EXPECT_TRUE(su::entry_inside("C:\\App\\_update\\new", "x"));
    EXPECT_FALSE(su::entry_inside("C:\\App\\_update\\new", "C:\\App\\x"));
    EXPECT_FALSE(su::entry_inside("C:\\App\\_update\\new", "\\App\\x"));
}

// Each case first restores a fully configured install, then disables updates one way. Neither
// check nor recheck may contact the server, and the empty request list covers both cases.
TEST_F(ReleaseTest, DisabledBuildsNeverFetch) {
    publish("9.0", make_zip(release_files("", "9.0")));
    struct Case {
        const char* name;
        std::function<void()> setup;
    } cases[] = {
        {"no public key", [&] { su::set_test_install(app.path(), std::nullopt); }},
        {"no release server", [&] { ::setenv("ZENTAVO_UPDATE_URL", "", 1); }},
    };
    for (const auto& c : cases) {
        su::set_test_install(app.path(), test_key().n);
        point_at(server);
        c.setup();
        EXPECT_FALSE(su::enabled()) << c.name;
        su::check_and_download();
        su::maybe_recheck();
        EXPECT_EQ(status()["state"], "idle") << c.name;
        EXPECT_EQ(status()["enabled"], false) << c.name;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ReleaseTest, NotNewerIsUpToDate) {
    // Equal, zero-padded equal and older versions all count as up to date.
    for (const std::string& version : std::vector<std::string>{std::string(VERSION), with_leading_zeros(VERSION), std::string("0")}) {
        publish(version, "unused");
        su::check_and_download();
        const Json s = status();
        EXPECT_EQ(s["state"], "uptodate") << version;
        EXPECT_EQ(s["latest"], version);
        EXPECT_EQ(s["notes"], "修正與改進");
        EXPECT_EQ(s["error"], "");
        EXPECT_FALSE(s.contains("root"));
    }
    EXPECT_EQ(server.count("pkg/0.zip"), 0) << "nothing is downloaded for an older release";
    // Both manifest names carry the cache-defeating query.
    for (const auto& target : server.requests()) EXPECT_NE(target.find("?t="), std::string::npos) << target;
    // No pause means no retry happened when the signature was correct.
    EXPECT_TRUE(pauses().empty());
}

TEST_F(ReleaseTest, NewerReleaseIsDownloadedUnpackedAndReady) {
    // The executable is marked executable in the archive and the notes are empty. The second
    // argument lists the executable entry.
    publish("9.0", make_zip(release_files("Zentavo-9.0/", "9.0"), {std::string("Zentavo-9.0/") + su::EXE_NAME}),
            std::nullopt, "");
    su::check_and_download();
    const Json s = status();
    ASSERT_EQ(s["state"], "ready") << s.dump();
    const fs::path root = staging() / "new" / "Zentavo-9.0";
    EXPECT_EQ(s["root"], root.string());
    EXPECT_EQ(s["latest"], "9.0");
    EXPECT_EQ(s["notes"], "");
    EXPECT_TRUE(fs::exists(staging() / "update.zip"));
    EXPECT_EQ(read_file((root / "_internal/static/index.html").string()), "<html>9.0</html>");
    // The owner execute bit survives extraction.
    EXPECT_NE(fs::status(root / su::EXE_NAME).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(server.count("pkg/9.0.zip"), 1);
    EXPECT_EQ(server.requests().back(), "/rel/pkg/9.0.zip") << "the package is fetched without a query";

    // The public view hides the local root and adds enabled and current.
    const Json shown = su::public_status();
    EXPECT_FALSE(shown.contains("root"));
    EXPECT_EQ(shown["enabled"], true);
    EXPECT_EQ(shown["state"], "ready");
    EXPECT_EQ(shown["current"], VERSION);
}

// pauses() records requested pause seconds instead of sleeping. One bad signature costs one 15 s
// pause and a second manifest fetch.
TEST_F(ReleaseTest, SignatureIsTriedFourTimesFifteenSecondsApart) {
    const std::string manifest = dump_json(Json{{"version", "0"}});
    // A bad signature first, then the right one.
    int served = 0;
    ReleaseServer flaky([&](const std::string& target) -> Reply {
        if (target.rfind("/rel/latest.json.sig", 0) == 0) return {200, served++ == 0 ? std::string(384, 'x') : sign_text(manifest)};
        return {200, manifest};
    });
    point_at(flaky);
    su::check_and_download();
    EXPECT_EQ(status()["state"], "uptodate");
    EXPECT_EQ(pauses(), std::vector<int>{15});
    EXPECT_EQ(flaky.count("latest.json"), 2);

    // A manifest that never matches its signature.
    server.put("latest.json", manifest);
    // A signature over the manifest plus one space never matches, so all four attempts fail. Each
    // is followed by a pause, giving four pauses, and the state ends in "error".
    server.put("latest.json.sig", sign_text(manifest + " "));
    point_at(server);
    su::check_and_download();
    EXPECT_EQ(status()["state"], "error");
    EXPECT_EQ(status()["error"], "更新資訊的數位簽章不正確，已拒絕更新");
    EXPECT_EQ(pauses(), (std::vector<int>{15, 15, 15, 15}));
    EXPECT_EQ(server.count("latest.json"), 4);
    EXPECT_EQ(server.count("latest.json.sig"), 4);
}

TEST_F(ReleaseTest, FailuresEndInErrorWithTheirText) {
    const std::string zip = make_zip(release_files("", "9.0"));
    // The correct digest in upper case; the check is case-sensitive, so it is refused like a wrong
    // digest.
    const std::string upper = [&] {
        std::string d = signing::sha256_hex(zip);
        for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return d;
    }();
    struct Case {
        const char* name;
        std::function<void()> publish_it;
        std::string error;  // empty: any non-empty text
    } cases[] = {
        {"upper-case digest", [&] { publish("9.0", zip, upper); }, "下載的檔案指紋不符，已拒絕更新"},
        {"other digest", [&] { publish("9.0", zip, std::string(64, '0')); }, "下載的檔案指紋不符，已拒絕更新"},
        {"version not an integer", [&] { publish("9.x", zip); }, "版本號碼格式不正確：9.x"},
        {"manifest not JSON", [&] { publish_manifest("{\"version\": "); }, ""},
        {"no version", [&] { publish_manifest("{\"notes\": \"x\"}"); }, ""},
        {"no package file", [&] { publish_manifest(dump_json(Json{{"version", "9.0"}, {"sha256", "x"}})); }, ""},
        {"package missing on the server",
         [&] { publish_manifest(dump_json(Json{{"version", "9.0"}, {"file", "gone.zip"}, {"sha256", "x"}})); },
         "網站回覆錯誤（404）"},
        {"not a ZIP archive", [&] { publish("9.0", "PK not really"); }, ""},
        {"no executable", [&] { publish("9.0", make_zip({{"_internal/a.txt", "a"}})); }, "更新檔內容不完整"},
        {"executable without _internal",
         [&] { publish("9.0", make_zip({{su::EXE_NAME, "x"}, {"README.txt", "r"}})); }, "更新檔內容不完整"},
    };
    // Each case starts from a reset state, so one case's error cannot carry over into the next.
    for (const auto& c : cases) {
        su::reset_for_tests();
        c.publish_it();
        su::check_and_download();
        const Json s = status();
        EXPECT_EQ(s["state"], "error") << c.name;
        if (c.error.empty()) EXPECT_NE(s["error"], "") << c.name;
        else EXPECT_EQ(s["error"], c.error) << c.name;
        EXPECT_FALSE(s.contains("root")) << c.name;
    }
}

// The server is destroyed before the check, so its port is closed. Only the download retries (2
// then 4 s) pause; the 15 s retries happen only for signature failures.
TEST_F(ReleaseTest, UnreachableServerFailsWithoutManifestPauses) {
    std::string base;
    {
        ReleaseServer gone;
        base = gone.base();
    }
    ::setenv("ZENTAVO_UPDATE_URL", base.c_str(), 1);
    su::check_and_download();
    EXPECT_EQ(status()["state"], "error");
    EXPECT_EQ(status()["error"], "無法連線到資料來源網站，請確認網路是否正常");
    EXPECT_EQ(pauses(), (std::vector<int>{2, 4})) << "only the download's own retries";
}

// Without ZENTAVO_CA_FILE the server certificate is refused as a connection failure. With the
// fixture CA it succeeds, and the count of 1 shows the failed handshake never reached the
// manifest.
TEST_F(ReleaseTest, HttpsServerIsTrustedOnlyThroughTheGivenTestCa) {
    ReleaseServer tls(nullptr, ServerOptions{.port = 0, .tls = true});
    const std::string manifest = dump_json(Json{{"version", "0"}});
    tls.put("latest.json", manifest);
    tls.put("latest.json.sig", sign_text(manifest));
    point_at(tls);
    ASSERT_EQ(tls.base().rfind("https://", 0), 0u);

    ::unsetenv("ZENTAVO_CA_FILE");
    su::check_and_download();
    EXPECT_EQ(status()["state"], "error") << "a certificate of an unknown authority is refused";
    EXPECT_EQ(status()["error"], "無法連線到資料來源網站，請確認網路是否正常");

    ::setenv("ZENTAVO_CA_FILE", ZENTAVO_TEST_FIXTURES "/selfupdate/tls/ca.pem", 1);
    su::check_and_download();
    ::unsetenv("ZENTAVO_CA_FILE");
    EXPECT_EQ(status()["state"], "uptodate") << status().dump();
    EXPECT_EQ(tls.count("latest.json"), 1);
}

TEST_F(ReleaseTest, EntriesLeavingTheStagingDirectoryStopTheExtraction) {
    // Each bad name is inserted after the first valid entry. Nothing may remain afterwards, not
    // even the valid entry, and nothing may be written outside.
    for (const std::string& bad : std::vector<std::string>{"../x", "C:\\x", "/x", "a/../../x"}) {
        su::reset_for_tests();
        auto files = release_files("", "9.0");
        files.insert(files.begin() + 1, {bad, "escape"});
        publish("9.0", make_zip(files));
        su::check_and_download();
        EXPECT_EQ(status()["state"], "error") << bad;
        EXPECT_EQ(status()["error"], "更新檔內容不正確") << bad;
        EXPECT_FALSE(fs::exists(staging() / "new")) << bad << ": nothing is extracted";
        EXPECT_FALSE(fs::exists(app.path() / "x")) << bad;
        EXPECT_FALSE(fs::exists(staging() / "x")) << bad;
    }
}

// A "docs" directory without the executable is added. The root is the shallowest directory holding
// the package, so an empty prefix gives "new" itself.
TEST_F(ReleaseTest, PackageRootIsFoundTopDown) {
    struct Case {
        const char* prefix;
        fs::path root;  // relative to _update/new
    } cases[] = {
        {"", ""},
        {"Zentavo-9.0/", "Zentavo-9.0"},
        {"outer/inner/", "outer/inner"},
    };
    for (const auto& c : cases) {
        su::reset_for_tests();
        auto files = release_files(c.prefix, "9.0");
        files.push_back({"docs/readme.txt", "no root here"});
        publish("9.0", make_zip(files));
        su::check_and_download();
        ASSERT_EQ(status()["state"], "ready") << c.prefix;
        const fs::path expected = c.root.empty() ? staging() / "new" : staging() / "new" / c.root;
        EXPECT_EQ(fs::path(status()["root"].get<std::string>()), expected) << c.prefix;
    }
}

TEST_F(ReleaseTest, NewCheckReplacesTheStagingDirectory) {
    fs::create_directories(staging() / "new" / "stale");
    make_ready();
    EXPECT_FALSE(fs::exists(staging() / "new" / "stale"));
}

// The clock seam returns now. A recheck needs more than 600 s since the last start, or more than
// 60 s after a failure. The check at exactly 1600.0 is skipped; at 1600.5 it runs.
TEST_F(ReleaseTest, RecheckWaitsSixHundredSecondsOrSixtyAfterAnError) {
    double now = 1000.0;
    su::seams().clock = [&] { return now; };
    publish_manifest(dump_json(Json{{"version", "0"}}));
    su::check_and_download();  // started at 1000
    ASSERT_EQ(status()["state"], "uptodate");
    const auto checks = [&] { return server.count("latest.json"); };
    // Waits up to 300 ms for the count to reach n, then up to 500 ms for "checking" to end, and
    // returns the count.
    auto wait_for_checks = [&](int n) {
        for (int i = 0; i < 30 && checks() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int i = 0; i < 50 && status()["state"] == "checking"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return checks();
    };

    now = 1600.0;
    su::maybe_recheck();
    EXPECT_EQ(wait_for_checks(2), 1) << "not more than 600 s yet";
    now = 1600.5;
    su::maybe_recheck();
    EXPECT_EQ(wait_for_checks(2), 2);

    server.put("latest.json.sig", "bad");  // the next check fails (no real pauses here)
    now = 2300.0;
    su::maybe_recheck();
    // With a bad signature the recheck makes four manifest fetches, taking the count from 2 to 6.
    ASSERT_EQ(wait_for_checks(3), 6);
    ASSERT_EQ(status()["state"], "error");
    now = 2360.0;
    su::maybe_recheck();
    // At 2360.0 exactly 60 s have passed since the failed start, so nothing runs; at 2360.5 four
    // more fetches bring the count to 10.
    EXPECT_EQ(wait_for_checks(7), 6) << "not more than 60 s after the failed start";
    now = 2360.5;
    su::maybe_recheck();
    EXPECT_EQ(wait_for_checks(7), 10);

    // A ready release is never disturbed by periodic checks.
    make_ready();
    const int before = checks();
    now += 100000.0;
    su::maybe_recheck();
    EXPECT_EQ(wait_for_checks(before + 1), before);
    EXPECT_EQ(status()["state"], "ready");
}

// The slow server holds every manifest response until the gate opens, so the first check stays in
// "checking".
TEST_F(ReleaseTest, CheckWhileAnotherRunsHasNoEffect) {
    std::promise<void> release_manifest;
    std::shared_future<void> gate = release_manifest.get_future().share();
    std::atomic<int> manifests{0};
    const std::string manifest = dump_json(Json{{"version", "0"}});
    ReleaseServer slow([&](const std::string& target) -> Reply {
        if (target.rfind("/rel/latest.json.sig", 0) == 0) return {200, sign_text(manifest)};
        ++manifests;
        gate.wait();
        return {200, manifest};
    });
    point_at(slow);
    // The first check fails and is left in "error" before the slow one starts.
    su::status_record().update([](su::Status& s) { s.state = "error"; s.error = "earlier"; });
    std::thread first([] { su::check_and_download(); });
    for (int i = 0; i < 500 && manifests == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(manifests, 1);
    // A second direct check and start_background both return without a fetch while the first check
    // runs. The count stays 1 and the state stays "checking" until the gate opens.
    su::check_and_download();  // returns at once
    su::start_background();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(manifests, 1);
    EXPECT_EQ(status()["state"], "checking");
    release_manifest.set_value();
    first.join();
    EXPECT_EQ(status()["state"], "uptodate");
    EXPECT_EQ(manifests, 1);
}

}  // namespace
}  // namespace zentavo::testing
