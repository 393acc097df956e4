#include "qvx-core/apply.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>

#include "platform/fs.hpp"
#include "qvx-core/conversion_pool.hpp"
#include "qvx-core/duplicates.hpp"
#include "qvx-core/folder_maker.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/run_record.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx {

namespace {

constexpr std::string_view kConverterMissing = "conversor HEIC indisponível";

std::pair<std::string_view, std::string_view> split_dir(std::string_view name) {
    const auto slash = name.rfind('/');
    if (slash == std::string_view::npos)
        return {std::string_view(), name};
    return {name.substr(0, slash), name.substr(slash + 1)};
}

// Flushes a file and the folder entry that names it.
fs::Result<void> make_durable(const std::filesystem::path& file) {
    if (auto r = fs::sync_path(file); !r)
        return r;
    if (auto r = fs::sync_path(file.parent_path()); !r && r.error().code != EINVAL)
        return r;
    return {};
}

// The entry `relative`'s last component names in the folder `at` holds (not owning it).
FolderEntry beside(const FolderEntry& at, std::string_view relative) {
    FolderEntry out;
    out.dir = at.dir;
    const auto slash = relative.rfind('/');
    out.name = std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    return out;
}

void announce(const ApplyServices& services, ApplyStep step, std::string_view name) {
    if (services.checkpoint)
        services.checkpoint(step, name);
}

std::string build_log(const ScanResult& lists, const ApplyOptions& options,
                      const RunProgress* resume) {
    // Sized up front: the log of a large folder is megabytes, and growing it by doubling
    // would hold up to three times that at once.
    std::size_t size = kRenameLogHeader.size();
    for (const auto* names : {&options.existing_to_delete, &options.incoming_to_delete})
        for (const auto& name : *names)
            size += name.size() + 9;
    for (const auto& pair : lists.renames)
        size += pair.old_name.size() + pair.new_name.size() + 10;
    for (const auto& name : lists.junk)
        size += 2 * name.size() + 30;
    std::string text;
    text.reserve(size);
    text += kRenameLogHeader;
    for (const auto* names : {&options.existing_to_delete, &options.incoming_to_delete})
        for (const auto& name : *names)
            text += log_line("delete", name, std::nullopt);
    for (const auto& pair : lists.renames)
        text += log_line(options.convert.contains(pair.old_name) ? "convert" : "rename",
                         pair.old_name, pair.new_name);
    for (const auto& name : lists.junk)
        text += log_line("move", name, live_photo_original_target(name, options.english));
    // The names HEIC originals took in the part of the run already done, as that part logged
    // them when it gave them.
    if (resume)
        for (std::size_t i = 0; i < lists.renames.size() && i < resume->chosen.size(); ++i) {
            if (resume->renames[i] == RunProgress::At::dropped)
                text += log_line("delete", lists.renames[i].old_name, std::nullopt);
            else if (!resume->chosen[i].empty() && resume->chosen[i] != lists.renames[i].old_name &&
                     !options.delete_converted)
                text += log_line("rename", lists.renames[i].old_name, resume->chosen[i]);
        }
    return text;
}

}  // namespace

std::string live_photo_original_target(std::string_view name, bool english) {
    const auto [dir, file] = split_dir(name);
    const std::string_view folder = folder_name_in(kLivePhotoFolderNames, english);
    if (dir.empty())
        return fmt::format("{}/{}", folder, file);
    return fmt::format("{}/{}/{}", dir, folder, file);
}

std::optional<Issue> conversion_refused(const HeicConverter* converter,
                                        const std::filesystem::path& target,
                                        std::string_view name) {
    if (fs::exists_no_follow(target))
        return Issue{issue::AlreadyExists{}, std::string(name), OpKind::convert};
    if (converter == nullptr)
        return Issue{issue::ConversionText{std::string(kConverterMissing)}, std::string(name),
                     OpKind::convert};
    return std::nullopt;
}

std::string heic_original_name(const RenamePair& pair,
                               const std::function<bool(const std::string&)>& taken) {
    const auto dot = find_extension(pair.new_name);
    const std::string first = fmt::format(
        "{}.{}", std::string_view(pair.new_name).substr(0, dot.value_or(pair.new_name.size())),
        extension_lower(pair.old_name));
    if (first == pair.old_name || !taken(first))
        return first;
    return first_free_duplicate(first, taken);
}

std::string extension_lower(std::string_view name) {
    const auto dot = find_extension(name);
    if (!dot)
        return {};
    return unicode::to_lower(name.substr(*dot + 1));
}

ApplyReport apply_plan(const std::filesystem::path& folder, const ScanResult& lists,
                       const ApplyOptions& options, const ApplyServices& services) {
    return apply_recorded_plan(folder, lists, options, services, nullptr, nullptr);
}

ApplyReport apply_recorded_plan(const std::filesystem::path& folder, const ScanResult& lists,
                                const ApplyOptions& options, const ApplyServices& services,
                                RunJournal* journal, const RunProgress* resume) {
    ApplyReport report;
    report.log_path = folder / kRenameLogName;
    report.missing = lists.missing.size();
    report.originals_kept = !options.delete_converted;
    auto& errors = report.errors;
    // Once a stop is seen the run starts no further file; the answer stays true.
    const auto stopping = [&] {
        if (!report.stopped && services.stop && services.stop())
            report.stopped = true;
        return report.stopped;
    };
    const auto path_of = [&](std::string_view relative) {
        return join_relative_path(folder, relative);
    };
    // Every file operation below names its file relative to a handle of its folder, opened
    // beneath the chosen folder just before: a folder swapped for a link meanwhile stops the
    // files that would go through it (each an issue), and none is moved outside.
    FolderMaker parents(folder);
    report.folder_is_link = path_is_link(folder);

    using At = RunProgress::At;
    std::size_t folders_recorded = 0;
    const auto record_intent = [&](RunStep step, std::size_t index, std::string_view name = {}) {
        if (journal)
            journal->intent(step, index, name);
    };
    // The folders made since the last entry go into the record before the step that needed them.
    const auto record_folders = [&] {
        const auto& made = parents.created();
        if (made.size() > folders_recorded)
            journal->folders(
                {made.begin() + static_cast<std::ptrdiff_t>(folders_recorded), made.end()});
        folders_recorded = made.size();
    };
    const auto record_done = [&](RunStep step, std::size_t index) {
        if (!journal)
            return;
        record_folders();
        journal->done(step, index);
    };
    // A source that the part of the run already done did not touch must still be the file the
    // plan found (its size, and its time when it never moved); else it is told (in `told`) and
    // left.
    const std::size_t deletions =
        options.existing_to_delete.size() + options.incoming_to_delete.size();
    const auto still_planned = [&](std::size_t id_index, const std::string& name, OpKind op,
                                   bool moved_before, std::vector<Issue>& told) {
        if (!resume)
            return true;
        const auto now = source_id_of(path_of(name));
        if (!now) {
            told.push_back({issue::FileGone{}, name, op});
            return false;
        }
        const auto& ids = resume->plan.ids;
        if (id_index < ids.size() && ids[id_index] &&
            (ids[id_index]->size != now->size ||
             (!moved_before && ids[id_index]->modified_ns != now->modified_ns))) {
            told.push_back({issue::NotTheRunsFile{}, name, op});
            return false;
        }
        return true;
    };

    // Marks already present, so that undo leaves them in place (unless the scan already knows
    // that no source carries one). A run that finishes another keeps what that one found.
    if (resume && resume->marks_known) {
        report.stamped_before = resume->stamped_before;
    } else {
        if (!options.sources_unmarked)
            for (const auto& pair : lists.renames)
                if (services.stamp.has_renamed_stamp(path_of(pair.old_name)))
                    report.stamped_before.push_back(pair.old_name);
        if (journal)
            journal->marks(report.stamped_before);
    }
    // Files whose last act the disk told: their mark may not have followed.
    if (resume)
        for (const std::size_t i : resume->settled) {
            if (resume->renames[i] == At::new_name)
                services.stamp.write_renamed_stamp(path_of(lists.renames[i].new_name));
            else if (resume->renames[i] == At::named)
                services.stamp.write_renamed_stamp(path_of(resume->chosen[i]));
        }

    // The log, durable before the first file is touched.
    const std::filesystem::path log_path = parents.root_path() / kRenameLogName;
    const std::string log_text = build_log(lists, options, resume);
    if (auto r = write_log_atomic(log_path, log_text); !r)
        errors.push_back(op_error(OpKind::log, "", r.error()));

    // Files given up by the clash answers.
    std::size_t deletion = 0;
    for (const auto* names : {&options.existing_to_delete, &options.incoming_to_delete}) {
        for (const auto& name : *names) {
            const std::size_t index = deletion++;
            if (stopping())
                break;
            if (resume && resume->removed[index]) {
                ++report.deleted;
                continue;
            }
            if (resume && !fs::exists_no_follow(path_of(name)))
                continue;
            if (!still_planned(index, name, OpKind::delete_, false, errors))
                continue;
            record_intent(RunStep::remove, index);
            announce(services, ApplyStep::delete_file, name);
            if (auto r = parents.unlink(name); !r) {
                errors.push_back(op_error(OpKind::delete_, name, r.error()));
            } else {
                ++report.deleted;
                record_done(RunStep::remove, index);
            }
        }
    }

    // Companions set aside.
    for (std::size_t j = 0; j < lists.junk.size(); ++j) {
        const std::string& name = lists.junk[j];
        if (resume && resume->set_aside[j]) {
            report.moved_files.push_back(name);
            continue;
        }
        if (stopping())
            break;
        if (!still_planned(deletions + j, name, OpKind::move, false, errors))
            continue;
        const std::string target = live_photo_original_target(name, options.english);
        if (auto r = parents.make_parent_of(target); !r) {
            errors.push_back(
                folder_issue(parents, OpKind::move, name, folder_part(target), r.error()));
            continue;
        }
        record_intent(RunStep::set_aside, j);
        announce(services, ApplyStep::move_junk, name);
        if (auto r = parents.rename(name, target, true); !r) {
            errors.push_back(op_error(OpKind::move, name, r.error()));
        } else {
            report.moved_files.push_back(name);
            record_done(RunStep::set_aside, j);
        }
    }

    // The renames of the two phases, in plan order; conversions are not among them. Each refers
    // to its pair in the plan (which outlives the run) and keeps only where its file stands, so
    // that a run of many files holds no second copy of their names; the temporary name is a
    // function of the old name and is made again where it is needed.
    enum class Stage : std::uint8_t {
        at_old_name,
        at_temporary,  // phase 1 moved the file to its temporary name
        failed,        // phase 1 could not move it: still under its old name
        done,          // moved straight to its new name in phase 1
    };
    struct Pending {
        const RenamePair* pair;
        Stage stage = Stage::at_old_name;
    };
    const auto index_of = [&](const RenamePair* pair) {
        return static_cast<std::size_t>(pair - lists.renames.data());
    };
    const std::size_t first_rename_id = deletions + lists.junk.size();
    std::vector<Pending> work;
    work.reserve(lists.renames.size() - std::min(lists.renames.size(), options.convert.size()));
    for (const auto& pair : lists.renames) {
        if (options.convert.contains(pair.old_name))
            continue;
        Pending p{&pair};
        if (resume) {
            const std::size_t i = index_of(&pair);
            const At at = resume->renames[i];
            if (at == At::temporary)
                p.stage = Stage::at_temporary;
            else if (at == At::new_name)
                p.stage = Stage::done;
            else if (!still_planned(first_rename_id + i, pair.old_name, OpKind::rename,
                                    resume->touched[i], errors))
                p.stage = Stage::failed;
        }
        work.push_back(p);
    }

    const auto move_out_of_the_way = [&](Pending& p) {
        const std::string& old_name = p.pair->old_name;
        record_intent(RunStep::aside, index_of(p.pair));
        announce(services, ApplyStep::phase1, old_name);
        if (auto r = parents.rename(old_name, temporary_rename_name(old_name), false); !r) {
            errors.push_back(op_error(OpKind::rename, old_name, r.error()));
            p.stage = Stage::failed;
        } else {
            p.stage = Stage::at_temporary;
            record_done(RunStep::aside, index_of(p.pair));
        }
    };

    std::vector<RenamePair> kept_originals;
    if (!options.convert.empty()) {
        // Several photos convert at once (see conversion_pool.hpp); everything else about each
        // (its record entries, log line, rename, mark, deletion and issues) happens here in plan
        // order. An original's own name stays taken while conversions run, so that no name
        // chosen below depends on which conversion ends first.
        std::vector<const RenamePair*> conversions;
        NameSet taken;
        std::unordered_set<std::string> conversion_targets;
        for (const auto& pair : lists.renames) {
            taken.insert(pair.new_name);
            if (!options.convert.contains(pair.old_name))
                continue;
            conversions.push_back(&pair);
            taken.insert(pair.old_name);
            conversion_targets.insert(name_key(pair.new_name));
        }
        // A conversion writes its JPEG straight to its new name. When that name is still held by
        // a file this run renames away (a JPEG of the same second that gets a "_1"), the file
        // leaves it now, as phase 1 would, so that the conversion finds its target free.
        for (auto& p : work)
            if (p.stage == Stage::at_old_name && !stopping() &&
                conversion_targets.contains(name_key(p.pair->old_name)))
                move_out_of_the_way(p);
        struct Converting {
            std::vector<Issue> issues;  // told when the photo is finished, in order
            std::optional<FolderEntry> place, source_at;
            std::string chosen;  // the original's name beside its JPEG
            bool renamed_and_marked = false;
            bool made_before = false;     // the run this one finishes had made its JPEG
            bool dropped_before = false;  // ... and deleted its original
        };
        std::vector<Converting> converting(conversions.size());
        const auto start = [&](std::size_t n) -> std::optional<ConversionJob> {
            const RenamePair& pair = *conversions[n];
            const std::size_t i = index_of(&pair);
            Converting& c = converting[n];
            const At at = resume ? resume->renames[i] : At::old_name;
            if (at == At::dropped) {
                c.dropped_before = true;
                return std::nullopt;
            }
            if (at == At::old_name &&
                !still_planned(first_rename_id + i, pair.old_name, OpKind::convert,
                               resume && resume->touched[i], c.issues))
                return std::nullopt;
            // The original's folder and the JPEG's, each held open from here on: the original
            // takes its new name, its mark and its JPEG in the folder the handle holds.
            auto place = parents.entry(pair.new_name, true);
            if (!place) {
                c.issues.push_back(folder_issue(parents, OpKind::convert, pair.old_name,
                                                folder_part(pair.new_name), place.error()));
                return std::nullopt;
            }
            auto source_at = parents.entry(pair.old_name);
            if (!source_at) {
                c.issues.push_back(op_error(OpKind::rename, pair.old_name, source_at.error()));
                return std::nullopt;
            }
            // The original first takes the JPEG's name with its own extension, with the mark,
            // and only then is the JPEG made (appearing marked). A kill at any point leaves the
            // photo under its old name unmarked (converted afresh next time), or under its new
            // name marked (left alone): never an unmarked original beside its JPEG, which the
            // next run would convert a second time.
            std::string chosen =
                at != At::old_name
                    ? resume->chosen[i]
                    : heic_original_name(pair, [&](const std::string& candidate) {
                          return taken.contains(candidate) ||
                                 fs::exists_no_follow(beside(*place, candidate).path());
                      });
            const FolderEntry original_at = beside(*place, chosen);
            const auto original = original_at.path();
            if (at == At::old_name) {
                record_intent(RunStep::name, i, chosen);
                if (chosen != pair.old_name) {
                    // An original that goes once its JPEG is made is logged when it goes.
                    if (!options.delete_converted)
                        append_log(log_path, log_line("rename", pair.old_name, chosen));
                    announce(services, ApplyStep::convert, pair.old_name);
                    if (auto r = rename_no_overwrite(*source_at, original_at); !r) {
                        c.issues.push_back(op_error(OpKind::rename, pair.old_name, r.error()));
                        return std::nullopt;
                    }
                }
                services.stamp.write_renamed_stamp(original);
                record_done(RunStep::name, i);
            }
            taken.insert(chosen);
            c.renamed_and_marked = true;
            c.chosen = std::move(chosen);
            const auto target = place->path();
            c.place = std::move(*place);
            c.source_at = std::move(*source_at);
            if (at == At::made) {
                c.made_before = true;
                return std::nullopt;
            }
            announce(services, ApplyStep::convert, c.chosen);
            record_intent(RunStep::make, i);
            if (auto refused = conversion_refused(services.converter, target, pair.old_name)) {
                c.issues.push_back(std::move(*refused));
                return std::nullopt;  // goes back under its old name when finished
            }
            return ConversionJob{[&services, original, target] {
                                     return services.converter->convert_marked(original, target,
                                                                               services.stamp);
                                 },
                                 services.converter->memory_needed(original)};
        };
        const auto finish = [&](std::size_t n, std::optional<ConversionResult> result) {
            const RenamePair& pair = *conversions[n];
            const std::size_t i = index_of(&pair);
            Converting c = std::move(converting[n]);
            for (Issue& issue : c.issues)
                errors.push_back(std::move(issue));
            if (c.dropped_before) {
                report.converted_pairs.push_back(pair);
                return;
            }
            if (!c.renamed_and_marked)
                return;
            const FolderEntry original_at = beside(*c.place, c.chosen);
            const auto original = original_at.path();
            if (result && !*result)
                errors.push_back({issue::ConversionText{std::move(result->error())}, pair.old_name,
                                  OpKind::convert});
            const bool made = c.made_before || (result && *result);
            if (!made) {
                // Back under its old name, unmarked, as it was.
                services.stamp.remove_renamed_stamp(original);
                if (c.chosen != pair.old_name && !rename_no_overwrite(original_at, *c.source_at)) {
                    services.stamp.write_renamed_stamp(original);
                    kept_originals.push_back({pair.old_name, std::move(c.chosen)});
                } else {
                    record_done(RunStep::back, i);
                }
                return;
            }
            if (!c.made_before)
                record_done(RunStep::make, i);
            report.converted_pairs.push_back(pair);
            if (options.delete_converted) {
                // The JPEG is all that remains of the photo once the original goes: it and its
                // folder entry reach the disk first.
                announce(services, ApplyStep::convert, c.chosen);
                auto dropped = make_durable(c.place->path());
                if (dropped) {
                    record_intent(RunStep::drop, i);
                    dropped = fs::unlink_file_at(original_at.dir, original_at.name);
                }
                if (dropped) {
                    record_done(RunStep::drop, i);
                    append_log(log_path, log_line("delete", pair.old_name, std::nullopt));
                    return;
                }
                errors.push_back(op_error(OpKind::deleteOriginal, pair.old_name, dropped.error()));
                if (c.chosen != pair.old_name)
                    append_log(log_path, log_line("rename", pair.old_name, c.chosen));
            }
            kept_originals.push_back({pair.old_name, std::move(c.chosen)});
        };
        const ConversionLimits limits =
            services.converter ? services.converter->limits() : ConversionLimits{};
        convert_in_order(conversions.size(), limits, stopping, start, finish);
        if (journal)
            journal->sync();
    }

    // A new name that no source of the run holds (letter case aside) cannot be freed by the run:
    // such a file needs no temporary and goes straight to it, since no name it waits for can
    // appear later and the rename refuses a taken one. Only swaps and chains take two steps.
    // The sources' keys are kept as sorted hashes: a new name whose key shares a hash with a
    // source's only takes the two steps, which are right for any file.
    const auto key_hash = [](const std::string& name) {
        return std::hash<std::string>{}(name_key(name));
    };
    std::vector<std::size_t> old_keys;
    old_keys.reserve(lists.renames.size());
    for (const auto& pair : lists.renames)
        old_keys.push_back(key_hash(pair.old_name));
    std::sort(old_keys.begin(), old_keys.end());
    const auto move_straight = [&](Pending& p) {
        const RenamePair& pair = *p.pair;
        record_intent(RunStep::straight, index_of(p.pair));
        announce(services, ApplyStep::phase2, pair.old_name);
        auto source = parents.entry(pair.old_name);
        auto target = parents.entry(pair.new_name, true);
        if (source && target && rename_no_overwrite(*source, *target)) {
            services.stamp.write_renamed_stamp(target->path());
            p.stage = Stage::done;
            record_done(RunStep::straight, index_of(p.pair));
            return;
        }
        // A failure takes the two steps after all, so that it ends as it would have there: the
        // source fails to leave, or the new name is refused and the file goes back.
        move_out_of_the_way(p);
    };

    // Phase 1: every source leaves its name before any new name is taken.
    for (auto& p : work) {
        if (stopping())
            break;  // the rest keep their old names
        if (p.stage != Stage::at_old_name)
            continue;
        if (std::binary_search(old_keys.begin(), old_keys.end(), key_hash(p.pair->new_name)))
            move_out_of_the_way(p);
        else
            move_straight(p);
    }
    std::vector<std::size_t>().swap(old_keys);  // not needed past phase 1
    if (journal)
        journal->sync();

    // Phase 2: into place, or back under the old name. Never stopped: each file here is under a
    // temporary name, and one rename brings it back into view.
    report.renamed_pairs.reserve(work.size() + kept_originals.size());
    for (const auto& p : work) {
        const RenamePair& pair = *p.pair;
        if (p.stage == Stage::done) {
            report.renamed_pairs.push_back(pair);
            continue;
        }
        if (p.stage != Stage::at_temporary)
            continue;
        const std::string temporary_text = temporary_rename_name(pair.old_name);
        announce(services, ApplyStep::phase2, pair.old_name);
        // Stopped before every source had left its name, the new name may be one that a source
        // not reached still holds, and a file moving on could take the old name another file
        // needs back: so each goes back to its old name, which nothing of the run takes before
        // this phase; only where a conversion's JPEG took it does the file move on.
        const std::size_t index = index_of(p.pair);
        const auto back = [&] {
            record_intent(RunStep::back, index);
            if (!parents.rename(temporary_text, pair.old_name, false))
                return false;
            record_done(RunStep::back, index);
            return true;
        };
        if (report.stopped && back())
            continue;
        record_intent(RunStep::place, index);
        FileResult moved;
        std::optional<fs::OsError> folder_failed;
        auto temporary = parents.entry(temporary_text);
        auto target = parents.entry(pair.new_name, true);
        if (!temporary) {
            moved = std::unexpected(file_error(temporary.error()));
        } else if (!target) {
            folder_failed = target.error();
            moved = std::unexpected(file_error(target.error()));
        } else {
            moved = rename_no_overwrite(*temporary, *target);
        }
        if (moved) {
            services.stamp.write_renamed_stamp(target->path());
            report.renamed_pairs.push_back(pair);
            record_done(RunStep::place, index);
            continue;
        }
        const std::string why = moved.error().display();
        if (back()) {
            if (folder_failed && folder_failed->code == ELOOP)
                errors.push_back(folder_issue(parents, OpKind::rename, pair.old_name,
                                              folder_part(pair.new_name), *folder_failed));
            else
                errors.push_back({issue::OriginalNameKept{why}, pair.old_name, OpKind::rename});
        } else {
            // Left under its temporary name; the next folder open gives it back.
            errors.push_back({issue::Text{why},
                              unicode::lossy_utf8(split_dir(temporary_text).second),
                              OpKind::rename});
        }
    }
    // Kept originals already carry their new names (renamed beside their conversion).
    for (auto& pair : kept_originals)
        if (pair.old_name != pair.new_name)
            report.renamed_pairs.push_back(std::move(pair));
    if (resume) {
        report.created_folders = resume->created_folders;
        for (const auto& made : parents.created())
            if (std::find(report.created_folders.begin(), report.created_folders.end(), made) ==
                report.created_folders.end())
                report.created_folders.push_back(made);
    } else {
        report.created_folders = parents.created();
    }
    if (journal) {
        record_folders();
        journal->sync();
    }
    report.renamed = report.renamed_pairs.size();
    report.moved = report.moved_files.size();
    report.converted = report.converted_pairs.size();
    return report;
}

}  // namespace qvx
