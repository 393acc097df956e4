/*
 * Condenses a listing into the numbers the browser shows and writes them as JSON. Summarising
 * takes two passes over the entries: the first counts listed and unlisted files and finds which
 * categories are present, the second applies the chosen kinds and fills the folder tree.
 * Serialising copies that summary next to the caller's status and history fields, and responding
 * tries the text form before answering. No state is kept between calls.
 */
#include "app/device/catalog_view.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "qvx-core/rfc3339.hpp"

namespace qvx::catalog {

namespace {

constexpr std::uint64_t kSizeCap =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Adds without wrapping and stops at the cap. Clamping `a` first keeps the subtraction from going
// below zero. With `a` one below the cap and `b` = 2, the room left is 1, so the result is the
// cap.
std::uint64_t capped_add(std::uint64_t a, std::uint64_t b) {
    return b > kSizeCap - std::min(a, kSizeCap) ? kSizeCap : a + b;
}

KindSet kinds_of_category(RenameCategory category) {
    switch (category) {
        case RenameCategory::media:
            return kind_bits::media;
        case RenameCategory::audio:
            return kind_bits::audio;
        case RenameCategory::document:
            return kind_bits::document;
        case RenameCategory::other:
            return kind_bits::other;
    }
    // Reached only by a value outside the named categories; it then counts as other.
    return kind_bits::other;
}

// Media wins over everything else. Without media, audio and documents are preselected as far as
// they are present; an empty listing, or one with nothing but other files, falls back to media.
KindSet default_set(KindSet present) {
    if (present & kind_bits::media)
        return kind_bits::media;
    const KindSet audio_doc = present & (kind_bits::audio | kind_bits::document);
    return audio_doc ? audio_doc : kind_bits::media;
}

// The character after the prefix must be a slash, so "DCIM2" is not inside "DCIM" while
// "DCIM/100APPLE" is. An empty filter matches files at the top, not those in named folders.
bool in_folder(std::string_view folder, std::string_view filter) {
    return folder == filter || (folder.size() > filter.size() && folder.starts_with(filter) &&
                                folder[filter.size()] == '/');
}

// Adds the file to each folder along its path, so a parent's totals include its subfolders:
// "DCIM/100APPLE" with 5 bytes adds one file and 5 bytes to both levels. Empty parts from doubled
// or outer slashes are skipped, and a file at the top creates no node.
void add_to_tree(FolderMap& top, std::string_view folder, std::uint64_t size) {
    FolderMap* level = &top;
    std::size_t pos = 0;
    while (pos <= folder.size()) {
        std::size_t slash = folder.find('/', pos);
        if (slash == std::string_view::npos)
            slash = folder.size();
        if (slash > pos) {
            FolderEntry& node = (*level)[std::string(folder.substr(pos, slash - pos))];
            node.file_count += 1;
            node.bytes = capped_add(node.bytes, size);
            level = &node.children;
        }
        pos = slash + 1;
    }
}

std::vector<std::string> top_extensions(const std::map<std::string, std::uint64_t>& counts) {
    std::vector<std::pair<std::string, std::uint64_t>> pairs(counts.begin(), counts.end());
    // The map is in byte order already; a stable sort by count keeps it among equals.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < pairs.size() && i < 5; ++i)
        out.push_back(pairs[i].first);
    return out;
}

// Relies on the array position being the numeric value of the kind, the same cast the summary uses
// when counting.
host::Json kind_counts_json(const KindCounts& counts) {
    host::Json out = host::Json::object();
    for (std::size_t i = 0; i < counts.size(); ++i)
        out[std::string(kind_name(static_cast<FileKind>(i)))] = counts[i];
    return out;
}

host::Json kind_list_json(const std::vector<FileKind>& kinds) {
    host::Json out = host::Json::array();
    for (FileKind k : kinds)
        out.push_back(std::string(kind_name(k)));
    return out;
}

}  // namespace

ListingSummary summarize_listing(const std::vector<ListingEntry>& entries,
                                 const std::optional<std::vector<FileKind>>& kinds,
                                 const std::optional<std::string>& folder, KindSet allowed) {
    ListingSummary out;
    KindSet present = 0;
    std::map<std::string, std::uint64_t> unlisted_extensions;
    for (const ListingEntry& e : entries) {
        // Files of a kind that is not allowed leave here, so they never influence the default
        // kinds.
        if (!(allowed & kind_bit(e.kind))) {
            ++out.unlisted_count;
            ++unlisted_extensions[e.extension];
            continue;
        }
        ++out.listed_total;
        ++out.counts[static_cast<std::size_t>(e.kind)];
        present |= kinds_of_category(e.category);
    }
    // The defaults depend on the whole listing, which is why the choice of kinds needs a second
    // pass.
    const KindSet defaults = default_set(present);
    out.default_kinds = kinds_in_set(defaults);
    KindSet chosen = 0;
    // A given but empty list enters this branch and leaves `chosen` at 0, so no file passes the
    // filter below.
    if (kinds) {
        for (FileKind k : *kinds)
            chosen |= kind_bit(k);
    } else {
        chosen = defaults;
    }

    FolderMap top;
    for (const ListingEntry& e : entries) {
        // `allowed` is tested again because the caller's `kinds` may name a kind that is not
        // listed.
        if (!(allowed & kind_bit(e.kind)) || !(chosen & kind_bit(e.kind)))
            continue;
        ++out.in_kinds;
        // The folder narrows this one count; known files and the tree still cover the chosen kinds
        // in every folder.
        if (!folder || in_folder(e.folder, *folder))
            ++out.visible_count;
        if (e.known)
            ++out.known_count;
        // An unknown size adds 0 bytes, but the file is still counted.
        add_to_tree(top, e.folder, std::min(e.size.value_or(0), kSizeCap));
    }
    // Cannot go below zero: a file raises `known_count` only after it has raised `in_kinds`.
    out.new_count = out.in_kinds - out.known_count;
    out.tree = build_folder_tree(top);
    out.extensions = top_extensions(unlisted_extensions);
    return out;
}

std::string_view catalog_status_text(shell::CatalogStatus status) {
    switch (status) {
        case shell::CatalogStatus::reading:
            return "reading";
        case shell::CatalogStatus::complete:
            return "complete";
        case shell::CatalogStatus::cancelled:
            return "cancelled";
        case shell::CatalogStatus::interrupted:
            return "interrupted";
    }
    return "reading";
}

host::Json serialize_catalog_view(const CatalogView& view) {
    const ListingSummary& s = view.summary;
    host::Json out = host::Json::object();
    out["generation"] = view.generation;
    out["reading"] = view.reading;
    out["stalled"] = view.stalled;
    out["status"] = std::string(catalog_status_text(view.status));
    out["total"] = view.total;
    out["listedTotal"] = s.listed_total;
    out["countsByKind"] = kind_counts_json(s.counts);
    host::Json unlisted = host::Json::object();
    unlisted["count"] = s.unlisted_count;
    unlisted["extensions"] = s.extensions;
    out["unlisted"] = std::move(unlisted);
    out["defaultKinds"] = kind_list_json(s.default_kinds);
    out["inKinds"] = s.in_kinds;
    out["visibleCount"] = s.visible_count;
    out["tree"] = host::Json::array();
    for (const FolderTreeNode& node : s.tree)
        out["tree"].push_back(node);
    host::Json history = host::Json::object();
    history["known"] = view.history.known;
    history["fileCount"] = view.history.file_count;
    if (view.history.last_download) {
        DateTime whole = *view.history.last_download;
        // Clearing the fraction makes the time print in whole seconds.
        whole.nanos = 0;
        history["lastDownload"] = format_rfc3339_utc(whole);
    } else {
        history["lastDownload"] = nullptr;
    }
    out["history"] = std::move(history);
    out["newCount"] = s.new_count;
    out["knownCount"] = s.known_count;
    out["autoSelectNew"] = view.auto_select_new;
    out["onlyCameraRoll"] = view.only_camera_roll;
    return out;
}

void respond_catalog_view(host::Reply& reply, const CatalogView& view) {
    host::Json json = serialize_catalog_view(view);
    // Invalid UTF-8 is noticed when the text is written, not when the object is built. Writing it
    // once here, and dropping the result, finds that out while the request can still be rejected.
    try {
        (void)json.dump();
    } catch (const host::Json::exception& e) {
        reply.reject(host::Json(e.what()));
        return;
    }
    reply.resolve(std::move(json));
}

}  // namespace qvx::catalog
