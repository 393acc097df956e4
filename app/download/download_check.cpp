/*
 * Answers what a download into a folder would meet and which folder to propose for it. The check
 * task copies the open device's details, then holds the catalogue lock while it resolves the ids
 * and builds one JSON answer from file-system lookups: sizes, name clashes, files already landed,
 * limits and free space. Landed files are marked known in the catalogue under that lock and handed
 * to the history after it is released, before the reply. The preset is worked out from a settings
 * snapshot alone.
 */
#include "app/download/download_check.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "app/download/already_downloaded.hpp"
#include "app/download/destination_problem.hpp"
#include "app/download/download_plan.hpp"
#include "app/download/replacements.hpp"
#include "app/external/copy_check.hpp"
#include "app/external/external_session.hpp"
#include "app/external/target_limits.hpp"
#include "app/shell/args.hpp"
#include "app/shell/free_space.hpp"
#include "app/shell/leftovers.hpp"
#include "app/shell/reply.hpp"
#include "app/shell/saturating.hpp"
#include "app/shell/settings_store.hpp"
#include "platform/fs.hpp"

namespace qvx::download {

namespace {

// Null stands for "unknown", which the page can tell from a real 0.
host::Json optional_number(std::optional<std::uint64_t> value) {
    return value ? host::Json(*value) : host::Json(nullptr);
}

host::Json optional_date(const std::optional<DateTime>& value) {
    return value ? host::Json(external::whole_seconds_text(*value)) : host::Json(nullptr);
}

// Links are followed, so a link to a folder counts; a failed stat counts as no folder.
bool is_existing_folder(const std::string& path) {
    const auto st = fs::stat(path, true);
    return st && st->type == fs::FileType::directory;
}

}  // namespace

// An empty destination gives the bare name rather than a path at the root: "" and "a.jpg" give
// "a.jpg", "/" gives "/a.jpg", "/x" gives "/x/a.jpg".
std::string join_destination_text(const std::string& destination, const std::string& name) {
    if (destination.empty() || destination.back() == '/')
        return destination + name;
    return destination + "/" + name;
}

std::vector<DownloadClash> find_download_clashes(
    const std::string& destination, const std::vector<std::pair<std::string, std::string>>& files) {
    // The result keeps the order of the input and has one entry per clashing pair, repeats
    // included; build_download_check relies on this to match clashes with their items.
    std::vector<DownloadClash> out;
    for (const auto& [id, device_name] : files) {
        std::string name = download_base_name(device_name);
        std::string path = join_destination_text(destination, name);
        // Links are not followed, so a dangling link still takes the name. A stat that fails for
        // whatever reason counts as a free name.
        if (fs::stat(path, false))
            out.push_back(DownloadClash{id, std::move(name), std::move(path)});
    }
    return out;
}

host::Json describe_download_duplicate(const DownloadClash& clash, const device::DeviceItem& item) {
    // This stat follows links, unlike the one that found the clash, so a dangling link is reported
    // as a clash with null size and date.
    const auto existing = fs::stat(clash.path, true);
    host::Json out = host::Json::object();
    out["id"] = clash.id;
    out["name"] = clash.name;
    out["existingPath"] = clash.path;
    out["existingSize"] = existing ? host::Json(existing->size) : host::Json(nullptr);
    out["existingModified"] = existing ? host::Json(external::whole_seconds_text(
                                             DateTime::from_unix_ns(existing->times.modified_ns)))
                                       : host::Json(nullptr);
    out["incomingSize"] = optional_number(item.size);
    // The creation date stands in when the device gives no modification date; with neither, the
    // field is null.
    out["incomingModified"] = optional_date(item.modified ? item.modified : item.created);
    return out;
}

void write_download_duplicates_field(host::Json& object, std::vector<host::Json> duplicates) {
    // Starting from an array makes an empty list come out as [] instead of null.
    host::Json list = host::Json::array();
    for (host::Json& d : duplicates)
        list.push_back(std::move(d));
    object["duplicates"] = std::move(list);
}

host::Json build_download_check(const std::string& destination,
                                const std::vector<const device::DeviceItem*>& selection) {
    std::uint64_t bytes = 0;
    std::uint64_t unknown = 0;
    for (const device::DeviceItem* item : selection) {
        // Unknown sizes are counted apart and add nothing to the total, so "fits" speaks for the
        // known sizes alone. The sum saturates instead of wrapping round to a small number.
        if (item->size)
            bytes = shell::saturating_add(bytes, *item->size);
        else
            ++unknown;
    }

    std::vector<host::Json> duplicates;
    host::Json already = host::Json::array();
    std::uint64_t landed_bytes = 0;  // of the files already there, which are not copied again
    // Without an existing folder nothing can clash, so both lists stay empty.
    if (is_existing_folder(destination)) {
        std::vector<std::pair<std::string, std::string>> files;
        files.reserve(selection.size());
        for (const device::DeviceItem* item : selection)
            files.emplace_back(item->id, item->name);
        // Repeats of one id clash again; their positions line up with `selection`.
        std::size_t next = 0;
        for (DownloadClash& clash : find_download_clashes(destination, files)) {
            // Clashes are an ordered subset of the selection, so this walk ends at a match without
            // a bounds check. With selection A, B, A and B's name free, the first clash takes
            // position 0; the second starts at 1, skips B and takes 2.
            while (selection[next]->id != clash.id)
                ++next;
            // What a download landed and then did not live to remember is no clash: it is
            // the same file. So is one that landed to replace the file there and was not yet
            // put over it (the start finishes that).
            if (already_downloaded(clash.path, *selection[next]) ||
                already_downloaded(replacement_beside(clash.path), *selection[next])) {
                already.push_back(clash.id);
                // A repeated id adds its size again here, just as it did to the selected total, so
                // the later subtraction stays balanced.
                landed_bytes = shell::saturating_add(landed_bytes, *selection[next]->size);
            } else
                duplicates.push_back(describe_download_duplicate(clash, *selection[next]));
            // Uses up the matched position, so the next clash is looked for after it.
            ++next;
        }
    }
    // What the destination cannot hold is said now, not when the file's turn comes.
    const fs::FileSystemLimits limits = fs::file_system_limits(destination);
    host::Json warnings = host::Json::array();
    std::set<std::string> warned;
    for (const device::DeviceItem* item : selection) {
        const std::string name = download_base_name(item->name);
        const auto problem = external::limit_problem(limits, destination, name, item->size);
        // The set gives one warning per id however often it is selected, whereas duplicates are
        // listed per occurrence. The insert runs only when there is a problem.
        if (problem && warned.insert(item->id).second)
            warnings.push_back(external::limit_warning(
                item->id, join_destination_text(destination, name), *problem, limits));
    }
    // Our own leftovers there go before the download's first file.
    std::optional<std::uint64_t> free = shell::free_space_bytes(destination);
    // Leftovers are added only to a known figure; unknown free space stays null rather than
    // becoming the leftovers' size.
    if (free)
        free = shell::saturating_add(*free, shell::leftover_bytes({destination}));

    host::Json out = host::Json::object();
    out["destination"] = destination;
    out["exists"] = is_existing_folder(destination);
    out["selectedCount"] = selection.size();
    out["selectedBytes"] = bytes;
    out["unknownSizeCount"] = unknown;
    out["freeBytes"] = optional_number(free);
    // Landed files need no more room: with 30 MB selected and 10 MB landed, 20 MB must fit. The
    // min keeps the unsigned subtraction from going below zero.
    out["fits"] = external::selection_fits(bytes - std::min(bytes, landed_bytes), free);
    write_download_duplicates_field(out, std::move(duplicates));
    out["alreadyDownloaded"] = std::move(already);
    out["warnings"] = std::move(warnings);
    // What keeps the destination from taking any file, warned of before the download starts.
    const auto problem = find_destination_problem(destination);
    out["destinationProblem"] = problem ? destination_problem_json(*problem) : host::Json(nullptr);
    return out;
}

host::Json download_preset(const shell::Settings& settings) {
    // Stays unset in "ask" mode, and also when the chosen setting holds no folder; both end as a
    // null path.
    std::optional<std::string> candidate;
    switch (settings.download_destination_mode) {
        case shell::DestinationMode::ask:
            break;
        case shell::DestinationMode::last:
            candidate = settings.last_download_destination;
            break;
        case shell::DestinationMode::fixed:
            candidate = settings.fixed_download_destination;
            break;
    }
    host::Json out = host::Json::object();
    out["mode"] = std::string(shell::enum_text(settings.download_destination_mode));
    // The folder is checked at each call, so one that has since been removed or unmounted is not
    // proposed, though the mode is still reported.
    if (candidate && !candidate->empty() && is_existing_folder(*candidate))
        out["path"] = *candidate;
    else
        out["path"] = nullptr;
    return out;
}

namespace {

void check_task(const shell::App& app, host::CommandRequest& request) {
    auto args = shell::selection_args(request);
    if (!args)
        return;
    std::vector<std::string>& ids = args->ids;
    std::string& destination = args->destination;
    // Copied out under the device lock, which is released before the catalogue lock is taken, so
    // the two are not nested here and the copy can be used afterwards.
    std::optional<device::DeviceInfo> device;
    app.state().device.with([&](const shell::DeviceState& flow) {
        if (flow.current)
            device = shell::clone_device_info(*flow.current);
    });
    // Filled under the catalogue lock with item copies, because the history is updated after that
    // lock is gone.
    std::vector<device::DeviceItem> found;
    // The catalogue stays locked through the file-system work, so the answer describes one
    // state of it.
    auto answer = app.state().catalog.with(
        [&](shell::CatalogState& catalog) -> std::expected<host::Json, shell::CmdError> {
            // Must come before the lookups below, which use at() and would throw on an unknown id.
            // A single missing id refuses the whole request, and the error lists the missing ids
            // separated by commas.
            const auto missing = missing_catalog_ids(
                ids, [&](const std::string& id) { return catalog.index.contains(id); });
            if (!missing.empty()) {
                std::string detail;
                for (const std::string& id : missing)
                    detail += (detail.empty() ? "" : ", ") + id;
                return std::unexpected(shell::not_found_error(detail));
            }
            // These pointers reach into the catalogue's own items, so they must not outlive the
            // lock.
            std::vector<const device::DeviceItem*> selection;
            selection.reserve(ids.size());
            for (const std::string& id : ids)
                selection.push_back(&catalog.items[catalog.index.at(id)].item);
            host::Json out = build_download_check(destination, selection);
            // Files found landed are remembered and no longer offered as new.
            for (const host::Json& id : out["alreadyDownloaded"]) {
                shell::CatalogEntry& entry = catalog.items[catalog.index.at(id.get<std::string>())];
                // Setting the flag also keeps a repeated id from being collected twice. With no
                // current device there is no history key to store under, so the entry stays as it
                // was.
                if (!entry.known && device) {
                    entry.known = true;
                    found.push_back(entry.item);
                }
            }
            return out;
        });
    // Runs outside the catalogue lock but before the reply, so the history has been handed the
    // found files by the time the page gets its answer.
    if (device)
        remember_already_downloaded(app.state(), shell::device_history_key(*device), device->name,
                                    found, std::chrono::system_clock::now());
    shell::respond(request.reply, std::move(answer));
}

}  // namespace

void qvx_download_check(const shell::App& app, host::CommandRequest request) {
    // The file-system work may be slow, so the body runs as a task instead of in the command
    // handler.
    shell::run_as_task(app, std::move(request), &check_task);
}

void qvx_download_preset(const shell::App& app, host::CommandRequest request) {
    // Works on a snapshot, so no settings lock is held while the folder is looked up, and replies
    // directly without a task.
    request.reply.resolve(download_preset(shell::settings_snapshot(app.state())));
}

}  // namespace qvx::download
