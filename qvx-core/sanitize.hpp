// Turning names that come from outside the computer (a phone's object names, names a download
// writes) into safe file names: no control or direction characters, no characters Windows
// forbids, no leading dots, no trailing dots or spaces, no reserved device names, at most 200
// bytes. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "qvx-core/name_fit.hpp"

namespace qvx {

// True for the characters Windows forbids in names: " * / : < > ? \\ |
bool is_forbidden_in_names(char32_t cp);

// The safe form of `name`, or absent when nothing usable is left of it. A longer name is cut to
// `limit` bytes (`fit_name`); a name that is safe as it stands comes back unchanged.
std::optional<std::string> sanitize_file_name(std::string_view name,
                                              std::size_t limit = kMaxSafeNameBytes);

// True when the stem before the first '.' (trailing spaces removed, upper-cased) is one of
// Windows' reserved device names: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9 (and the
// superscript digits ¹ ² ³).
bool is_reserved_name(std::string_view name);

}  // namespace qvx
