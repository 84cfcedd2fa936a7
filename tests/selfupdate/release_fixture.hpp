#pragma once
// An installed copy in a temporary application directory, with the test key,
// pointed at a local release server; pauses are recorded instead of slept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "release_server.hpp"
#include "selfupdate/release.hpp"
#include "selfupdate/status.hpp"
#include "sources/fetch.hpp"
#include "support/test_server.hpp"

namespace zentavo::testing {

class ReleaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = self_update::seams();
        point_at(server);
        self_update::set_test_install(app.path(), test_key().n);
        self_update::reset_for_tests();
        // The manifest's pauses and the download's own ones between attempts.
        self_update::seams().pause = [this](int seconds) { record_pause(seconds); };
        fetchers::set_retry_sleeper([this](double seconds) { record_pause(static_cast<int>(seconds)); });
    }
    void TearDown() override {
        fetchers::set_retry_sleeper(nullptr);
        self_update::seams() = saved_;
        self_update::reset_for_tests();
        ::unsetenv("ZENTAVO_UPDATE_URL");
    }

    static void point_at(const ReleaseServer& s) { ::setenv("ZENTAVO_UPDATE_URL", s.base().c_str(), 1); }

    std::vector<int> pauses() {
        std::lock_guard lock(mutex_);
        return pauses_;
    }

    // The files of a release below `prefix` ("" or "Folder/").
    static std::vector<std::pair<std::string, std::string>> release_files(const std::string& prefix,
                                                                          const std::string& version) {
        return {{prefix + self_update::EXE_NAME, "#!/bin/sh\necho " + version + "\n"},
                {prefix + "_internal/static/index.html", "<html>" + version + "</html>"},
                {prefix + "README.txt", "Zentavo " + version + "\r\n"}};
    }

    // Serves a signed manifest for `version` and the package `zip` under "pkg/<version>.zip".
    void publish(const std::string& version, const std::string& zip, std::optional<std::string> digest = {},
                 const std::string& notes = "修正與改進") {
        const std::string file = "pkg/" + version + ".zip";
        const Json manifest{{"version", version}, {"notes", notes}, {"file", file},
                            {"sha256", digest.value_or(signing::sha256_hex(zip))}};
        publish_manifest(dump_json(manifest));
        server.put(file, zip);
    }
    void publish_manifest(const std::string& text) {
        server.put("latest.json", text);
        server.put("latest.json.sig", sign_text(text));
    }

    // Downloads and stages a newer release with the given layout.
    void make_ready(const std::string& prefix = "Zentavo-9.0/") {
        publish("9.0", make_zip(release_files(prefix, "9.0"), {prefix + self_update::EXE_NAME}));
        self_update::check_and_download();
        ASSERT_EQ(status()["state"], "ready") << status().dump();
    }

    static Json status() { return self_update::status_for_tests(); }
    std::filesystem::path staging() const { return app.path() / "_update"; }

    TempDir app;
    ReleaseServer server;

private:
    void record_pause(int seconds) {
        std::lock_guard lock(mutex_);
        pauses_.push_back(seconds);
    }

    self_update::Seams saved_;
    std::mutex mutex_;
    std::vector<int> pauses_;
};

}  // namespace zentavo::testing
