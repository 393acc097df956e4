/*
 * Turns the drive session's files into the JSON the page receives and keeps the session's id
 * lookup in step with its list. An item's name and folder are not stored but cut from its id at
 * the last slash each time. Folder texts are compared by their components alone, so links and ".."
 * are not resolved.
 */
#include "app/external/external_session.hpp"

#include <filesystem>

#include "qvx-core/rfc3339.hpp"

namespace qvx::external {

namespace {

const char* category_text(RenameCategory category) {
    switch (category) {
        case RenameCategory::media:
            return "media";
        case RenameCategory::audio:
            return "audio";
        case RenameCategory::document:
            return "document";
        case RenameCategory::other:
            return "other";
    }
    return "other";
}

// A leading "/" is a component of its own, so "/mnt/card/" equals "/mnt//card/." but not
// "mnt/card".
std::vector<std::string> folder_components(std::string_view text) {
    std::vector<std::string> out;
    for (const std::filesystem::path& comp : std::filesystem::path(std::string(text))) {
        const std::string& c = comp.native();
        if (c.empty() || c == ".")
            continue;
        out.push_back(c);
    }
    return out;
}

}  // namespace

// Needed after items are removed or moved, since the stored positions then point at other items.
// Of two equal ids the first would win.
void ExternalSession::rebuild_index() {
    index.clear();
    index.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        index.emplace(items[i].id, i);
}

// The result points into the id's own characters and must not outlive them.
std::string_view item_name(std::string_view id) {
    const std::size_t slash = id.rfind('/');
    return slash == std::string_view::npos ? id : id.substr(slash + 1);
}

std::string_view item_folder(std::string_view id) {
    const std::size_t slash = id.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : id.substr(0, slash);
}

std::string whole_seconds_text(const DateTime& fields) {
    DateTime whole = fields;
    whole.nanos = 0;
    return format_rfc3339_utc(whole);
}

host::Json external_item_json(const ExternalItem& item, bool show_other) {
    host::Json out = host::Json::object();
    out["id"] = item.id;
    out["name"] = std::string(item_name(item.id));
    out["folder"] = std::string(item_folder(item.id));
    out["size"] = item.size;
    if (item.modified_ns)
        out["modified"] = whole_seconds_text(DateTime::from_unix_ns(*item.modified_ns));
    else
        out["modified"] = nullptr;
    // A missing date is sent as null, never replaced by the modified time.
    if (item.captured)
        out["captured"] = whole_seconds_text(*item.captured);
    else
        out["captured"] = nullptr;
    out["kind"] = std::string(kind_name(item.kind));
    out["category"] = category_text(item.category);
    out["listable"] = item.kind != FileKind::other || show_other;
    return out;
}

bool same_folder(std::string_view a, std::string_view b) {
    return folder_components(a) == folder_components(b);
}

}  // namespace qvx::external
