// Ready-made byte sinks for `DeviceSession::read_file`: into memory, or into an open file
// descriptor (every byte written, partial writes and interruptions retried). A sink belongs to
// one caller and is written on that caller's thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "qvx-device/provider.hpp"

namespace qvx::device {

class VectorSink final : public ByteSink {
  public:
    std::error_code write_all(std::span<const std::uint8_t> bytes) override {
        data.insert(data.end(), bytes.begin(), bytes.end());
        return {};
    }
    std::vector<std::uint8_t> data;
};

// Writes to a descriptor the caller owns (it is not closed here).
class FdSink final : public ByteSink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}
    std::error_code write_all(std::span<const std::uint8_t> bytes) override;

  private:
    int fd_;
};

}  // namespace qvx::device
