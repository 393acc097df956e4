// The mock device's configuration, read once at start-up from six environment variables:
// QVX_MOCK_DEVICE (the folder that is the phone; the mock is used only when it is set and not
// empty), QVX_MOCK_DEVICE_KIND, QVX_MOCK_DEVICE_FAULT, QVX_MOCK_DEVICE_DELAY_MS,
// QVX_MOCK_DEVICE_CHUNK and QVX_MOCK_DEVICE_ALLOW_DELETE. A malformed value falls back to its
// default silently. This is the one parser of these variables; the application shell calls it.
// Pure functions over an injected environment lookup, safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qvx-device/types.hpp"

namespace qvx::device {

// Looks one environment variable up: its bytes, or absent when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
EnvLookup process_environment();

// The simulated faults.
struct MockFaults {
    bool locked = false;
    bool charge_only = false;
    bool delete_fails = false;
    std::optional<std::uint64_t> unknown_size;      // files of this many bytes or more: no size
    std::optional<std::uint64_t> disconnect_after;  // bytes a session serves before it drops

    bool operator==(const MockFaults&) const = default;
};

inline constexpr std::uint64_t kDefaultMockChunk = 4'194'304;

struct MockConfig {
    std::filesystem::path root;
    DeviceKind kind = DeviceKind::android;  // iphone or android
    MockFaults faults;
    std::chrono::milliseconds delay{0};            // before each chunk of a file read
    std::uint64_t chunk_size = kDefaultMockChunk;  // at least 1
    bool allow_delete = false;

    bool operator==(const MockConfig&) const = default;
};

// The configuration, or absent when QVX_MOCK_DEVICE is unset or empty (no mock).
std::optional<MockConfig> mock_config_from_env(const EnvLookup& env);

// An unsigned 64-bit decimal: an optional "+" and one or more digits, nothing else.
std::optional<std::uint64_t> parse_mock_number(std::string_view text);

// The kind for a QVX_MOCK_DEVICE_KIND value: iphone for "ios", "apple" or "iphone" (ASCII
// case-insensitive, not trimmed), android for anything else or nothing.
DeviceKind parse_mock_kind(const std::optional<std::string>& value);

// The faults of a QVX_MOCK_DEVICE_FAULT value: comma-separated pieces, each trimmed, a name
// optionally followed by ":" and a value (trimmed); names compared after ASCII lower-casing;
// unknown names ignored; a missing or malformed value counts as 0; a later value wins.
MockFaults parse_mock_faults(std::string_view value);

// The mock device's record for a configuration.
DeviceInfo mock_device_info(const MockConfig& config);

}  // namespace qvx::device
