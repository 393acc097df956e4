// The record of an undo under way, ".qvx-undo" in the renamed folder: a job record
// (job_record.hpp) whose entries each stand alone under their checksum. Undo creates it, durably,
// with the whole of what it undoes before its first file operation, and removes it once done, so
// that an undo killed at any instant is finished when the folder is next opened from this record
// alone. `_rename_log.csv` only gets the undo's lines, as the user's report; it is never read.
//
// Entries, in order:
// - the plan (twice): what undo reads of the run's report (every rename, companion set aside,
//   conversion and copy, the marks found before the run, the folders it made, how many files
//   the run deleted);
// - for each phase (undo_record.hpp, twice), before its first step and durably: where each file
//   stands and the phase's steps (its intents); the first phase is in the record's first write;
// - after each step: where its file stands now, and whether the chain it belongs to goes on;
// - for each batch of the log's lines: the log's size before it and the batch's length (the
//   intent), then that it was written. A batch whose end is missing is told written by the log's
//   size alone, so each line reaches the log once, whatever became of the log's text.
//
// The plan and each phase are written twice, so that damage to one copy loses nothing. A record
// damaged by hand loses only its damaged entries: a step whose end is lost is settled by the
// names the folder holds, as the one step a kill cut short is. A record whose plan cannot be read
// is of no use and is set aside by the undo (undo.hpp).
//
// Functions and a writer used by one undo on one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qvx-core/job_record.hpp"
#include "qvx-core/undo_record.hpp"

namespace qvx {

// An undo as its record tells it.
struct UndoJournalRead {
    UndoRecord record;                  // plan, states and the phase under way with its steps
    std::vector<bool> step_ended;       // for each step of `record.steps`: its end was recorded
    std::vector<bool> chain_stops;      // for each step: recorded as ending its chain
    std::vector<std::string> unlogged;  // lines of ended steps not known to be in the log
    // A batch of lines whose end is missing: the log's size before it and its length.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> open_batch;
    std::size_t batch_lines = 0;  // the first lines of `unlogged`, which that batch holds
    std::size_t damaged = 0;      // stretches of the record that could not be read
};

// Reads a record's bytes; none when its plan cannot be read (damaged there, or of another form).
std::optional<UndoJournalRead> read_undo_journal(std::string_view bytes);

// The log line of a step that ended with its file back (none for a step that leaves no line).
std::optional<std::string> undo_step_line(const UndoRecord& record, const UndoStep& step);

// A record found in a folder: its file name (".qvx-undo", or ".qvx-undo.tmp" when a kill came
// before the temporary took the record's name) and what could be read of it.
struct FoundUndoRecord {
    std::string file_name;
    std::optional<UndoJournalRead> journal;  // its plan read
    bool older_form = false;                 // the text form of an older version, never read
    std::string bytes;                       // as read
};
// The record left in the open folder `dir`, if any. A temporary beside a record is a leftover
// of no use and is removed.
std::optional<FoundUndoRecord> find_undo_record(int dir);

// Writes an undo's record as it goes. `phase` and `sync` answer a failed write; the other
// entries go on without theirs (the names in the folder and the log's size tell them again).
class UndoJournal {
  public:
    // Creates the record in `folder` with the plan of `record` (and the phase under way, with its
    // steps and states, when it has one), durably, in one step.
    static fs::Result<UndoJournal> create(const std::filesystem::path& folder,
                                          const UndoRecord& record);
    // Goes on with the record of `folder`, which holds `bytes`.
    static fs::Result<UndoJournal> reopen(const std::filesystem::path& folder, std::string bytes);

    bool is_open() const { return writer_.is_open(); }
    // The phase `record.phase` begins with `record.steps`: written durably before its first step.
    fs::Result<void> phase(const UndoRecord& record);
    // Step `k` of the phase ended with its file at `state`; `goes_on`: the chain goes on.
    void step(std::uint32_t phase, std::size_t k, const UndoState& state, bool goes_on);
    void batch(std::uint64_t log_size, std::uint64_t length);
    void batch_written();
    void batch_dropped();
    fs::Result<void> sync();
    // Writes the steps' ends held so far. The ends of one chain are held until it ends (each
    // other entry writes them first): a chain's progress is told exactly by its one free name.
    void flush();

  private:
    fs::Result<void> put(std::uint8_t type, const std::string& payload);
    // Appends framed entries; where the file cannot be made longer in place they are only held,
    // for the next `rewrite`.
    fs::Result<void> append(const std::string& framed);
    fs::Result<void> rewrite();
    JobRecordWriter writer_;
    std::filesystem::path folder_;
    // A file some FUSE drivers of FAT cards cannot make longer in place is written anew whole,
    // at each phase, batch of lines and sync (the steps' ends between them are held).
    bool rewrite_ = false;
    bool held_ = false;
    std::string bytes_;   // the whole record
    std::string unsent_;  // steps' ends not yet written
};

}  // namespace qvx
