/*
 * Keeps the review choices for one folder's scan together with counts that can be read without
 * walking the scan again. Storing a scan rebuilds the index from its lists and from the unchecked
 * names still held; after that, checking or unchecking a name adds or subtracts just that name's
 * own occurrences. Storing leaves the unchecked names in place, so the reset has to come first
 * when a scan is to start with everything checked. The folder comparison at the end works on the
 * texts alone and does not ask the file system.
 */
#include "app/rename/rename_session.hpp"

namespace qvx::folder_rename {

RenameSession::RenameSession(std::string folder_text, NameSet converted,
                             std::optional<NameSet> only, bool skip, KindSet kind_set)
    : folder(std::move(folder_text)),
      already_converted(std::move(converted)),
      only_files(std::move(only)),
      skip_stamped(skip),
      kinds(kind_set) {}

// The folder, prefix, kinds and the two name filters stay, as they describe what to scan and not
// what a scan found. The index is emptied together with the scan and the unchecked names it was
// counted from.
void RenameSession::reset_for_scan() {
    scan_.reset();
    plan.reset();
    summary.reset();
    unchecked_.clear();
    finalized = false;
    finalized_names.clear();
    undone = false;
    index_ = ReviewIndex{};
}

void RenameSession::store_scan(ScanResult scan) {
    scan_ = std::move(scan);
    reindex();
}

void RenameSession::reindex() {
    index_ = ReviewIndex{};
    if (!scan_)
        return;
    const ScanResult& s = *scan_;
    index_.selectable.reserve(s.renames.size() + s.junk.size());
    std::uint64_t suffixed = 0;
    for (const RenamePair& pair : s.renames) {
        // Occurrences are added up because one name can stand in more than one list. A rename with
        // a suffixed new name counts under both renames and suffixed.
        ReviewMembership& m = index_.selectable[pair.old_name];
        ++m.renames;
        if (is_suffixed_stamp_name(pair.new_name)) {
            ++m.suffixed;
            ++suffixed;
        }
        // Counted over the renames as the scan planned them, without the HEIC extension
        // change, exactly as the review report defines its candidates.
        if (is_heic_name(pair.old_name) &&
            (already_converted.empty() || !already_converted.contains(pair.old_name)))
            ++index_.conversion_candidates;
    }
    for (const std::string& name : s.junk)
        ++index_.selectable[name].junk;

    auto at = [&](ReviewCategory c) -> std::uint64_t& {
        return index_.counts[static_cast<std::size_t>(c)];
    };
    at(ReviewCategory::renames) = s.renames.size();
    at(ReviewCategory::junk) = s.junk.size();
    at(ReviewCategory::suffixed) = suffixed;
    at(ReviewCategory::missing) = s.missing.size();
    at(ReviewCategory::out_of_scope) = s.out_of_scope.size();
    at(ReviewCategory::already_renamed) = s.already_renamed.size();
    at(ReviewCategory::already_in_pattern) = s.already_in_pattern.size();

    // Unchecked names that this scan does not hold stay in the set but add nothing to the counts.
    for (const std::string& name : unchecked_) {
        const auto it = index_.selectable.find(name);
        if (it == index_.selectable.end())
            continue;
        index_.unchecked_renames += it->second.renames;
        index_.unchecked_junk += it->second.junk;
        index_.unchecked_suffixed += it->second.suffixed;
    }
}

bool RenameSession::is_selectable_name(std::string_view name) const {
    return index_.selectable.contains(std::string(name));
}

void RenameSession::set_checked(const std::string& name, bool checked) {
    const auto it = index_.selectable.find(name);
    if (checked) {
        // The counts move only when the set really changed, so checking a name twice subtracts
        // once.
        if (unchecked_.erase(name) == 0 || it == index_.selectable.end())
            return;
        index_.unchecked_renames -= it->second.renames;
        index_.unchecked_junk -= it->second.junk;
        index_.unchecked_suffixed -= it->second.suffixed;
    } else {
        if (!unchecked_.insert(name).second || it == index_.selectable.end())
            return;
        index_.unchecked_renames += it->second.renames;
        index_.unchecked_junk += it->second.junk;
        index_.unchecked_suffixed += it->second.suffixed;
    }
}

std::uint64_t RenameSession::count_checked(ReviewCategory category) const {
    // The subtraction cannot fall below zero: the unchecked sums add up occurrences from the same
    // lists, each name once. With 10 renames and one unchecked name that occurs once, the result
    // is 9.
    const std::uint64_t total = index_.counts[static_cast<std::size_t>(category)];
    switch (category) {
        case ReviewCategory::renames:
            return total - index_.unchecked_renames;
        case ReviewCategory::junk:
            return total - index_.unchecked_junk;
        case ReviewCategory::suffixed:
            return total - index_.unchecked_suffixed;
        default:
            return total;
    }
}

namespace {

// The components of a folder text that name something: not empty, not ".".
std::vector<std::string_view> folder_components(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // `<=` lets the last round see the empty piece after a trailing slash; "a/./b/" splits into
    // "a", ".", "b" and "", and leaves "a" and "b".
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view part = text.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

}  // namespace

// ".." is compared as an ordinary component, so "a/../b" and "b" differ, and so do "/" and "".
bool same_folder(std::string_view a, std::string_view b) {
    const bool a_rooted = a.starts_with('/');
    const bool b_rooted = b.starts_with('/');
    return a_rooted == b_rooted && folder_components(a) == folder_components(b);
}

}  // namespace qvx::folder_rename
