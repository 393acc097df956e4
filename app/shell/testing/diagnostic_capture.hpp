// For tests: records every diagnostic-log record made while it lives, as "level target text".
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>

#include <string>
#include <vector>

#include "app/shell/diagnostic_log.hpp"

namespace qvx::shell::testing_support {

// The sink is attached for the object's lifetime, so records made before construction or after
// destruction are not seen.
class DiagnosticCapture {
  public:
    DiagnosticCapture() {
        sink_->set_pattern("%l %n %v");
        add_diagnostic_sink(sink_);
    }
    ~DiagnosticCapture() { remove_diagnostic_sink(sink_); }
    DiagnosticCapture(const DiagnosticCapture&) = delete;
    DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;

    // Each formatted record ends with a line break; it is cut off so that tests can compare plain
    // text.
    std::vector<std::string> lines() const {
        auto out = sink_->last_formatted();
        for (auto& line : out)
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
        return out;
    }

  private:
    // Holds the last 256 records: a 257th pushes out the first. The _mt sink locks, as records may
    // come from several threads.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
};

}  // namespace qvx::shell::testing_support
