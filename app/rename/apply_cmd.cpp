/*
 * Takes an apply request from raw JSON to a running job. The decoders at the top turn the
 * arguments into typed values, `prepare_job` checks the session and copies what the run needs into
 * an `ApplyJob`, and the command then claims the slot, logs the start and hands both claim and job
 * over. Because the job carries copies, it does not need the session lock once prepared. Each
 * refusal returns before the activity line is written, so a refused request leaves no start line.
 */
#include "app/rename/apply_cmd.hpp"

#include <fmt/format.h>

#include <map>
#include <unordered_set>

#include "app/rename/clash_snapshot.hpp"
#include "app/rename/record_args.hpp"
#include "app/rename/rename_session.hpp"
#include "app/shell/activity.hpp"
#include "app/shell/language.hpp"
#include "app/shell/reply.hpp"
#include "app/shell/settings_store.hpp"
#include "qvx-core/duplicates.hpp"
#include "qvx-core/op_error.hpp"
#include "qvx-core/run_record.hpp"
#include "qvx-core/undo.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::shell {

std::expected<folder_rename::ApplyMode, std::string> ArgDecoder<folder_rename::ApplyMode>::decode(
    const Json& v) {
    // Only the names are passed on, so their order has to follow the order of the enum's members;
    // the same holds for the resolutions below.
    static constexpr std::string_view kNames[] = {"rename", "copy"};
    return decode_enum<folder_rename::ApplyMode>(v, kNames);
}

std::expected<Resolution, std::string> ArgDecoder<Resolution>::decode(const Json& v) {
    static constexpr std::string_view kNames[] = {"keepExisting", "keepIncoming", "keepBoth"};
    return decode_enum<Resolution>(v, kNames);
}

std::expected<folder_rename::ResolutionArg, std::string>
ArgDecoder<folder_rename::ResolutionArg>::decode(const Json& v) {
    const auto fields =
        folder_rename::record_fields(v, "struct ResolutionArg", "old", "resolution");
    if (!fields)
        return std::unexpected(fields.error());
    // The name is decoded before the resolution, so when both are bad the error reported is the
    // name's.
    auto old_name = ArgDecoder<std::string>::decode(*fields->first);
    if (!old_name)
        return std::unexpected(old_name.error());
    auto resolution = ArgDecoder<Resolution>::decode(*fields->second);
    if (!resolution)
        return std::unexpected(resolution.error());
    return folder_rename::ResolutionArg{std::move(*old_name), *resolution};
}

}  // namespace qvx::shell

namespace qvx::folder_rename {

using shell::CmdError;

namespace {

// Builds the job's whole input under the session lock, or gives the first refusal that applies.
// The order of the checks decides which error the user sees: no scan, no plan, already applied,
// then the runs cut short.
std::expected<ApplyJob, CmdError> prepare_job(shell::AppState& state, ApplyMode mode,
                                              const std::vector<ResolutionArg>& resolutions,
                                              bool delete_converted, bool english) {
    // Held until the return. The first test covers a session that does not exist as well as one
    // whose folder was opened but not yet scanned; both answer "noScan".
    auto locked = state.rename.lock();
    if (!*locked || !(*locked)->scan())
        return std::unexpected(shell::no_scan_error());
    const RenameSession& session = **locked;
    if (!session.plan)
        return std::unexpected(shell::no_plan_error());
    // A summary means this plan has already run; it may run again only after it was undone.
    if (session.summary && !session.undone)
        return std::unexpected(shell::invalid_argument_error("applied"));

    const std::filesystem::path folder(session.folder);
    // A new run would write the log anew, and the undo cut short there could then never be
    // told from it: that undo goes first.
    if (has_unfinished_undo(folder))
        return std::unexpected(shell::unfinished_undo_error());
    // The plan is the rest of a rename in place, so it can only be carried out in place.
    if (mode == ApplyMode::copy && session.finishes_cut_short)
        return std::unexpected(shell::unfinished_rename_error());
    // A copy run cut short keeps its copies for the copy run that finishes it; renaming the
    // originals in place now would leave those copies to nothing.
    if (mode == ApplyMode::rename && !session.finishes_cut_short) {
        const auto run = read_run_record(folder);
        // No record, an ended run or a finished one does not hold the rename back; only an open
        // copy run does.
        if (run && run->plan.copy_mode && !run->ended && !run->finished())
            return std::unexpected(shell::unfinished_copy_error());
    }
    ApplyJob job;
    job.folder = session.folder;
    job.mode = mode;
    job.input.renames = session.plan->renames;
    job.input.junk = session.plan->junk;
    job.input.missing = session.scan()->missing;
    // A run that finishes one cut short carries out the rest of that plan, clashes answered.
    job.finishes_earlier = mode == ApplyMode::rename && session.finishes_cut_short;
    // Only a fresh rename in place uses the answers. A copy, or a run finishing an earlier one,
    // accepts `resolutions` and ignores them.
    if (mode == ApplyMode::rename && !job.finishes_earlier) {
        std::map<std::string, Resolution, std::less<>> answers;
        // Assignment, not insertion: with two answers for the same old name the later one counts.
        for (const ResolutionArg& arg : resolutions)
            answers[arg.old_name] = arg.resolution;
        std::vector<RenameDuplicate> duplicates =
            current_clashes(session.clashes, folder, job.input.renames);
        // The loop goes over the clashes, not the answers, so an answer for a file without a clash
        // has no effect, and a clash without an answer becomes keep_both.
        for (RenameDuplicate& d : duplicates) {
            const auto it = answers.find(d.old_name);
            d.resolution = it == answers.end() ? Resolution::keep_both : it->second;
        }
        // Works on the job's own copy of the renames, leaving the session's plan as it was. It
        // must come before the set below is built, since a file given up here is no longer among
        // the renames.
        DupAssignment given_up = assign_dup_names(duplicates, job.input.renames, folder);
        job.options.existing_to_delete = std::move(given_up.existing_to_delete);
        job.options.incoming_to_delete = std::move(given_up.incoming_to_delete);
    }
    // The views point into `job.input.renames`, which must not change while the set is in use.
    std::unordered_set<std::string_view> renamed;
    for (const RenamePair& pair : job.input.renames)
        renamed.insert(pair.old_name);
    // Converts only files still being renamed: with two conversions planned and one of those files
    // given up by keepExisting, one name is left.
    for (const std::string& name : session.plan->conversions)
        if (renamed.contains(name))
            job.options.convert.insert(name);
    job.options.copy_mode = mode == ApplyMode::copy;
    job.options.delete_converted = delete_converted;
    job.options.english = english;
    // A scan that left marked files out has read every source's mark already.
    job.options.sources_unmarked = session.skip_stamped;
    return job;
}

// The labels stay Portuguese whatever the interface language; only the name of the copy folder
// follows `english`. Paths go through `lossy_utf8` because a file name need not be valid UTF-8.
std::string start_line(const ApplyJob& job, OrganizationMode organization) {
    const std::string folder = unicode::lossy_utf8(job.folder);
    const std::string destination =
        job.mode == ApplyMode::copy
            ? unicode::lossy_utf8(
                  (std::filesystem::path(job.folder) /
                   std::string(folder_name_in(kCopyFolderNames, job.options.english)))
                      .native())
            : folder;
    std::string heic = "não";
    if (!job.options.convert.empty())
        heic = fmt::format(
            "{} foto(s), {}", job.options.convert.size(),
            job.options.delete_converted ? "apagando o HEIC original" : "mantendo o HEIC original");
    // `organization` is the value from the settings, which can differ from the one the plan was
    // prepared with.
    return shell::activity_start_text(
        shell::ActivityOperation::folder_rename, folder, destination,
        {{"modo", job.mode == ApplyMode::copy ? "cópia para subpasta" : "direto"},
         {"arquivos", fmt::format("{}", job.input.renames.size())},
         {"converter HEIC para JPG", std::move(heic)},
         {"organizar em subpastas", std::string(organization_mode_name(organization))}});
}

}  // namespace

void qvx_rename_apply(const shell::App& app, host::CommandRequest request) {
    auto mode = shell::required_arg<ApplyMode>(request, "mode");
    if (!mode)
        return shell::reject_argument(request.reply, mode.error());
    auto resolutions = shell::optional_arg<std::vector<ResolutionArg>>(request, "resolutions");
    if (!resolutions)
        return shell::reject_argument(request.reply, resolutions.error());
    auto delete_arg = shell::optional_arg<bool>(request, "deleteConvertedOriginals");
    if (!delete_arg)
        return shell::reject_argument(request.reply, delete_arg.error());

    shell::AppState& state = shell::app_state(app);
    const shell::Settings settings = shell::settings_snapshot(state);
    // An explicit argument wins. Without one, the originals go only if the delete setting is on
    // and the policy is not `keep`: `ask` with the setting on gives true, `keep` with it on gives
    // false.
    const bool delete_converted =
        delete_arg->value_or(settings.heic_conversion != shell::HeicPolicy::keep &&
                             settings.delete_heic_after_conversion);
    const bool english = shell::ui_is_english();

    auto prepared = prepare_job(state, *mode, resolutions->value_or(std::vector<ResolutionArg>{}),
                                delete_converted, english);
    if (!prepared)
        return shell::respond_error(request.reply, std::move(prepared.error()));

    // Claimed after preparing, so a refusal by the session never takes the slot, and "busy" is
    // answered only for a plan that could otherwise run.
    auto claimed = shell::claim_job(state.jobs, shell::kApplyJob);
    if (!claimed)
        return shell::respond_error(request.reply, std::move(claimed.error()));
    // Read before `claimed` is moved into the job; the start line likewise needs the job before it
    // is moved.
    const std::uint64_t id = claimed->id;
    state.activity.info(start_line(*prepared, settings.folder_organization));
    if (auto started = start_apply_job(app, std::move(*claimed), std::move(*prepared)); !started)
        return shell::respond_error(request.reply, shell::io_cmd_error_text(started.error()));
    shell::respond_job_started(request.reply, id);
}

}  // namespace qvx::folder_rename
