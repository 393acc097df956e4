#include "app/rename/prepare.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "app/rename/clash_snapshot.hpp"
#include "app/rename/copy_mode.hpp"
#include "app/rename/free_memory.hpp"
#include "app/rename/heic_convert.hpp"
#include "app/rename/rename_session.hpp"
#include "app/rename/renamed_stamp.hpp"
#include "app/shell/free_space.hpp"
#include "app/shell/language.hpp"
#include "app/shell/reply.hpp"
#include "app/shell/settings_store.hpp"
#include "platform/fs.hpp"
#include "qvx-core/folder_maker.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/op_error.hpp"
#include "qvx-core/plan.hpp"
#include "qvx-core/run_record.hpp"

namespace qvx::shell {

std::expected<OrganizationMode, std::string> ArgDecoder<OrganizationMode>::decode(const Json& v) {
    static constexpr std::string_view kNames[] = {
        "none", "byDay", "byMonth", "byMonthDay", "byYear", "byYearMonth", "byYearMonthDay"};
    return decode_enum<OrganizationMode>(v, kNames);
}

}  // namespace qvx::shell

namespace qvx::folder_rename {

namespace {

constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::int64_t>::max();

std::int64_t wall_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::vector<std::string> plan_subfolders(const std::vector<RenamePair>& renames) {
    std::vector<std::string> folders;
    for (const RenamePair& pair : renames) {
        const std::string_view target = folder_part(pair.new_name);
        if (!target.empty() && target != folder_part(pair.old_name))
            folders.emplace_back(target);
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    if (folders.size() > 5)
        folders.resize(5);
    return folders;
}

std::uint64_t required_copy_bytes(const std::filesystem::path& folder,
                                  const std::vector<RenamePair>& renames) {
    std::uint64_t sum = 0;
    for (const RenamePair& pair : renames) {
        const auto st = fs::stat(join_relative_path(folder, pair.old_name), true);
        if (!st || st->type != fs::FileType::regular)
            continue;
        sum += std::min(st->size, kMaxBytes);
        sum = std::min(sum, kMaxBytes);  // both terms are below 2^63: no wrap before the cap
    }
    return sum;
}

namespace {

// What is left to do of the rename run cut short in `folder`, as its record holds it; none when
// there is no such run (or its record cannot be read).
std::optional<RenamePlan> rest_of_cut_run(const std::filesystem::path& folder) {
    const std::optional<RunProgress> run = read_run_record(folder);
    if (!run || run->plan.copy_mode || run->finished())
        return std::nullopt;
    using At = RunProgress::At;
    RenamePlan rest;
    for (std::size_t i = 0; i < run->plan.renames.size(); ++i) {
        const At at = run->renames[i];
        if (run->plan.convert[i]
                ? at == At::dropped || (at == At::made && !run->plan.delete_converted)
                : at == At::new_name)
            continue;
        rest.renames.push_back(run->plan.renames[i]);
        if (run->plan.convert[i])
            rest.conversions.insert(run->plan.renames[i].old_name);
    }
    for (std::size_t j = 0; j < run->plan.junk.size(); ++j)
        if (!run->set_aside[j])
            rest.junk.push_back(run->plan.junk[j]);
    return rest;
}

std::expected<host::Json, shell::CmdError> prepare(shell::AppState& state, bool convert_heic,
                                                   std::optional<OrganizationMode> organization,
                                                   const std::optional<std::string>& prefix) {
    const shell::Settings settings = shell::settings_snapshot(state);
    const bool convert = convert_heic && heic_converter_if_supported() != nullptr;
    const bool english = shell::ui_is_english();

    auto locked = state.rename.lock();
    if (!*locked || !(*locked)->scan())
        return std::unexpected(shell::no_scan_error());
    RenameSession& session = **locked;
    if (prefix)
        session.prefix = *prefix;

    PlanOptions options;
    options.prefix = session.prefix;
    options.already_converted = session.already_converted;
    options.convert_heic = convert;
    options.organization = organization.value_or(settings.folder_organization);
    const std::filesystem::path folder(session.folder);
    // A HEIC that a run cut short renamed and marked keeps the JPEG name that run gave it: a
    // photo of the same second takes the name it would have had in one run.
    std::vector<std::string> claimed =
        convert ? unconverted_heic_claims(folder, *session.scan(), options, renamed_stamp_service())
                : std::vector<std::string>{};
    // Copies an earlier copy run left waiting keep their names: a photo of the same second here
    // takes the next number, as one run of all of them would have given it.
    for (std::string& name : waiting_copy_claims(folder, *session.scan(), options, english))
        claimed.push_back(std::move(name));
    RenamePlan plan = build_rename_plan(*session.scan(), session.unchecked(), options, claimed);

    // A HEIC a killed run renamed and marked but never converted is converted now.
    if (convert)
        add_unconverted_heic(folder, *session.scan(), session.already_converted,
                             renamed_stamp_service(), plan);
    // A run cut short goes on with the rest of its own plan, whose clashes were answered when
    // it began: that rest is what the apply does, and nothing is asked again.
    std::optional<RenamePlan> rest;
    if (session.finishes_cut_short)
        rest = rest_of_cut_run(folder);
    if (rest)
        plan = std::move(*rest);
    ClashSnapshot clashes =
        rest ? ClashSnapshot{} : find_clashes_with_snapshot(folder, plan.renames, wall_clock_ns());
    const std::vector<RenameDuplicate>& duplicates = clashes.duplicates;
    const std::uint64_t required = required_copy_bytes(folder, plan.renames);
    std::optional<std::uint64_t> available = shell::free_space_bytes(session.folder);
    if (available)
        available = std::min(*available, kMaxBytes);

    host::Json out = host::Json::object();
    out["renameCount"] = plan.renames.size();
    out["conversionCount"] = plan.conversions.size();
    out["junkCount"] = plan.junk.size();
    host::Json dups = host::Json::array();
    for (const RenameDuplicate& d : duplicates) {
        host::Json item = host::Json::object();
        item["existing"] = d.existing;
        item["old"] = d.old_name;
        item["new"] = d.new_name;
        item["resolution"] = std::string(resolution_name(d.resolution));
        dups.push_back(std::move(item));
    }
    out["duplicates"] = std::move(dups);
    out["subfolders"] = plan_subfolders(plan.renames);
    out["copySubfolder"] = std::string(folder_name_in(kCopyFolderNames, english));
    host::Json estimate = host::Json::object();
    estimate["requiredBytes"] = required;
    estimate["availableBytes"] = available ? host::Json(*available) : host::Json(nullptr);
    estimate["fits"] = !available || *available > required;
    out["copyEstimate"] = std::move(estimate);

    session.plan = std::move(plan);
    session.clashes = std::move(clashes);
    return out;
}

}  // namespace

void qvx_rename_prepare(const shell::App& app, host::CommandRequest request) {
    shell::run_as_task(app, std::move(request), [](const shell::App& a, host::CommandRequest& r) {
        auto convert = shell::required_arg<bool>(r, "convertHeic");
        if (!convert)
            return shell::reject_argument(r.reply, convert.error());
        auto organization = shell::optional_arg<OrganizationMode>(r, "organization");
        if (!organization)
            return shell::reject_argument(r.reply, organization.error());
        auto prefix = shell::optional_arg<std::string>(r, "prefix");
        if (!prefix)
            return shell::reject_argument(r.reply, prefix.error());
        shell::respond(r.reply, prepare(shell::app_state(a), *convert, *organization, *prefix));
        return_free_memory();  // the plan's working copies and the reply's text
    });
}

}  // namespace qvx::folder_rename
