/*
 * SourcesTest sets every name in SOURCE_URL_SETTINGS to its own server's URL and reloads settings,
 * then installs a retry sleeper that records each pause under a mutex. The destructor removes the
 * sleeper, unsets the variables and reloads settings. Tests read the recorded pauses with pauses()
 * and reset them with clear_pauses().
 */
#pragma once
// Points every outside service of the sources at one fixture server and
// records the pauses between attempts instead of sleeping them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "sources/fetch.hpp"
#include "sources/settings.hpp"
#include "support/fixture_server.hpp"

namespace zentavo::testing {

inline constexpr const char* SOURCE_URL_SETTINGS[] = {"ZENTAVO_TWSE_OPENAPI_URL", "ZENTAVO_TWSE_URL",
                                                      "ZENTAVO_TPEX_URL", "ZENTAVO_FUND_URL", "ZENTAVO_FX_URL"};

class SourcesTest : public ::testing::Test {
protected:
    SourcesTest() {
        // server is a member, so it is already constructed and listening when the body runs and
        // reads its URL.
        for (const char* name : SOURCE_URL_SETTINGS) ::setenv(name, server.url().c_str(), 1);
        fetchers::reload_settings();
        // Retries can happen on several threads at once, as in the eight-at-a-time search, so
        // appends take the lock.
        fetchers::set_retry_sleeper([this](double seconds) {
            std::lock_guard lock(mutex_);
            pauses_.push_back(seconds);
        });
    }
    ~SourcesTest() override {
        // Removing the sleeper first stops later retries from writing into this object after it is
        // destroyed.
        fetchers::set_retry_sleeper({});
        for (const char* name : SOURCE_URL_SETTINGS) ::unsetenv(name);
        fetchers::reload_settings();
    }
    // Returns a copy, so callers can inspect it without holding the lock.
    std::vector<double> pauses() {
        std::lock_guard lock(mutex_);
        return pauses_;
    }
    void clear_pauses() {
        std::lock_guard lock(mutex_);
        pauses_.clear();
    }

    FixtureServer server;

private:
    std::mutex mutex_;
    std::vector<double> pauses_;
};

}  // namespace zentavo::testing
