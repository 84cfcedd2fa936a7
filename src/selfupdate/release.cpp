/*
 * Runs the self-update check. It downloads the signed manifest from the update URL, verifies it
 * against the public key and compares versions. It then downloads and hash-checks the package,
 * unpacks it into the staging directory and records where the new program root lies. Every stage
 * is reported through the process-wide StatusRecord: "checking", then "uptodate", "downloading",
 * "ready" or "error". check_and_download lets only one check run at a time and stamps its start on
 * the seams() clock, which maybe_recheck uses to space checks out.
 */
#include "selfupdate/release.hpp"

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>

#include "selfupdate/package.hpp"
#include "selfupdate/status.hpp"
#include "selfupdate/version.hpp"
#include "sources/fetch.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace zentavo::self_update {

namespace {

std::mutex g_check_lock;                // single flight, taken without waiting
std::atomic<double> g_last_check{0.0};  // monotonic start of the last check

// While active, enabled() treats the build as packaged, app_dir() returns app_dir, and
// public_key() returns key, even when key is nullopt.
struct TestInstall {
    bool active = false;
    std::filesystem::path app_dir;
    std::optional<signing::BigNum> key;
};
TestInstall g_test_install;

const char* const BAD_SIGNATURE = "更新資訊的數位簽章不正確，已拒絕更新";
const char* const BAD_DIGEST = "下載的檔案指紋不符，已拒絕更新";
const char* const INCOMPLETE = "更新檔內容不完整";

// Reads a required string field; a missing key and a non-string value throw different messages.
std::string manifest_text(const Json& manifest, const char* key) {
    if (!manifest.contains(key)) throw std::runtime_error(std::string("更新資訊缺少欄位 ") + key);
    if (!manifest[key].is_string()) throw std::runtime_error(std::string("更新資訊的欄位 ") + key + " 不是文字");
    return manifest[key].get<std::string>();
}

// A failed download is worded by its class; any other failure keeps its own text.
void set_error(const std::exception& failure) {
    const std::string text = fetchers::friendly_error(failure);
    logger("self_update")->warn("檢查更新失敗：{}", text);
    status_record().update([&](Status& s) {
        s.state = "error";
        s.error = text;
    });
}

std::string download(const std::string& url, int timeout) { return fetchers::get(url, timeout); }

// Steps 4 to 15 of a check; failures are thrown.
void run_check() {
    const std::string base = update_url();
    // Dereferenced without a check, because check_and_download returns early unless enabled()
    // found a key.
    const signing::BigNum& key = *public_key();

    std::string manifest;
    for (int attempt = 1;; ++attempt) {
        // The query follows the clock, so each attempt requests fresh URLs, and the manifest and
        // its signature share the same query.
        const std::string query = "?t=" + std::to_string(static_cast<long long>(std::time(nullptr)));
        manifest = download(base + "latest.json" + query, 20);
        const std::string signature = download(base + "latest.json.sig" + query, 20);
        // A signature mismatch is retried MANIFEST_ATTEMPTS times in all: 4 attempts with 3 pauses
        // of 15 s, so at most 45 s of waiting before BAD_SIGNATURE.
        if (signing::verify(signing::to_bytes(manifest), signing::to_bytes(signature), key)) break;
        if (attempt == MANIFEST_ATTEMPTS) throw std::runtime_error(BAD_SIGNATURE);
        seams().pause(MANIFEST_PAUSE_SECONDS);
    }

    const Json m = parse_json(manifest);
    if (!m.is_object()) throw std::runtime_error("更新資訊不是 JSON 物件");
    const std::string version = manifest_text(m, "version");
    const std::string notes = m.contains("notes") ? manifest_text(m, "notes") : "";
    status_record().update([&](Status& s) {
        s.latest = version;
        s.notes = notes;
    });
    // Versions compare as integer lists, so "1.10" is newer than "1.9" and "1.2.0" is newer than
    // "1.2". An invalid version throws invalid_argument and ends in the error state.
    if (_ver(version) <= _ver(VERSION)) {
        status_record().update([](Status& s) { s.state = "uptodate"; });
        return;
    }

    status_record().update([](Status& s) { s.state = "downloading"; });
    const std::string file = manifest_text(m, "file");
    const std::string digest = manifest_text(m, "sha256");
    const std::string package = download(base + file, 300);
    // Compared as text against the lowercase hex that sha256_hex produces.
    if (signing::sha256_hex(package) != digest) throw std::runtime_error(BAD_DIGEST);

    const std::filesystem::path staging = _staging();
    std::error_code ignored;
    // Errors from the removal are ignored, but a staging directory that still exists afterwards
    // stops the check.
    std::filesystem::remove_all(staging, ignored);
    if (std::filesystem::exists(staging))
        throw std::filesystem::filesystem_error("無法清除暫存資料夾", staging,
                                                std::make_error_code(std::errc::file_exists));
    std::filesystem::create_directories(staging);

    const std::filesystem::path archive = staging / "update.zip";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(package.data(), static_cast<std::streamsize>(package.size()));
        out.close();
        if (!out) throw std::runtime_error("無法寫入 " + archive.string());
    }
    // The package is extracted into _update/new, beside update.zip.
    unpack(archive, staging / "new");

    // The program root can lie at any depth inside the extracted tree; without one the check fails
    // as incomplete.
    const auto root = _find_root(staging / "new");
    if (!root) throw std::runtime_error(INCOMPLETE);
    status_record().update([&](Status& s) {
        s.state = "ready";
        s.root = root->string();
    });
    logger("self_update")->info("新版本 {} 已下載完成", version);
}

}  // namespace

// ---- status record ------------------------------------------------------------

StatusRecord::StatusRecord() { status_.current = VERSION; }

// Returns a copy taken under the lock, so callers never see a half-updated record.
Status StatusRecord::get() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void StatusRecord::reset() {
    std::lock_guard lock(mutex_);
    status_ = Status{};
    // A reset record still reports the running version.
    status_.current = VERSION;
}

StatusRecord& status_record() {
    static StatusRecord record;
    return record;
}

// ---- settings -------------------------------------------------------------------

Seams& seams() {
    // Default seams: a real sleep, the steady clock in seconds, and platform::start_script.
    // Callers can replace members through the returned reference.
    static Seams s{
        [](int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); },
        [] {
            using namespace std::chrono;
            return duration<double>(steady_clock::now().time_since_epoch()).count();
        },
        platform::start_script,
    };
    return s;
}

std::string update_url() {
    const char* env = std::getenv("ZENTAVO_UPDATE_URL");
    std::string url = (env && *env) ? env : UPDATE_BASE_URL;
    // An empty build URL with no environment override makes enabled() false.
    if (url.empty()) return "";
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + "/";
}

const std::optional<signing::BigNum>& public_key() {
    // In test mode the test key is returned as it is, nullopt included.
    if (g_test_install.active) return g_test_install.key;
    // Parsed once, on first use; an empty or invalid hex key gives nullopt, which disables
    // updates.
    static const std::optional<signing::BigNum> key = []() -> std::optional<signing::BigNum> {
        const std::string hex = UPDATE_KEY_HEX;
        if (hex.empty()) return std::nullopt;
        try {
            return signing::BigNum::from_hex(hex);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }();
    return key;
}

bool enabled() {
    const bool packaged = g_test_install.active || is_packaged();
    return packaged && !update_url().empty() && public_key().has_value();
}

std::filesystem::path app_dir() { return g_test_install.active ? g_test_install.app_dir : exe_dir(); }

std::filesystem::path _staging() { return app_dir() / "_update"; }

std::vector<unsigned long long> _ver(const std::string& text) {
    std::vector<unsigned long long> out;
    std::size_t i = 0;
    for (;;) {
        const std::size_t dot = text.find('.', i);
        const std::string part = text.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
        // Empty parts, as in "1..2", "1." or "", and any non-digit character throw.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos)
            throw std::invalid_argument("版本號碼格式不正確：" + text);
        unsigned long long value = 0;
        for (char c : part) {
            const unsigned long long digit = static_cast<unsigned long long>(c - '0');
            // Overflow guard before multiplying: value * 10 + digit stays within unsigned long
            // long only while value is at most (max - digit) / 10.
            if (value > (~0ULL - digit) / 10) throw std::invalid_argument("版本號碼格式不正確：" + text);
            value = value * 10 + digit;
        }
        out.push_back(value);
        if (dot == std::string::npos) return out;
        i = dot + 1;
    }
}

// ---- the check --------------------------------------------------------------------

void check_and_download() {
    if (!enabled()) return;
    // A second caller returns at once instead of waiting, leaving the running check to finish.
    std::unique_lock lock(g_check_lock, std::try_to_lock);
    if (!lock.owns_lock()) return;
    // Recorded before the check runs, so maybe_recheck measures from the start of the last check.
    g_last_check = seams().clock();
    status_record().update([](Status& s) {
        s.state = "checking";
        s.error = "";
    });
    try {
        run_check();
    } catch (const std::exception& e) {
        set_error(e);
    }
}

void start_background() {
    std::thread([] {
        try {
            // Anything escaping check_and_download is logged here, because an exception leaving a
            // thread function calls std::terminate.
            check_and_download();
        } catch (const std::exception& e) {
            log_exception("self_update", "檢查更新失敗", e);
        }
    }).detach();
}

void maybe_recheck() {
    if (!enabled()) return;
    const std::string state = status_record().get().state;
    // Only settled states qualify; "checking", "downloading" and "ready" never start a new check.
    if (state != "idle" && state != "uptodate" && state != "error") return;
    const double wait = state == "error" ? RECHECK_ERROR_SECONDS : RECHECK_SECONDS;
    // Example: after an error whose check started at clock 100, the first call after 160 starts a
    // check; after "uptodate", the first call after 700.
    if (seams().clock() - g_last_check.load() > wait) start_background();
}

Json public_status() {
    const Status s = status_record().get();
    Json out = Json::object();
    out["state"] = s.state;
    out["current"] = s.current;
    // A record with no latest version gives JSON null.
    out["latest"] = s.latest ? Json(*s.latest) : Json(nullptr);
    out["notes"] = s.notes;
    out["error"] = s.error;
    out["enabled"] = enabled();
    return out;
}

std::optional<std::filesystem::path> _find_root(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The directory itself qualifies when it holds the executable as a regular file and an
    // "_internal" directory.
    if (fs::is_regular_file(dir / EXE_NAME, ec) && fs::is_directory(dir / "_internal", ec)) return dir;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Symbolic links are skipped, so the search stays inside the extracted tree; an iteration
        // error ends the scan of that directory.
        if (it->is_symlink(ec) || !it->is_directory(ec)) continue;
        if (auto found = _find_root(it->path())) return found;
    }
    return std::nullopt;
}

// ---- tests ----------------------------------------------------------------------------

void set_test_install(const std::filesystem::path& dir, std::optional<signing::BigNum> key) {
    g_test_install = TestInstall{true, dir, std::move(key)};
}

void reset_for_tests() {
    status_record().reset();
    g_last_check = 0.0;
}

Json status_for_tests() {
    Json out = public_status();
    const Status s = status_record().get();
    if (s.root) out["root"] = *s.root;
    return out;
}

}  // namespace zentavo::self_update
