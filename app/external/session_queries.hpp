// The drive session's two queries for the file browser: `qvx_external_items` sends every file
// of the session, `qvx_external_view` a catalogue view of it for a choice of kinds and folder.
// Both are short commands that change nothing; they read the setting `showOtherDeviceFiles`
// (the settings lock taken and released first), then hold the drive session's lock only while
// they copy or summarise it. Both answer "noScan" before the first drive listing.
#pragma once

#include "app/device/catalog_view.hpp"
#include "app/external/external_session.hpp"
#include "app/shell/app.hpp"
#include "platform/host/command.hpp"

namespace qvx::external {

// The view of a drive session: never known files, no history, status "reading" while
// `session.reading`, else "complete".
catalog::CatalogView external_view(const ExternalSession& session,
                                   const std::optional<std::vector<FileKind>>& kinds,
                                   const std::optional<std::string>& folder, bool show_other);

// No arguments -> {source, items: [...]}.
void qvx_external_items(const shell::App& app, host::CommandRequest request);

// {kinds?: [kind], folder?: text} -> the catalogue view of the drive session.
void qvx_external_view(const shell::App& app, host::CommandRequest request);

}  // namespace qvx::external
