// The catalogue commands: `qvx_catalog_items` {offset, limit} (the files read so far, a page
// at a time: the rows from `offset` on, at most `limit` of them (every one when absent), with
// the generation, whether the read runs and how many files the catalogue holds, so that a
// large catalogue never travels as one whole-list answer), `qvx_catalog_view` {kinds, folder} (a
// `CatalogView` for a choice of kinds and folder) and `qvx_catalog_refresh` (reads the device
// again: a listed device is reopened, otherwise the read restarts on the open session). Short
// commands that answer at once; the refresh fails with "noSession" without a current device and
// with "busy" during a download.
#pragma once

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"

namespace qvx::shell {

void qvx_catalog_items(const App& app, host::CommandRequest request);
void qvx_catalog_view(const App& app, host::CommandRequest request);
void qvx_catalog_refresh(const App& app, host::CommandRequest request);

}  // namespace qvx::shell
