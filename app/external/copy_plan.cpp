#include "app/external/copy_plan.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <unordered_set>

#include "app/external/file_transfer.hpp"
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

bool already_at_target(const std::filesystem::path& source, const ExternalItem& item,
                       DestinationFolders& folders, const std::filesystem::path& destination,
                       const std::string& target) {
    if (!is_safe_relative_path(target) || !is_safe_relative_path(item.id))
        return false;
    // Reached as the copy reaches it: a link at a folder name stops the copy, so nothing
    // behind it counts as copied.
    const std::string parent(item_folder(target));
    const auto dir = folders.folder(parent, false);
    if (!dir)
        return false;
    const FilePlace place = place_in(*dir, join_safe_relative_path(destination, parent),
                                     std::string(item_name(target)));
    const auto st = fs::stat_at((*dir)->get(), place.name);
    if (!st || st->type != fs::FileType::regular || st->size != item.size)
        return false;
    const std::filesystem::path source_path = join_safe_relative_path(source, item.id);
    if (may_be_same_file(place, source_path))
        return false;
    return same_bytes(source_path, place);
}

namespace {

// The name `name` was made from when it is a "_dupN" form (N from 2), else nothing.
std::optional<std::string> undup_name(std::string_view name) {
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
    return std::string(stem.substr(0, stem.size() - digits - kMark.size())) +
           std::string(name.substr(stem.size()));
}

}  // namespace

std::optional<std::string> already_copied_at(const std::filesystem::path& source,
                                             const ExternalItem& item, DestinationFolders& folders,
                                             const std::filesystem::path& destination,
                                             const std::string& target,
                                             std::unordered_set<std::string>& claimed) {
    if (!is_safe_relative_path(target) || !is_safe_relative_path(item.id))
        return std::nullopt;
    const std::string parent(item_folder(target));
    const auto dir = folders.folder(parent, false);
    if (!dir)
        return std::nullopt;
    // Whether `name` of the target's folder is there (`there`) and holds the item's bytes.
    const auto holds = [&](const std::string& name, bool& there) {
        there = fs::exists_at((*dir)->get(), name);
        const std::string place = relative_item_path(parent, name);
        if (!there || claimed.contains(name_key(place)) ||
            !already_at_target(source, item, folders, destination, place))
            return false;
        claimed.insert(name_key(place));
        return true;
    };
    // The "_dupN" forms of `name` (N from 2) while they are there, `skip` aside.
    const auto in_family = [&](const std::string& name,
                               const std::string& skip) -> std::optional<std::string> {
        for (std::uint64_t n = 2;; ++n) {
            const std::string dup = duplicate_name(name, n);
            if (dup == skip)
                continue;
            bool there = false;
            if (holds(dup, there))
                return relative_item_path(parent, dup);
            if (!there)
                return std::nullopt;
        }
    };
    const std::string name(item_name(target));
    bool taken = false;
    if (holds(name, taken))
        return target;
    if (taken)
        if (auto found = in_family(name, name))
            return found;
    if (const auto made_from = undup_name(name)) {
        bool there = false;
        if (holds(*made_from, there))
            return relative_item_path(parent, *made_from);
        if (auto found = in_family(*made_from, name))
            return found;
    }
    return std::nullopt;
}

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
    for (const auto& [id, target] : plan.replace_targets)
        planner.claim(target);

    // What an interrupted copy already put in place keeps its name, once per place: first every
    // item at its own target, then the others where the same bytes lie under a "_dupN" name.
    auto folders = DestinationFolders::open(destination);
    if (!source.empty() && folders)
        for (const bool own_target : {true, false})
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (stopped && stopped())
                    break;
                if (resolutions.contains(items[i].id) || plan.already_there.contains(items[i].id))
                    continue;
                const std::string& target = layout_targets[i];
                std::optional<std::string> there;
                if (own_target) {
                    if (!replace_keys.contains(name_key(target)) &&
                        already_at_target(source, items[i], *folders, destination, target))
                        there = target;
                } else {
                    there = already_copied_at(source, items[i], *folders, destination, target,
                                              replace_keys);
                }
                if (!there)
                    continue;
                replace_keys.insert(name_key(*there));
                planner.claim(*there);
                plan.already_there.emplace(items[i].id, *there);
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
