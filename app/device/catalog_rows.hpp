// The list of the device catalogue as the file browser shows it, worked out here so the page
// never holds the catalogue: which entries are visible for a choice of kinds and folder, in
// which order (by date, name or size, either way), and what the selection holds for that
// choice. The order is kept in the catalogue (`RowOrder`) and grows with the read: asked again
// for the same choice, only the entries that arrived since are sorted and merged in.
//
// Threads: every function works on a catalogue its caller has locked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/device/catalog_state.hpp"
#include "platform/host/command.hpp"

namespace qvx::shell {

// The choice that makes an entry visible: listable, of one of `kinds`, and in `folder` or
// below it (every folder when null).
struct RowFilter {
    KindSet kinds = kind_bits::all;
    std::optional<std::string> folder;
    KindSet listable = 0;
};

// Selected entries for a choice of kinds and folder. `count` and `bytes` (known sizes) take
// the selected listable entries of the chosen kinds in every folder; `outside_folder` and
// `not_deletable` are those of them outside the folder and those of category other;
// `visible` counts the visible rows and `visible_selected` the selected among them.
struct SelectionSummary {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    std::uint64_t outside_folder = 0;
    std::uint64_t not_deletable = 0;
    std::uint64_t visible_selected = 0;
    std::uint64_t visible = 0;

    bool operator==(const SelectionSummary&) const = default;
};

// In the filter's kinds and listable, whatever the folder.
bool in_kinds(const CatalogEntry& entry, const RowFilter& filter);
// In the filter's folder: the folder itself or one below it ("DCIM" holds "DCIM/Camera", not
// "DCIM2").
bool in_folder(const CatalogEntry& entry, const RowFilter& filter);
inline bool row_visible(const CatalogEntry& entry, const RowFilter& filter) {
    return in_kinds(entry, filter) && in_folder(entry, filter);
}

// Whether the entry at `a` comes before the one at `b`: the sort key (date: created, else
// modified, in whole seconds as the rows show them, undated first; size: unknown first; name:
// the interface language's name order, case and accents set aside) turned round when
// descending, then the whole name ascending (accents, case, bytes), then delivery order.
bool row_before(const CatalogItems& items, std::uint32_t a, std::uint32_t b, RowSort sort,
                bool descending);

// The visible rows in order, as positions in `items`; brings the catalogue's kept order up to
// date for this choice (a full sort only when the choice, the generation or the entries other
// than new ones changed).
const std::vector<std::uint32_t>& ordered_rows(CatalogState& catalog, const RowFilter& filter,
                                               RowSort sort, bool descending);

SelectionSummary summarize_selection(const CatalogState& catalog, const RowFilter& filter);

// {count, bytes, outsideFolder, notDeletable, visibleSelected, visible}.
host::Json write_selection_summary(const SelectionSummary& summary);

// The row of the entry at `position` with its "selected" flag.
host::Json catalog_row(const CatalogState& catalog, std::size_t position, KindSet listable);

// Whether an entry the read delivers is selected as it arrives: with keys kept from the
// selection of the read before, when it is listable and its key is among them; otherwise, when
// new files are picked on their own (`auto_select_new`), when it is listable, not downloaded
// before and of the kinds the list last showed.
bool selected_on_arrival(const CatalogState& catalog, const CatalogEntry& entry, KindSet listable,
                         bool auto_select_new);

}  // namespace qvx::shell
