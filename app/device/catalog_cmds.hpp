// The catalogue commands. Short commands that answer at once:
// - `qvx_catalog_items` {offset, limit}: the files read so far in delivery order, a page at a
//   time (the rows from `offset` on, at most `limit` of them, every one when absent), with the
//   generation, whether the read runs and how many files the catalogue holds.
// - `qvx_catalog_view` {kinds, folder}: a `CatalogView` for a choice of kinds and folder.
// - `qvx_catalog_rows` {kinds, folder, sort, dir, offset, limit}: the visible rows of that
//   choice in the chosen order, a window of at most 1000 (100 when not said), each with its
//   "selected" flag, and the selection's summary. The page asks for the rows in view only.
// - `qvx_catalog_select` {kinds, folder, op, ids, on}: changes the selection ("ids": those
//   files; "visible": the visible rows; "onlyNew": the files of those kinds not downloaded
//   before, and nothing else; "keep": carry the selection to the next read by folder, name and
//   size) and answers its summary.
// - `qvx_catalog_selected` {kinds}: the ids of the selected files of those kinds in delivery
//   order, what a download starts with.
// - `qvx_catalog_lookup` {ids}: the rows of those ids, in the order asked, unknown ones left out.
// - `qvx_catalog_refresh`: reads the device again (a listed device is reopened, otherwise the
//   read restarts on the open session); fails with "noSession" without a current device and
//   with "busy" during a download.
// "kinds" null means every kind, "folder" null or empty every folder. Rows and selection take
// in only the files listable under the setting `showOtherDeviceFiles`.
#pragma once

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"

namespace qvx::shell {

void qvx_catalog_items(const App& app, host::CommandRequest request);
void qvx_catalog_view(const App& app, host::CommandRequest request);
void qvx_catalog_rows(const App& app, host::CommandRequest request);
void qvx_catalog_select(const App& app, host::CommandRequest request);
void qvx_catalog_selected(const App& app, host::CommandRequest request);
void qvx_catalog_lookup(const App& app, host::CommandRequest request);
void qvx_catalog_refresh(const App& app, host::CommandRequest request);

}  // namespace qvx::shell
