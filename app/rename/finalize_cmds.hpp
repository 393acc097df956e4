// Ending or extending a folder rename after its apply: `qvx_rename_finalize_copy` makes a
// copy-mode run final (checked originals deleted, copies promoted, set-aside files moved),
// `qvx_rename_ignored` renames files the scan found no date for to names the user typed, and
// `qvx_rename_reset` forgets the folder. Finalise and edited renames are tasks that refuse
// while a job runs and hold the rename-session lock for their file work; reset runs on the
// request thread and only takes the session out.
#pragma once

#include <expected>
#include <string>

#include "app/shell/app.hpp"
#include "app/shell/args.hpp"
#include "platform/host/command.hpp"
#include "qvx-core/rename_pair.hpp"

namespace qvx::shell {

// {old, new} (other keys ignored) or [old, new], both strings.
template <>
struct ArgDecoder<RenamePair> {
    static std::expected<RenamePair, std::string> decode(const Json& v);
};

}  // namespace qvx::shell

namespace qvx::folder_rename {

// {} -> {deletedOriginals, promoted, moved, errors}, plus {stopped: true, finishesAtNextOpen}
// when the program's end stopped it first.
void qvx_rename_finalize_copy(const shell::App& app, host::CommandRequest request);
// {pairs} -> {renamed, errors}.
void qvx_rename_ignored(const shell::App& app, host::CommandRequest request);
// {} -> null.
void qvx_rename_reset(const shell::App& app, host::CommandRequest request);

}  // namespace qvx::folder_rename
