// Sinks for tests: one that records every write and can fail from a given write on.
#pragma once

#include <cerrno>
#include <vector>

#include "qvx-device/provider.hpp"

namespace qvx::device::testing {

class RecordingSink final : public ByteSink {
  public:
    // `fail_from`: the 1-based write that fails first (0: never).
    explicit RecordingSink(std::size_t fail_from = 0) : fail_from_(fail_from) {}

    std::error_code write_all(std::span<const std::uint8_t> bytes) override {
        ++writes;
        if (fail_from_ != 0 && writes >= fail_from_)
            return std::error_code(ENOSPC, std::generic_category());
        data.insert(data.end(), bytes.begin(), bytes.end());
        sizes.push_back(bytes.size());
        return {};
    }

    std::vector<std::uint8_t> data;
    std::vector<std::size_t> sizes;  // of the writes that succeeded
    std::size_t writes = 0;

  private:
    std::size_t fail_from_;
};

}  // namespace qvx::device::testing
