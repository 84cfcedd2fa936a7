// Opening the browser: Google Chrome when it is installed, else the user's
// default browser.
#include "platform/platform.hpp"
#include "server/instance.hpp"
#include "util/log.hpp"

namespace zentavo {

namespace {

const char* const APP_PATHS_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
const char* const PROGRAM_DIR_VARIABLES[] = {"PROGRAMFILES", "PROGRAMFILES(X86)", "LOCALAPPDATA"};

// Appends each part with the platform separator, adding one only when the text so far is non-empty
// and does not already end in that separator or '/'. For example, "C:\Apps" with {"Google",
// "Chrome"} gives "C:\Apps\Google\Chrome" where the separator is a backslash.
std::string join_path(std::string base, std::initializer_list<const char*> parts) {
    const char sep = platform::path_separator();
    for (const char* part : parts) {
        if (!base.empty() && base.back() != sep && base.back() != '/') base += sep;
        base += part;
    }
    return base;
}

// Strips every leading and trailing double quote, as a registry path may carry them; text made
// only of quotes gives empty text.
std::string without_surrounding_quotes(const std::string& text) {
    std::size_t b = text.find_first_not_of('"');
    if (b == std::string::npos) return {};
    std::size_t e = text.find_last_not_of('"');
    return text.substr(b, e - b + 1);
}

}  // namespace

// The order sets preference: the App Paths default value for the current user, then for the
// machine, then chrome.exe under each program directory variable that is set.
std::vector<std::string> chrome_candidates() {
    std::vector<std::string> out;
    for (auto root : {platform::RegistryRoot::current_user, platform::RegistryRoot::local_machine})
        if (auto value = platform::registry_default_value(root, APP_PATHS_KEY)) out.push_back(*value);
    for (const char* name : PROGRAM_DIR_VARIABLES) {
        auto dir = platform::environment(name);
        if (dir && !dir->empty()) out.push_back(join_path(*dir, {"Google", "Chrome", "Application", "chrome.exe"}));
    }
    return out;
}

std::optional<std::string> first_existing_file(const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates) {
        if (candidate.empty()) continue;
        std::string path = without_surrounding_quotes(candidate);
        if (!path.empty() && platform::is_file(path)) return path;
    }
    return std::nullopt;
}

std::optional<std::string> find_chrome() { return first_existing_file(chrome_candidates()); }

void open_browser(const std::string& url) {
    // If Chrome is found but cannot be started, the failure is logged and the default browser is
    // tried instead.
    if (auto chrome = find_chrome()) {
        try {
            platform::start_detached(*chrome, {url});
            return;
        } catch (const std::exception& e) {
            logger("app")->warn("無法用 Chrome 開啟：{}", e.what());
        }
    }
    // A default browser that cannot be opened is not reported.
    platform::open_default_browser(url);
}

}  // namespace zentavo
