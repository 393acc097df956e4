// What an undo works from, and its phases and steps: the content of its record
// (undo_journal.hpp). The undo works in phases. Each step moves one name to a name that was free
// when the phase was planned (or deletes one name); the steps of a phase form chains, each step
// of a chain moving a file to the name the step before it freed. So which steps of the phase were
// done is told by which names exist, and nothing else: not inode or device numbers (a card hands
// them out afresh at each mount), not times, not bytes (users keep identical copies and edit
// photos). A cycle of names, whose state before and after would look alike, is broken by a phase
// of its own that moves one file of it to a temporary name.
//
// Functions only; called under the rename-session lock or from the folder-open command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "qvx-core/rename_pair.hpp"

namespace qvx {

inline constexpr std::string_view kUndoRecordName = ".qvx-undo";
inline constexpr std::string_view kUndoRecordTmpName = ".qvx-undo.tmp";
// Where a record that cannot be acted on is kept, for the user to see (replaced by the next).
inline constexpr std::string_view kUndoRecordAsideName = ".qvx-undo.aside";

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
    std::vector<RenamePair> renamed_pairs;
    std::vector<std::string> moved_files;
    std::vector<RenamePair> converted_pairs;
    std::vector<RenamePair> copied_pairs;
    std::vector<std::string> stamped_before;
    std::vector<std::string> created_folders;
    UndoStates renamed_states, moved_states, converted_states, copied_states;
    std::uint32_t phase = 0;
    std::vector<UndoStep> steps;  // of `phase`
    std::uint64_t deleted = 0;    // files the run deleted to resolve clashes
    bool english = false;
    bool copy_mode = false;
    bool originals_kept = true;
    bool operator==(const UndoRecord&) const = default;
};

// The phases of an undo, in order. Each is planned from the names the folder holds when it
// begins, and its steps go into the record before the first of them.
enum UndoPhase : std::uint32_t {
    kStart = 0,       // nothing planned yet
    kAside = 1,       // one file of each cycle of names steps aside to a temporary name
    kChains = 2,      // renamed files take their old names, chain by chain
    kCompanions = 3,  // companions come back; JPEGs of kept HEIC originals and copies go
    kDeferred = 4,    // renamed files whose old name such a JPEG held take it
    kEnd = 5,
};

// The state of the file `step` moves (its index is one of `record`'s items).
UndoState& undo_state_of(UndoRecord& record, const UndoStep& step);

// Every name stays inside the folder, and every step names an item the record holds and joins
// only a step whose `from` is its `to`.
bool undo_record_fits(const UndoRecord& record);

// Moves the record file `file_name` of `dir` out of the way, to ".qvx-undo.aside"; false when
// it could not be moved.
bool set_undo_record_aside(int dir, const std::string& file_name);

// Removes the record and its temporary from `dir`, durably; false when the record stays.
bool remove_undo_record(int dir);

// The temporary names the undo of `record` may have used: one for each renamed file whose old name
// is, letter case aside, a new name of the run.
std::vector<std::string> undo_temporaries(const UndoRecord& record);

}  // namespace qvx
