// The configuration files on disk: the crash-safe writer (a temporary beside the target,
// fsynced, renamed over the target, the folder fsynced) and the start-up reader that recovers
// from a damaged file by setting it aside as "<name>.corrompido" and using the default.
// Functions only; callers serialise writes to the same file.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/shell/json_tree.hpp"
#include "platform/fs.hpp"

namespace qvx::shell {

// Creates the target's folder with its parents, writes `bytes` to the target's name with
// ".tmp" added (created or truncated), fsyncs it, renames it over the target and fsyncs the
// folder. On failure the target is untouched; a stale temporary may remain.
fs::Result<void> write_file_atomically(const fs::Path& target, std::string_view bytes);

// The whole file, or absent when it cannot be read for any reason (missing, a folder, denied).
std::optional<std::string> read_whole_file(const fs::Path& path);

// Reads `dir/name` as one JSON value with `reader`. Missing or unreadable: the default,
// silently. Damaged (not JSON, trailing text, rejected by the reader): a warning
// "{path} ilegível ({error}); usando o padrão" to the diagnostic log (target persist), the
// file renamed to its name with ".corrompido" added (replacing an older one; a failed rename
// is ignored), and the default.
template <typename T>
T load_or_recover(const fs::Path& dir, std::string_view name, T default_value,
                  const std::function<std::expected<T, std::string>(const JsonNode&)>& reader);

// The damaged-file handling of `load_or_recover`, for its template.
void set_aside_damaged_file(const fs::Path& path, const std::string& error);

template <typename T>
T load_or_recover(const fs::Path& dir, std::string_view name, T default_value,
                  const std::function<std::expected<T, std::string>(const JsonNode&)>& reader) {
    const fs::Path path = dir / std::string(name);
    const auto bytes = read_whole_file(path);
    if (!bytes)
        return default_value;
    const auto node = parse_json_text(*bytes);
    if (!node) {
        set_aside_damaged_file(path, node.error());
        return default_value;
    }
    auto record = reader(*node);
    if (!record) {
        set_aside_damaged_file(path, record.error());
        return default_value;
    }
    return std::move(*record);
}

}  // namespace qvx::shell
