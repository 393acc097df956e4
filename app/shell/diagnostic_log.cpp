/*
 * Hands out spdlog loggers by name, creating each on its first request, and makes them all write
 * through one distributing sink. Because the loggers share that sink, adding or removing an output
 * reaches loggers that already exist.
 */
#include "app/shell/diagnostic_log.hpp"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <string>

namespace qvx::shell {

namespace {

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink() {
    static const auto sink = [] {
        auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
        auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        console->set_pattern("%Y-%m-%d %H:%M:%S [%l] %n: %v");
        dist->add_sink(console);
        return dist;
    }();
    return sink;
}

std::mutex& creation_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

std::shared_ptr<spdlog::logger> diagnostic_logger(std::string_view target) {
    const std::string name(target);
    // Lookup and registration have to be one step: register_logger throws when the name is already
    // registered, which two threads asking for a new name together could otherwise cause.
    std::lock_guard lock(creation_lock());
    if (auto existing = spdlog::get(name))
        return existing;
    auto logger = std::make_shared<spdlog::logger>(name, shared_sink());
    logger->set_level(spdlog::level::info);
    spdlog::register_logger(logger);
    return logger;
}

void add_diagnostic_sink(const spdlog::sink_ptr& sink) {
    shared_sink()->add_sink(sink);
}

void remove_diagnostic_sink(const spdlog::sink_ptr& sink) {
    shared_sink()->remove_sink(sink);
}

}  // namespace qvx::shell
