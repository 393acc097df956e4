// The parts of the shared state whose contents belong to the device session, catalogue,
// thumbnail, rename and drive subsystems. Each is the empty form of its record here, with only
// what the shell itself reads (the catalogue's read status, the watcher's start instant, the
// open session); the subsystem that owns a record replaces its definition here with its own.
#pragma once

#include "app/device/catalog_state.hpp"  // CatalogStatus, CatalogState
#include "app/device/device_state.hpp"   // DeviceState, SessionSlot
#include "app/shell/thumb_cache.hpp"
#include "qvx-device/provider.hpp"

namespace qvx::shell {

// The folder rename session.
struct RenameSession {};

// The drive session.
struct ExternalSession {};

}  // namespace qvx::shell
