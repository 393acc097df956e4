#include "qvx-core/undo.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "platform/fs.hpp"
#include "qvx-core/folder_maker.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/rename_log.hpp"

namespace qvx {

namespace {

std::pair<std::string, std::string> split_dir(const std::string& name) {
    const auto slash = name.rfind('/');
    if (slash == std::string::npos)
        return {std::string(), name};
    return {name.substr(0, slash), name.substr(slash + 1)};
}

void undo_renames(const std::filesystem::path& folder, const ApplyReport& report, bool english,
                  const RenameStamp& stamp, UndoResult& result, std::string& lines,
                  const FileOpHook& step) {
    const std::unordered_set<std::string> stamped(report.stamped_before.begin(),
                                                  report.stamped_before.end());
    // Each file is named relative to handles of its folders opened beneath the chosen folder
    // just before its step: a folder swapped for a link since the run stops the files that would
    // go through it, and nothing outside is renamed, unmarked or deleted.
    FolderMaker folders(folder);
    const auto restore = [&](const RenamePair& pair) {
        auto new_at = folders.entry(pair.new_name);
        auto old_at = folders.entry(pair.old_name);
        if (!new_at || !old_at) {
            const std::string& failed = new_at ? pair.old_name : pair.new_name;
            result.errors.push_back(folder_issue(folders, OpKind::undo, pair.new_name,
                                                 folder_part(failed),
                                                 new_at ? old_at.error() : new_at.error()));
            return;
        }
        const auto new_path = new_at->path();
        // The mark goes first: a file back under its old name must never carry it (the scan
        // would leave it out for good), while a marked-less file under its new name is merely
        // offered again.
        const bool unmark = !stamped.contains(pair.old_name);
        step("rename back");
        if (unmark)
            stamp.remove_renamed_stamp(new_path);
        if (auto r = rename_no_overwrite(*new_at, *old_at); !r) {
            if (unmark)
                stamp.write_renamed_stamp(new_path);
            // A taken old name is reported as such whatever else went wrong.
            if (fs::exists_no_follow(old_at->path()))
                result.errors.push_back(
                    {issue::TargetExists{pair.old_name}, pair.new_name, OpKind::undo});
            else
                result.errors.push_back(op_error(OpKind::undo, pair.new_name, r.error()));
            return;
        }
        ++result.renames_undone;
        lines += log_line("undo-rename", pair.new_name, pair.old_name);
    };

    // A rename whose old name is now held by a JPEG that this undo deletes (the JPEG of a kept
    // HEIC original took the name a same-second JPEG left) waits until that JPEG is gone.
    std::unordered_set<std::string> jpegs_to_delete;
    if (report.originals_kept)
        for (const auto& pair : report.converted_pairs)
            jpegs_to_delete.insert(pair.new_name);
    std::vector<const RenamePair*> deferred;

    for (const auto& pair : report.renamed_pairs) {
        if (jpegs_to_delete.contains(pair.old_name) &&
            fs::exists_no_follow(join_relative_path(folder, pair.old_name)))
            deferred.push_back(&pair);
        else
            restore(pair);
    }

    // Companions back out of their live-photo originals folders.
    std::map<std::string, std::filesystem::path> live_folders;
    for (const auto& entry : report.moved_files) {
        const auto [dir, file] = split_dir(entry);
        auto it = live_folders.find(dir);
        if (it == live_folders.end())
            it = live_folders
                     .emplace(dir, find_language_folder(join_relative_path(folder, dir),
                                                        kLivePhotoFolderNames, english))
                     .first;
        const std::string live_name = it->second.filename().string();
        const std::string live_path =
            dir.empty() ? live_name + "/" + file : dir + "/" + live_name + "/" + file;
        step("move back");
        auto from = folders.entry(live_path);
        auto to = folders.entry(entry);
        if (!from || !to) {
            result.errors.push_back(folder_issue(folders, OpKind::undo, entry,
                                                 folder_part(from ? entry : live_path),
                                                 from ? to.error() : from.error()));
            continue;
        }
        if (auto r = rename_no_overwrite(*from, *to); !r) {
            if (fs::exists_no_follow(to->path()))
                result.errors.push_back({issue::ExistsInFolder{}, entry, OpKind::undo});
            else
                result.errors.push_back(op_error(OpKind::undo, entry, r.error()));
            continue;
        }
        ++result.moved_back;
        lines += log_line("undo-move", live_path, entry);
    }
    for (const auto& [dir, path] : live_folders)
        remove_folder_if_empty(path);

    // JPEGs whose HEIC original is back: the JPEG goes.
    if (report.originals_kept) {
        for (const auto& pair : report.converted_pairs) {
            if (!fs::exists_no_follow(join_relative_path(folder, pair.old_name)))
                continue;
            step("delete jpeg");
            auto jpeg = folders.entry(pair.new_name);
            if (!jpeg)
                result.errors.push_back(folder_issue(folders, OpKind::undo, pair.new_name,
                                                     folder_part(pair.new_name), jpeg.error()));
            else if (auto r = fs::unlink_file_at(jpeg->dir, jpeg->name); !r)
                result.errors.push_back(op_error(OpKind::undo, pair.new_name, r.error()));
            else
                lines += log_line("undo-convert", pair.new_name, std::nullopt);
        }
    }
    for (const RenamePair* pair : deferred)
        restore(*pair);
}

// About the length of the lines an undo of `report` adds to the log, so that they are written
// into one buffer of that size instead of one that doubles (holding up to three times the text
// at once on a run of many files).
std::size_t undo_lines_size(const ApplyReport& report) {
    std::size_t size = 0;
    for (const auto* pairs : {&report.renamed_pairs, &report.copied_pairs, &report.converted_pairs})
        for (const auto& pair : *pairs)
            size += pair.old_name.size() + pair.new_name.size() + 40;
    for (const auto& name : report.moved_files)
        size += 2 * name.size() + 40;
    return size;
}

}  // namespace

std::filesystem::path find_language_folder(const std::filesystem::path& base,
                                           const FolderNamePair& names, bool english) {
    const std::string_view chosen = folder_name_in(names, english);
    for (const auto& candidate : folder_name_variants(chosen, names)) {
        const auto path = base / candidate;
        const auto st = fs::stat(path, false);
        if (st && st->type == fs::FileType::directory)
            return path;
    }
    return base / std::string(chosen);
}

void remove_folder_if_empty(const std::filesystem::path& folder) {
    // rmdir removes only an empty folder: the test and the removal are one step.
    (void)fs::remove_dir(folder);
}

namespace {

// The folders on the way to `names` (a/b/c.jpg: a/b and a), deepest first.
std::vector<std::string> folders_deepest_first(const std::vector<std::string>& names) {
    std::unordered_set<std::string> folders;
    for (const auto& name : names)
        for (auto slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1))
            folders.insert(name.substr(0, slash));
    std::vector<std::string> ordered(folders.begin(), folders.end());
    const auto depth = [](const std::string& s) { return std::count(s.begin(), s.end(), '/'); };
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [&](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
    return ordered;
}

}  // namespace

void remove_emptied_folders(const std::filesystem::path& base,
                            const std::vector<std::string>& names) {
    for (const auto& f : folders_deepest_first(names))
        remove_folder_if_empty(join_relative_path(base, f));
}

void remove_emptied_folders(FolderMaker& folders, std::string_view base,
                            const std::vector<std::string>& names) {
    for (const auto& f : folders_deepest_first(names))
        folders.remove_if_empty(std::string(base) + "/" + f);
}

UndoResult undo_last_run(const std::filesystem::path& folder, const ApplyReport& report,
                         bool english, const RenameStamp& stamp, const FileOpHook& before_op) {
    const FileOpHook step = [&](std::string_view what) {
        if (before_op)
            before_op(what);
    };
    UndoResult result;
    std::string lines;
    lines.reserve(undo_lines_size(report));
    if (!report.copy_mode) {
        // Counted before this undo adds its own lines.
        result.unrecoverable = read_log(report.log_path);
        if (!report.originals_kept)
            result.unrecoverable += report.converted_pairs.size();
        undo_renames(folder, report, english, stamp, result, lines, step);
        // Only folders the run made go, once empty: a folder that was there before stays.
        remove_created_folders(folder, report.created_folders);
    } else {
        const auto copy_folder = find_language_folder(folder, kCopyFolderNames, english);
        const std::string copy_name = copy_folder.filename().string();
        FolderMaker folders(folder);
        for (const auto& pair : report.copied_pairs) {
            // A copy is deleted only inside the real copy folder, never through a link put at
            // its name or at one of its sub-folders since the run: it is unlinked relative to a
            // handle of its folder opened beneath the chosen folder.
            const std::string copy_path = copy_name + "/" + pair.new_name;
            const std::string copy_dir(folder_part(copy_path));
            step("delete copy");
            auto copy = folders.entry(copy_path);
            if (!copy) {
                result.errors.push_back(
                    folder_issue(folders, OpKind::undoCopy, pair.new_name, copy_dir, copy.error()));
                continue;
            }
            if (auto r = fs::unlink_file_at(copy->dir, copy->name); !r) {
                result.errors.push_back(op_error(OpKind::undoCopy, pair.new_name, r.error()));
                continue;
            }
            ++result.renames_undone;
            lines += log_line("undo-copy", copy_name + "/" + pair.new_name, std::nullopt);
        }
        remove_created_folders(folder, report.created_folders);
    }
    append_log(report.log_path, lines);
    return result;
}

}  // namespace qvx
