// Applying a rename plan in place inside one folder: the files the user's clash answers gave up
// are deleted, Live Photo and edit companions are set aside into a live-photo originals folder
// of their own sub-folder, chosen HEIC files are converted to JPEG, and every other file takes
// its new name: straight when no source of the run holds that name, else through a temporary
// ".tmp_rename_" name beside it, so that names that swap or chain never meet. The rename log is
// written (and made durable) before the first file is touched; renamed and converted files get the
// renamed mark. The `ApplyReport` is the only record that undo and finalising use; the run's
// own record in the folder (run_record.hpp) keeps it across a stop or a kill.
//
// One call is one synchronous run on the apply job's thread; a failing file never stops it (each
// becomes an `Issue` and the run goes on) and it takes no locks. The user cannot cancel it; only
// the process ending in order stops it, between two files of any phase (see `ApplyServices`).
// The services are called from that thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvx-core/name_set.hpp"
#include "qvx-core/naming.hpp"
#include "qvx-core/op_error.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/rename_pair.hpp"
#include "qvx-core/services.hpp"

namespace qvx {

// The user's choices for one run.
struct ApplyOptions {
    std::vector<std::string> existing_to_delete;  // given up by "keepIncoming"
    std::vector<std::string> incoming_to_delete;  // given up by "keepExisting"
    NameSet convert;                // old names of the renames that are HEIC conversions
    bool copy_mode = false;         // not read by `apply_plan` (the copy mode is the job's own)
    bool delete_converted = false;  // delete each HEIC original after its conversion (once
                                    // the JPEG and its folder entry are flushed to disk)
    bool english = false;           // names the live-photo originals folder
    bool sources_unmarked = false;  // no source carries the renamed mark (the scan left marked
                                    // files out), so the marks are not read again
};

// The file operations of a run, as announced to a checkpoint.
enum class ApplyStep : std::uint8_t {
    delete_file,  // step 4: a file given up by a clash answer
    move_junk,    // step 5: a companion set aside
    convert,      // step 6: a HEIC conversion (and the deletion of its original)
    phase1,       // a move to the temporary name
    phase2,       // a move to the new name (from the temporary name or straight), or back
};

// Called before each file operation with the step and the relative name concerned. Production
// runs pass none; crash tests use it to stop a run at a chosen point.
using ApplyCheckpoint = std::function<void(ApplyStep step, std::string_view name)>;

// Asked between two files; true when the process is ending in order. The run then stops at that
// point: what is done stays done, the files still under their old names keep them, and a file
// already under its temporary name (a swap or a chain) goes back to its old name, so that none
// stays hidden. The log keeps every planned line.
using ApplyStop = std::function<bool()>;

struct ApplyServices {
    const RenameStamp& stamp;
    const HeicConverter* converter = nullptr;  // none when HEIC decoding is not available
    ApplyCheckpoint checkpoint;
    ApplyStop stop;  // none: the run goes to its end
};

// The record of one run. `apply_plan` fills the rename-mode form; the copy mode of the apply
// job fills the same record its own way.
struct ApplyReport {
    std::filesystem::path log_path;
    std::vector<Issue> errors;
    std::vector<RenamePair> renamed_pairs;     // completed renames, kept HEIC originals included
    std::vector<RenamePair> copied_pairs;      // copy mode only
    std::vector<std::string> moved_files;      // companions set aside, as named before
    std::vector<RenamePair> converted_pairs;   // (HEIC name, JPEG name)
    std::vector<std::string> stamped_before;   // old names that carried the mark already
    std::vector<std::string> created_folders;  // folders the run made, each after its parent
    bool folder_is_link = false;               // the chosen path was a link when the run began
    std::uint64_t renamed = 0;
    std::uint64_t moved = 0;
    std::uint64_t copied = 0;
    std::uint64_t converted = 0;
    std::uint64_t missing = 0;
    std::uint64_t deleted = 0;  // files deleted to resolve duplicates (none come back by undo)
    bool copy_mode = false;
    bool originals_kept = true;
    bool stopped = false;  // the process ending stopped the run before its last file

    bool operator==(const ApplyReport&) const = default;
};

// Carries out `lists.renames` and `lists.junk` (the plan after the clash answers) in `folder`;
// reads the length of `lists.missing` for the report. See the file comment for the steps; every
// failure is an issue of the report, nothing is rolled back.
ApplyReport apply_plan(const std::filesystem::path& folder, const ScanResult& lists,
                       const ApplyOptions& options, const ApplyServices& services);

// Where a set-aside file goes: the live-photo originals folder ("_livephoto_originals" in
// English, "_originais_livephoto" in Portuguese) of the file's own sub-folder
// (a/b/IMG_1.MOV -> a/b/_livephoto_originals/IMG_1.MOV).
std::string live_photo_original_target(std::string_view name, bool english);

// Why a conversion to `target` cannot even begin: anything at the target (`AlreadyExists`), or no
// converter ("conversor HEIC indisponível"); nothing when it can.
std::optional<Issue> conversion_refused(const HeicConverter* converter,
                                        const std::filesystem::path& target, std::string_view name);

// The name a kept HEIC original takes beside its JPEG `pair.new_name`: the JPEG's name with the
// original's own extension in lower case, kept when it is the original's own name or `taken`
// says it is free; else the first "_dupN" form of it that `taken` says is free.
std::string heic_original_name(const RenamePair& pair,
                               const std::function<bool(const std::string&)>& taken);

// The lower-cased extension of the last component of `name` (empty when it has none).
std::string extension_lower(std::string_view name);

}  // namespace qvx
