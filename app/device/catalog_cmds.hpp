// The catalogue commands: `qvx_catalog_items` (every file read so far with the generation and
// whether the read runs), `qvx_catalog_view` {kinds, folder} (a `CatalogView` for a choice of
// kinds and folder) and `qvx_catalog_refresh` (reads the device again: a listed device is
// reopened, otherwise the read restarts on the open session). Short commands that answer at
// once; the refresh fails with "noSession" without a current device and with "busy" during a
// download.
#pragma once

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"

namespace qvx::shell {

void qvx_catalog_items(const App& app, host::CommandRequest request);
void qvx_catalog_view(const App& app, host::CommandRequest request);
void qvx_catalog_refresh(const App& app, host::CommandRequest request);

}  // namespace qvx::shell
