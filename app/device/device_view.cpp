/*
 * Builds the page's view of a device catalog: a summary of its listing together with status,
 * totals and download history. Catalog items are reduced to listing entries, which are summarized
 * under the requested kinds and folder and the user's settings.
 */
#include "app/device/device_view.hpp"

#include "app/shell/settings_store.hpp"
#include "app/shell/state.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::shell {

std::string extension_after_last_dot(std::string_view name) {
    const auto dot = name.rfind('.');
    // A name without a dot must leave here: `npos + 1` wraps to 0, and the whole name would pass
    // as its extension. ".nomedia" and "photo." also give an empty result, while "a.tar.GZ" gives
    // "gz".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return unicode::to_lower(name.substr(dot + 1));
}

std::vector<catalog::ListingEntry> listing_entries(const CatalogState& catalog) {
    std::vector<catalog::ListingEntry> entries;
    entries.reserve(catalog.items.size());
    for (const auto& e : catalog.items)
        entries.push_back(catalog::ListingEntry{e.item.size, extension_after_last_dot(e.item.name),
                                                e.item.folder, e.known, e.category, e.kind});
    return entries;
}

catalog::CatalogView catalog_view(AppState& state, const CatalogState& catalog,
                                  const std::optional<std::vector<FileKind>>& kinds,
                                  const std::optional<std::string>& folder) {
    // One snapshot serves both the listing filter and the auto-select choice, so they agree even
    // if settings change meanwhile.
    const Settings settings = settings_snapshot(state);
    catalog::CatalogView view;
    view.summary = catalog::summarize_listing(listing_entries(catalog), kinds, folder,
                                              listable_set(settings.show_other_device_files));
    view.generation = catalog.generation;
    view.status = catalog.status;
    view.reading = catalog.status == CatalogStatus::reading;
    view.stalled = catalog.stalled;
    view.only_camera_roll = catalog.only_camera_roll;
    // Counts every catalog item, whatever kinds or folder were asked for.
    view.total = catalog.items.size();
    if (catalog.history) {
        view.history.file_count = catalog.history->files.size();
        view.history.last_download = catalog.history->last_download;
    }
    // A history that holds no files counts as unknown, which also keeps auto-select off.
    view.history.known = view.history.file_count > 0;
    view.auto_select_new = view.history.known && settings.auto_select_new_on_known_device;
    return view;
}

}  // namespace qvx::shell
