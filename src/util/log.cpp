/*
 * Sets up one shared append-mode file sink whose pattern spells levels as WARNING, ERROR,
 * CRITICAL, DEBUG or INFO, and registers the app, updater and self_update loggers on it. Before
 * init_log, logger() registers a null-sink logger under the asked name and keeps returning it. A
 * later init_log drops and replaces the three named loggers. One mutex serialises setup and
 * lookup.
 */
#include "util/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>

#include <mutex>
#include <typeinfo>

namespace zentavo {

namespace {

std::mutex g_mutex;
spdlog::sink_ptr g_sink;

// Level names as the log shows them.
class LevelFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
            case spdlog::level::warn: name = "WARNING"; break;
            case spdlog::level::err: name = "ERROR"; break;
            case spdlog::level::critical: name = "CRITICAL"; break;
            case spdlog::level::debug: name = "DEBUG"; break;
            // Trace has no name of its own here and shows as DEBUG; info and any other level fall
            // to INFO.
            case spdlog::level::trace: name = "DEBUG"; break;
            default: name = "INFO"; break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    // spdlog copies formatters through clone, so the custom flag must be able to reproduce itself.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>();
    // %e is milliseconds, %L is the LevelFlag above, and %n is the logger name.
    f->add_flag<LevelFlag>('L').set_pattern("%Y-%m-%d %H:%M:%S,%e %L %n: %v");
    return f;
}

}  // namespace

void init_log(const std::string& path) {
    std::lock_guard lock(g_mutex);
    // The false argument means the file is opened for appending, not truncated.
    g_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
    g_sink->set_formatter(make_formatter());
    for (const char* name : {"app", "updater", "self_update"}) {
        // register_logger refuses a name already registered, so any earlier logger under the name,
        // including a null-sink one from logger(), is dropped first.
        spdlog::drop(name);
        auto lg = std::make_shared<spdlog::logger>(name, g_sink);
        lg->set_level(spdlog::level::info);
        // Flushing on every info-or-higher line keeps the file current without an explicit flush.
        lg->flush_on(spdlog::level::info);
        spdlog::register_logger(lg);
    }
}

std::shared_ptr<spdlog::logger> logger(const std::string& name) {
    std::lock_guard lock(g_mutex);
    if (auto lg = spdlog::get(name)) return lg;
    auto lg = std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::null_sink_mt>());
    spdlog::register_logger(lg);
    return lg;
}

void log_exception(const std::string& logger_name, const std::string& message, const std::exception& error) {
    // typeid(...).name() is implementation-defined, so the type text may be a mangled name.
    logger(logger_name)->error("{}\nTraceback: {}: {}", message, typeid(error).name(), error.what());
}

}  // namespace zentavo
