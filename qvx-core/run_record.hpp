// The record of an apply (a rename run, or a copy-mode run) in the folder it works on:
// ".qvx-run", a job record (job_record.hpp) owned by the program. Before the first file is
// touched it holds the whole plan, durably: every deletion, set-aside, rename and conversion,
// each source with its size and time as the plan found it. A rename run then writes, for each
// file operation, its intent before the act and its end after it. So a run cut short by a kill
// at any instant is read back exactly: the entries say where each file stood, and for the one
// operation under way the names on the disk say whether it took place. The run that finishes it
// carries out the rest of that same plan (apply.hpp); a run that reached its end removes the
// record, in one step, so no later run reads it as its own first part. A copy-mode run marks
// each copy it made or took as done (`straight`, or `make` for a conversion); its record stays
// after its end, marked ended, until the copies are finalised or undone: it is what names the
// program's own copies to a later copy-mode run of the folder. `_rename_log.csv` is the user's
// report and is never read back.
//
// Functions and a writer used by one job on one thread; the folder-open command reads records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvx-core/apply.hpp"
#include "qvx-core/job_record.hpp"
#include "qvx-core/name_set.hpp"
#include "qvx-core/naming.hpp"
#include "qvx-core/rename_pair.hpp"
#include "qvx-core/services.hpp"

namespace qvx {

inline constexpr std::string_view kRunRecordName = ".qvx-run";
inline constexpr std::string_view kRunRecordTmpName = ".qvx-run.tmp";

// The folders a run of `lists` in `folder` would make (each missing folder of its new names and
// set-aside places, each after its parent): one look at each distinct folder.
std::vector<std::string> folders_to_make(const std::filesystem::path& folder,
                                         const ScanResult& lists, const ApplyOptions& options);

// The plan of one apply, as the record keeps it.
struct RunPlan {
    bool copy_mode = false;
    bool english = false;
    bool delete_converted = false;
    std::vector<std::string> existing_to_delete;
    std::vector<std::string> incoming_to_delete;
    std::vector<std::string> junk;
    std::vector<RenamePair> renames;
    std::vector<bool> convert;  // for each rename: a HEIC conversion
    std::uint64_t missing = 0;
    // For each deletion (existing ones first), set-aside and rename, in that order.
    std::vector<std::optional<SourceId>> ids;
    bool operator==(const RunPlan&) const = default;
};

// What a run stopped in order had done.
struct RunCounts {
    std::uint64_t renamed = 0;
    std::uint64_t copied = 0;
    std::uint64_t converted = 0;
    std::uint64_t moved = 0;
    std::uint64_t errors = 0;
};

// The plan of a run about to start in `folder`: its lists and choices, and each source as the
// disk shows it now (one lstat per file, no byte read).
RunPlan run_plan_of(const std::filesystem::path& folder, const ScanResult& lists,
                    const ApplyOptions& options);
// The lists and the choices `plan` was made of, to carry it out (`missing` holds no names).
ScanResult run_lists(const RunPlan& plan);
void run_options(const RunPlan& plan, ApplyOptions& options);

// The file operations of a rename run, as its record names them. `index` counts deletions in
// the plan's order (existing ones first), set-asides in `junk`, everything else in `renames`.
enum class RunStep : std::uint8_t {
    remove = 0,     // a file given up by a clash answer is deleted
    set_aside = 1,  // a companion goes into its live-photo originals folder
    aside = 2,      // a source goes to its temporary name
    straight = 3,   // a source goes to its new name
    place = 4,      // from the temporary name to the new name
    back = 5,       // from the temporary name back to the old name
    name = 6,       // a HEIC original takes its JPEG's name with its own extension (`name`)
    make = 7,       // its JPEG is made
    drop = 8,       // the HEIC original is deleted after its conversion
};

// Where the files of a run stand, as its record and the disk tell it.
struct RunProgress {
    enum class At : std::uint8_t { old_name, temporary, new_name, named, made, dropped };
    RunPlan plan;
    std::vector<bool> removed;         // for each deletion
    std::vector<bool> set_aside;       // for each junk name
    std::vector<At> renames;           // for each rename
    std::vector<std::string> chosen;   // for each rename: the name a conversion's original took
    std::vector<bool> touched;         // for each rename: an act of the run moved it
    std::vector<std::size_t> settled;  // renames whose last act was read from the disk (no mark
                                       // may have followed it)
    std::vector<std::string> stamped_before;
    std::vector<std::string> created_folders;
    bool marks_known = false;          // `stamped_before` was written
    std::optional<RunCounts> stopped;  // the process ending stopped it in order, having done so
    bool told = false;                 // an opening told this cut, and no act of the run came after
    bool ended = false;       // a copy-mode run that reached its end, its copies kept for review
    bool same_disk = false;   // inode numbers in `plan.ids` name the files (job_record.hpp)
    std::size_t damaged = 0;  // stretches of the record that could not be read
    // Renames the disk shows under none of their names (old, temporary, new) as the file planned.
    std::vector<std::size_t> lost;
    // Every step ended: nothing is left to do.
    bool finished() const;
    std::uint64_t renamed() const;
    std::uint64_t converted() const;
    std::uint64_t moved() const;
};

// Reads the record of `folder`, and settles every operation the record does not show ended (each
// one its write-ahead window covers, and any at all when the record is damaged) by what the disk
// shows: the file planned under its new name, its temporary one or its old one. None when there
// is no record or its plan cannot be read.
std::optional<RunProgress> read_run_record(const std::filesystem::path& folder);

// Marks the files whose last act the disk told (`RunProgress::settled`): their mark may not have
// followed the act.
void settle_run_marks(const std::filesystem::path& folder, const RunProgress& run,
                      const RenameStamp& stamp);

// The run's files under their temporary names, as the opening leaves them.
struct RunTemporaries {
    std::vector<std::string> back;     // given back their old names (as they are now called)
    std::vector<std::string> placed;   // moved on to their new names (the old one was taken)
    std::vector<std::string> waiting;  // temporary names kept: neither name was free
};
// Gives each file of `run` the disk shows under its temporary name its old name back, or, where
// that name is taken now (a chain: another photo of the run took it), its new name, marked; never
// another name. `run` is updated to where the files are now.
RunTemporaries give_back_run_temporaries(const std::filesystem::path& folder, RunProgress& run,
                                         const RenameStamp& stamp);

// Writes a run's record as it goes (see the file comment). Failing writes are counted, never
// stop the run: the run tells them once.
class RunJournal : public JobRecordKeeper {
  public:
    // Creates the record of `folder` with `plan`, durably.
    static fs::Result<RunJournal> create(const std::filesystem::path& folder, const RunPlan& plan);
    // Goes on with the record of `folder`.
    static fs::Result<RunJournal> reopen(const std::filesystem::path& folder);

    void marks(const std::vector<std::string>& stamped_before);
    void intent(RunStep step, std::size_t index, std::string_view name = {});
    void done(RunStep step, std::size_t index);
    // Folders the run made, or (before it makes any) may make: durable when given before acts.
    void folders(const std::vector<std::string>& created);
    void stopped(const RunCounts& counts);
    // A copy-mode run reached its end: its copies stand for review (see the file comment).
    void ended();
};

// Marks the record of `folder` as told by an opening; false when it could not.
bool mark_run_record_told(const std::filesystem::path& folder);
// Removes the record of `folder` (nothing there is no error); false when it stays.
bool remove_run_record(const std::filesystem::path& folder);
inline constexpr std::string_view kRunRecordAsideName = ".qvx-run.aside";
// Moves the record of `folder` aside to ".qvx-run.aside" (replacing an earlier one), for the user
// to see: it acts on nothing any more. False when it stays.
bool set_run_record_aside(const std::filesystem::path& folder);
// Removes the record of `folder` when it is a copy-mode run's: its copies were finalised or
// undone, and no later run takes them as its own.
void remove_copy_run_record(const std::filesystem::path& folder);
// True when something that is not a file of ours (a folder, a link) stands at the record's name.
bool run_record_blocked(const std::filesystem::path& folder);

// `apply_plan` (apply.hpp) with its record: each file operation's intent goes into `journal`
// before the act and its end after it. With `resume` (where the files of a run cut short stand)
// the run carries out the rest of that plan (`lists` and `options` made from it by `run_lists`
// and `run_options`), skipping what was done, and its report covers the whole run; a source not
// yet touched that changed or vanished since is told and left. Either may be none.
ApplyReport apply_recorded_plan(const std::filesystem::path& folder, const ScanResult& lists,
                                const ApplyOptions& options, const ApplyServices& services,
                                RunJournal* journal, const RunProgress* resume);

}  // namespace qvx
