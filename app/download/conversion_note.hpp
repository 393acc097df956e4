// The note a download leaves while it converts its HEIC photos, so that a conversion cut by a
// kill, a crash or the program ending is told at the next start as a Cancel is told on arrival:
// how many photos stay HEIC, and that renaming their folder with conversion on converts them.
// The note ("download-conversion.json" in the application's state folder, beside "logs") names
// the destination and the HEIC photos the step will convert; it is written durably before the
// first conversion (temporary, fsync, rename, folder fsync) and removed when the step ends and
// its end is told on the arrival screen.
//
// Functions over one file; one download writes it at a time (the job slot), set-up reads it
// before any job runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qvx::download {

// The note's place for the application whose activity log lives in `log_dir`.
std::filesystem::path conversion_note_path(const std::filesystem::path& log_dir);

// Writes the note: `destination` (as the user chose it) and the HEIC names the step converts
// there. False when it could not be written (the conversion goes on: only the telling of a cut
// is lost).
bool write_conversion_note(const std::filesystem::path& note, const std::string& destination,
                           const std::vector<std::string>& heic_names);

// Removes the note; a missing one is no failure.
void clear_conversion_note(const std::filesystem::path& note);

// A conversion that did not reach its end: the destination and the photos that still have no
// JPEG beside them.
struct CutConversion {
    std::string destination;
    std::uint64_t stay_heic = 0;
};

// Reads the note a cut conversion left and removes it: nothing when there is none, it cannot be
// read, or every photo it names has its JPEG (or is gone).
std::optional<CutConversion> take_cut_conversion(const std::filesystem::path& note);

}  // namespace qvx::download
