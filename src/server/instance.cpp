// The single-instance lock, discovery of running copies and the hand-over of a
// second start.
#include "server/instance.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <thread>

#include "platform/platform.hpp"
#include "server/app.hpp"
#include "server/loopback.hpp"
#include "storage/database.hpp"
#include "util/json.hpp"
#include "util/log.hpp"

namespace zentavo {

namespace {

// Each ping, from connect to answer, must finish within one second, so scanning the whole port
// range takes at most about one second per port.
constexpr auto PING_TIME_LIMIT = std::chrono::milliseconds(1000);

// Hashes the text's bytes with SHA-1 and writes each digest byte as two lowercase hex digits, high
// nibble first. Byte 0xAB becomes "ab", so the 20-byte digest gives 40 digits.
std::string sha1_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr))
        throw std::runtime_error("SHA-1 unavailable");
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// The copy behind a ping answer, when it is this program serving this data directory.
std::optional<RunningCopy> counted_copy(int port, const LoopbackAnswer& answer, const std::string& normalised_data_dir) {
    // Only a 2xx answer whose JSON object names this program counts. An answer without a "data"
    // field is still counted, but one naming another directory is not.
    if (answer.status < 200 || answer.status > 299) return std::nullopt;
    Json info = Json::parse(answer.body, nullptr, false);
    if (info.is_discarded() || !info.is_object()) return std::nullopt;
    auto app = info.find("app");
    if (app == info.end() || !app->is_string() || app->get_ref<const std::string&>() != APP_ID) return std::nullopt;
    if (auto data = info.find("data"); data != info.end()) {
        if (!data->is_string() || data->get_ref<const std::string&>() != normalised_data_dir) return std::nullopt;
    }
    std::optional<long long> pid;
    // A pid that is missing or not an integer still counts the copy, just with no pid.
    if (auto p = info.find("pid"); p != info.end() && (p->is_number_integer() || p->is_number_unsigned()))
        pid = p->get<long long>();
    return RunningCopy{port, pid};
}

}  // namespace

std::string instance_lock_name(const std::string& dir) {
    // Keeps 16 of the 40 hex digits. Two spellings of one directory that normalise alike therefore
    // share one lock.
    return "Local\\Zentavo-" + sha1_hex(case_normalised(dir)).substr(0, 16);
}

bool single_instance() {
    // Only a lock already held by another process makes this false; every other lock result lets
    // this copy run.
    return platform::take_instance_lock(instance_lock_name(data_dir())) != platform::LockResult::held_elsewhere;
}

std::vector<RunningCopy> running_instances_on(const std::vector<int>& port_list, const std::string& normalised_data_dir) {
    std::vector<RunningCopy> found;
    for (int port : port_list) {
        auto answer = loopback_request(port, "GET", "/api/ping", {}, "", PING_TIME_LIMIT);
        if (!answer) continue;
        if (auto copy = counted_copy(port, *answer, normalised_data_dir)) found.push_back(*copy);
    }
    return found;
}

std::vector<RunningCopy> running_instances() {
    std::vector<int> port_list;
    for (int port = ports().first; port <= ports().last; ++port) port_list.push_back(port);
    return running_instances_on(port_list, case_normalised(data_dir()));
}

std::optional<int> already_running() {
    auto copies = running_instances();
    if (copies.empty()) return std::nullopt;
    // The ports were probed in ascending order, so this is the lowest port that answered.
    return copies.front().first;
}

void hand_over(bool no_browser, const HandOverSettings& settings) {
    // With the defaults this polls 60 times at half-second gaps, about 30 seconds in all. It
    // sleeps after every miss, including the last, before logging the warning.
    for (int attempt = 1; attempt <= settings.tries; ++attempt) {
        if (auto port = settings.find()) {
            if (!no_browser) {
                const std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/";
                if (settings.open) settings.open(url);
                else open_browser(url);
            }
            return;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(settings.interval_seconds));
    }
    logger("app")->warn("偵測到程式已在執行，但等不到它啟動完成");
}

}  // namespace zentavo
