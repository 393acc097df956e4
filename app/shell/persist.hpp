// The configuration files on disk: the crash-safe writer (a temporary beside the target,
// fsynced, renamed over the target, the folder fsynced) and the start-up reader that recovers
// from a damaged file by setting it aside as "<name>.corrompido" and using the default.
// Functions only; callers serialise writes to the same file.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/json_tree.hpp"
#include "platform/fs.hpp"

namespace qvx::shell {

// Caps on the configuration files read whole at start-up: settings are a few hundred bytes;
// the history keeps every downloaded file name of every device (a hundred thousand names fit
// well within its cap). A larger file is damaged, not read.
inline constexpr std::uint64_t kMaxSettingsBytes = 1ull << 20;
inline constexpr std::uint64_t kMaxHistoryBytes = 64ull << 20;

// Creates the target's folder with its parents, writes `bytes` to the target's name with
// ".tmp" added (created afresh: a leftover there is unlinked as itself, never truncated or
// written through), fsyncs it, renames it over the target (a link at the target is replaced,
// never followed) and fsyncs the folder. On failure the target is untouched and the temporary
// removed.
fs::Result<void> write_file_atomically(const fs::Path& target, std::string_view bytes);

// What start-up finds at a configuration file's name.
struct ConfigBytes {
    enum class State { bytes, unreadable, damaged } state = State::unreadable;
    std::string bytes;  // the content (State::bytes)
    std::string error;  // why the file counts as damaged (State::damaged)
};

// Reads a configuration file of at most `max_bytes`. Missing, denied or a folder: unreadable
// (left alone). A link, a FIFO or device, or a file above the cap: damaged, with the reason.
ConfigBytes read_config_file(const fs::Path& path, std::uint64_t max_bytes);

// Decodes a configuration file's bytes: one JSON value, only white space around it (a NUL byte
// anywhere makes the text damaged: a JSON text cannot hold one, and the parser would stop at
// it), accepted by `reader`. The error is the reader's description with its position.
template <typename T>
std::expected<T, std::string> decode_config(
    std::string_view bytes,
    const std::function<std::expected<T, std::string>(const JsonNode&)>& reader);

// The error text for a NUL byte in `bytes`, or absent when there is none.
std::optional<std::string> nul_byte_error(std::string_view bytes);

// Reads `dir/name` (at most `max_bytes`) as one JSON value with `reader`. Missing, denied or
// a folder: the default, silently. Damaged (not JSON, trailing text or a NUL byte, rejected by
// the reader, above the cap, a link, FIFO or device at the name): a warning
// "{path} ilegível ({error}); usando o padrão" to the diagnostic log (target persist), the
// entry renamed as itself to its name with ".corrompido" added (replacing an older one; a
// failed rename is ignored), and the default.
template <typename T>
T load_or_recover(const fs::Path& dir, std::string_view name, T default_value,
                  const std::function<std::expected<T, std::string>(const JsonNode&)>& reader,
                  std::uint64_t max_bytes = kMaxHistoryBytes);

// The damaged-file handling of `load_or_recover`, for its template.
void set_aside_damaged_file(const fs::Path& path, const std::string& error);

template <typename T>
std::expected<T, std::string> decode_config(
    std::string_view bytes,
    const std::function<std::expected<T, std::string>(const JsonNode&)>& reader) {
    if (auto nul = nul_byte_error(bytes))
        return std::unexpected(std::move(*nul));
    const auto node = parse_json_text(bytes);
    if (!node)
        return std::unexpected(node.error());
    return reader(*node);
}

template <typename T>
T load_or_recover(const fs::Path& dir, std::string_view name, T default_value,
                  const std::function<std::expected<T, std::string>(const JsonNode&)>& reader,
                  std::uint64_t max_bytes) {
    const fs::Path path = dir / std::string(name);
    const ConfigBytes file = read_config_file(path, max_bytes);
    if (file.state == ConfigBytes::State::unreadable)
        return default_value;
    if (file.state == ConfigBytes::State::damaged) {
        set_aside_damaged_file(path, file.error);
        return default_value;
    }
    auto record = decode_config<T>(file.bytes, reader);
    if (!record) {
        set_aside_damaged_file(path, record.error());
        return default_value;
    }
    return std::move(*record);
}

}  // namespace qvx::shell
