// The vocabulary of file names shared by the whole engine: stem and extension, file kinds and
// rename categories by extension, the transport-stream sniff, the order and identity of names,
// and the joining of '/'-separated relative paths onto a folder. Pure functions except
// `classify_file`, which reads the first bytes of a file; safe from any thread.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvx {

// Kinds in their canonical order; every list of kinds the system produces follows it.
enum class FileKind : std::uint8_t { photo = 0, video = 1, audio = 2, document = 3, other = 4 };

// How the rename workflow classes an extension.
enum class RenameCategory : std::uint8_t { media = 0, audio = 1, document = 2, other = 3 };

// A set of kinds in one byte. The bit values are not in canonical order (video is highest).
using KindSet = std::uint8_t;
namespace kind_bits {
inline constexpr KindSet photo = 0x01;
inline constexpr KindSet audio = 0x02;
inline constexpr KindSet document = 0x04;
inline constexpr KindSet other = 0x08;
inline constexpr KindSet video = 0x10;
inline constexpr KindSet media = photo | video;
inline constexpr KindSet all = 0x1F;
}  // namespace kind_bits

// The wire string of a kind ("photo", "video", ...), and back.
std::string_view kind_name(FileKind kind);
std::optional<FileKind> parse_kind(std::string_view text);

// The bit of `kind` in a KindSet.
KindSet kind_bit(FileKind kind);

// The byte index of the '.' separating stem and extension in the last '/'-component of
// `name`; absent for no extension (no dot, a leading dot, nothing after the dot, or a space in
// the extension).
std::optional<std::size_t> find_extension(std::string_view name);

// The extension of `name` (text after the separator), empty when none. Not lower-cased.
std::string_view extension_of(std::string_view name);

// The category of an extension (lower-cased here with the full mapping).
RenameCategory extension_category(std::string_view extension);

// The category of a name by its lower-cased extension; no extension is other.
RenameCategory category_of_name(std::string_view name);

// True when `extension` is exactly one of the video extensions (callers lower-case first).
bool is_video_extension(std::string_view extension);

// The kind of a name given its category: media splits into video and photo by extension.
FileKind file_kind(std::string_view name, RenameCategory category);

// The category of a file on disk; ".ts" and ".mts" files are media only when their first 576
// bytes look like an MPEG transport stream (0x47 every 188 bytes, optionally after a 4-byte
// prefix). Never fails: an unreadable file is other.
RenameCategory classify_file(const std::filesystem::path& path);

// The kinds of a set, in canonical order.
std::vector<FileKind> kinds_in_set(KindSet set);

// The engine's total order of names: bytes for ASCII, else code points after NFC.
// Case-sensitive; no natural number order.
std::strong_ordering compare_names(std::string_view a, std::string_view b);

// The identity of a name for clash tests: NFC, then the full lower-case mapping.
std::string name_key(std::string_view name);

// `base` followed by each non-empty '/'-segment of `relative`; "." and ".." are not inspected.
std::filesystem::path join_relative_path(const std::filesystem::path& base,
                                         std::string_view relative);

// True when `path` is `base` or lies below it, compared whole component by whole component
// (byte for byte). Both must already be resolved (absolute, no links, no "." or "..").
bool lies_within(const std::filesystem::path& base, const std::filesystem::path& path);

// True when the lower-cased extension of `name` is "heic" or "heif".
bool is_heic_name(std::string_view name);

}  // namespace qvx
