// The update run: single-flight, its steps in order, the refresh of the
// derived records, and the status record around it.
#include "update/run.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "calc/refresh.hpp"
#include "sources/fetchers.hpp"
#include "storage/database.hpp"
#include "update/status.hpp"
#include "update/steps.hpp"
#include "util/dates.hpp"
#include "util/log.hpp"

namespace zentavo::updater {

namespace {

constexpr const char* TIME_FORMAT = "%Y-%m-%d %H:%M";

// Held for the whole of a run; taken without waiting. (These are never
// destroyed: a run still going when the program ends keeps using them.)
std::mutex& _lock = *new std::mutex;

// Threads started by start_background that have not ended yet.
std::mutex& g_threads_mutex = *new std::mutex;
std::condition_variable& g_threads_done = *new std::condition_variable;
int g_threads = 0;

using Step = void (*)(Connection&, Errors&);

void guarded(Step step, Connection& con, Errors& errors) {
    try {
        step(con, errors);
    } catch (const std::exception& e) {
        log_exception("updater", "update step failed", e);
        item_failed(con, errors, "更新失敗：" + fetchers::friendly_error(e));
    }
}

void finish(Errors errors) {
    auto log = logger("updater");
    for (const auto& e : errors) log->warn("{}", e);
    const std::string message = errors.empty() ? "更新完成" : "更新完成（有部分錯誤）";
    status_finish(message, std::move(errors), local_time_text(TIME_FORMAT));
}

}  // namespace

bool run_update() {
    std::unique_lock lock(_lock, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    status_begin("開始更新…");

    Errors errors;
    std::unique_ptr<Connection> con;
    try {
        con = connect();
    } catch (const std::exception& e) {
        // Without a database there is nothing to update; say so and let the
        // next run try again.
        log_exception("updater", "update run could not open the database", e);
        const std::string message = std::string("更新失敗：無法開啟資料庫（") + e.what() + "）";
        status_finish(message, {message}, local_time_text(TIME_FORMAT));
        throw;
    }

    std::exception_ptr failure;
    try {
        guarded(update_fx, *con, errors);
        guarded(update_stocks, *con, errors);
        guarded(update_dividends, *con, errors);
        guarded(update_funds, *con, errors);
        // Plans first, so that new plan units count on fund record dates.
        refresh_derived(*con, fetchers::today());
        set_meta(*con, "last_update", local_time_text(TIME_FORMAT));
        con->commit();
    } catch (...) {
        failure = std::current_exception();
    }
    con.reset();
    finish(std::move(errors));
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
    return true;
}

bool start_background() {
    if (status_copy().running) return false;
    {
        std::lock_guard guard(g_threads_mutex);
        ++g_threads;
    }
    std::thread([] {
        try {
            run_update();
        } catch (const std::exception& e) {
            // The status record has already been set; the log keeps the cause.
            log_exception("updater", "update run failed", e);
        } catch (...) {
        }
        std::lock_guard guard(g_threads_mutex);
        --g_threads;
        g_threads_done.notify_all();
    }).detach();
    return true;
}

bool wait_background(std::chrono::milliseconds limit) {
    std::unique_lock guard(g_threads_mutex);
    return g_threads_done.wait_for(guard, limit, [] { return g_threads == 0; });
}

}  // namespace zentavo::updater
