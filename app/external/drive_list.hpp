// `qvx_drives_list`: the drives the user can copy from (SD cards, flash drives, USB disks), as
// the volumes seam finds them, each with its mount folder as `path`, a label for display, its
// kind and its sizes. A short command without arguments; it reads no application state and
// keeps nothing between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"
#include "platform/volumes.hpp"

namespace qvx::external {

// One listed drive. JSON keys path, label, kind ("removable" | "external"), totalBytes,
// freeBytes.
struct DriveEntry {
    std::string path;
    std::string label;
    volumes::DriveKind kind = volumes::DriveKind::removable;
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;

    bool operator==(const DriveEntry&) const = default;
};

// The entries of the volumes in their order: a volume whose folder is not valid UTF-8 is left
// out (the page could not name it back); the label is the volume's own when it holds more
// than white space (invalid bytes replaced, surrounding blanks kept), else the path.
std::vector<DriveEntry> drive_entries(const std::vector<volumes::Volume>& found);

host::Json drive_entries_json(const std::vector<DriveEntry>& entries);

// No arguments -> [DriveEntry].
void qvx_drives_list(const shell::App& app, host::CommandRequest request);

}  // namespace qvx::external
