/*
 * Sorts a directory listing into review lists and answers questions about the finished lists.
 * scan_folder chooses the route: with no filter or bare names only it calls scan_plain once, while
 * a filter holding a '/' goes to scan_sub_paths, which calls scan_plain per directory part and
 * merges the partial results. In scan_plain an entry passes a fixed row of tests, the first match
 * deciding its fate, and the dated survivors go together to group_sequences for their new names.
 * The remaining public functions work on a finished ScanResult or on names alone, except
 * list_folder_files, which lists a folder through the same entry filter as the scan.
 */
#include "qvx-core/naming.hpp"

#include <utility>

#include "platform/fs.hpp"
#include "qvx-core/name_sort.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/sequences.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx {

namespace {

// The application's own files in a renamed folder: never offered as the user's.
bool is_own_file(std::string_view name) {
    return name == kRenameLogName || name == kRenameLogTmpName;
}

// The entries of a folder that a scan looks at: valid UTF-8 names not beginning with '.' (a
// dot name is the hidden entry of this platform), sorted with `compare_names`. A folder that
// cannot be listed gives none.
std::vector<fs::DirEntry> visible_entries(const std::filesystem::path& folder) {
    auto listed = fs::list_dir(folder);
    if (!listed)
        return {};
    std::vector<fs::DirEntry> entries;
    entries.reserve(listed->size());
    for (fs::DirEntry& e : *listed) {
        // The empty test has to come first, since front() on an empty string is undefined.
        if (e.name.empty() || e.name.front() == '.' || !unicode::is_valid_utf8(e.name))
            continue;
        entries.push_back(std::move(e));
    }
    // The explicit reference return type matters: without it the lambda would copy the string each
    // time a key is read.
    stable_sort_by_name(entries,
                        [](const fs::DirEntry& e) -> const std::string& { return e.name; });
    return entries;
}

// The type of an entry with links followed; none when its metadata cannot be read. The
// listing's own type already answers for plain files and folders, so only links and entries of
// other types cost a stat.
fs::FileType followed_type(const fs::DirEntry& entry, const std::filesystem::path& path) {
    if (entry.type == fs::FileType::regular || entry.type == fs::FileType::directory)
        return entry.type;
    auto st = fs::stat(path, true);
    // A dangling link ends here as `none`. The two callers differ on it: scan_plain keeps such an
    // entry, list_folder_files drops it.
    return st ? st->type : fs::FileType::none;
}

// Tests for overlap, not equality, so a selection with just the video bit set still admits photos
// through the media mask.
bool in_scope(RenameCategory category, KindSet kinds) {
    switch (category) {
        case RenameCategory::media:
            return (kinds & kind_bits::media) != 0;
        case RenameCategory::audio:
            return (kinds & kind_bits::audio) != 0;
        case RenameCategory::document:
            return (kinds & kind_bits::document) != 0;
        case RenameCategory::other:
            return (kinds & kind_bits::other) != 0;
    }
    return false;
}

// Scans one folder level; a null `only_files` means no filter. The order of the tests is
// behaviour: the mark is tested before the kind, so a marked zip is listed as already renamed even
// when its kind is not selected, and dates are read last, only for files that passed everything
// else.
ScanResult scan_plain(const std::filesystem::path& folder, const ScanOptions& options,
                      const NameSet* only_files, DateService& dates, const RenameStamp& stamp) {
    ScanResult result;
    std::vector<DatedFile> media;
    std::vector<DatedFile> others;
    for (const fs::DirEntry& entry : visible_entries(folder)) {
        const std::filesystem::path path = folder / entry.name;
        // Folders are never entered. Pipes, sockets and devices are no photos, and opening one
        // for its date could block the scan for good.
        const fs::FileType type = followed_type(entry, path);
        // `none` passes, so a dangling link stays a candidate and goes to `missing` if its kind is
        // selected and no date is found.
        if (type == fs::FileType::directory || type == fs::FileType::other)
            continue;
        // A file outside the filter is dropped without a trace; it appears in no list.
        if (only_files != nullptr && !only_files->contains(entry.name))
            continue;
        if (is_own_file(entry.name))
            continue;
        if (options.skip_stamped && stamp.has_renamed_stamp(path)) {
            result.already_renamed.push_back(entry.name);
            continue;
        }
        const RenameCategory category = classify_file(path);
        if (!in_scope(category, options.kinds)) {
            result.out_of_scope.push_back(entry.name);
            continue;
        }
        std::optional<DateTime> date = dates.read_date_with_progress(path);
        // Only non-media files fall back to the modification time. A photo without a capture date
        // is reported as missing instead of being named after the wrong moment.
        if (!date && category != RenameCategory::media)
            date = dates.file_modified_local(path);
        if (!date) {
            result.missing.push_back(entry.name);
            continue;
        }
        // The extension is lower-cased for the new name, so a.JPG becomes 20240720_143015.jpg; the
        // old name keeps its exact spelling.
        DatedFile file{entry.name, format_stamp(options.fixed_offset, *date),
                       unicode::to_lower(extension_of(entry.name))};
        (category == RenameCategory::media ? media : others).push_back(std::move(file));
    }
    // Runs once after the loop because same-second numbers and companions depend on the other
    // files of the folder.
    SequenceOutcome outcome = group_sequences(media, others);
    result.renames = std::move(outcome.renames);
    result.junk = std::move(outcome.junk);
    result.already_in_pattern = std::move(outcome.already_in_pattern);
    result.collisions = outcome.collisions;
    return result;
}

// Empties `from` into `into`: with dir "a", "n.jpg" becomes "a/n.jpg". An empty dir adds no slash,
// so names of the folder itself stay bare.
void append_prefixed(std::vector<std::string>& into, std::vector<std::string>&& from,
                     const std::string& dir) {
    for (std::string& name : from)
        into.push_back(dir.empty() ? std::move(name) : dir + "/" + name);
}

// Sub-path mode: each directory part named by `only_files` is scanned on its own, limited to
// its file parts, and the results are merged under that directory part.
ScanResult scan_sub_paths(const std::filesystem::path& folder, const ScanOptions& options,
                          DateService& dates, const RenameStamp& stamp) {
    std::map<std::string, NameSet> by_dir;  // byte order; the empty directory part first
    for (const std::string& entry : *options.only_files) {
        // Splits at the last slash: "sub/deeper/q.jpg" gives directory part "sub/deeper" and file
        // part "q.jpg".
        const std::size_t slash = entry.rfind('/');
        if (slash == std::string::npos) {
            by_dir[""].insert(entry);
            continue;
        }
        // "/y.jpg" lands in the same empty part as a bare "y.jpg", so the folder itself is scanned
        // once for both spellings.
        by_dir[slash == 0 ? std::string() : entry.substr(0, slash)].insert(entry.substr(slash + 1));
    }
    // Each directory part is resolved and must stay inside the folder: a link on the way to a
    // folder elsewhere gives that part nothing.
    std::error_code ec;
    // The base is resolved too, because the containment test compares it with resolved paths; a
    // base still holding a link would not match its own sub-folders.
    const std::filesystem::path base = std::filesystem::canonical(folder, ec);
    if (ec)
        return {};
    ScanResult total;
    for (const auto& [dir, files] : by_dir) {
        std::filesystem::path inner = base;
        if (!dir.empty()) {
            // The error_code overload reports a missing directory without throwing and clears `ec`
            // on success, so one bad part is skipped and the next starts fresh.
            inner = std::filesystem::canonical(join_relative_path(folder, dir), ec);
            if (ec || !lies_within(base, inner))
                continue;
        }
        // The resolved path is scanned, but names are rebuilt below from `dir`, so results keep
        // the spelling the caller used, links included.
        ScanResult part = scan_plain(inner, options, &files, dates, stamp);
        for (RenamePair& pair : part.renames) {
            if (!dir.empty()) {
                pair.old_name = dir + "/" + pair.old_name;
                pair.new_name = dir + "/" + pair.new_name;
            }
            total.renames.push_back(std::move(pair));
        }
        append_prefixed(total.junk, std::move(part.junk), dir);
        append_prefixed(total.missing, std::move(part.missing), dir);
        append_prefixed(total.out_of_scope, std::move(part.out_of_scope), dir);
        append_prefixed(total.already_renamed, std::move(part.already_renamed), dir);
        append_prefixed(total.already_in_pattern, std::move(part.already_in_pattern), dir);
        // Grouping ran separately per directory part, so equal stamps in two sub-folders do not
        // collide and the counts simply add up.
        total.collisions += part.collisions;
    }
    // The parts were appended in directory order; sorting again on the prefixed names restores one
    // order over the whole result.
    stable_sort_by_name(total.renames,
                        [](const RenamePair& p) -> const std::string& { return p.new_name; });
    stable_sort_names(total.junk);
    stable_sort_names(total.missing);
    stable_sort_names(total.out_of_scope);
    stable_sort_names(total.already_renamed);
    stable_sort_names(total.already_in_pattern);
    return total;
}

// True for empty text, so callers must check the length first.
bool all_digits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::vector<std::string> old_names(const std::vector<RenamePair>& renames, bool suffixed_only) {
    std::vector<std::string> out;
    out.reserve(renames.size());
    for (const RenamePair& p : renames)
        if (!suffixed_only || is_suffixed_stamp_name(p.new_name))
            out.push_back(p.old_name);
    return out;
}

}  // namespace

// The views point at string literals and stay valid for the whole run. A value outside the
// enumerators falls through to "renames".
std::string_view review_category_name(ReviewCategory category) {
    switch (category) {
        case ReviewCategory::renames:
            return "renames";
        case ReviewCategory::junk:
            return "junk";
        case ReviewCategory::suffixed:
            return "suffixed";
        case ReviewCategory::missing:
            return "missing";
        case ReviewCategory::out_of_scope:
            return "outOfScope";
        case ReviewCategory::already_renamed:
            return "alreadyRenamed";
        case ReviewCategory::already_in_pattern:
            return "alreadyInPattern";
    }
    return "renames";
}

// Searches through review_category_name, so both directions share one set of strings and cannot
// drift apart.
std::optional<ReviewCategory> parse_review_category(std::string_view text) {
    for (ReviewCategory c : kAllReviewCategories)
        if (review_category_name(c) == text)
            return c;
    return std::nullopt;
}

ScanResult scan_folder(const std::filesystem::path& folder, const ScanOptions& options,
                       DateService& dates, const RenameStamp& stamp) {
    if (options.only_files && !options.only_files->empty()) {
        for (const std::string& entry : *options.only_files)
            if (entry.find('/') != std::string::npos)
                return scan_sub_paths(folder, options, dates, stamp);
    }
    // Null and empty mean opposite things: null admits every file, an empty set admits none and
    // returns before the folder is listed.
    const NameSet* only = options.only_files ? &*options.only_files : nullptr;
    if (only != nullptr && only->empty())
        return {};
    return scan_plain(folder, options, only, dates, stamp);
}

std::vector<std::string> review_list(const ScanResult& scan, ReviewCategory category) {
    switch (category) {
        case ReviewCategory::renames:
            return old_names(scan.renames, false);
        case ReviewCategory::suffixed:
            return old_names(scan.renames, true);
        case ReviewCategory::junk:
            return scan.junk;
        case ReviewCategory::missing:
            return scan.missing;
        case ReviewCategory::out_of_scope:
            return scan.out_of_scope;
        case ReviewCategory::already_renamed:
            return scan.already_renamed;
        case ReviewCategory::already_in_pattern:
            return scan.already_in_pattern;
    }
    return {};
}

bool is_suffixed_stamp_name(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    // 18 is the 16-byte prefix plus one digit and a dot, and it keeps the fixed indexes below in
    // range. In 20240501_101500_2.jpg the underscores sit at 8 and 15 and the number starts at 16.
    if (last.size() < 18 || !all_digits(last.substr(0, 8)) || last[8] != '_' ||
        !all_digits(last.substr(9, 6)) || last[15] != '_')
        return false;
    std::size_t pos = 16;
    while (pos < last.size() && last[pos] >= '0' && last[pos] <= '9')
        ++pos;
    // 20240501_101500_12 runs to its end without a dot, so the bound is tested before last[pos] is
    // read.
    if (pos == 16 || pos >= last.size() || last[pos] != '.')
        return false;
    const std::string_view ext = last.substr(pos + 1);
    return !ext.empty() && ext.find('.') == std::string_view::npos;
}

// Suffixed files are counted under `renames` as well, so the counts do not add up to the number of
// files. Empty categories are stored as 0.
std::map<ReviewCategory, std::uint64_t> count_review_categories(const ScanResult& scan) {
    std::map<ReviewCategory, std::uint64_t> counts;
    for (ReviewCategory c : kAllReviewCategories) {
        std::uint64_t n = 0;
        switch (c) {
            case ReviewCategory::renames:
                n = scan.renames.size();
                break;
            case ReviewCategory::suffixed:
                for (const RenamePair& p : scan.renames)
                    n += is_suffixed_stamp_name(p.new_name) ? 1 : 0;
                break;
            default:
                n = review_list(scan, c).size();
                break;
        }
        counts[c] = n;
    }
    return counts;
}

std::string displayed_new_name(const RenamePair& pair, bool convert_heic,
                               const NameSet& already_converted) {
    if (!convert_heic || !is_heic_name(pair.old_name) || already_converted.contains(pair.old_name))
        return pair.new_name;
    // A new name without an extension is kept whole: "20240501_101500" becomes
    // "20240501_101500.jpg".
    const auto dot = find_extension(pair.new_name);
    return std::string(pair.new_name.substr(0, dot.value_or(pair.new_name.size()))) + ".jpg";
}

std::vector<std::string> list_folder_files(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (fs::DirEntry& entry : visible_entries(folder)) {
        if (is_own_file(entry.name))
            continue;
        // The name is moved only after the path has been built from it and the type is known.
        if (followed_type(entry, folder / entry.name) == fs::FileType::regular)
            names.push_back(std::move(entry.name));
    }
    return names;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
void to_json(nlohmann::ordered_json& j, const ScanResult& scan) {
    j = nlohmann::ordered_json::object();
    j["renames"] = scan.renames;
    j["junk"] = scan.junk;
    j["missing"] = scan.missing;
    j["outOfScope"] = scan.out_of_scope;
    j["alreadyRenamed"] = scan.already_renamed;
    j["alreadyInPattern"] = scan.already_in_pattern;
    j["collisions"] = scan.collisions;
}

void to_json(nlohmann::ordered_json& j, ReviewCategory category) {
    j = std::string(review_category_name(category));
}

}  // namespace qvx
