// The parts of the shared state whose contents belong to the device session, catalogue,
// thumbnail, rename and drive subsystems. Each is the empty form of its record here, with only
// what the shell itself reads (the catalogue's read status, the watcher's start instant, the
// open session); the subsystem that owns a record replaces its definition here with its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "app/external/external_session.hpp"
#include "app/rename/rename_session.hpp"
#include "app/shell/thumb_cache.hpp"
#include "qvx-device/provider.hpp"

namespace qvx::shell {

// The device flow. `watch_started` is the instant set-up started the device watcher.
struct DeviceState {
    std::optional<std::chrono::steady_clock::time_point> watch_started;
};

// The open device session and the count of sessions opened.
struct SessionSlot {
    std::mutex mutex;
    std::unique_ptr<device::DeviceSession> session;  // under `mutex`
    std::atomic<std::uint64_t> counter{0};
};

// The state of the catalogue read; a catalogue that was never read counts as being read.
enum class CatalogStatus : std::uint8_t { reading, complete, cancelled, interrupted };

// The catalogue of the open device.
struct CatalogState {
    CatalogStatus status = CatalogStatus::reading;
    std::uint64_t generation = 0;
};

// The folder rename session.
using RenameSession = folder_rename::RenameSession;

// The drive session.
using ExternalSession = external::ExternalSession;

}  // namespace qvx::shell
