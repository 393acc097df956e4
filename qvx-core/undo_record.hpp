// The record of an undo under way: ".qvx-undo" in the renamed folder. Undo writes it durably
// before its first file operation (no undo goes ahead without it) and removes it once done, so
// that an undo killed midway is finished when the folder is next opened, although the session
// that held the run's report is gone.
//
// The undo works in phases, and the record is written anew, durably, before each phase that has
// anything to do. It holds what undo reads of the report, the run it belongs to, the phase under
// way with its steps, and where each file of the run stands as far as the earlier phases told.
// Each step moves one name to a name that was free when the phase was planned (or deletes one
// name); the steps of a phase form chains, each step of a chain moving a file to the name the
// step before it freed. So which steps of the phase were done is told by which names exist, and
// nothing else: not inode or device numbers (a card hands them out afresh at each mount), not
// times, not bytes (users keep identical copies and edit photos). A cycle of names, whose state
// before and after would look alike, is broken by a phase of its own that moves one file of it
// to a temporary name.
//
// The run is the random number of the line the undo wrote into the rename log just before the
// record ("undo-start"): a later run writes its log anew, so a record brought back by a backup
// after it, or left over from before it, finds its line gone and is set aside; a finished undo
// adds its "undo-end" line before its record goes, so that record is never acted on again. The
// log is read as text for these lines (an editor may have saved it again). The length of the
// log when the undo began is kept only to take the start line back when the undo does not go
// ahead.
//
// The text ends with a digest of all that comes before it, so a torn record (a temporary that a
// kill left before it was complete) is known as such. Names are any bytes a file name may hold,
// each written as its length and its bytes. Records of the older forms (versions 1 to 3) are
// still read for their names, so that they are set aside and told, with the temporaries of their
// undo left as they are. Hidden names, so the scan never lists them.
//
// Functions only; called under the rename-session lock or from the folder-open command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "qvx-core/log_records.hpp"
#include "qvx-core/rename_pair.hpp"

namespace qvx {

inline constexpr std::string_view kUndoRecordName = ".qvx-undo";
inline constexpr std::string_view kUndoRecordTmpName = ".qvx-undo.tmp";
// Where a record that may not be acted on is kept, for the user to see (replaced by the next).
inline constexpr std::string_view kUndoRecordAsideName = ".qvx-undo.aside";

inline constexpr std::uint32_t kUndoRecordVersion = 4;

// Where one file of the run stands.
struct UndoState {
    enum class Is : char {
        pending = '-',  // still under the name the run gave it (a companion: in its folder)
        aside = 'a',    // pending, under the temporary name of its old name
        done = 'd',     // back (a JPEG or a copy: deleted)
        blocked = 't',  // its old name is held: it stays under its new name
        gone = 'g',     // no longer there
        unknown = 'u',  // which name it has cannot be told: left as it is
        exists = 'x',   // a companion whose place is taken: it stays in its folder
        nothing = 'n',  // nothing to do (a JPEG whose HEIC original is gone)
        failed = 'e',   // the system refused (`code`)
    };
    Is is = Is::pending;
    int code = 0;
    bool operator==(const UndoState&) const = default;
};
using UndoStates = std::vector<UndoState>;

// One step of a phase: `from` goes to `to` (relative names), or is deleted when `to` is empty.
struct UndoStep {
    enum class What : char {
        rename = 'r',  // renamed pair `index` reaches its old name
        aside = 'a',   // renamed pair `index` leaves its new name for the temporary one
        back = 'b',    // renamed pair `index` goes back from the temporary name to its new name
        move = 'm',    // companion `index` goes back to its place
        jpeg = 'j',    // the JPEG of conversion `index` is deleted
        copy = 'c',    // copy `index` is deleted
    };
    std::string from;
    std::string to;
    What what = What::rename;
    std::uint32_t index = 0;
    bool joins = false;  // continues the chain of the step before: its `to` is that one's `from`
    bool operator==(const UndoStep&) const = default;
};

struct UndoRecord {
    std::uint32_t version = kUndoRecordVersion;  // 1 to 3: older forms, set aside
    // The number of the undo's "undo-start" line in the log; none when the log could not take it.
    std::optional<std::uint64_t> run;
    std::vector<RenamePair> renamed_pairs;
    std::vector<std::string> moved_files;
    std::vector<RenamePair> converted_pairs;
    std::vector<RenamePair> copied_pairs;
    std::vector<std::string> stamped_before;
    std::vector<std::string> created_folders;
    UndoStates renamed_states, moved_states, converted_states, copied_states;
    std::uint32_t phase = 0;
    std::vector<UndoStep> steps;   // of `phase`
    std::uint64_t log_offset = 0;  // the log's length in bytes when the undo began
    bool english = false;
    bool copy_mode = false;
    bool originals_kept = true;
    bool operator==(const UndoRecord&) const = default;
};

// The phases of an undo, in order. Each is planned from the names the folder holds when it
// begins, and the record is written anew with its steps before the first of them.
enum UndoPhase : std::uint32_t {
    kStart = 0,       // nothing planned yet
    kAside = 1,       // one file of each cycle of names steps aside to a temporary name
    kChains = 2,      // renamed files take their old names, chain by chain
    kCompanions = 3,  // companions come back; JPEGs of kept HEIC originals and copies go
    kDeferred = 4,    // renamed files whose old name such a JPEG held take it
    kEnd = 5,
};

std::string encode_undo_record(const UndoRecord& record);
// None for a text that is not a whole record (torn, altered, of an unknown form, or naming a
// path that would lead outside the folder). Older forms come back with their names only.
std::optional<UndoRecord> decode_undo_record(std::string_view text);
// The names a damaged record of the current form still holds, read up to its damage (its steps,
// states and digest left out): what tells where the files of its undo may be when nothing else
// does. None when it holds no name.
std::optional<UndoRecord> salvage_undo_record(std::string_view text);

// Writes the record into the open folder `dir` atomically and durably.
fs::Result<void> write_undo_record(int dir, const UndoRecord& record);

// A record found in a folder: its file name (".qvx-undo", or ".qvx-undo.tmp" when a kill came
// before the temporary took the record's name) and its content, none when not whole.
struct FoundUndoRecord {
    std::string file_name;
    std::optional<UndoRecord> record;
    std::optional<UndoRecord> salvaged;  // when not whole: the names it still holds
};
// The record left in the open folder `dir`, if any. A temporary beside a record is a leftover
// of no use and is removed.
std::optional<FoundUndoRecord> find_undo_record(int dir);

// The record kept aside in the open folder `dir`: whole, or the names a damaged one still holds.
std::optional<UndoRecord> read_set_aside_record(int dir);

// Moves the record file `file_name` of `dir` out of the way, to ".qvx-undo.aside"; false when
// it could not be moved.
bool set_undo_record_aside(int dir, const std::string& file_name);

// Removes the record and its temporary from `dir`, durably; false when the record stays.
bool remove_undo_record(int dir);

// The log line that ties a record to its run, and the one that says its undo is over. The run's
// number is written as text ('#' and hexadecimal digits), which no spreadsheet reads as a number
// and saves in another form.
std::string undo_start_line(std::uint64_t run);
std::string undo_end_line(std::uint64_t run);

// What the records of a log tell of the undo of `run`: nothing (a later run wrote the log anew,
// or the record is from elsewhere), under way (`after` is the index of the first record past its
// start line), or over (its record, brought back by a backup, is never acted on again).
struct RunInLog {
    enum class Is : std::uint8_t { absent, open, ended };
    Is is = Is::absent;
    std::size_t after = 0;
};
RunInLog run_in_log(const std::vector<LogRecord>& records, std::uint64_t run);

// The temporary name a file passes through on its way back to `old_name`: the one an apply
// uses (".tmp_rename_" and the name, in the name's folder).
std::string undo_temporary_name(std::string_view old_name);

// The temporary names the undo of `record` may have used (any form of the record): one for
// each renamed file whose old name is, letter case aside, a new name of the run.
std::vector<std::string> undo_temporaries(const UndoRecord& record);

}  // namespace qvx
