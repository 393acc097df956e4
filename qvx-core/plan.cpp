/*
 * Turns a scan's proposed renames into final target names and reports which targets are already
 * occupied on disk. build_rename_plan filters the rows, switches converted HEICs to ".jpg",
 * numbers repeats and then adds prefix and date folder; plan_base_name undoes that last step.
 * HEICs that an interrupted run left unconverted are found by unconverted_heic, which serves two
 * callers: one yields names to reserve before a plan is built, the other appends conversions to a
 * plan already built. Repeated names are recognised by name_key, whereas unchecked rows match by
 * exact text.
 */
#include "qvx-core/plan.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/fs_identity.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx {

namespace {

bool keeps_in_prefix(char32_t cp) {
    if (cp == U' ' || cp == U'-' || cp == U'_')
        return true;
    // Marks are listed by category below because this property does not cover them all: U+0301 is
    // not Alphabetic, and without the mark cases a decomposed "é" would lose its accent.
    if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC))
        return true;
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
        case U_NON_SPACING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_ENCLOSING_MARK:
            return true;
        default:
            return false;
    }
}

// The free "_dupN" names of the plan. Each name whose key is taken gets the first n >= 2 whose
// candidate's key is free. Keys only ever join the set, so an n found taken stays taken; the
// search therefore resumes where the last search for the same candidate sequence stopped,
// which keeps many equal names linear instead of quadratic. Two names share a candidate
// sequence when their stems (with "_dup") and extensions have the same keys: the digits and the
// "." between them never compose or change case, and the only context-dependent lower-case
// rule (final sigma) sees the same neighbours in every candidate.
class DuplicateNamer {
  public:
    // Takes the key of `name`; true when it was free.
    bool claim(const std::string& name) { return keys_.insert(name_key(name)).second; }

    // The first free duplicate name of `name`; its key is taken.
    std::string claim_duplicate(const std::string& name) {
        // The reference stays valid through the loop, which touches only keys_. A sequence asked
        // for the first time starts at 0 here, and the max below lifts it to 2.
        std::uint64_t& next = resume_[sequence_key(name)];
        for (std::uint64_t n = std::max<std::uint64_t>(next, 2);; ++n) {
            // Each try starts from the original name, not from the last candidate, so "a.jpg" goes
            // on to "a_dup2.jpg" and "a_dup3.jpg" rather than "a_dup2_dup2.jpg".
            std::string candidate = fitting_duplicate_name(name, n);
            if (keys_.insert(name_key(candidate)).second) {
                next = n + 1;
                return candidate;
            }
        }
    }

  private:
    static std::string sequence_key(std::string_view name) {
        const auto dot = find_extension(name);
        std::string key = name_key(std::string(name.substr(0, dot.value_or(name.size()))) + "_dup");
        // The NUL, which no file name can contain, keeps stem and extension apart in the joined
        // key. A name without an extension ends at it, so "a" and "a.jpg" are numbered separately.
        key.push_back('\0');
        if (dot) {
            std::string tail = "0";  // any digit: what precedes the "." in every candidate
            tail.append(name.substr(*dot));
            key += name_key(tail);
        }
        return key;
    }

    std::unordered_set<std::string> keys_;  // membership only
    std::unordered_map<std::string, std::uint64_t> resume_;
};

std::string_view last_component(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The date sub-folder of a new name whose file part begins with eight digits and '_'.
std::optional<std::string> subfolder_of(std::string_view new_name, OrganizationMode mode) {
    const std::string_view file = last_component(new_name);
    // The size test must come first, as it makes index 8 valid. "20240720" alone is one character
    // short and gets no folder; "20240720_" is just long enough.
    if (file.size() < 9 || file[8] != '_')
        return std::nullopt;
    return organization_subfolder(file.substr(0, 8), mode);
}

}  // namespace

std::string_view resolution_name(Resolution resolution) {
    switch (resolution) {
        case Resolution::keep_existing:
            return "keepExisting";
        case Resolution::keep_incoming:
            return "keepIncoming";
        case Resolution::keep_both:
            return "keepBoth";
    }
    return "keepBoth";
}

std::optional<Resolution> parse_resolution(std::string_view text) {
    for (Resolution r :
         {Resolution::keep_existing, Resolution::keep_incoming, Resolution::keep_both})
        if (resolution_name(r) == text)
            return r;
    return std::nullopt;
}

// Copies the original bytes of each kept code point, so accents stay composed or decomposed as
// typed. Trimming has to follow the filter, since a dropped symbol can leave a space at either
// end: "! Trip" first becomes " Trip", then "Trip".
std::string clean_prefix(std::string_view typed) {
    std::string kept;
    for (std::size_t pos = 0; pos < typed.size();) {
        const auto d = unicode::decode_one(typed, pos);
        if (keeps_in_prefix(d.cp))
            kept.append(typed.substr(pos, d.len));
        pos += d.len;
    }
    const std::size_t first = kept.find_first_not_of(' ');
    // Covers both an empty result and one made of spaces only, so "!!!" and "   " alike mean no
    // prefix.
    if (first == std::string::npos)
        return {};
    const std::size_t last = kept.find_last_not_of(' ');
    return kept.substr(first, last - first + 1);
}

std::string duplicate_name(std::string_view name, std::uint64_t n) {
    const auto dot = find_extension(name);
    if (!dot)
        return fmt::format("{}_dup{}", name, n);
    // The extension part starts at the dot itself, so no separator is added here: "a.jpg" with n =
    // 2 splits into "a" and ".jpg" and gives "a_dup2.jpg".
    return fmt::format("{}_dup{}{}", name.substr(0, *dot), n, name.substr(*dot));
}

// The order of the steps matters. Conversion precedes numbering so that a HEIC turned into "x.jpg"
// meets another "x.jpg" and one of them is numbered. Prefix and date folder come last because
// subfolder_of needs the date digits at the very start of the file part.
RenamePlan build_rename_plan(const ScanResult& scan, const NameSet& unchecked,
                             const PlanOptions& options,
                             const std::vector<std::string>& claimed_first) {
    RenamePlan plan;
    plan.renames.reserve(scan.renames.size());
    for (const RenamePair& pair : scan.renames)
        if (!unchecked.contains(pair.old_name))
            plan.renames.push_back(pair);
    for (const std::string& name : scan.junk)
        if (!unchecked.contains(name))
            plan.junk.push_back(name);

    if (options.convert_heic) {
        for (RenamePair& pair : plan.renames) {
            // The old name decides whether a file is a HEIC, as the proposed new name may have no
            // extension. A HEIC converted before stays in the renames with its proposed name.
            if (!is_heic_name(pair.old_name) || options.already_converted.contains(pair.old_name))
                continue;
            plan.conversions.insert(pair.old_name);
            const auto dot = find_extension(pair.new_name);
            // Without an extension the whole name is the stem, so "20240720_143017" becomes
            // "20240720_143017.jpg".
            pair.new_name = pair.new_name.substr(0, dot.value_or(pair.new_name.size())) + ".jpg";
        }
    }

    DuplicateNamer namer;
    // The result is ignored on purpose of reservation alone: a name listed twice simply holds one
    // key.
    for (const std::string& name : claimed_first)
        namer.claim(name);
    // The first pair in scan order keeps the plain name. Three pairs aiming at "x.jpg" end as
    // "x.jpg", "x_dup2.jpg" and "x_dup3.jpg", unless a reserved name already holds one of these.
    for (RenamePair& pair : plan.renames)
        if (!namer.claim(pair.new_name))
            pair.new_name = namer.claim_duplicate(pair.new_name);

    const std::string prefix = clean_prefix(options.prefix);
    // This step cannot make two different names equal: the same result would need the same file
    // part, hence the same date folder, hence the same leading folder. No second round of
    // numbering is needed.
    for (RenamePair& pair : plan.renames) {
        const std::optional<std::string> sub =
            options.organization == OrganizationMode::none
                ? std::nullopt
                : subfolder_of(pair.new_name, options.organization);
        if (prefix.empty() && (!sub || sub->empty()))
            continue;
        // The date folder goes inside the folder the name already has. With prefix "Viagem" and
        // by_year_month, "sub/20240720_143015.jpg" splits into "sub" and the file, and ends as
        // "sub/2024/07/Viagem_20240720_143015.jpg".
        const std::size_t slash = pair.new_name.rfind('/');
        const std::string folder =
            slash == std::string::npos ? std::string() : pair.new_name.substr(0, slash);
        std::string file =
            slash == std::string::npos ? pair.new_name : pair.new_name.substr(slash + 1);
        if (!prefix.empty())
            file = prefix + "_" + file;
        std::string out = folder;
        if (!out.empty())
            out.push_back('/');
        if (sub && !sub->empty()) {
            out += *sub;
            out.push_back('/');
        }
        out += file;
        pair.new_name = std::move(out);
    }
    return plan;
}

std::vector<RenamePair> unconverted_heic(const std::filesystem::path& folder,
                                         const ScanResult& scan, const RenamePlan& plan,
                                         const NameSet& already_converted,
                                         const RenameStamp& stamp) {
    // Starts with the plan's targets and grows with each JPEG chosen below, so of two HEICs that
    // would give the same JPEG key only the first is returned.
    std::unordered_set<std::string> aimed_at;
    for (const RenamePair& pair : plan.renames)
        aimed_at.insert(name_key(pair.new_name));
    std::vector<RenamePair> out;
    for (const auto* names : {&scan.already_renamed, &scan.already_in_pattern}) {
        for (const std::string& name : *names) {
            if (!is_heic_name(name) || already_converted.contains(name))
                continue;
            const auto dot = find_extension(name);
            const std::string jpeg = name.substr(0, dot.value_or(name.size())) + ".jpg";
            // The set is asked before the file system, and the stamp is read last, so the disk is
            // touched only for names the cheaper tests let through.
            if (aimed_at.contains(name_key(jpeg)) ||
                fs::exists_no_follow(join_relative_path(folder, jpeg)))
                continue;
            if (!stamp.has_renamed_stamp(join_relative_path(folder, name)))
                continue;
            aimed_at.insert(name_key(jpeg));
            out.push_back({name, jpeg});
        }
    }
    return out;
}

// Undoes the steps in reverse. With prefix "Viagem" and by_year_month,
// "sub/2024/07/Viagem_20240720_143015.jpg" splits at the last '/', loses "Viagem_", then loses
// "2024/07" from its folder, giving "sub/20240720_143015.jpg".
std::optional<std::string> plan_base_name(std::string_view planned, const PlanOptions& options) {
    const std::size_t slash = planned.rfind('/');
    std::string_view dir =
        slash == std::string_view::npos ? std::string_view() : planned.substr(0, slash);
    std::string_view file = slash == std::string_view::npos ? planned : planned.substr(slash + 1);
    const std::string prefix = clean_prefix(options.prefix);
    if (!prefix.empty()) {
        // The length test keeps the index below in range and also demands at least one character
        // after the '_'.
        if (file.size() <= prefix.size() + 1 || !file.starts_with(prefix) ||
            file[prefix.size()] != '_')
            return std::nullopt;
        file.remove_prefix(prefix.size() + 1);
    }
    if (options.organization != OrganizationMode::none) {
        // Works only once the prefix is off, as the date must open the file part. A file without a
        // date never received a date folder, so its folder is kept whole.
        const std::optional<std::string> sub = subfolder_of(file, options.organization);
        if (sub && !sub->empty()) {
            // The date folder must match whole path components: for "2024/07", the folder
            // "sub/2024/07" is cut to "sub", but "x2024/07" is rejected by the '/' test. The size
            // test keeps that index from wrapping below zero.
            if (dir == *sub)
                dir = {};
            else if (dir.size() > sub->size() && dir.ends_with(*sub) &&
                     dir[dir.size() - sub->size() - 1] == '/')
                dir.remove_suffix(sub->size() + 1);
            else
                return std::nullopt;
        }
    }
    if (dir.empty())
        return std::string(file);
    return fmt::format("{}/{}", dir, file);
}

std::vector<std::string> unconverted_heic_claims(const std::filesystem::path& folder,
                                                 const ScanResult& scan, const PlanOptions& options,
                                                 const RenameStamp& stamp) {
    std::vector<std::string> out;
    // An empty plan is passed because these claims are wanted before the real one exists; no
    // planned target can therefore hide a JPEG name here.
    for (const RenamePair& pair :
         unconverted_heic(folder, scan, RenamePlan{}, options.already_converted, stamp))
        if (auto base = plan_base_name(pair.new_name, options))
            out.push_back(std::move(*base));
    return out;
}

void add_unconverted_heic(const std::filesystem::path& folder, const ScanResult& scan,
                          const NameSet& already_converted, const RenameStamp& stamp,
                          RenamePlan& plan) {
    // Needs a plan whose renames are already built, since their targets decide which JPEG names
    // are still free. The loop runs over a finished separate list, so growing plan.renames is
    // harmless to it. The old name is recorded before the pair is moved from.
    for (RenamePair& pair : unconverted_heic(folder, scan, plan, already_converted, stamp)) {
        plan.conversions.insert(pair.old_name);
        plan.renames.push_back(std::move(pair));
    }
}

std::vector<RenameDuplicate> find_collisions(const std::filesystem::path& folder,
                                             const std::vector<RenamePair>& renames) {
    // A target is renamed away only when the file at it is one the list renames. The exact old
    // name settles most cases; an old name spelt otherwise (same key) leaves the target only
    // when the file system resolves both names to one file, as FAT and exFAT do for case.
    std::unordered_set<std::string_view> leaving;  // membership only
    // Filled on first need, when a target exists and its exact name is not leaving, so lists
    // without such a case compute no keys. The views in both containers point into `renames`,
    // which must stay unchanged meanwhile.
    std::unordered_multimap<std::string, std::string_view> leaving_by_key;
    leaving.reserve(renames.size());
    for (const RenamePair& pair : renames)
        leaving.insert(pair.old_name);
    std::vector<RenameDuplicate> out;
    for (const RenamePair& pair : renames) {
        const std::filesystem::path target = join_relative_path(folder, pair.new_name);
        if (!fs::stat(target, false))
            continue;
        if (leaving.contains(pair.new_name))
            continue;
        if (leaving_by_key.empty())
            for (const RenamePair& p : renames)
                leaving_by_key.emplace(name_key(p.old_name), p.old_name);
        // Several old names can share one key, such as "a.jpg" and "a.JPG" on a case-sensitive
        // volume, so each is tried until one proves to be the target itself.
        const auto [lo, hi] = leaving_by_key.equal_range(name_key(pair.new_name));
        const bool renamed_away = std::any_of(lo, hi, [&](const auto& entry) {
            return fs::same_entry(join_relative_path(folder, entry.second), target);
        });
        if (renamed_away)
            continue;
        out.push_back(
            RenameDuplicate{pair.new_name, pair.old_name, pair.new_name, Resolution::keep_both});
    }
    return out;
}

void to_json(nlohmann::ordered_json& j, const PlanOptions& options) {
    // ordered_json keeps insertion order, so the order of these assignments is the key order in
    // the output.
    j = nlohmann::ordered_json::object();
    j["prefix"] = options.prefix;
    j["alreadyConverted"] = options.already_converted;
    j["convertHeic"] = options.convert_heic;
    // Converted by the mode's own to_json, so it is written as text such as "byDay" rather than as
    // a number.
    j["organization"] = options.organization;
}

void to_json(nlohmann::ordered_json& j, const RenamePlan& plan) {
    j = nlohmann::ordered_json::object();
    j["renames"] = plan.renames;
    j["junk"] = plan.junk;
    j["conversions"] = plan.conversions;
}

void to_json(nlohmann::ordered_json& j, Resolution resolution) {
    j = std::string(resolution_name(resolution));
}

void to_json(nlohmann::ordered_json& j, const RenameDuplicate& duplicate) {
    j = nlohmann::ordered_json::object();
    j["existing"] = duplicate.existing;
    j["old"] = duplicate.old_name;
    j["new"] = duplicate.new_name;
    j["resolution"] = duplicate.resolution;
}

}  // namespace qvx
