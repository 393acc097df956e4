/*
 * Works out where files copied from a drive go and how paths lie to each other. The target and
 * listing functions work on '/'-separated text alone. `relative_path_within` brings both of its
 * paths to one form through `normalize_path`, which asks the file system, and then compares them
 * component by component.
 */
#include "qvx-core/external.hpp"

#include <system_error>
#include <vector>

#include "qvx-core/dates.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx {

namespace {

std::string_view file_part(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The path's components with "." dropped and each ".." taking away the name before it; empty
// components (a trailing separator) are dropped too.
std::vector<std::filesystem::path> lexical_components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> kept;
    for (const std::filesystem::path& comp : path) {
        const std::string& text = comp.native();
        if (text.empty() || text == ".")
            continue;
        if (text == "..") {
            // The root is never taken away, so "/../.." stays "/".
            if (!kept.empty() && kept.back() != kept.back().root_path())
                kept.pop_back();
            continue;
        }
        kept.push_back(comp);
    }
    return kept;
}

// Joins the first `count` components; `count` must not exceed their number.
std::filesystem::path join(const std::vector<std::filesystem::path>& comps, std::size_t count) {
    std::filesystem::path out;
    for (std::size_t i = 0; i < count; ++i)
        out /= comps[i];
    return out;
}

std::vector<std::string> component_texts(const std::filesystem::path& path) {
    std::vector<std::string> out;
    for (const std::filesystem::path& comp : path)
        if (!comp.native().empty())
            out.push_back(unicode::lossy_utf8(comp.native()));
    return out;
}

}  // namespace

std::string external_target_path(const ExternalListingEntry& entry,
                                 const ExternalCopyLayout& layout) {
    const std::string_view name = file_part(entry.path);
    switch (layout.type) {
        case ExternalCopyLayout::Type::flat:
            return std::string(name);
        case ExternalCopyLayout::Type::mirror_source: {
            const std::size_t slash = entry.path.rfind('/');
            // A slash at the very start has no folder before it. Returning the name alone keeps
            // "/IMG_1.JPG" from becoming an absolute target.
            if (slash == std::string::npos || slash == 0)
                return std::string(name);
            return entry.path.substr(0, slash) + "/" + std::string(name);
        }
        case ExternalCopyLayout::Type::by_date: {
            if (!entry.captured)
                return std::string(name);
            const std::string stamp = format_stamp(std::nullopt, *entry.captured);
            // Only the first eight characters of the stamp, its day, choose the sub-folder; the
            // time of day plays no part beyond deciding which local day it is.
            const auto sub =
                organization_subfolder(std::string_view(stamp).substr(0, 8), layout.organization);
            if (!sub || sub->empty())
                return std::string(name);
            return *sub + "/" + std::string(name);
        }
    }
    // Reached only when `type` holds a value outside the enumerators.
    return std::string(name);
}

std::filesystem::path normalize_path(const std::filesystem::path& path) {
    // Since ".." goes before links are followed, "Link/.." means the folder that holds Link, not
    // the parent of its target.
    const std::vector<std::filesystem::path> comps = lexical_components(path);
    // Tries the whole path first, then ever shorter beginnings, because `canonical` fails on a
    // path that does not exist. For photos/New/Sub with only photos present, the third try
    // succeeds and New and Sub are appended.
    for (std::size_t count = comps.size(); count > 0; --count) {
        std::error_code ec;
        std::filesystem::path resolved = std::filesystem::canonical(join(comps, count), ec);
        if (ec)
            continue;
        for (std::size_t i = count; i < comps.size(); ++i)
            resolved /= comps[i];
        return resolved;
    }
    // No beginning could be resolved, as with an empty path or a relative one whose first name
    // does not exist; the result then stays relative.
    return join(comps, comps.size());
}

std::optional<std::string> relative_path_within(const std::filesystem::path& path,
                                                const std::filesystem::path& base) {
    const std::vector<std::string> p = component_texts(normalize_path(path));
    const std::vector<std::string> b = component_texts(normalize_path(base));
    // A shorter path cannot lie inside `base`, and the loop below relies on `p` having at least as
    // many components.
    if (p.size() < b.size())
        return std::nullopt;
    // Comparing whole components keeps Photos2 from counting as inside Photos. Equal texts skip
    // the lower-casing.
    for (std::size_t i = 0; i < b.size(); ++i)
        if (p[i] != b[i] && unicode::to_lower(p[i]) != unicode::to_lower(b[i]))
            return std::nullopt;
    std::string out;
    for (std::size_t i = b.size(); i < p.size(); ++i) {
        if (!out.empty())
            out.push_back('/');
        out += p[i];
    }
    return out;
}

std::optional<ExternalListingEntry> next_outside_prefix(ListingCursor& cursor,
                                                        std::string_view prefix) {
    while (cursor.position < cursor.entries.size()) {
        // The position moves on before the test, so skipped and returned entries alike are not
        // seen again by the next call. An empty `prefix` matches every entry and so yields none.
        const ExternalListingEntry& entry = cursor.entries[cursor.position++];
        if (!unicode::to_lower(entry.path).starts_with(prefix))
            return entry;
    }
    return std::nullopt;
}

std::string relative_item_path(std::string_view folder, std::string_view name) {
    if (folder.empty())
        return std::string(name);
    std::string out(folder);
    out.push_back('/');
    out.append(name);
    return out;
}

// Found by the JSON library through its argument type. The ordered object keeps "type" ahead of
// "organization".
void to_json(nlohmann::ordered_json& j, const ExternalCopyLayout& layout) {
    j = nlohmann::ordered_json::object();
    switch (layout.type) {
        case ExternalCopyLayout::Type::flat:
            j["type"] = "flat";
            break;
        case ExternalCopyLayout::Type::mirror_source:
            j["type"] = "mirrorSource";
            break;
        case ExternalCopyLayout::Type::by_date:
            j["type"] = "byDate";
            j["organization"] = layout.organization;
            break;
    }
}

}  // namespace qvx
