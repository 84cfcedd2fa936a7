#pragma once
// The application log: app.log in the data directory, lines like
// "2026-10-06 14:05:09,123 INFO app: message". Loggers: app, updater, self_update.
#include <spdlog/spdlog.h>

#include <exception>
#include <memory>
#include <string>

namespace zentavo {

// Opens `path` for appending and creates the three loggers writing to it.
void init_log(const std::string& path);

// The named logger ("app", "updater", "self_update"); a logger that writes
// nowhere when the log has not been set up (unit tests).
std::shared_ptr<spdlog::logger> logger(const std::string& name);

// Logs an error message followed by the exception's description lines.
void log_exception(const std::string& logger_name, const std::string& message, const std::exception& error);

}  // namespace zentavo
