#include "app/rename/copy_mode.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "app/rename/copy_file.hpp"
#include "platform/fs.hpp"
#include "platform/fs_own.hpp"
#include "qvx-core/conversion_pool.hpp"
#include "qvx-core/folder_maker.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/op_error.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/run_record.hpp"
#include "qvx-core/same_content.hpp"

namespace qvx::folder_rename {

namespace {

// What this run makes of an earlier copy-mode run's copies, as that run's record names them.
struct EarlierCopies {
    std::unordered_set<std::string> taken;    // old names whose copy stands as this plan wants
    std::unordered_set<std::string> planned;  // old name '\0' copy path of its conversions
};

// The copies `earlier` marked done are the program's own: each whose source is unchanged since
// and whose copy path and kind this plan keep is taken as it stands; each other one whose
// original still stands is removed (this plan makes what it needs of that original: a copy under
// its new number, or of its edited bytes); one whose original is gone is left as it is, the only
// form of that photo there may be. Runs before the first copy, so no copy of this run is ever
// removed.
EarlierCopies settle_earlier_copies(const std::filesystem::path& folder, FolderMaker& folders,
                                    const ScanResult& input, const ApplyOptions& options,
                                    const RunProgress& earlier, const RenameStamp& stamp,
                                    std::vector<Issue>& errors) {
    using At = RunProgress::At;
    EarlierCopies out;
    const RunPlan& plan = earlier.plan;
    const std::string copy_name(folder_name_in(kCopyFolderNames, options.english));
    std::unordered_map<std::string, std::size_t> now;  // old name -> index in this plan
    for (std::size_t j = 0; j < input.renames.size(); ++j)
        now.emplace(input.renames[j].old_name, j);
    if (plan.ids.size() < plan.renames.size())
        return out;
    const std::size_t first_id = plan.ids.size() - plan.renames.size();
    for (std::size_t i = 0; i < plan.renames.size(); ++i) {
        const std::string& old_name = plan.renames[i].old_name;
        const std::string earlier_path =
            std::string(folder_name_in(kCopyFolderNames, plan.english)) + "/" +
            plan.renames[i].new_name;
        if (plan.convert[i])
            out.planned.insert(old_name + '\0' + earlier_path);
        if (earlier.renames[i] != (plan.convert[i] ? At::made : At::new_name))
            continue;
        const auto id = source_id_of(join_relative_path(folder, old_name));
        if (!id)
            continue;
        const auto at = now.find(old_name);
        // A copy of an original this plan does not hold waits for review as it is: only the
        // run that made it, its finalise or its undo remove it.
        if (at == now.end())
            continue;
        if (plan.ids[first_id + i] == id && options.convert.contains(old_name) == plan.convert[i] &&
            copy_name + "/" + input.renames[at->second].new_name == earlier_path) {
            out.taken.insert(old_name);
            continue;
        }
        // Only a copy that is still as the program made it goes: one the user edited or put
        // there since (no mark, and not the original's time) is left and told by the copy.
        const auto copy_at = join_relative_path(folder, earlier_path);
        const auto copy = fs::stat(copy_at, false);
        if (!copy || copy->type != fs::FileType::regular)
            continue;
        const auto& planned_id = plan.ids[first_id + i];
        if (!stamp.has_renamed_stamp(copy_at) &&
            !(planned_id && copy->times.modified_ns == planned_id->modified_ns))
            continue;
        if (auto removed = folders.unlink(earlier_path); !removed) {
            errors.push_back(op_error(OpKind::copy, old_name, removed.error()));
            continue;
        }
        // A date folder this emptied goes; the plan makes again what it needs.
        for (std::string part(folder_part(earlier_path)); !part.empty();
             part = std::string(folder_part(part)))
            folders.remove_if_empty(part);
    }
    return out;
}

// True when the JPEG at `target`, which an earlier run planned as the conversion of `source`, is
// a whole one of ours: it carries the renamed mark the conversion gave it from its first moment,
// or, where the file system keeps no marks, still has its original's modification time, which
// the converter gives each JPEG. A JPEG appears under its name only whole (heic_convert.hpp).
bool is_earlier_conversion(const std::filesystem::path& source, const std::filesystem::path& target,
                           const RenameStamp& stamp) {
    const auto copy = fs::stat(target, false);
    if (!copy || copy->type != fs::FileType::regular || copy->size == 0)
        return false;
    if (stamp.has_renamed_stamp(target))
        return true;
    const auto original = fs::stat(source, false);
    return original && copy->times.modified_ns == original->times.modified_ns;
}

// For each rename of `earlier` whose copy it made and that still stands as made, of an original
// unchanged since, in the copy folder of `english`: `visit(index)`.
template <typename Visit>
void each_waiting_copy(const std::filesystem::path& folder, const RunProgress& earlier,
                       bool english, Visit&& visit) {
    using At = RunProgress::At;
    const RunPlan& plan = earlier.plan;
    if (!plan.copy_mode || plan.english != english || plan.ids.size() < plan.renames.size() ||
        earlier.renames.size() < plan.renames.size() || plan.convert.size() < plan.renames.size())
        return;
    const std::size_t first_id = plan.ids.size() - plan.renames.size();
    const std::string copy_name(folder_name_in(kCopyFolderNames, english));
    for (std::size_t i = 0; i < plan.renames.size(); ++i) {
        if (earlier.renames[i] != (plan.convert[i] ? At::made : At::new_name))
            continue;
        const RenamePair& pair = plan.renames[i];
        const auto id = source_id_of(join_relative_path(folder, pair.old_name));
        if (!id || plan.ids[first_id + i] != id)
            continue;
        const auto copy =
            fs::stat(join_relative_path(folder, copy_name + "/" + pair.new_name), false);
        if (!copy || copy->type != fs::FileType::regular)
            continue;
        visit(i);
    }
}

}  // namespace

void take_on_waiting_copies(const std::filesystem::path& folder, const RunProgress& earlier,
                            ScanResult& input, ApplyOptions& options) {
    std::unordered_set<std::string> olds, news;
    for (const RenamePair& pair : input.renames) {
        olds.insert(pair.old_name);
        news.insert(pair.new_name);
    }
    each_waiting_copy(folder, earlier, options.english, [&](std::size_t i) {
        const RenamePair& pair = earlier.plan.renames[i];
        // A name this plan gives another photo stays with that photo; the copy is told then.
        if (olds.contains(pair.old_name) || news.contains(pair.new_name))
            return;
        olds.insert(pair.old_name);
        news.insert(pair.new_name);
        input.renames.push_back(pair);
        if (earlier.plan.convert[i])
            options.convert.insert(pair.old_name);
    });
}

std::vector<std::string> waiting_copy_claims(const std::filesystem::path& folder,
                                             const ScanResult& scan, const PlanOptions& options,
                                             bool english) {
    std::vector<std::string> out;
    const auto earlier = read_run_record(folder);
    if (!earlier || !earlier->plan.copy_mode)
        return out;
    std::unordered_set<std::string> olds;
    for (const RenamePair& pair : scan.renames)
        olds.insert(pair.old_name);
    each_waiting_copy(folder, *earlier, english, [&](std::size_t i) {
        const RenamePair& pair = earlier->plan.renames[i];
        if (olds.contains(pair.old_name))
            return;
        if (auto base = plan_base_name(pair.new_name, options))
            out.push_back(std::move(*base));
    });
    return out;
}

ApplyReport copy_renamed_files(const std::filesystem::path& folder, const ScanResult& input,
                               const ApplyOptions& options, const RenameStamp& stamp,
                               const HeicConverter* converter, const ApplyCheckpoint& checkpoint,
                               const ApplyStop& stop, RunJournal* journal,
                               const RunProgress* earlier) {
    ApplyReport report;
    report.copy_mode = true;
    report.originals_kept = !options.delete_converted;
    report.missing = input.missing.size();
    report.log_path = folder / std::string(kRenameLogName);
    const std::string copy_name(folder_name_in(kCopyFolderNames, options.english));

    std::string log(kRenameLogHeader);
    for (const RenamePair& pair : input.renames)
        log += log_line("copy", pair.old_name, copy_name + "/" + pair.new_name);
    // The copy folder and its sub-folders are made without following links: a link at one of
    // their names stops the copies that would go there, which would otherwise land outside.
    FolderMaker folders(folder);
    report.folder_is_link = path_is_link(folder);
    const EarlierCopies before = earlier ? settle_earlier_copies(folder, folders, input, options,
                                                                 *earlier, stamp, report.errors)
                                         : EarlierCopies{};
    if (auto written = write_log_atomic(folders.root_path() / kRenameLogName, log); !written)
        report.errors.push_back(op_error(OpKind::log, "", written.error()));
    if (auto made = folders.make_folder(copy_name); !made)
        report.errors.push_back(
            folder_issue(folders, OpKind::createDir, copy_name, copy_name, made.error()));

    // Conversions run several at once (see conversion_pool.hpp); each pair's copy, its checks
    // and what the report says of it happen here in plan order.
    struct Copying {
        std::optional<Issue> issue;
        bool copied = false, converted = false;
    };
    std::unordered_map<std::size_t, Copying> copying;  // pairs started and not yet finished
    const auto start = [&](std::size_t i) -> std::optional<ConversionJob> {
        const RenamePair& pair = input.renames[i];
        Copying& c = copying[i];
        const std::string copy_path = copy_name + "/" + pair.new_name;
        if (checkpoint)
            checkpoint(ApplyStep::phase2, pair.old_name);
        // The copy is written through a handle of its folder opened just now beneath the
        // chosen folder: a folder swapped for a link meanwhile stops the copies that would go
        // through it, and none lands outside.
        auto place = folders.entry(copy_path, true);
        if (!place) {
            c.issue = folder_issue(folders, OpKind::copy, pair.old_name, folder_part(copy_path),
                                   place.error());
            return std::nullopt;
        }
        const std::filesystem::path source = join_relative_path(folder, pair.old_name);
        const std::filesystem::path target = place->path();
        const bool convert = options.convert.contains(pair.old_name);
        // The copy at `target` is this run's own (`restamp`: marked again, as a copy just made).
        const auto own = [&](bool restamp) -> std::optional<ConversionJob> {
            if (restamp)
                stamp.write_renamed_stamp(target);
            c.copied = true;
            c.converted = convert;
            if (journal)
                journal->done(convert ? RunStep::make : RunStep::straight, i);
            return std::nullopt;
        };
        if (fs::exists_no_follow(target)) {
            if (before.taken.contains(pair.old_name))
                return own(false);
            // A copy that an interrupted run finished holds exactly the original's bytes, and a
            // JPEG it converted is one it planned from this very original: this run takes either
            // as its own rather than leave it beside the original for good.
            if (convert ? before.planned.contains(pair.old_name + '\0' + copy_path) &&
                              is_earlier_conversion(source, target, stamp)
                        : same_content(source, target))
                return own(true);
            c.issue = Issue{issue::AlreadyExists{copy_path}, pair.old_name, OpKind::copy};
            return std::nullopt;
        }
        if (convert) {
            if (auto refused = conversion_refused(converter, target, pair.old_name)) {
                c.issue = std::move(*refused);
                return std::nullopt;
            }
            // The copy's folder handle stays open in its path until the JPEG is in place.
            auto held = std::make_shared<FolderEntry>(std::move(*place));
            return ConversionJob{[converter, &stamp, source, held] {
                                     return converter->convert_marked(source, held->path(), stamp);
                                 },
                                 converter->memory_needed(source)};
        }
        if (auto copied = copy_file_complete(source, target); !copied) {
            c.issue = op_error(OpKind::copy, pair.old_name, copied.error());
            return std::nullopt;
        }
        return own(true);
    };
    const auto finish = [&](std::size_t i, std::optional<ConversionResult> result) {
        const RenamePair& pair = input.renames[i];
        auto at = copying.find(i);
        Copying c = std::move(at->second);
        copying.erase(at);
        if (result) {
            if (!*result) {
                report.errors.push_back({issue::ConversionText{std::move(result->error())},
                                         pair.old_name, OpKind::convert});
                return;
            }
            c.copied = c.converted = true;
            if (journal)
                journal->done(RunStep::make, i);
        }
        if (c.issue)
            report.errors.push_back(std::move(*c.issue));
        if (c.copied)
            report.copied_pairs.push_back(pair);
        if (c.converted)
            report.converted_pairs.push_back(pair);
    };
    const ConversionLimits limits =
        converter && !options.convert.empty() ? converter->limits() : ConversionLimits{};
    if (convert_in_order(input.renames.size(), limits, stop, start, finish) < input.renames.size())
        report.stopped = true;
    // The folders holding copies an earlier run made and this one took on are this run's to
    // remove once emptied (its undo removes only empty folders), shallowest first as made.
    std::vector<std::string> taken_folders;
    for (const RenamePair& pair : input.renames) {
        if (!before.taken.contains(pair.old_name))
            continue;
        for (std::string part(folder_part(copy_name + "/" + pair.new_name)); !part.empty();
             part = std::string(folder_part(part)))
            if (std::find(taken_folders.begin(), taken_folders.end(), part) == taken_folders.end())
                taken_folders.push_back(part);
    }
    std::stable_sort(
        taken_folders.begin(), taken_folders.end(), [](const std::string& a, const std::string& b) {
            return std::count(a.begin(), a.end(), '/') < std::count(b.begin(), b.end(), '/');
        });
    report.created_folders = std::move(taken_folders);
    for (const std::string& made : folders.created())
        if (std::find(report.created_folders.begin(), report.created_folders.end(), made) ==
            report.created_folders.end())
            report.created_folders.push_back(made);
    report.copied = report.copied_pairs.size();
    report.converted = report.converted_pairs.size();
    return report;
}

}  // namespace qvx::folder_rename
