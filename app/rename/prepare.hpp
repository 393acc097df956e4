// Preparing a rename: `qvx_rename_prepare` turns the session's scan and the user's review
// choices into a `RenamePlan`, keeps it in the session for the apply, and answers the
// `PreparedPlan`: the counts, the clashes with files already in the folder, the date
// sub-folders the files go into, the copy sub-folder's name and whether a copy of the renamed
// files fits on the disk. A task on the worker pool; it holds the rename-session lock from its
// session check to its answer (the source sizes and the free space are read under it) and
// never touches the job slot, so it also works while a job runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/shell/app.hpp"
#include "app/shell/args.hpp"
#include "platform/host/command.hpp"
#include "qvx-core/organization.hpp"
#include "qvx-core/rename_pair.hpp"

namespace qvx::shell {

// An organisation mode: its identifier, or a one-key object naming it with a null value.
template <>
struct ArgDecoder<OrganizationMode> {
    static std::expected<OrganizationMode, std::string> decode(const Json& v);
};

}  // namespace qvx::shell

namespace qvx::folder_rename {

// Up to five distinct date sub-folders the renames move files into, in byte order: the new
// name's folder part when it is not empty and differs from the old name's.
std::vector<std::string> plan_subfolders(const std::vector<RenamePair>& renames);

// The bytes a copy of the renames' sources takes: the sizes of the regular files among them
// (links followed), each and the sum capped at 2^63 - 1; unreadable names count nothing.
std::uint64_t required_copy_bytes(const std::filesystem::path& folder,
                                  const std::vector<RenamePair>& renames);

// {convertHeic, organization?, prefix?} -> PreparedPlan. A task.
void qvx_rename_prepare(const shell::App& app, host::CommandRequest request);

}  // namespace qvx::folder_rename
