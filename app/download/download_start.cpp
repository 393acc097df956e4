/*
 * Turns a download request into a job object and hands it to a new thread. The command handler
 * only parses arguments and sends the reply; `start_download` does the work, running its checks
 * from the request itself to the disk, then the device, then the catalogue, and claiming the job
 * slot last. What it reads from the shared `AppState` is copied into one `DownloadJob`, so the
 * thread does not depend on the catalogue or the device state staying as they were. Settings and
 * activity are touched only after the claim, so a refused start leaves both as they were.
 */
#include "app/download/download_start.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/device/catalog_read.hpp"
#include "app/device/device_presence.hpp"
#include "app/device/flow_controller.hpp"
#include "app/download/already_downloaded.hpp"
#include "app/download/destination_problem.hpp"
#include "app/download/download_job.hpp"
#include "app/download/download_plan.hpp"
#include "app/download/replacements.hpp"
#include "app/external/target_limits.hpp"
#include "app/rename/heic_convert.hpp"
#include "app/shell/activity.hpp"
#include "app/shell/args.hpp"
#include "app/shell/reply.hpp"
#include "app/shell/settings_cmds.hpp"
#include "app/shell/settings_store.hpp"
#include "platform/fs.hpp"
#include "qvx-core/duplicates.hpp"
#include "qvx-core/undo.hpp"

namespace qvx::download {

namespace {

// The separator is added only once there is text before it, so "a" and "b" give "a, b" and an
// empty list gives an empty string.
std::string join_ids(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) {
        if (!out.empty())
            out += ", ";
        out += id;
    }
    return out;
}

// `delete_original` counts only together with `convert`: without conversion the answer is "não"
// even when deletion was asked for. The views point at string literals, so they stay valid after
// the return.
std::string_view heic_text(bool convert, bool delete_original) {
    if (!convert)
        return "não";
    return delete_original ? "sim, apagando o HEIC original" : "sim, mantendo o HEIC original";
}

// The destination becomes the last one, whatever the destination mode; saving and announcing
// it may fail without stopping the start.
void remember_destination(const shell::App& app, const std::string& destination) {
    shell::AppState& state = app.state();
    // The setting is changed first, so that the snapshot announced below already carries the new
    // destination.
    state.settings.with(
        [&](shell::Settings& settings) { settings.last_download_destination = destination; });
    (void)shell::save_settings(state);
    (void)shell::emit_settings_changed(app, shell::settings_snapshot(state));
}

}  // namespace

// The lambdas hold `app` by reference, so it must outlive the job that carries these services. The
// clocks keep the defaults of `JobServices`, and `temporary_suffix` and `before_step` stay empty.
JobServices default_job_services(const shell::App& app) {
    JobServices services;
    services.heic_supported = &probe_heic_support;
    services.convert_heic = [](const std::filesystem::path& source,
                               const std::filesystem::path& target) {
        return convert_heic_to_jpeg_coded(source, target);
    };
    services.heic_limits = system_conversion_limits();
    services.heic_memory = &conversion_memory_estimate;
    services.refresh_catalog = [&app](const std::set<std::string>& landed, bool relist) {
        // With `relist` true the short circuit skips the update and goes straight to the full
        // read; otherwise the read runs only when the update returns false.
        if (relist || !shell::update_catalog_after_download(app, landed))
            shell::read_catalog_and_wait(app);
    };
    services.end_if_stuck = [&app] { shell::end_stuck_session(app); };
    services.device_presence = [&app](const std::string& device_id) {
        return shell::device_presence(app, device_id);
    };
    services.end_unanswering = [&app] { shell::end_unanswering_session(app); };
    return services;
}

std::string download_start_line(const device::DeviceInfo& device, const std::string& destination,
                                std::size_t files, bool delete_after, bool convert_heic,
                                bool delete_heic_original) {
    // A device without a manufacturer is shown as its name followed by "(modelo não informado)".
    const std::string origin =
        fmt::format("{} ({})", device.name, device.manufacturer.value_or("modelo não informado"));
    return shell::activity_start_text(
        shell::ActivityOperation::device_download, origin, destination,
        {{"arquivos", std::to_string(files)},
         {"excluir do aparelho", std::string(shell::yes_no_text(delete_after))},
         {"converter HEIC para JPG", std::string(heic_text(convert_heic, delete_heic_original))}});
}

// A refusal does not undo what came before it: the created folder, the finished replacements, and
// the files marked as known and remembered all stay, since they hold true whether or not a job
// follows.
std::expected<std::uint64_t, shell::CmdError> start_download(const shell::App& app,
                                                             DownloadRequest request,
                                                             std::optional<JobServices> services) {
    shell::AppState& state = app.state();
    if (request.ids.empty())
        return std::unexpected(shell::invalid_argument_error("ids"));
    // What keeps the destination from taking files is said in the user's words before
    // anything starts, not as the system's text or as every file failing.
    if (const auto problem = find_destination_problem(request.destination))
        return std::unexpected(destination_problem_error(*problem));
    // An unfinished undo there still has names to give back, which the downloads would take.
    if (has_unfinished_undo(request.destination))
        return std::unexpected(shell::unfinished_undo_error());
    // The check above cannot foresee every failure, so the error of the creation itself is
    // translated too: into a known destination problem when one matches, else into the general
    // error with its reason.
    if (auto made = fs::create_dirs(request.destination); !made) {
        if (const auto problem = destination_problem_at(made.error().code, request.destination))
            return std::unexpected(destination_problem_error(*problem));
        return std::unexpected(
            external::destination_not_made_error(destination_error_reason(made.error().code)));
    }

    // A replacement a crash interrupted there is finished before anything is planned, so the
    // file that replaced is recognised as downloaded rather than met as a clash. While a job
    // runs the start is refused below anyway, and the folder is left to that job.
    if (!shell::current_job_kind(state.jobs))
        (void)finish_leftover_replacements(request.destination);

    std::optional<device::DeviceInfo> device;
    bool can_delete = false;
    // The device is copied out so it can be used after `with` returns. Absent capabilities count
    // as not being able to delete.
    state.device.with([&](const shell::DeviceState& flow) {
        if (flow.current)
            device = shell::clone_device_info(*flow.current);
        can_delete = flow.capabilities && flow.capabilities->canDelete;
    });
    if (!device)
        return std::unexpected(shell::no_session_error());

    // Without answers the map is empty, so no file is skipped or put over an existing one by the
    // user's choice.
    const external::Resolutions answers = request.resolutions.value_or(external::Resolutions{});
    // Shared with the thread's closure, which keeps the job alive after this function returns.
    auto job = std::make_shared<DownloadJob>();
    // A `return` inside the catalogue lambda leaves only the lambda, so its error travels out
    // through this variable and is tested after the call.
    std::optional<shell::CmdError> refused;
    std::vector<device::DeviceItem> found;  // landed before, forgotten by a crash
    state.catalog.with([&](shell::CatalogState& catalog) {
        if (catalog.status == shell::CatalogStatus::reading) {
            refused = shell::device_busy_error();
            return;
        }
        // The ids are checked before the first one is used: a single unknown id refuses the whole
        // request before any entry is changed, and `index.at` below can rely on finding its key.
        const auto missing = missing_catalog_ids(
            request.ids, [&](const std::string& id) { return catalog.index.contains(id); });
        if (!missing.empty()) {
            refused = shell::not_found_error(join_ids(missing));
            return;
        }
        // These pointers lead into `catalog.items`, so they may be used only inside this lambda;
        // the tasks below take copies of the items.
        std::vector<const shell::CatalogEntry*> selection;
        std::set<std::string> seen;
        std::set<std::string> keep_incoming;
        for (const std::string& id : request.ids) {
            // A repeated id is passed over: "a", "a", "b" yields two files, and `skipped` counts
            // distinct ids.
            if (!seen.insert(id).second)
                continue;
            const auto answer = answers.find(id);
            // Tested before the disk is looked at, so a file answered this way is counted once
            // here and never also enters `found`.
            if (answer != answers.end() && answer->second == Resolution::keep_existing) {
                ++job->skipped;
                continue;
            }
            shell::CatalogEntry& entry = catalog.items[catalog.index.at(id)];
            // Landed by a download that did not live to remember it: it is remembered now,
            // never fetched again as a copy of itself.
            if (already_downloaded(std::filesystem::path(request.destination) /
                                       download_base_name(entry.item.name),
                                   entry.item)) {
                entry.known = true;
                // Only collected here; the history is written after the catalogue has been let go.
                found.push_back(entry.item);
                continue;
            }
            if (answer != answers.end() && answer->second == Resolution::keep_incoming)
                keep_incoming.insert(id);
            selection.push_back(&entry);
        }
        // `items`, `selection` and `plan.names` run in parallel: index i means the same file in
        // each, so none may be filtered or reordered alone.
        std::vector<PlanItem> items;
        items.reserve(selection.size());
        for (const shell::CatalogEntry* entry : selection)
            items.push_back(PlanItem{entry->item.id, entry->item.name});
        // The folder is listed after the leftover replacements were finished, so the plan meets
        // the names as they now stand.
        TargetPlan plan =
            plan_target_names(items, keep_incoming, names_on_disk(request.destination));
        for (std::size_t i = 0; i < selection.size(); ++i) {
            DownloadTask task;
            task.item = selection[i]->item;
            task.replaces = plan.replace_ids.contains(task.item.id);
            // A file planned as "IMG.JPG" that replaces an existing one is first written as
            // "_qvx_replace_IMG.JPG"; any other gets its planned name directly.
            task.target_name =
                task.replaces ? replacement_temporary_name(plan.names[i]) : plan.names[i];
            task.deletable = selection[i]->category != RenameCategory::other;
            job->tasks.push_back(std::move(task));
        }
        // Moved only after the loop, which still looks ids up in the set.
        job->replace_ids = std::move(plan.replace_ids);
    });
    if (refused)
        return std::unexpected(std::move(*refused));
    // Uses the caller's wall clock when one is given, so this must come before `services` is moved
    // into the job.
    remember_already_downloaded(
        state, shell::device_history_key(*device), device->name, found,
        services && services->wall ? services->wall() : std::chrono::system_clock::now());
    // Of five distinct ids, one answered `keep_existing` and one found on disk give `skipped` 2
    // and three tasks. When nothing remains to fetch, the job still starts, with no tasks.
    job->skipped += found.size();

    // The slot is claimed only now, so the refusals above have nothing to give back.
    auto claimed = shell::claim_job(state.jobs, shell::kDownloadJob);
    if (!claimed)
        return std::unexpected(claimed.error());
    // Read before `claimed` is moved into the guard below; this is the number the caller gets.
    const std::uint64_t id = claimed->id;

    // Must precede the next call, which changes the last destination in these same settings.
    job->settings = shell::settings_snapshot(state);
    remember_destination(app, request.destination);
    // The count is of files to fetch, without the skipped ones.
    state.activity.info(download_start_line(*device, request.destination, job->tasks.size(),
                                            request.delete_after, request.convert_heic,
                                            request.delete_heic_original));

    job->destination = request.destination;
    job->device_id = device->id;
    job->history_key = shell::device_history_key(*device);
    job->device_name = device->name;
    job->delete_after = request.delete_after;
    job->can_delete = can_delete;
    job->convert_heic = request.convert_heic;
    job->delete_heic_original = request.delete_heic_original;
    job->services = services ? std::move(*services) : default_job_services(app);

    // The closure holds the state by shared pointer, which keeps it alive while the thread runs,
    // but the host only by reference, so the host must outlive the thread.
    auto shared = app.shared_state();
    host::Host& host = app.host();
    auto started = shell::start_job_thread(shell::JobGuard(state.jobs, std::move(*claimed)),
                                           [shared, &host, job](shell::JobGuard& guard) {
                                               run_download_job(*shared, host, guard, *job);
                                           });
    if (!started)
        return std::unexpected(shell::io_cmd_error_text(started.error()));
    return id;
}

void qvx_download_start(const shell::App& app, host::CommandRequest request) {
    auto args = shell::selection_args(request);
    if (!args)
        return;
    // References into `args`; both strings and ids are moved from below and must not be read after
    // that.
    std::vector<std::string>& ids = args->ids;
    std::string& destination = args->destination;
    // `flags` follows the order of `keys`, and the first missing or wrong one ends the command
    // with its error.
    bool flags[3] = {};
    const char* keys[3] = {"deleteAfter", "convertHeic", "deleteHeicOriginal"};
    for (int i = 0; i < 3; ++i) {
        auto value = shell::required_arg<bool>(request, keys[i]);
        if (!value) {
            shell::reject_argument(request.reply, value.error());
            return;
        }
        flags[i] = *value;
    }
    auto resolutions = external::deserialize_resolutions(request);
    if (!resolutions) {
        shell::reject_argument(request.reply, resolutions.error());
        return;
    }
    // Filled by position, so the order must match the fields of `DownloadRequest`: swapping two
    // booleans would compile and silently exchange, say, conversion and deletion.
    DownloadRequest download{std::move(ids), std::move(destination), flags[0], flags[1],
                             flags[2],       std::move(*resolutions)};
    shell::respond_job_started(request.reply, start_download(app, std::move(download)));
}

}  // namespace qvx::download
