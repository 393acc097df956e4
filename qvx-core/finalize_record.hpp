// The record of a finalise under way: ".qvx-finalize" in the renamed folder, a job record
// (job_record.hpp) owned by the program. Before its first file operation the finalise writes its
// whole plan there, durably (the copied pairs, the companions to set aside, the kept HEIC
// originals, the copy folder's name and the language), then, for each file operation, its
// intent before the act and its end after it. Before it appends the lines of the steps done to
// `_rename_log.csv` it writes which steps they cover and the log's length then, and after the
// append that they are written. So a finalise stopped or killed at any instant is read back
// exactly: the entries say where each file stands, and for the one act under way the names on
// the disk (or, for the log's append, the log's length) say whether it took place. The next
// opening of the folder finishes it from the record alone and writes each line once; the
// finalise removes the record, in one step, once done.
//
// Functions and a journal used by one job on one thread (under the rename-session lock or from
// the folder-open command).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvx-core/job_record.hpp"
#include "qvx-core/rename_pair.hpp"

namespace qvx {

inline constexpr std::string_view kFinalizeRecordName = ".qvx-finalize";
// Where a record whose plan cannot be read is kept, for the user to see (replaced by the next).
inline constexpr std::string_view kFinalizeRecordAsideName = ".qvx-finalize.aside";

struct FinalizePlan {
    std::vector<RenamePair> copied_pairs;  // (original's name, copy's name in the copy folder)
    std::vector<std::string> junk;
    std::vector<std::string> kept_heic_originals;
    std::string copy_folder;  // the copy folder's own name in the folder
    bool english = false;
    // For each pair (or none at all, in a record of an older version): what identified its copy
    // as the finalise began (none when it could not be read).
    std::vector<std::optional<SourceId>> copy_ids;
    bool operator==(const FinalizePlan&) const = default;
};

// The file operations of a finalise. `index` counts `junk` for `move`, `copied_pairs` otherwise.
enum class FinalizeStep : std::uint8_t {
    move = 0,     // a companion goes into its live-photo originals folder
    aside = 1,    // an original goes to its temporary name
    promote = 2,  // a copy moves out of the copy folder under its new name
    remove = 3,   // the original (under its name or its temporary one) is deleted
    back = 4,     // the original comes back from its temporary name
    name = 5,     // a kept HEIC original takes its JPEG's name with its own extension
};

struct FinalizeDone {
    FinalizeStep step;
    std::size_t index;
    bool operator==(const FinalizeDone&) const = default;
};

// An append to the log that a kill may have cut.
struct FinalizeLogWrite {
    std::size_t upto = 0;      // the steps of `done` before this one are in the text
    std::uint64_t before = 0;  // the log's length before the append (0: there was no log)
    std::uint64_t length = 0;  // the text's length, a byte-order mark included
    bool bom = false;          // the text began the log
};

// Where a finalise stands.
struct FinalizeProgress {
    FinalizePlan plan;
    std::vector<bool> moved;         // for each junk name
    std::vector<bool> aside;         // for each pair: the original is under its temporary name
    std::vector<bool> promoted;      // for each pair
    std::vector<bool> removed;       // for each pair
    std::vector<std::string> named;  // for each pair: the name a kept HEIC original took
    std::vector<FinalizeDone> done;  // the steps done, in order
    std::size_t logged = 0;          // the first `logged` steps of `done` are in the log
    std::optional<FinalizeLogWrite> log_under_way;
    // Acts the record does not show ended, found done by the disk: their ends are written
    // before anything else goes into the record.
    std::vector<FinalizeDone> settled;
    bool same_disk = false;   // inode numbers in `plan.copy_ids` name the files (job_record.hpp)
    std::size_t damaged = 0;  // stretches of the record that could not be read

    explicit FinalizeProgress(FinalizePlan p = {});
    void mark_done(FinalizeStep step, std::size_t index, std::string_view name = {});
};

// The record of `folder` and where the finalise stands, every act the record does not show ended
// (each its write-ahead window covers, any at all in a damaged record) settled by what the disk
// shows. None when there is no record or its plan cannot be read.
std::optional<FinalizeProgress> read_finalize_record(const std::filesystem::path& folder);

// Moves a record of `folder` that was read whole but whose plan cannot be (damaged, of an older
// form, naming a path outside the folder) to ".qvx-finalize.aside", durably, and says under
// which name it stays; none when there is no such record (none at all, or one that could not be
// read from the disk, which stays for the next opening).
std::optional<std::string> set_unreadable_finalize_record_aside(
    const std::filesystem::path& folder);
void remove_finalize_record(const std::filesystem::path& folder);

// Keeps a finalise's progress, and its record as it goes (see the file comment). Failing writes
// never stop the finalise: `recorded()` turns false.
class FinalizeJournal : public JobRecordKeeper {
  public:
    // A finalise starting on `plan`: writes the record of `folder` (when the plan holds anything).
    static FinalizeJournal start(const std::filesystem::path& folder, FinalizePlan plan);
    // Goes on with the finalise `progress` read from the record of `folder`.
    static FinalizeJournal resume(const std::filesystem::path& folder, FinalizeProgress progress);

    const FinalizeProgress& progress() const { return progress_; }
    bool recorded() const { return keeping(); }

    void intent(FinalizeStep step, std::size_t index, std::string_view name = {});
    void done(FinalizeStep step, std::size_t index);
    void log_intent(const FinalizeLogWrite& write);
    void logged(std::size_t upto);

  private:
    explicit FinalizeJournal(FinalizeProgress progress) : progress_(std::move(progress)) {}

    FinalizeProgress progress_;
    std::string pending_name_;  // the name of the `name` step under way
};

}  // namespace qvx
