// Where a downloaded file goes and how it gets there without ever showing a partial file: the
// target path of a task (one safe name directly inside the destination, never elsewhere), the
// temporary file it is written to first (".<name>.quonderavelix-<8 hex digits>.part" beside the
// target, created by `external::create_temporary_copy`) and the writer that counts what reaches it.
//
// Functions over paths and open descriptors; any thread. The attempt counter of the temporary
// names is one atomic integer for the whole process.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/download/download_types.hpp"
#include "app/external/file_transfer.hpp"
#include "qvx-device/provider.hpp"

namespace qvx::download {

// The target of a file named `name` (the device's own name) in `destination`: the safe form of
// the name as the one component below the destination. `unusable_name` when nothing usable is
// left of it, otherwise as `planned_target_path` of that form.
std::expected<std::filesystem::path, TargetError> download_target_path(
    const std::string& destination, std::string_view name);

// The target of the planned name `name` in `destination`, written exactly as planned: the plan
// made it safe and made it fit, and nothing here cuts or changes it (a cut name would be another
// file's). `unusable_name` when it is not a safe name as it stands (of at most
// kLongestNameBytes), `outside_destination` when it would not be exactly one plain component,
// `path_too_long` when the path, or that of its temporary, is over the system's path limit.
std::expected<std::filesystem::path, TargetError> planned_target_path(
    const std::string& destination, std::string_view name);

// True when `folder` lies at or below `destination`, both resolved to canonical absolute
// paths (links followed); false when either cannot be resolved.
bool inside_destination(const std::filesystem::path& destination,
                        const std::filesystem::path& folder);

// The suffix of one temporary name: the nanoseconds of the clock `t`, the process id `p` and
// the attempt number `c` mixed as (t ^ (p << 32)) + c * 0x9e3779b97f4a7c15, folded to 32 bits.
std::uint32_t temporary_suffix(std::uint64_t t, std::uint64_t p, std::uint64_t c);

// The suffix for the next attempt of this process (system clock, process id, shared counter).
std::uint32_t next_temporary_suffix();

// Writes each chunk to a descriptor at once and counts the bytes the file took.
class CountingWriter final : public device::ByteSink {
  public:
    explicit CountingWriter(int fd) : fd_(fd) {}
    std::error_code write_all(std::span<const std::uint8_t> bytes) override;
    std::uint64_t written() const { return written_; }

  private:
    int fd_;
    std::uint64_t written_ = 0;
};

}  // namespace qvx::download
