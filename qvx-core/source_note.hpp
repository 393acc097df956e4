// The note a JPEG this program converted from a HEIC carries about its source: a small private
// segment (APP15, "QVXSRC") naming the HEIC's file name and size at the moment of conversion.
// It lets any later run, on any disk (a card's FAT keeps no extended attributes), tell a HEIC
// whose JPEG the program already made from one still waiting for its conversion, by what the
// conversion itself wrote rather than by a guess from names or sizes.
//
// Segment payload: "QVXSRC" 0x00, a version byte (1), the source's size as 8 bytes big-endian,
// the name's length as 2 bytes big-endian, the name's bytes (a file name, no folder part).
//
// Functions only; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qvx-core/name_set.hpp"
#include "qvx-core/naming.hpp"

namespace qvx {

struct SourceNote {
    std::string name;  // the HEIC's file name when it was converted
    std::uint64_t size = 0;

    bool operator==(const SourceNote&) const = default;
};

// `jpeg` with the note inserted after its leading APP0/APP1 segments (the JFIF and EXIF blocks
// keep their places); unchanged when it is not a JPEG whose segments can be walked, or the name
// is too long for a segment.
std::vector<std::uint8_t> with_source_note(std::vector<std::uint8_t> jpeg, const SourceNote& note);

// The note in the JPEG bytes `jpeg` (its segments before the image data), when it has one.
std::optional<SourceNote> source_note_in(std::span<const std::uint8_t> jpeg);

// The note of the JPEG file at `path`, reading only its segment headers and the note; none when
// it is no JPEG, has no note or cannot be read.
std::optional<SourceNote> read_source_note(const std::filesystem::path& path);

// The HEIC names of `scan` (to be renamed, renamed before or already named) whose JPEG this
// program made and still lies beside them: a JPEG in the HEIC's own folder whose note names the
// HEIC's file name and its present size, or, when the two were renamed together since, a JPEG
// of the HEIC's stem whose note gives the HEIC's present size. Reads the notes of the JPEGs of
// only the folders that hold such a HEIC.
NameSet heics_with_their_jpeg(const std::filesystem::path& folder, const ScanResult& scan);

}  // namespace qvx
