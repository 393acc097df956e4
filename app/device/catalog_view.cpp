#include "app/device/catalog_view.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "app/shell/settings_store.hpp"
#include "app/shell/state.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::shell {

namespace {

constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::int64_t>::max();

KindSet kinds_of_category(RenameCategory category) {
    switch (category) {
        case RenameCategory::media:
            return kind_bits::media;
        case RenameCategory::audio:
            return kind_bits::audio;
        case RenameCategory::document:
            return kind_bits::document;
        case RenameCategory::other:
            break;
    }
    return kind_bits::other;
}

KindSet default_kind_set(KindSet present) {
    if (present & kind_bits::media)
        return kind_bits::media;
    const KindSet rest = present & (kind_bits::audio | kind_bits::document);
    return rest ? rest : kind_bits::media;
}

}  // namespace

std::vector<std::string> commonest_extensions(const std::vector<std::string>& keys) {
    std::map<std::string, std::uint64_t> counts;  // byte order breaks ties
    for (const auto& key : keys)
        ++counts[key];
    std::vector<std::pair<std::string, std::uint64_t>> pairs(counts.begin(), counts.end());
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < pairs.size() && i < 5; ++i)
        out.push_back(std::move(pairs[i].first));
    return out;
}

ListingSummary summarize_listing(const std::vector<ListingEntry>& entries,
                                 const std::optional<std::vector<FileKind>>& kinds,
                                 const std::optional<std::string>& folder, KindSet allowed) {
    ListingSummary out;
    KindSet present = 0;
    std::vector<std::string> unlisted_keys;
    for (const auto& e : entries) {
        if (!(allowed & kind_bit(e.kind))) {
            ++out.unlisted_count;
            unlisted_keys.push_back(e.extension.empty() ? std::string(kNoExtensionKey)
                                                        : e.extension);
            continue;
        }
        ++out.listed_total;
        ++out.counts[static_cast<std::size_t>(e.kind)];
        present |= kinds_of_category(e.category);
    }
    const KindSet defaults = default_kind_set(present);
    out.default_kinds = kinds_in_set(defaults);

    KindSet chosen = defaults;
    if (kinds) {
        chosen = 0;
        for (FileKind k : *kinds)
            chosen |= kind_bit(k);
    }

    FolderEntry top;
    for (const auto& e : entries) {
        if (!(allowed & kind_bit(e.kind)) || !(chosen & kind_bit(e.kind)))
            continue;
        ++out.in_kinds;
        if (e.known)
            ++out.known_count;
        if (!folder || e.folder == *folder ||
            (e.folder.size() > folder->size() && e.folder.starts_with(*folder) &&
             e.folder[folder->size()] == '/'))
            ++out.visible_count;

        const std::uint64_t size = std::min(e.size.value_or(0), kMaxBytes);
        FolderEntry* node = &top;
        std::string_view rest = e.folder;
        while (!rest.empty()) {
            const auto slash = rest.find('/');
            const std::string_view piece = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
            if (piece.empty())
                continue;
            node = &node->children[std::string(piece)];
            ++node->file_count;
            node->bytes = std::min(node->bytes + size, kMaxBytes);
        }
    }
    out.new_count = out.in_kinds - out.known_count;
    out.tree = build_folder_tree(top.children, "");
    out.extensions = commonest_extensions(unlisted_keys);
    return out;
}

std::string extension_after_last_dot(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return unicode::to_lower(name.substr(dot + 1));
}

CatalogView catalog_view(AppState& state, const CatalogState& catalog,
                         const std::optional<std::vector<FileKind>>& kinds,
                         const std::optional<std::string>& folder) {
    const Settings settings = settings_snapshot(state);
    std::vector<ListingEntry> entries;
    entries.reserve(catalog.items.size());
    for (const auto& e : catalog.items)
        entries.push_back(ListingEntry{e.item.size, extension_after_last_dot(e.item.name),
                                       e.item.folder, e.known, e.category, e.kind});

    CatalogView view;
    view.summary =
        summarize_listing(entries, kinds, folder, listable_set(settings.show_other_device_files));
    view.generation = catalog.generation;
    view.status = catalog.status;
    view.reading = catalog.status == CatalogStatus::reading;
    view.stalled = catalog.stalled;
    view.only_camera_roll = catalog.only_camera_roll;
    view.total = catalog.items.size();
    if (catalog.history) {
        view.history.file_count = catalog.history->files.size();
        view.history.last_download = catalog.history->last_download;
    }
    view.history.known = view.history.file_count > 0;
    view.auto_select_new = view.history.known && settings.auto_select_new_on_known_device;
    return view;
}

void write_counts_by_kind_field(host::Json& object, const KindCounts& counts) {
    host::Json value = host::Json::object();
    for (FileKind k : kinds_in_set(kind_bits::all))
        value[std::string(kind_name(k))] = counts[static_cast<std::size_t>(k)];
    object["countsByKind"] = std::move(value);
}

void write_unlisted_field(host::Json& object, std::uint64_t count,
                          const std::vector<std::string>& extensions) {
    host::Json value = host::Json::object();
    value["count"] = count;
    value["extensions"] = extensions;
    object["unlisted"] = std::move(value);
}

void write_kind_list_field(host::Json& object, std::string_view key,
                           const std::vector<FileKind>& kinds) {
    host::Json list = host::Json::array();
    for (FileKind k : kinds)
        list.push_back(write_file_kind(k));
    object[std::string(key)] = std::move(list);
}

host::Json serialize_folder_tree(const std::vector<FolderTreeNode>& tree) {
    host::Json list = host::Json::array();
    for (const auto& node : tree) {
        host::Json item = host::Json::object();
        item["path"] = node.path;
        item["name"] = node.name;
        item["fileCount"] = node.file_count;
        item["bytes"] = node.bytes;
        item["children"] = node.children ? serialize_folder_tree(*node.children) : host::Json();
        list.push_back(std::move(item));
    }
    return list;
}

void write_tree_field(host::Json& object, const std::vector<FolderTreeNode>& tree) {
    object["tree"] = serialize_folder_tree(tree);
}

void write_history_field(host::Json& object, const HistorySummary& history) {
    host::Json value = host::Json::object();
    value["known"] = history.known;
    value["fileCount"] = history.file_count;
    value["lastDownload"] = history.last_download
                                ? host::Json(rfc3339_whole_seconds(*history.last_download))
                                : host::Json(nullptr);
    object["history"] = std::move(value);
}

host::Json serialize_catalog_view(const CatalogView& view) {
    const ListingSummary& s = view.summary;
    host::Json out = host::Json::object();
    out["generation"] = view.generation;
    out["reading"] = view.reading;
    out["stalled"] = view.stalled;
    write_catalog_status_field(out, view.status);
    out["total"] = view.total;
    out["listedTotal"] = s.listed_total;
    write_counts_by_kind_field(out, s.counts);
    write_unlisted_field(out, s.unlisted_count, s.extensions);
    write_kind_list_field(out, "defaultKinds", s.default_kinds);
    out["inKinds"] = s.in_kinds;
    out["visibleCount"] = s.visible_count;
    write_tree_field(out, s.tree);
    write_history_field(out, view.history);
    out["newCount"] = s.new_count;
    out["knownCount"] = s.known_count;
    out["autoSelectNew"] = view.auto_select_new;
    out["onlyCameraRoll"] = view.only_camera_roll;
    return out;
}

}  // namespace qvx::shell
