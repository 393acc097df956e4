// `qvx_external_check`: before a drive copy, what the selection amounts to against a
// destination: the files and bytes selected, the destination's free space and whether they
// fit, whether the destination lies inside the source that was read, and which targets are
// already taken there. It changes nothing; the one file it makes is an empty marker beside the
// destination, removed at once, which shows whether the destination is the source (or inside it)
// under another path where the mount table does not (see source_removal.hpp). A task command: its
// body runs on the worker pool and holds the drive session's lock for the whole check.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/external/external_session.hpp"
#include "app/shell/app.hpp"
#include "app/shell/errors.hpp"
#include "qvx-core/external.hpp"

namespace qvx::external {

// One selected item whose target already holds something.
struct ExternalDuplicate {
    std::string id;
    std::string target;
    std::string existing_path;
    std::uint64_t existing_size = 0;
    std::int64_t existing_modified_ns = 0;
    std::uint64_t incoming_size = 0;
    std::optional<std::int64_t> incoming_modified_ns;
};

// The clashes of `items` (in order) under `destination`; what exists is looked at without
// following a link in its last component, and anything there counts; nothing behind a link at a
// folder name counts (the copy refuses to go through it). Clashes between two
// selected items are not reported. With a `source` (the folder the items are in), an item that
// a file at the destination shows to be copied already (an earlier copy's, at its target or
// under any "_dupN" form, see `copy_candidates`, whatever its time, once its bytes are compared
// equal) is no clash: its id goes to `already_there` when given.
std::vector<ExternalDuplicate> find_external_duplicates(
    const std::vector<ExternalItem>& items, const ExternalCopyLayout& layout,
    const std::filesystem::path& destination, const std::filesystem::path& source = {},
    std::vector<std::string>* already_there = nullptr);

// False only when the free space is known and the selection needs at least as much.
bool selection_fits(std::uint64_t selected_bytes, std::optional<std::uint64_t> free_bytes);

// The whole check as its JSON object {insideSource, selectedCount, selectedBytes, freeBytes,
// fits, duplicates, alreadyCopied, warnings}, or "noScan" / "notFound". `freeBytes` counts our
// own crash leftovers in the folders the copy writes into, which the job removes before its
// first file; `alreadyCopied` lists the ids whose very bytes are already at the destination (the
// copy counts them as copied, and `fits` leaves their bytes out); `warnings`
// lists each file the destination cannot hold (`limit_warning`) and each one a link at a folder
// name would stop.
std::expected<host::Json, shell::CmdError> check_external_copy(shell::AppState& state,
                                                               const std::vector<std::string>& ids,
                                                               const std::string& destination,
                                                               const ExternalCopyLayout& layout);

// {ids, destination, layout} -> the check.
void qvx_external_check(const shell::App& app, host::CommandRequest request);

}  // namespace qvx::external
