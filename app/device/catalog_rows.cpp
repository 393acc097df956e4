/*
 * Works out which catalogue entries a view shows, in what order, and what the selection adds up
 * to. An entry passes the kind test and then the folder test; `ordered_rows` sorts the positions
 * that pass and keeps the result in the catalogue, so a later look handles just the entries
 * appended since. The summary uses the same two tests but walks the whole list without touching
 * that order. Rows are named by their position in `catalog.items`, so those positions must stay
 * put within a generation.
 */
#include "app/device/catalog_rows.hpp"

#include <algorithm>
#include <compare>

#include "app/shell/language.hpp"
#include "qvx-core/name_collation.hpp"

namespace qvx::shell {

namespace {

// The date a row shows and sorts by, in whole seconds (the row drops the fraction); none
// sorts before every date.
std::optional<std::int64_t> row_seconds(const device::DeviceItem& item) {
    // The modification date stands in only when there is no creation date.
    if (item.created)
        return item.created->unix_seconds();
    if (item.modified)
        return item.modified->unix_seconds();
    return std::nullopt;
}

// May find two different rows equivalent, such as two files of one size; `row_before` settles
// those.
std::weak_ordering primary_order(const CatalogEntry& a, const CatalogEntry& b, RowSort sort,
                                 const NameCollation& names) {
    switch (sort) {
        case RowSort::date:
            return row_seconds(a.item) <=> row_seconds(b.item);
        case RowSort::size:
            // An unknown size sorts as below every known one, zero included.
            return a.item.size <=> b.item.size;
        case RowSort::name:
            return names.key(a.item.name, b.item.name);
    }
    return std::weak_ordering::equivalent;
}

}  // namespace

bool in_kinds(const CatalogEntry& entry, const RowFilter& filter) {
    const KindSet bit = kind_bit(entry.kind);
    return (filter.listable & bit) != 0 && (filter.kinds & bit) != 0;
}

// The slash test keeps sibling folders apart: "DCIM/Cam" takes in "DCIM/Cam/x" but not
// "DCIM/Camera".
bool in_folder(const CatalogEntry& entry, const RowFilter& filter) {
    if (!filter.folder)
        return true;
    const std::string_view folder = entry.item.folder;
    const std::string_view chosen = *filter.folder;
    return folder == chosen || (folder.size() > chosen.size() && folder.starts_with(chosen) &&
                                folder[chosen.size()] == '/');
}

// Descending swaps the operands of the primary comparison alone, so ties still run by name and
// then by position in both directions. Two distinct positions never compare equal, which gives
// each row one definite place.
bool row_before(const CatalogItems& items, std::uint32_t a, std::uint32_t b, RowSort sort,
                bool descending) {
    const CatalogEntry& x = items[a];
    const CatalogEntry& y = items[b];
    const NameCollation& names = ui_name_collation();
    const std::weak_ordering primary =
        descending ? primary_order(y, x, sort, names) : primary_order(x, y, sort, names);
    if (primary != 0)
        return primary < 0;
    const std::strong_ordering tie = names.total(x.item.name, y.item.name);
    if (tie != 0)
        return tie < 0;
    return a < b;
}

// The returned reference points into `catalog.order`, and a later call may rewrite it. Entries
// below `seen` are not tested again, so changing one in place does not move its row until the key
// changes.
const std::vector<std::uint32_t>& ordered_rows(CatalogState& catalog, const RowFilter& filter,
                                               RowSort sort, bool descending) {
    RowOrderKey key{catalog.generation, filter.kinds, filter.folder,
                    filter.listable,    sort,         descending};
    RowOrder& order = catalog.order;
    // More entries seen than exist means the list shrank, and cached positions could point past
    // its end.
    if (!order.valid || order.key != key || order.seen > catalog.items.size()) {
        order = RowOrder{};
        order.valid = true;
        order.key = std::move(key);
    }
    const CatalogItems& items = catalog.items;
    const std::size_t sorted = order.rows.size();
    for (std::size_t i = order.seen; i < items.size(); ++i)
        if (row_visible(items[i], filter))
            order.rows.push_back(static_cast<std::uint32_t>(i));
    // Hidden entries count as seen too, so this can exceed the number of rows.
    order.seen = items.size();
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
        return row_before(items, a, b, sort, descending);
    };
    std::vector<std::uint32_t>& rows = order.rows;
    // Taken after the appends, which may reallocate the vector.
    const auto middle = rows.begin() + static_cast<std::ptrdiff_t>(sorted);
    std::stable_sort(middle, rows.end(), before);
    if (sorted == 0 || middle == rows.end())
        return rows;
    // Each new row goes after the sorted rows it does not come before, found by halving: a
    // read appends a few hundred rows between two looks at a list of up to hundreds of
    // thousands, and a linear merge would compare names across the whole list every time.
    std::vector<std::uint32_t> merged;
    merged.reserve(rows.size());
    auto from = rows.begin();
    for (auto it = middle; it != rows.end(); ++it) {
        // The new rows are sorted themselves, so each search can start where the last ended. By
        // size, old 10, 30, 50 and new 20, 40: 20 lands after 10, then 40 is sought from 30 on,
        // and 50 is left for the final insert.
        const auto at = std::upper_bound(from, middle, *it, before);
        merged.insert(merged.end(), from, at);
        merged.push_back(*it);
        from = at;
    }
    merged.insert(merged.end(), from, middle);
    rows.swap(merged);
    return rows;
}

SelectionSummary summarize_selection(const CatalogState& catalog, const RowFilter& filter) {
    SelectionSummary out;
    for (std::size_t i = 0; i < catalog.items.size(); ++i) {
        const CatalogEntry& entry = catalog.items[i];
        // Selected files of a kind not shown are left out of every figure, while those outside the
        // folder still count.
        if (!in_kinds(entry, filter))
            continue;
        const bool visible = in_folder(entry, filter);
        out.visible += visible ? 1 : 0;
        if (!is_selected(catalog, i))
            continue;
        ++out.count;
        // A file of unknown size adds nothing, so the sum can be too low.
        out.bytes += entry.item.size.value_or(0);
        out.outside_folder += visible ? 0 : 1;
        out.not_deletable += entry.category == RenameCategory::other ? 1 : 0;
        out.visible_selected += visible ? 1 : 0;
    }
    return out;
}

host::Json write_selection_summary(const SelectionSummary& summary) {
    host::Json out = host::Json::object();
    out["count"] = summary.count;
    out["bytes"] = summary.bytes;
    out["outsideFolder"] = summary.outside_folder;
    out["notDeletable"] = summary.not_deletable;
    out["visibleSelected"] = summary.visible_selected;
    out["visible"] = summary.visible;
    return out;
}

host::Json catalog_row(const CatalogState& catalog, std::size_t position, KindSet listable) {
    host::Json row = to_catalog_item(catalog.items[position], listable);
    row["selected"] = is_selected(catalog, position);
    return row;
}

bool selected_on_arrival(const CatalogState& catalog, const CatalogEntry& entry, KindSet listable,
                         bool auto_select_new) {
    const KindSet bit = kind_bit(entry.kind);
    if ((listable & bit) == 0)
        return false;
    // Kept keys overrule the setting entirely: a new file whose key is not among them arrives
    // unselected even with `auto_select_new` on.
    if (catalog.keep)
        return catalog.keep->contains(selection_key(entry.item));
    return auto_select_new && !entry.known && (catalog.list_kinds & bit) != 0;
}

}  // namespace qvx::shell
