// The parts of the shared state whose contents belong to other subsystems. The device flow's
// state, the session slot and the catalogue come from app/device; the rename and drive
// sessions are still the empty form of their records here, and the subsystem that owns each
// replaces its definition with its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "app/device/catalog_state.hpp"  // CatalogStatus, CatalogState
#include "app/device/device_state.hpp"   // DeviceState, SessionSlot
#include "app/external/external_session.hpp"
#include "app/rename/rename_session.hpp"
#include "app/shell/thumb_cache.hpp"
#include "qvx-device/provider.hpp"

namespace qvx::shell {

// The folder rename session.
using RenameSession = folder_rename::RenameSession;

// The drive session.
using ExternalSession = external::ExternalSession;

}  // namespace qvx::shell
