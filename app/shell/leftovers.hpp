// Temporary files a crash left behind. A download or a drive copy writes each file as
// ".<name>.quonderavelix-<8 hex digits>.part" (or ".quonderavelix-<8 hex digits>.part" when the
// name is too long) beside its target and renames it into place when complete, and a HEIC
// conversion writes its JPEG as ".~qvx-heic-<pid>-<n>.jpg"; a kill in between leaves the
// temporary, hidden by the listings. Neither is ever the only form of a photo: the device, the
// drive or the HEIC still holds it. The next job that works in that folder
// removes them: only names of that exact form, only regular files (links are not followed),
// and never one a live writer still holds locked.
//
// Functions only; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace qvx::shell {

// True when `name` is "." [a name "."] "quonderavelix-" 8 lower-case hex digits and `end`: the
// form of the hidden names this program gives files for a while.
bool is_our_hidden_name(std::string_view name, std::string_view end);

// True when `name` has exactly the form of our copy temporaries.
bool is_leftover_temporary_name(std::string_view name);

// True when `name` has exactly the form of a HEIC conversion's temporary JPEG
// (".~qvx-heic-<process id>-<n>.jpg"): a conversion cut by a kill or the program's end leaves
// it, half written or whole, beside the photo's HEIC, which a conversion never touches.
bool is_conversion_temporary_name(std::string_view name);

// Removes our abandoned temporaries (copy temporaries and conversion temporaries) directly
// inside `folder` and says how many went; called only when no job of this process works there.
// A folder that cannot be listed (missing, denied) removes nothing. Each removal is logged to the
// diagnostic log.
std::size_t remove_leftover_temporaries(const std::filesystem::path& folder);

// The bytes the next job would reclaim by removing our abandoned temporaries directly inside
// each of `folders` (missing or unreadable folders count nothing). A leftover seen twice, as
// through two spellings of one folder on a card that folds case, counts once: leftovers are
// told apart by name and size, whose numbered names make a false match unlikely and at worst
// count too little.
std::uint64_t leftover_bytes(const std::vector<std::filesystem::path>& folders);

}  // namespace qvx::shell
