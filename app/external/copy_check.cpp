#include "app/external/copy_check.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include "app/external/copy_layout_arg.hpp"
#include "app/external/copy_plan.hpp"
#include "app/external/destination_folders.hpp"
#include "app/external/source_removal.hpp"
#include "app/external/target_limits.hpp"
#include "app/shell/args.hpp"
#include "app/shell/free_space.hpp"
#include "app/shell/leftovers.hpp"
#include "app/shell/reply.hpp"
#include "app/shell/saturating.hpp"
#include "platform/fs.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::external {

namespace {

std::string utc_text(std::int64_t ns) {
    return whole_seconds_text(DateTime::from_unix_ns(ns));
}

host::Json duplicate_json(const ExternalDuplicate& d) {
    host::Json out = host::Json::object();
    out["id"] = d.id;
    out["target"] = d.target;
    out["existingPath"] = d.existing_path;
    out["existingSize"] = d.existing_size;
    out["existingModified"] = utc_text(d.existing_modified_ns);
    out["incomingSize"] = d.incoming_size;
    if (d.incoming_modified_ns)
        out["incomingModified"] = utc_text(*d.incoming_modified_ns);
    else
        out["incomingModified"] = nullptr;
    return out;
}

// {"id", "path", "problem": "folderIsLink", "message"}, as the limit warnings are.
host::Json folder_link_warning(const std::string& id, const std::string& path,
                               const FolderFailure& failure) {
    host::Json out = host::Json::object();
    out["id"] = id;
    out["path"] = path;
    out["problem"] = "folderIsLink";
    out["message"] = folder_failure_text(failure);
    return out;
}

// Whether `candidate` holds `item`'s very bytes, compared as the copy compares them: a file of
// the same name, size and time may be another photo, which the copy keeps beside.
bool holds_item(DestinationFolders& folders, const std::filesystem::path& destination,
                const std::filesystem::path& source, const ExternalItem& item,
                const CopyCandidate& candidate) {
    const std::string parent(item_folder(candidate.place));
    const auto dir = folders.folder(parent, false);
    return dir && same_bytes(join_safe_relative_path(source, item.id),
                             place_in(*dir, join_safe_relative_path(destination, parent),
                                      std::string(item_name(candidate.place))));
}

}  // namespace

bool selection_fits(std::uint64_t selected_bytes, std::optional<std::uint64_t> free_bytes) {
    return !free_bytes || selected_bytes < *free_bytes;
}

std::vector<ExternalDuplicate> find_external_duplicates(const std::vector<ExternalItem>& items,
                                                        const ExternalCopyLayout& layout,
                                                        const std::filesystem::path& destination,
                                                        const std::filesystem::path& source,
                                                        std::vector<std::string>* already_there) {
    std::vector<ExternalDuplicate> out;
    auto folders = DestinationFolders::open(destination);
    // Each place that shows an item counts once, its own target's item first. A candidate in
    // its "_dupN" family counts only once its bytes are found equal, whatever its time (copied
    // by hand without its times, a FAT card read across a clock change, a copy dated afresh by
    // its driver when a kill fell at its naming): what the check calls identical is what the
    // copy will count as copied. One of other bytes at the target is a clash to ask about.
    std::unordered_set<std::string> claimed;
    std::set<std::string> landed;
    if (!source.empty() && folders) {
        FolderNames names;
        std::map<std::string, std::vector<CopyCandidate>> candidates;
        for (const bool own_target : {true, false})
            for (const ExternalItem& item : items) {
                const std::string target = drive_target_path(item, layout);
                if (landed.contains(item.id) || !is_safe_relative_path(target))
                    continue;
                auto [found, fresh] = candidates.try_emplace(item.id);
                if (fresh)
                    found->second =
                        copy_candidates(source, item, *folders, names, destination, target);
                for (const CopyCandidate& candidate : found->second) {
                    if ((candidate.place == target) != own_target ||
                        claimed.contains(name_key(candidate.place)) ||
                        !holds_item(*folders, destination, source, item, candidate))
                        continue;
                    claimed.insert(name_key(candidate.place));
                    landed.insert(item.id);
                    break;
                }
            }
    }
    for (const ExternalItem& item : items) {
        const std::string target = drive_target_path(item, layout);
        if (!is_safe_relative_path(target))
            continue;  // never copied anywhere, so nothing can clash
        // What lies behind a link at a folder name is never reached by the copy: no clash, and
        // not copied already (the check warns of the link instead).
        if (folders && !item_folder(target).empty())
            if (const auto dir = folders->folder(item_folder(target), false);
                !dir && !dir.error().link.empty())
                continue;
        if (landed.contains(item.id)) {
            if (already_there)
                already_there->push_back(item.id);
            continue;
        }
        const std::filesystem::path full = join_relative_path(destination, target);
        const auto st = fs::stat(full, false);
        if (!st)
            continue;
        out.push_back(ExternalDuplicate{item.id, target, unicode::lossy_utf8(full.native()),
                                        st->size, st->times.modified_ns, item.size,
                                        item.modified_ns});
    }
    return out;
}

std::expected<host::Json, shell::CmdError> check_external_copy(shell::AppState& state,
                                                               const std::vector<std::string>& ids,
                                                               const std::string& destination,
                                                               const ExternalCopyLayout& layout) {
    const std::string dest = destination;
    return state.external.with([&](const std::optional<ExternalSession>& session)
                                   -> std::expected<host::Json, shell::CmdError> {
        if (!session)
            return std::unexpected(shell::no_scan_error());
        auto selected = resolve_external_ids(*session, ids);
        if (!selected)
            return std::unexpected(std::move(selected.error()));
        std::uint64_t bytes = 0;
        for (const ExternalItem& item : *selected)
            bytes = shell::saturating_add(bytes, item.size);
        host::Json duplicates = host::Json::array();
        std::vector<std::string> already;
        for (const ExternalDuplicate& d :
             find_external_duplicates(*selected, layout, dest, session->source, &already))
            duplicates.push_back(duplicate_json(d));
        // What is already there is not copied again: its bytes need no room.
        std::uint64_t landed_bytes = 0;
        {
            const std::set<std::string> landed(already.begin(), already.end());
            for (const ExternalItem& item : *selected)
                if (landed.contains(item.id))
                    landed_bytes = shell::saturating_add(landed_bytes, item.size);
        }
        // What the destination cannot hold is said now, not after minutes of copying.
        const fs::FileSystemLimits limits = fs::file_system_limits(dest);
        host::Json warnings = host::Json::array();
        std::set<std::string> folders;
        auto opened = DestinationFolders::open(dest);
        std::map<std::string, std::optional<FolderFailure>> links;  // folder -> a link in it
        for (const ExternalItem& item : *selected) {
            const std::string target = drive_target_path(item, layout);
            if (!is_safe_relative_path(target))
                continue;
            const std::string folder(item_folder(target));
            folders.emplace(folder);
            const std::string shown =
                unicode::lossy_utf8(join_relative_path(dest, target).native());
            if (const auto problem = limit_problem(limits, dest, target, item.size)) {
                warnings.push_back(limit_warning(item.id, shown, *problem, limits));
                continue;
            }
            // A link at a folder name the copy would make or enter stops the file.
            if (!opened || folder.empty())
                continue;
            auto [link, fresh] = links.try_emplace(folder);
            if (fresh)
                if (auto dir = opened->folder(folder, false); !dir && !dir.error().link.empty())
                    link->second = dir.error();
            if (link->second)
                warnings.push_back(folder_link_warning(item.id, shown, *link->second));
        }
        // Our own leftovers in the folders the copy writes into go before its first file.
        std::vector<std::filesystem::path> paths;
        for (const std::string& folder : folders)
            paths.push_back(join_relative_path(dest, folder));
        std::optional<std::uint64_t> free = shell::free_space_bytes(dest);
        if (free)
            free = shell::saturating_add(*free, shell::leftover_bytes(paths));
        const bool inside =
            destination_within_source(dest, session->source, session->items, folders);

        host::Json out = host::Json::object();
        out["insideSource"] = inside;
        out["selectedCount"] = selected->size();
        out["selectedBytes"] = bytes;
        if (free)
            out["freeBytes"] = *free;
        else
            out["freeBytes"] = nullptr;
        out["fits"] = selection_fits(bytes - std::min(bytes, landed_bytes), free);
        out["duplicates"] = std::move(duplicates);
        out["alreadyCopied"] = already;
        out["warnings"] = std::move(warnings);
        return out;
    });
}

namespace {

void check_task(const shell::App& app, host::CommandRequest& request) {
    auto args = shell::selection_args(request);
    if (!args)
        return;
    std::vector<std::string>& ids = args->ids;
    std::string& destination = args->destination;
    auto layout = deserialize_external_copy_layout(request);
    if (!layout) {
        shell::reject_argument(request.reply, layout.error());
        return;
    }
    shell::respond(request.reply, check_external_copy(app.state(), ids, destination, *layout));
}

}  // namespace

void qvx_external_check(const shell::App& app, host::CommandRequest request) {
    shell::run_as_task(app, std::move(request), &check_task);
}

}  // namespace qvx::external
