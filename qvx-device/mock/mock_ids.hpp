// Item ids of the mock phone. An id is the file's path relative to the mock's folder, its
// components joined by "/", each component written byte for byte except '%', ':', '\', the
// control bytes (below 0x20, and 0x7F) and every byte that is not part of valid UTF-8, which
// become "%" and two upper-case hex digits. So every id is valid UTF-8 and travels through JSON
// unchanged, a plain name keeps its plain id ("DCIM/100APPLE/IMG_0001.JPG"), and each file
// name has exactly one id. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvx::device {

// The id form of one file or folder name (bytes as the file system gives them).
std::string mock_id_component(std::string_view name);

// The id of `name` inside the folder whose id is `parent` (empty for the root).
std::string mock_child_id(std::string_view parent, std::string_view name);

// The names (bytes) an id stands for, in order; absent when no listed file can have that id: it
// is empty, or it has an empty, "." or ".." component, or a component that is not exactly as
// `mock_id_component` writes its name (a bare ':' or '\', a bad escape, an escape where none is
// needed, lower-case hex), or a name holding a NUL byte.
std::optional<std::vector<std::string>> mock_id_names(std::string_view id);

}  // namespace qvx::device
