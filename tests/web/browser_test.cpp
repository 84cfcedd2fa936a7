// Runs the browser scenarios of ui_test.mjs, one Node process each, against
// the built program and front-end. A machine without Chromium skips them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Outcome {
    int code = -1;
    std::string output;
};

// Runs node on ui_test.mjs with the scenario name and merges stderr into the captured output.
Outcome run_scenario(const std::string& name) {
    ::setenv("ZENTAVO_BINARY", ZENTAVO_BINARY, 1);
    const std::string script = std::string(ZENTAVO_SOURCE_DIR) + "/tests/web/ui_test.mjs";
    const std::string command = "node '" + script + "' " + name + " 2>&1";
    Outcome out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // When popen fails, the result keeps code -1 and empty output.
    if (!pipe) return out;
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), pipe)) out.output += buf.data();
    const int status = ::pclose(pipe);
    // A process killed by a signal also reports -1.
    out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

class Browser : public ::testing::TestWithParam<const char*> {};

TEST_P(Browser, Scenario) {
    const Outcome r = run_scenario(GetParam());
    // Exit status 77 means the scenario was skipped, and the script's output explains why.
    if (r.code == 77) GTEST_SKIP() << r.output;
    EXPECT_EQ(r.code, 0) << r.output;
}

// Each scenario name becomes the test name, as in Web/Browser.Scenario/overview.
INSTANTIATE_TEST_SUITE_P(Web, Browser,
                         ::testing::Values("overview", "trades", "dividends", "report", "restore", "update",
                                           "funds", "holdings", "settings", "narrow"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
