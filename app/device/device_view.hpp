// The view of the device catalogue: `catalog_view` turns the catalogue's entries into listing
// entries, summarises them for a choice of kinds and folder (the listable set following the
// setting `showOtherDeviceFiles`) and fills in what the catalogue itself knows: its generation,
// status and stall flag, the device history copy taken when its read started, and the
// camera-roll flag. Runs with the catalogue lock held by its caller and takes the settings
// lock inside it (catalogue, then settings).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/device/catalog_state.hpp"
#include "app/device/catalog_view.hpp"

namespace qvx::shell {

struct AppState;

// The text after the last '.' of `name`, fully lower-cased, when that dot is neither the first
// nor the last character; otherwise empty.
std::string extension_after_last_dot(std::string_view name);

// The catalogue's entries as the summary sees them.
std::vector<catalog::ListingEntry> listing_entries(const CatalogState& catalog);

// The view of the device catalogue; the caller holds the catalogue lock.
catalog::CatalogView catalog_view(AppState& state, const CatalogState& catalog,
                                  const std::optional<std::vector<FileKind>>& kinds,
                                  const std::optional<std::string>& folder);

}  // namespace qvx::shell
