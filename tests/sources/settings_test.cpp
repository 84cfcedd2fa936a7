/*
 * Checks that fetchers::settings reads the service URLs and the pause length from ZENTAVO_*
 * environment variables, falling back to defaults, and that polite_sleep waits that long. EnvGuard
 * sets the variables and reloads settings on construction, then unsets them and reloads on
 * destruction, so each scoped block sees only its own environment.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "sources/fetch.hpp"
#include "sources/settings.hpp"

namespace zentavo::testing {
namespace {

using EnvValues = std::vector<std::pair<const char*, const char*>>;

// Only the name pointers are kept, so the names passed in must outlive the guard; the string
// literals used here do.
struct EnvGuard {
    explicit EnvGuard(const EnvValues& values) {
        for (const auto& [name, value] : values) {
            names.push_back(name);
            ::setenv(name, value, 1);
        }
        // Reloads after the variables change, so that later settings() calls see the new values.
        fetchers::reload_settings();
    }
    ~EnvGuard() {
        for (const char* name : names) ::unsetenv(name);
        fetchers::reload_settings();
    }
    std::vector<const char*> names;
};

TEST(SourceSettings, RealServicesUnlessTheEnvironmentSaysOtherwise) {
    {
        EnvGuard env(EnvValues{});
        auto s = fetchers::settings();
        EXPECT_EQ(s.twse_openapi_url, "https://openapi.twse.com.tw");
        EXPECT_EQ(s.twse_url, "https://www.twse.com.tw");
        EXPECT_EQ(s.tpex_url, "https://www.tpex.org.tw");
        EXPECT_EQ(s.fund_url, "https://www.moneydj.com");
        EXPECT_EQ(s.fx_url, "https://open.er-api.com");
        EXPECT_EQ(s.polite_sleep, 2.0);
    }
    {
        // Trailing slashes and surrounding spaces are stripped, and an empty value falls back to
        // the default URL.
        EnvGuard env(EnvValues{{"ZENTAVO_TWSE_OPENAPI_URL", "http://127.0.0.1:9001"},
                      {"ZENTAVO_TWSE_URL", "http://127.0.0.1:9002/"},
                      {"ZENTAVO_TPEX_URL", " http://127.0.0.1:9003// "},
                      {"ZENTAVO_FUND_URL", ""},
                      {"ZENTAVO_FX_URL", "http://localhost"},
                      {"ZENTAVO_POLITE_SLEEP", "0.25"}});
        auto s = fetchers::settings();
        EXPECT_EQ(s.twse_openapi_url, "http://127.0.0.1:9001");
        EXPECT_EQ(s.twse_url, "http://127.0.0.1:9002");
        EXPECT_EQ(s.tpex_url, "http://127.0.0.1:9003");
        EXPECT_EQ(s.fund_url, "https://www.moneydj.com");
        EXPECT_EQ(s.fx_url, "http://localhost");
        EXPECT_EQ(s.polite_sleep, 0.25);
    }
    // Values that are not plain non-negative numbers, including trailing text, NaN and negatives,
    // fall back to 2.0.
    for (const char* bad : {"soon", "-1", "nan", "1s"}) {
        EnvGuard env(EnvValues{{"ZENTAVO_POLITE_SLEEP", bad}});
        EXPECT_EQ(fetchers::settings().polite_sleep, 2.0) << bad;
    }
}

TEST(SourceSettings, PoliteSleepPausesForTheSetting) {
    EnvGuard env(EnvValues{{"ZENTAVO_POLITE_SLEEP", "0.05"}});
    auto start = std::chrono::steady_clock::now();
    fetchers::polite_sleep();
    // Only a lower bound is checked, since the sleep may overrun.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace zentavo::testing
