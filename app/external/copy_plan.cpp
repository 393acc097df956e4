#include "app/external/copy_plan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <unordered_set>

#include "app/external/file_transfer.hpp"
#include "app/external/set_aside.hpp"
#include "platform/fs.hpp"
#include "platform/fs_at.hpp"
#include "qvx-core/name_planner.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/plan.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::external {

std::string drive_target_path(const ExternalItem& item, const ExternalCopyLayout& layout) {
    if (layout.type == ExternalCopyLayout::Type::by_date && item.captured) {
        // The capture date carries no time zone: its own calendar day names the folder.
        const std::chrono::year_month_day day = item.captured->date();
        const std::string date =
            fmt::format("{:04}{:02}{:02}", static_cast<int>(day.year()),
                        static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
        const auto sub = organization_subfolder(date, layout.organization);
        if (sub && !sub->empty())
            return *sub + "/" + std::string(item_name(item.id));
        return std::string(item_name(item.id));
    }
    return external_target_path(ExternalListingEntry{item.id, std::nullopt}, layout);
}

bool is_safe_relative_path(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return false;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t slash = path.find('/', pos);
        const std::string_view comp = path.substr(
            pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        if (comp.empty() || comp == "." || comp == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        pos = slash + 1;
    }
}

std::filesystem::path join_safe_relative_path(const std::filesystem::path& base,
                                              std::string_view relative) {
    if (relative.empty())
        return base;
    std::string out = base.native();
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += relative;
    return out;
}

std::expected<std::vector<ExternalItem>, shell::CmdError> resolve_external_ids(
    const ExternalSession& session, const std::vector<std::string>& ids) {
    std::vector<ExternalItem> out;
    std::unordered_set<std::string_view> seen;
    for (const std::string& id : ids) {
        if (!seen.insert(id).second)
            continue;
        const auto it = session.index.find(id);
        if (it == session.index.end() || it->second >= session.items.size())
            return std::unexpected(shell::not_found_error(id));
        out.push_back(session.items[it->second]);
    }
    return out;
}

namespace {

bool may_be_same(const struct stat& sa, const std::filesystem::path& a,
                 const std::filesystem::path& b) {
    struct stat sb {};
    if (::stat(b.c_str(), &sb) != 0)
        return true;
    if (sa.st_dev != sb.st_dev)
        return false;
    if (sa.st_ino == sb.st_ino)
        return true;
    std::error_code ec;
    const std::filesystem::path ca = std::filesystem::weakly_canonical(a, ec);
    if (ec)
        return true;
    const std::filesystem::path cb = std::filesystem::weakly_canonical(b, ec);
    if (ec)
        return true;
    return unicode::to_lower(ca.native()) == unicode::to_lower(cb.native());
}

}  // namespace

bool may_be_same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {};
    return ::stat(a.c_str(), &sa) != 0 || may_be_same(sa, a, b);
}

bool may_be_same_file(const FilePlace& a, const std::filesystem::path& b) {
    struct stat sa {};
    return ::fstatat(a.folder->get(), a.name.c_str(), &sa, 0) != 0 || may_be_same(sa, a.path, b);
}

namespace {

// The name `name` was made from when it is a "_dupN" form (N from 2), with N; else nothing.
std::optional<std::pair<std::string, std::uint64_t>> undup_name(std::string_view name) {
    const auto dot = find_extension(name);
    const std::string_view stem = name.substr(0, dot.value_or(name.size()));
    std::size_t digits = 0;
    while (digits < stem.size() && stem[stem.size() - 1 - digits] >= '0' &&
           stem[stem.size() - 1 - digits] <= '9')
        ++digits;
    constexpr std::string_view kMark = "_dup";
    if (digits == 0 || digits > 9 || stem.size() < digits + kMark.size() + 1 ||
        stem.substr(stem.size() - digits - kMark.size(), kMark.size()) != kMark ||
        stem[stem.size() - digits] == '0')
        return std::nullopt;
    const std::uint64_t n = std::stoull(std::string(stem.substr(stem.size() - digits)));
    if (n < 2)
        return std::nullopt;
    return std::pair{std::string(stem.substr(0, stem.size() - digits - kMark.size())) +
                         std::string(name.substr(stem.size())),
                     n};
}

}  // namespace

namespace {

// The key of the long names whose cut "_dupN" forms (N of `digits` digits) keep `made_from`.
std::string cut_key(std::string_view made_from, std::size_t digits) {
    std::string key(made_from);
    key.push_back('\0');
    key += std::to_string(digits);
    return key;
}

std::size_t digit_count(std::uint64_t n) {
    std::size_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

}  // namespace

FolderNames::Listing& FolderNames::listing(const std::string& parent, int dir) {
    auto [folder, fresh] = folders_.try_emplace(parent);
    if (!fresh)
        return folder->second;
    Listing& list = folder->second;
    for (std::string& entry : fs::names_at(dir)) {
        // Only a name near the limit has cut forms: one cut per count of digits of N.
        if (entry.size() + std::string_view("_dup1000000000").size() > kLongestNameBytes)
            for (std::uint64_t n = 2; n <= 1'000'000'000; n = n == 2 ? 10 : n * 10) {
                const std::string form = fitting_duplicate_name(entry, n);
                if (form == duplicate_name(entry, n))
                    continue;
                if (const auto made_from = undup_name(form))
                    list.cut[cut_key(made_from->first, digit_count(n))].push_back(entry);
            }
        if (auto made_from = undup_name(entry))
            list.forms[made_from->first].emplace_back(made_from->second, std::move(entry));
    }
    return list;
}

std::vector<std::string> FolderNames::family_of(const std::string& parent, int dir,
                                                const std::string& name) {
    const Listing& list = listing(parent, dir);
    // The forms of `name` are made from the name itself, or from its start where the mark
    // would not fit beside it: one cut per count of digits of N.
    std::vector<std::pair<std::uint64_t, std::string>> found;
    std::unordered_set<std::string> looked;
    for (std::uint64_t n = 2; n <= 1'000'000'000; n = n == 2 ? 10 : n * 10) {
        const std::string form = fitting_duplicate_name(name, n);
        const auto made_from = undup_name(form);
        if (!made_from || !looked.insert(made_from->first).second)
            continue;
        const auto forms = list.forms.find(made_from->first);
        if (forms == list.forms.end())
            continue;
        for (const auto& [number, entry] : forms->second)
            if (entry == fitting_duplicate_name(name, number))
                found.emplace_back(number, entry);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    out.reserve(found.size());
    for (auto& [number, entry] : found)
        out.push_back(std::move(entry));
    return out;
}

std::vector<std::string> FolderNames::cut_from(const std::string& parent, int dir,
                                               const std::string& name) {
    std::vector<std::string> out;
    const auto made_from = undup_name(name);
    if (!made_from)
        return out;
    const Listing& list = listing(parent, dir);
    const auto it = list.cut.find(cut_key(made_from->first, digit_count(made_from->second)));
    if (it == list.cut.end())
        return out;
    for (const std::string& entry : it->second)
        if (fitting_duplicate_name(entry, made_from->second) == name)
            out.push_back(entry);
    return out;
}

const std::optional<std::string>& FolderNames::folded_folder(const std::filesystem::path& folder) {
    auto [it, fresh] = folded_.try_emplace(folder.native());
    if (fresh) {
        std::error_code ec;
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, ec);
        if (!ec)
            it->second = unicode::to_lower(resolved.native());
    }
    return it->second;
}

bool FolderNames::may_be_source(int dir, const std::filesystem::path& parent_path,
                                const std::string& name, const std::filesystem::path& source) {
    struct stat sa {};
    struct stat sb {};
    if (::fstatat(dir, name.c_str(), &sa, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::lstat(source.c_str(), &sb) != 0)
        return true;
    // A link on either side resolves to a path of its own: both whole paths are resolved.
    if (S_ISLNK(sa.st_mode) || S_ISLNK(sb.st_mode))
        return ::fstatat(dir, name.c_str(), &sa, 0) != 0 ||
               may_be_same(sa, parent_path / name, source);
    if (sa.st_dev != sb.st_dev)
        return false;
    if (sa.st_ino == sb.st_ino)
        return true;
    // Neither last name is a link, so each path resolves to its folder's resolved path and its
    // own name: the names first (folded the same way; a folder separator folds to itself).
    if (unicode::to_lower(name) != unicode::to_lower(source.filename().native()))
        return false;
    const auto& a = folded_folder(parent_path);
    if (!a)
        return true;
    const auto& b = folded_folder(source.parent_path());
    return !b || *a == *b;
}

std::vector<CopyCandidate> copy_candidates(const std::filesystem::path& source,
                                           const ExternalItem& item, DestinationFolders& folders,
                                           FolderNames& names,
                                           const std::filesystem::path& destination,
                                           const std::string& target) {
    std::vector<CopyCandidate> out;
    if (!is_safe_relative_path(target) || !is_safe_relative_path(item.id))
        return out;
    // Reached as the copy reaches it: a link at a folder name stops the copy, so nothing
    // behind it counts as copied.
    const std::string parent(item_folder(target));
    const auto dir = folders.folder(parent, false);
    if (!dir)
        return out;
    const std::filesystem::path parent_path = join_safe_relative_path(destination, parent);
    const std::filesystem::path source_path = join_safe_relative_path(source, item.id);
    std::unordered_set<std::string> seen;
    const auto consider = [&](const std::string& name) {
        if (!seen.insert(name).second)
            return;
        const auto st = fs::stat_at((*dir)->get(), name);
        if (!st || st->type != fs::FileType::regular || st->size != item.size)
            return;
        if (names.may_be_source((*dir)->get(), parent_path, name, source_path))
            return;
        out.push_back({relative_item_path(parent, name), st->times.modified_ns});
    };
    const std::string name(item_name(target));
    consider(name);
    for (const std::string& form : names.family_of(parent, (*dir)->get(), name))
        consider(form);
    if (const auto made_from = undup_name(name)) {
        consider(made_from->first);
        for (const std::string& form : names.family_of(parent, (*dir)->get(), made_from->first))
            consider(form);
        for (const std::string& whole : names.cut_from(parent, (*dir)->get(), name)) {
            consider(whole);
            for (const std::string& form : names.family_of(parent, (*dir)->get(), whole))
                consider(form);
        }
    }
    // A photo an older version gave back without its note, under a name that says only what it
    // is: its copy, if one was made, has the photo's own name, which only its bytes can tell.
    if (name.starts_with(kUnnotedSetAsideStem))
        for (const std::string& other : fs::names_at((*dir)->get()))
            consider(other);
    return out;
}

bool same_copy_time(const ExternalItem& item, const CopyCandidate& candidate) {
    constexpr std::int64_t kFatTimeNs = 2'000'000'000;
    return item.modified_ns && std::llabs(*item.modified_ns - candidate.modified_ns) <= kFatTimeNs;
}

namespace {

enum class Compared : std::uint8_t { unknown, same, different };

// One pair to compare: an item's source and the file at its place.
struct ComparedPair {
    std::size_t item = 0;
    std::filesystem::path source;
    FilePlace place;
};

// Compares each pair's bytes (`same_bytes`), on this thread and a few more, into `out` by item
// index. A pair left uncompared (a stop, a failure to start a thread or to compare) stays
// unknown.
void compare_apart(const std::vector<ComparedPair>& pairs, const std::function<bool()>& stopped,
                   std::vector<Compared>& out, std::vector<ComparedFiles>& seen) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> halt{false};
    // `stopped` is the caller's, asked on the caller's thread only.
    const auto work = [&](bool caller) {
        try {
            for (std::size_t k = next++; k < pairs.size() && !halt; k = next++) {
                if (caller && stopped && stopped()) {
                    halt = true;
                    break;
                }
                const ComparedPair& pair = pairs[k];
                out[pair.item] = same_bytes(pair.source, pair.place, &seen[pair.item])
                                     ? Compared::same
                                     : Compared::different;
            }
        } catch (...) {
            halt = true;
        }
    };
    constexpr std::size_t kWorkers = 3;  // beside the caller's thread
    const std::size_t workers = std::min<std::size_t>(kWorkers, pairs.size() / 16);
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w) {
        try {
            threads.emplace_back(work, false);
        } catch (...) {
            break;
        }
    }
    work(true);
    for (std::thread& t : threads)
        t.join();
}

}  // namespace

CopyTargets plan_copy_targets(const std::vector<ExternalItem>& items,
                              const ExternalCopyLayout& layout, const Resolutions& resolutions,
                              const std::filesystem::path& destination,
                              const std::filesystem::path& source,
                              const std::function<bool()>& stopped) {
    CopyTargets plan;
    std::vector<std::string> layout_targets;
    layout_targets.reserve(items.size());
    for (const ExternalItem& item : items)
        layout_targets.push_back(drive_target_path(item, layout));

    // The first "keep the incoming file" answer per target replaces; a later one is planned
    // like a file without an answer.
    std::unordered_set<std::string> replace_keys;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto answer = resolutions.find(items[i].id);
        if (answer == resolutions.end() || answer->second != Resolution::keep_incoming)
            continue;
        if (replace_keys.insert(name_key(layout_targets[i])).second)
            plan.replace_targets.emplace(items[i].id, layout_targets[i]);
    }

    // Within the selection names are compared by key, so that no two copies can meet on a
    // case-insensitive card; against the destination the file system decides, as the check
    // that asked the user does.
    NamePlanner planner([&](const std::string& rel) {
        return is_safe_relative_path(rel) &&
               fs::exists_no_follow(join_relative_path(destination, rel));
    });
    for (const auto& [id, target] : plan.replace_targets) {
        planner.claim(target);
        // Its temporary is its own: no other file of the batch is planned under it.
        planner.claim(relative_item_path(std::string(item_folder(target)),
                                         replacement_temporary_name(item_name(target))));
    }

    // What an interrupted copy already put in place keeps its name, once per place: first every
    // item at its own target, then the others where the same bytes lie under a "_dupN" name.
    // Each pair of files is read at most once; the copy counts what is found here without
    // reading it again.
    auto folders = DestinationFolders::open(destination);
    if (!source.empty() && folders) {
        FolderNames names;
        // "Keep both" is no answer to a file that is already there: its bytes are looked for
        // like those of a file without one, and a copy of them counts as copied.
        const auto answered = [&](const std::string& id) {
            const auto answer = resolutions.find(id);
            return answer != resolutions.end() && answer->second != Resolution::keep_both;
        };
        std::vector<std::optional<std::vector<CopyCandidate>>> candidates(items.size());
        std::vector<ComparedFiles> seen(items.size());
        const auto holds = [&](std::size_t i, const std::string& place) {
            const std::string parent(item_folder(place));
            const auto dir = folders->folder(parent, false);
            return dir && same_bytes(join_safe_relative_path(source, items[i].id),
                                     place_in(*dir, join_safe_relative_path(destination, parent),
                                              std::string(item_name(place))),
                                     &seen[i]);
        };
        // Most items of a re-run lie at their own targets: those pairs are compared first, a
        // few at a time, as a peer reads its two sides at once; the rounds below use what they
        // found. Each worker looks for a stop between files.
        std::vector<Compared> own(items.size(), Compared::unknown);
        {
            std::vector<ComparedPair> pairs;
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (stopped && stopped())
                    break;
                if (answered(items[i].id))
                    continue;
                const std::string& target = layout_targets[i];
                candidates[i] =
                    copy_candidates(source, items[i], *folders, names, destination, target);
                for (const CopyCandidate& candidate : *candidates[i]) {
                    if (candidate.place != target || replace_keys.contains(name_key(target)))
                        continue;
                    // The folders are opened here: the workers only read.
                    const std::string parent(item_folder(target));
                    if (const auto dir = folders->folder(parent, false))
                        pairs.push_back(
                            {i, join_safe_relative_path(source, items[i].id),
                             place_in(*dir, join_safe_relative_path(destination, parent),
                                      std::string(item_name(target)))});
                }
            }
            compare_apart(pairs, stopped, own, seen);
        }
        for (const bool own_target : {true, false})
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (stopped && stopped())
                    break;
                if (answered(items[i].id) || plan.already_there.contains(items[i].id))
                    continue;
                const std::string& target = layout_targets[i];
                if (!candidates[i])
                    candidates[i] =
                        copy_candidates(source, items[i], *folders, names, destination, target);
                std::optional<std::string> there;
                for (const CopyCandidate& candidate : *candidates[i]) {
                    // The own target is compared in the first round only.
                    if ((candidate.place == target) != own_target ||
                        replace_keys.contains(name_key(candidate.place)))
                        continue;
                    if (stopped && stopped())
                        break;
                    const bool same = own_target && own[i] != Compared::unknown
                                          ? own[i] == Compared::same
                                          : holds(i, candidate.place);
                    if (same) {
                        there = candidate.place;
                        break;
                    }
                }
                if (!there)
                    continue;
                replace_keys.insert(name_key(*there));
                planner.claim(*there);
                plan.already_there.emplace(items[i].id, *there);
                plan.compared.emplace(items[i].id, seen[i]);
            }
    }

    plan.targets = plan.replace_targets;
    for (const auto& [id, target] : plan.already_there)
        plan.targets.emplace(id, target);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (plan.replace_targets.contains(items[i].id) || plan.already_there.contains(items[i].id))
            continue;
        bool own = false;
        plan.targets.emplace(items[i].id, planner.plan(layout_targets[i], false, own));
    }
    return plan;
}

}  // namespace qvx::external
