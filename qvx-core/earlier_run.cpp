/*
 * Works out how much of an interrupted rename run really happened and merges it with the run that
 * completes it. The log is parsed into lines, each line is tested against the folder, and those
 * that hold become both a report and a shortened log. Deleting leftover originals then changes the
 * disk and that report together. Joining works in memory on a copy of the earlier lists, so the
 * deletions have to come before it to show in the result.
 */
#include "qvx-core/earlier_run.hpp"

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/fs.hpp"
#include "qvx-core/folder_maker.hpp"
#include "qvx-core/log_records.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/op_error.hpp"
#include "qvx-core/rename_log.hpp"

namespace qvx {

namespace {

// One log record of a rename run. `destination` is empty when the record has no third field, and
// `done` stays false until the folder confirms the operation.
struct Line {
    std::string action;
    std::string original;
    std::string destination;
    bool done = false;
};

// A NUL cannot occur in a file name, so the joined key is unambiguous: ("ab", "c") and ("a", "bc")
// give different keys.
std::string pair_key(std::string_view a, std::string_view b) {
    std::string key(a);
    key.push_back('\0');
    key.append(b);
    return key;
}

// Each folder on the way to `relative` (a/b/c.jpg: a, then a/b), parent first.
void add_folders_of(std::string_view relative, std::vector<std::string>& out,
                    std::unordered_set<std::string>& seen) {
    std::size_t slash = relative.find('/');
    while (slash != std::string_view::npos) {
        std::string folder(relative.substr(0, slash));
        // `seen` is shared between calls, so a/b/c.jpg followed by a/d.jpg lists `a` once.
        if (seen.insert(folder).second)
            out.push_back(std::move(folder));
        slash = relative.find('/', slash + 1);
    }
}

}  // namespace

EarlierRun earlier_run_from_log(const std::filesystem::path& folder, std::string_view log_text,
                                const RenameStamp& stamp) {
    EarlierRun out;
    out.part.copy_mode = false;
    const auto exists = [&](std::string_view name) {
        return fs::exists_no_follow(join_relative_path(folder, name));
    };
    const auto marked = [&](std::string_view name) {
        return stamp.has_renamed_stamp(join_relative_path(folder, name));
    };

    std::vector<Line> lines;
    for (const LogRecord& record : log_records(log_text)) {
        // The action and at least one name are needed; a shorter record names no file to test.
        if (record.size() < 2)
            continue;
        const std::string& action = record[0];
        if (action != "rename" && action != "convert" && action != "move" && action != "delete")
            continue;
        lines.push_back(
            {action, log_name(record[1]), record.size() > 2 ? log_name(record[2]) : ""});
    }

    // A name planned twice (a run that itself finished an earlier one) counts by its last line.
    std::unordered_map<std::string, std::size_t> last_by_old, last_by_new;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].action != "rename")
            continue;
        last_by_old[lines[i].original] = i;
        last_by_new[lines[i].destination] = i;
    }
    std::unordered_set<std::string> seen;
    std::vector<std::size_t> renames;
    std::unordered_set<std::string> taken_new;  // new names under which a renamed file stands
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Line& line = lines[i];
        if (line.original.empty() ||
            !seen.insert(pair_key(line.action, line.original + '\0' + line.destination)).second)
            continue;
        if (line.action == "delete") {
            // Absence is the only trace a deletion leaves, so nothing else can be tested.
            line.done = !exists(line.original);
        } else if (line.action == "move") {
            // Both ends are tested: a file still at its old name was not moved, whatever stands at
            // the destination.
            line.done =
                !line.destination.empty() && !exists(line.original) && exists(line.destination);
        } else if (line.action == "convert") {
            // The original is not looked at, as it may rightly still be there. The mark tells the
            // converted file from an unrelated one that already had the name.
            line.done =
                !line.destination.empty() && exists(line.destination) && marked(line.destination);
        } else if (!line.destination.empty() && line.destination != line.original &&
                   last_by_old[line.original] == i && last_by_new[line.destination] == i &&
                   exists(line.destination) && marked(line.destination)) {
            // Only a candidate for now: its old name can be judged once `taken_new` is complete.
            // After b -> c and a -> b, the name b exists again, yet b -> c took place because a's
            // file holds it.
            renames.push_back(i);
            taken_new.insert(line.destination);
        }
    }
    // The old name is free, or another renamed file of the run holds it now (a chain or swap).
    for (std::size_t i : renames)
        lines[i].done = !exists(lines[i].original) || taken_new.contains(lines[i].original);

    std::vector<std::string> folders;
    std::unordered_set<std::string> folders_seen;
    for (const Line& line : lines) {
        if (!line.done)
            continue;
        // The text is rebuilt from the parsed fields, and an empty destination is passed as no
        // value, not as an empty name.
        out.log_lines +=
            log_line(line.action, line.original,
                     line.destination.empty() ? std::nullopt
                                              : std::optional<std::string_view>(line.destination));
        if (line.action == "delete") {
            ++out.deleted;
        } else if (line.action == "move") {
            // Only the old name goes into the report; the set-aside place stays in the log line.
            out.part.moved_files.push_back(line.original);
        } else if (line.action == "convert") {
            out.part.converted_pairs.push_back({line.original, line.destination});
            add_folders_of(line.destination, folders, folders_seen);
        } else {
            out.part.renamed_pairs.push_back({line.original, line.destination});
            add_folders_of(line.destination, folders, folders_seen);
        }
    }
    for (std::string& name : folders) {
        // A name is listed only if a folder stands there now. The order stays parent first.
        const auto st = fs::stat(join_relative_path(folder, name), false);
        if (st && st->type == fs::FileType::directory)
            out.part.created_folders.push_back(std::move(name));
    }
    // The originals of its conversions were kept when one of them took a name of its own.
    std::unordered_set<std::string> renamed_old;
    for (const RenamePair& pair : out.part.renamed_pairs)
        renamed_old.insert(pair.old_name);
    // With no conversions the flag is true, which join_earlier_run allows for. Otherwise it needs
    // one original still present: a.heic -> a.jpg beside a.heic -> n.heic sets it, as does an
    // a.heic still in place.
    out.part.originals_kept = out.part.converted_pairs.empty();
    for (const RenamePair& pair : out.part.converted_pairs)
        if (renamed_old.contains(pair.old_name) || exists(pair.old_name))
            out.part.originals_kept = true;
    // The counts are taken from the finished lists so that they cannot disagree; deletions have no
    // list and were counted line by line.
    out.part.renamed = out.part.renamed_pairs.size();
    out.part.moved = out.part.moved_files.size();
    out.part.converted = out.part.converted_pairs.size();
    return out;
}

// A conversion and a rename belong to the same photo when their old names are equal, which is how
// the original's present name and its JPEG are brought together. Renames with no such conversion
// are left alone.
void finish_earlier_deletions(const std::filesystem::path& folder, EarlierRun& earlier,
                              std::vector<Issue>& errors) {
    std::unordered_set<std::string> converted;
    for (const RenamePair& pair : earlier.part.converted_pairs)
        converted.insert(pair.old_name);
    std::unordered_map<std::string, std::string> jpeg_of;
    for (const RenamePair& pair : earlier.part.converted_pairs)
        jpeg_of[pair.old_name] = pair.new_name;
    // The predicate does the deleting itself: true means the original is gone and its pair leaves
    // the list. False keeps the pair, so that a file still on the disk keeps its way back to its
    // old name.
    std::erase_if(earlier.part.renamed_pairs, [&](const RenamePair& pair) {
        const auto jpeg = jpeg_of.find(pair.old_name);
        if (jpeg == jpeg_of.end())
            return false;
        const auto original = join_relative_path(folder, pair.new_name);
        // The order matters: the JPEG is synced, then its folder, and only then is the original
        // unlinked. A stop between these steps leaves both files.
        const auto made = join_relative_path(folder, jpeg->second);
        // The JPEG is all that remains of the photo once the original goes.
        if (auto r = fs::sync_path(made); !r) {
            errors.push_back(op_error(OpKind::deleteOriginal, pair.old_name, r.error()));
            return false;
        }
        (void)fs::sync_path(made.parent_path());
        if (auto r = fs::unlink_file(original); !r) {
            errors.push_back(op_error(OpKind::deleteOriginal, pair.old_name, r.error()));
            return false;
        }
        return true;
    });
    // Worked out anew from what is left: a converted original still among the renames is one whose
    // deletion failed.
    earlier.part.originals_kept = false;
    for (const RenamePair& pair : earlier.part.renamed_pairs)
        if (converted.contains(pair.old_name))
            earlier.part.originals_kept = true;
    earlier.part.renamed = earlier.part.renamed_pairs.size();
}

ApplyReport join_earlier_run(const EarlierRun& earlier, ApplyReport later) {
    const ApplyReport& first = earlier.part;
    std::vector<RenamePair> renamed = first.renamed_pairs;
    // Finds an earlier rename by the name the later run saw. It holds indexes into `renamed`, so
    // no element may be erased until the lookups are over; an emptied new name marks a pair to
    // drop.
    std::unordered_map<std::string, std::size_t> by_new;
    for (std::size_t i = 0; i < renamed.size(); ++i)
        by_new[renamed[i].new_name] = i;

    // A HEIC the earlier part renamed and the later run converted and then deleted is gone:
    // only its JPEG stays, as after one run that deletes converted originals.
    if (!later.originals_kept) {
        std::unordered_set<std::string> kept;  // originals whose deletion failed
        for (const Issue& issue : later.errors)
            if (issue.op == OpKind::deleteOriginal)
                kept.insert(issue.name);
        // The later run knows the file by its earlier new name. After IMG.heic -> n.heic, a
        // conversion of n.heic whose original was deleted marks that first rename as gone.
        for (const RenamePair& pair : later.converted_pairs) {
            const auto it = by_new.find(pair.old_name);
            if (it != by_new.end() && !kept.contains(pair.old_name)) {
                renamed[it->second].new_name.clear();
                by_new.erase(it);
            }
        }
    }
    std::vector<RenamePair> later_renamed;
    for (RenamePair& pair : later.renamed_pairs) {
        const auto it = by_new.find(pair.old_name);
        // The earlier part did not rename this file, so the pair stands as it is, after the joined
        // ones.
        if (it == by_new.end()) {
            later_renamed.push_back(std::move(pair));
            continue;
        }
        // One file, renamed by both parts: from its first name to its last.
        RenamePair& joined = renamed[it->second];
        const std::string last = pair.new_name;
        by_new.erase(it);
        // IMG_1 -> a followed by a -> b becomes IMG_1 -> b. If the later run led back to IMG_1,
        // nothing is left to undo and the pair is emptied.
        joined.new_name = last;
        if (joined.new_name == joined.old_name)
            joined.new_name.clear();
        else
            by_new[last] = static_cast<std::size_t>(&joined - renamed.data());
    }
    std::erase_if(renamed, [](const RenamePair& p) { return p.new_name.empty(); });
    renamed.insert(renamed.end(), std::make_move_iterator(later_renamed.begin()),
                   std::make_move_iterator(later_renamed.end()));

    // Built from the untouched earlier list, because `renamed` by now holds last names and has
    // lost the deleted originals. With IMG.heic -> n.heic, a later n.heic -> n.jpg is told as
    // IMG.heic -> n.jpg.
    std::unordered_map<std::string, std::string> first_name;
    for (const RenamePair& pair : first.renamed_pairs)
        first_name[pair.new_name] = pair.old_name;
    std::vector<RenamePair> converted = first.converted_pairs;
    for (RenamePair& pair : later.converted_pairs) {
        if (const auto it = first_name.find(pair.old_name); it != first_name.end())
            pair.old_name = it->second;
        converted.push_back(std::move(pair));
    }

    std::vector<std::string> moved = first.moved_files;
    moved.insert(moved.end(), later.moved_files.begin(), later.moved_files.end());
    std::vector<std::string> folders = first.created_folders;
    std::unordered_set<std::string> known(folders.begin(), folders.end());
    for (std::string& name : later.created_folders)
        if (known.insert(name).second)
            folders.push_back(std::move(name));

    // The lists of `later` are replaced only here, once everything has been read from them. Its
    // other fields, such as the errors, pass through.
    later.renamed_pairs = std::move(renamed);
    later.converted_pairs = std::move(converted);
    later.moved_files = std::move(moved);
    later.created_folders = std::move(folders);
    // The flag is only ever raised here. A part without conversions carries it as true too, so it
    // counts only when the earlier part converted something.
    if (!first.converted_pairs.empty() && first.originals_kept)
        later.originals_kept = true;
    // Counted again and not summed: a file renamed by both parts is now one pair, and a sum would
    // count it twice.
    later.renamed = later.renamed_pairs.size();
    later.moved = later.moved_files.size();
    later.converted = later.converted_pairs.size();
    return later;
}

}  // namespace qvx
