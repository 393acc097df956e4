// The diagnostic log: spdlog loggers named by module target ("quonderavelix_lib::activity",
// "quonderavelix_lib::persist", ...) at level Info (Error, Warn and Info kept; Debug and Trace
// dropped), all writing to one shared sink (standard error by default). The loggers and that
// sink are the process-wide state of the logging library; this file is their one owner.
// Safe from any thread.
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string_view>

namespace qvx::shell {

inline constexpr std::string_view kActivityTarget = "quonderavelix_lib::activity";
inline constexpr std::string_view kPersistTarget = "quonderavelix_lib::persist";
inline constexpr std::string_view kDeviceTarget = "quonderavelix_lib::device";
inline constexpr std::string_view kDriverTarget = "quonderavelix_lib::driver_windows";
inline constexpr std::string_view kUpdateTarget = "quonderavelix_lib::atualizacao";

// The logger of one target, created on first use.
std::shared_ptr<spdlog::logger> diagnostic_logger(std::string_view target);

// Adds or removes a sink that receives every record of every target (tests watch the log so).
void add_diagnostic_sink(const spdlog::sink_ptr& sink);
void remove_diagnostic_sink(const spdlog::sink_ptr& sink);

}  // namespace qvx::shell
