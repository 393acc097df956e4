// The fixed order and walking rules of device listings: well-known top-level folders first
// (DCIM, Pictures, Movies, Download, Documents, Music, Recordings, Android), then the others by
// their lower-cased names; hidden folders and everything under Android except Android/media are
// not walked. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace qvx::device {

// 0 "dcim", 1 "pictures", 2 "movies", 3 "download", 4 "documents", 5 "music", 6 "recordings",
// 7 "android", 8 any other name (compared after Unicode lower-casing, whole text).
int folder_rank(std::string_view name);

// True when `a` sorts before `b`: by rank, then by the lower-cased texts, byte by byte.
bool folder_order(std::string_view a, std::string_view b);

// Whether a listing enters the folder `name` found in the folder with relative path
// `parent_path`: never a name beginning with '.'; under a top-level "android" folder (ASCII
// case-insensitive) only "media"; otherwise yes.
bool should_descend(std::string_view name, std::string_view parent_path);

// `a` + "/" + `b`, or the non-empty one of the two, or the empty text.
std::string join_path(std::string_view a, std::string_view b);

// True when `text` equals `word` after ASCII lower-casing (`word` is lower case).
bool ascii_iequals(std::string_view text, std::string_view word);

}  // namespace qvx::device
