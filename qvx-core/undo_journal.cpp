/*
 * Turns an undo into a run of framed entries and replays such a run into the point the undo had
 * reached. The writing half encodes the plan, phases, step ends and log batches, keeps their whole
 * text in memory, and appends each to the file or, where appending is refused, writes the file
 * anew. The reading half takes entries in order: a plan gives the lists, a phase replaces the
 * states and steps, and step ends and batches then update them. Payload writers and readers must
 * agree field by field.
 */
#include "qvx-core/undo_journal.hpp"

#include <cerrno>

#include "platform/fs_at.hpp"
#include "platform/fs_own.hpp"
#include "qvx-core/rename_log.hpp"

namespace qvx {

namespace {

enum Entry : std::uint8_t {
    kPlan = 0x51,
    kPhase = 0x52,
    kStep = 0x53,
    kBatch = 0x54,
    kBatchWritten = 0x55,
    kBatchDropped = 0x56,
};

// Far above any real record (names are at most a few hundred bytes each).
constexpr std::uint64_t kMaxRecordBytes = 256ull << 20;

// The letters a record may hold for a state and for a step's kind. A number read back is cast to
// its enum only once found here, so a letter missing from these lists makes its entry unreadable.
constexpr std::string_view kStates = "-adtguxne";
constexpr std::string_view kWhats = "rabmjc";

// The code passes through 32 bits so that a negative one stays short: -1 is written as 4294967295,
// and take_state turns it back into -1.
void put_state(RecordOut& out, const UndoState& state) {
    out.number(static_cast<unsigned char>(state.is));
    out.number(static_cast<std::uint64_t>(static_cast<std::uint32_t>(state.code)));
}

// On false, `state` is untouched. The 0x7f bound comes before the cast to char, which would
// otherwise cut 0x161 down to 0x61, the letter 'a'. A number that could not be read becomes 0,
// which is no letter of kStates either.
bool take_state(RecordIn& in, UndoState& state) {
    const auto is = in.number().value_or(0);
    const auto code = in.number().value_or(0);
    if (!in.ok() || is > 0x7f || kStates.find(static_cast<char>(is)) == std::string::npos)
        return false;
    state.is = static_cast<UndoState::Is>(is);
    state.code = static_cast<int>(static_cast<std::uint32_t>(code));
    return true;
}

// The order of fields is the format, and read_plan takes them in the same order. The flags share
// one number: english with originals_kept but no copy_mode gives 1 + 4 = 5.
std::string plan_payload(const UndoRecord& r) {
    RecordOut out;
    out.number((r.english ? 1 : 0) | (r.copy_mode ? 2 : 0) | (r.originals_kept ? 4 : 0));
    out.number(r.deleted);
    out.pairs(r.renamed_pairs).names(r.moved_files);
    out.pairs(r.converted_pairs).pairs(r.copied_pairs);
    out.names(r.stamped_before).names(r.created_folders);
    return out.text();
}

std::optional<UndoRecord> read_plan(std::string_view payload) {
    RecordIn in(payload);
    UndoRecord r;
    const auto flags = in.number().value_or(0);
    r.english = (flags & 1) != 0;
    r.copy_mode = (flags & 2) != 0;
    r.originals_kept = (flags & 4) != 0;
    r.deleted = in.number().value_or(0);
    in.pairs(r.renamed_pairs);
    in.names(r.moved_files);
    in.pairs(r.converted_pairs);
    in.pairs(r.copied_pairs);
    in.names(r.stamped_before);
    in.names(r.created_folders);
    // Failed reads above only leave defaults, so the whole plan is judged here. Bytes left over
    // also refuse it.
    if (!in.ok() || !in.at_end())
        return std::nullopt;
    // The plan carries no states. One default state for each file gives read_phase the counts it
    // compares with and undo_state_of a place to write.
    r.renamed_states.resize(r.renamed_pairs.size());
    r.moved_states.resize(r.moved_files.size());
    r.converted_states.resize(r.converted_pairs.size());
    r.copied_states.resize(r.copied_pairs.size());
    return r;
}

std::string phase_payload(const UndoRecord& r) {
    RecordOut out;
    out.number(r.phase);
    for (const UndoStates* states :
         {&r.renamed_states, &r.moved_states, &r.converted_states, &r.copied_states}) {
        out.number(states->size());
        for (const UndoState& state : *states)
            put_state(out, state);
    }
    out.number(r.steps.size());
    for (const UndoStep& step : r.steps) {
        out.bytes(step.from).bytes(step.to);
        out.number(static_cast<unsigned char>(step.what));
        out.number(step.index);
        out.number(step.joins ? 1 : 0);
    }
    return out.text();
}

// Reads a phase into `r` (whose plan is read); false leaves `r` as it was.
bool read_phase(std::string_view payload, UndoRecord& r) {
    RecordIn in(payload);
    UndoRecord next = r;
    const auto phase = in.number().value_or(0);
    // A phase entry exists only for a phase under way, as in UndoJournal::create, so both ends of
    // the range are refused.
    if (phase <= kStart || phase >= kEnd)
        return false;
    next.phase = static_cast<std::uint32_t>(phase);
    for (UndoStates* states :
         {&next.renamed_states, &next.moved_states, &next.converted_states, &next.copied_states}) {
        // A count that could not be read is an empty optional, which differs from any size, so it
        // is refused along with a wrong count.
        if (in.number() != states->size())
            return false;
        for (UndoState& state : *states)
            if (!take_state(in, state))
                return false;
    }
    const auto steps = in.number().value_or(0);
    next.steps.clear();
    // The count comes from the record, so no space is reserved for it, and the loop ends at the
    // first failed read however large the count is.
    for (std::uint64_t k = 0; k < steps && in.ok(); ++k) {
        UndoStep step;
        step.from = in.bytes().value_or(std::string());
        step.to = in.bytes().value_or(std::string());
        const auto what = in.number().value_or(0);
        const auto index = in.number().value_or(0);
        if (what > 0x7f || kWhats.find(static_cast<char>(what)) == std::string::npos ||
            index > UINT32_MAX)
            return false;
        step.what = static_cast<UndoStep::What>(what);
        step.index = static_cast<std::uint32_t>(index);
        step.joins = in.number().value_or(0) != 0;
        next.steps.push_back(std::move(step));
    }
    if (!in.ok() || !in.at_end() || !undo_record_fits(next))
        return false;
    r = std::move(next);
    return true;
}

std::filesystem::path record_path(const std::filesystem::path& folder) {
    return folder / std::string(kUndoRecordName);
}

}  // namespace

// Replays the entries over one UndoJournalRead. `unlogged` grows with each step that ended done
// and outlives a change of phase, while `covered` counts how many of its first lines the latest
// batch took.
std::optional<UndoJournalRead> read_undo_journal(std::string_view bytes) {
    const JobRecordRead read = read_job_entries(bytes);
    std::optional<UndoJournalRead> out;
    std::size_t covered = 0;  // lines the open batch holds
    for (const JobEntry& entry : read.entries) {
        if (!out) {
            if (entry.type != kPlan)
                continue;  // nothing can be read before the plan
            auto plan = read_plan(entry.payload);
            if (!plan || !undo_record_fits(*plan))
                continue;  // its other copy may still be read
            out = UndoJournalRead{std::move(*plan)};
            continue;
        }
        UndoJournalRead& j = *out;
        switch (entry.type) {
            case kPhase:
                // Its second copy, read whole too, comes before any step: it changes nothing.
                if (read_phase(entry.payload, j.record)) {
                    // Step numbers start again with each phase, so the marks are sized anew. The
                    // lines in `unlogged` stay, since they may still wait for a batch.
                    j.step_ended.assign(j.record.steps.size(), false);
                    j.chain_stops.assign(j.record.steps.size(), false);
                }
                break;
            case kStep: {
                RecordIn in(entry.payload);
                const auto phase = in.number();
                const auto k = in.number().value_or(0);
                UndoState state;
                const bool read_state = take_state(in, state);
                const auto goes_on = in.number().value_or(0);
                // The phase number keeps an end from being applied to step `k` of another phase.
                if (!read_state || !in.ok() || phase != j.record.phase ||
                    k >= j.record.steps.size())
                    break;  // of a phase whose entry was lost: settled by names
                const UndoStep& step = j.record.steps[k];
                undo_state_of(j.record, step) = state;
                j.step_ended[k] = true;
                j.chain_stops[k] = goes_on == 0;
                if (state.is == UndoState::Is::done)
                    if (auto line = undo_step_line(j.record, step))
                        j.unlogged.push_back(std::move(*line));
                break;
            }
            case kBatch: {
                RecordIn in(entry.payload);
                const auto size = in.number();
                const auto length = in.number();
                // A batch before this one whose end was lost (damage) is taken as written.
                if (j.open_batch)
                    j.unlogged.erase(j.unlogged.begin(),
                                     j.unlogged.begin() + static_cast<std::ptrdiff_t>(covered));
                j.open_batch.reset();
                if (size && length)
                    j.open_batch.emplace(*size, *length);
                // The batch holds the lines gathered so far. With three lines waiting, covered is
                // 3; if two more steps end before kBatchWritten, the first three lines are erased
                // and two remain.
                covered = j.unlogged.size();
                break;
            }
            case kBatchWritten:
                if (!j.open_batch)  // its batch entry was lost: every line before it went
                    covered = j.unlogged.size();
                j.unlogged.erase(j.unlogged.begin(),
                                 j.unlogged.begin() + static_cast<std::ptrdiff_t>(covered));
                covered = 0;
                j.open_batch.reset();
                break;
            // The lines stay in `unlogged`, so a later batch can take them.
            case kBatchDropped:
                covered = 0;
                j.open_batch.reset();
                break;
            // The plan's second copy ends here once the first was read, as do types this reader
            // does not know.
            default:
                break;
        }
    }
    if (out) {
        out->damaged = read.damaged;
        // `covered` may be set by a batch entry whose numbers could not be read, so it counts only
        // beside an open batch.
        out->batch_lines = out->open_batch ? covered : 0;
    }
    return out;
}

std::optional<FoundUndoRecord> find_undo_record(int dir) {
    const bool has_record = fs::exists_at(dir, std::string(kUndoRecordName));
    const bool has_tmp = fs::exists_at(dir, std::string(kUndoRecordTmpName));
    if (!has_record && !has_tmp)
        return std::nullopt;
    if (has_record && has_tmp) {
        (void)fs::unlink_at(dir, std::string(kUndoRecordTmpName));
        (void)fs::sync_folder_fd(dir);
    }
    FoundUndoRecord found;
    found.file_name = std::string(has_record ? kUndoRecordName : kUndoRecordTmpName);
    const auto text = fs::read_own_file(fs::path_through(dir) / found.file_name, kMaxRecordBytes);
    // The caller still learns the file's name, with no journal and no bytes.
    if (!text)
        return found;
    found.bytes = *text;
    found.older_form = text->starts_with("qvx-undo ");
    if (!found.older_form)
        found.journal = read_undo_journal(*text);
    return found;
}

// `step.index` must lie within the list that `step.what` selects, as it is not checked here. A
// rename takes both names from the plan's pair, while a move or copy is logged under the name in
// `step.from`.
std::optional<std::string> undo_step_line(const UndoRecord& record, const UndoStep& step) {
    switch (step.what) {
        case UndoStep::What::rename: {
            const RenamePair& pair = record.renamed_pairs[step.index];
            return log_line("undo-rename", pair.new_name, pair.old_name);
        }
        case UndoStep::What::move:
            return log_line("undo-move", step.from, record.moved_files[step.index]);
        case UndoStep::What::jpeg:
            return log_line("undo-convert", record.converted_pairs[step.index].new_name,
                            std::nullopt);
        case UndoStep::What::copy:
            return log_line("undo-copy", step.from, std::nullopt);
        default:
            return std::nullopt;
    }
}

fs::Result<UndoJournal> UndoJournal::create(const std::filesystem::path& folder,
                                            const UndoRecord& record) {
    const std::string plan = frame_entry(kPlan, plan_payload(record));
    std::string first = plan + plan;
    if (record.phase > kStart) {
        const std::string phase = frame_entry(kPhase, phase_payload(record));
        first += phase + phase;
    }
    if (auto r = fs::write_own_file_atomically(record_path(folder),
                                               folder / std::string(kUndoRecordTmpName), first);
        !r)
        return std::unexpected(r.error());
    // `first` becomes the journal's copy of the file. If reopening fails, the record just written
    // stays in the folder.
    return reopen(folder, std::move(first));
}

// `bytes` must be all that the file holds, because rewrite() replaces the file with this text plus
// what was put since.
fs::Result<UndoJournal> UndoJournal::reopen(const std::filesystem::path& folder,
                                            std::string bytes) {
    auto writer = JobRecordWriter::reopen(record_path(folder));
    if (!writer)
        return std::unexpected(writer.error());
    UndoJournal out;
    out.writer_ = std::move(*writer);
    out.folder_ = folder;
    out.bytes_ = std::move(bytes);
    return out;
}

fs::Result<void> UndoJournal::rewrite() {
    held_ = false;
    return fs::write_own_file_atomically(record_path(folder_),
                                         folder_ / std::string(kUndoRecordTmpName), bytes_);
}

// Success means either written or only held. EPERM and EOPNOTSUPP switch this journal to rewriting
// for the rest of its life; other errors go back to the caller.
fs::Result<void> UndoJournal::append(const std::string& framed) {
    if (!rewrite_) {
        auto r = writer_.append(framed);
        if (r || (r.error().code != EPERM && r.error().code != EOPNOTSUPP))
            return r;
        rewrite_ = true;
    }
    held_ = true;
    return {};
}

void UndoJournal::flush() {
    if (unsent_.empty())
        return;
    std::string framed;
    // Taking the text out first keeps a later flush from appending the same ends twice.
    framed.swap(unsent_);
    (void)append(framed);
}

fs::Result<void> UndoJournal::put(std::uint8_t type, const std::string& payload) {
    const std::string framed = frame_entry(type, payload);
    bytes_ += framed;
    if (type == kStep) {
        unsent_ += framed;
        return {};
    }
    // Held step ends go first, so the file keeps the order of `bytes_`. The reader depends on it:
    // a batch covers the lines of the steps before it.
    flush();
    if (auto r = append(framed); !r || !rewrite_)
        return r;
    return rewrite();
}

// When rewriting, each put already writes the whole file, so the sync at the end finds nothing
// held and returns at once.
fs::Result<void> UndoJournal::phase(const UndoRecord& record) {
    const std::string payload = phase_payload(record);
    for (int copy = 0; copy < 2; ++copy)
        if (auto r = put(kPhase, payload); !r)
            return r;
    return sync();
}

// `k` counts within `record.steps` of the phase last written. The end stays in memory until flush,
// sync or another kind of entry.
void UndoJournal::step(std::uint32_t phase, std::size_t k, const UndoState& state, bool goes_on) {
    RecordOut out;
    out.number(phase).number(k);
    put_state(out, state);
    out.number(goes_on ? 1 : 0);
    // A lost end costs only what the names in the folder tell again.
    (void)put(kStep, out.text());
}

void UndoJournal::batch(std::uint64_t log_size, std::uint64_t length) {
    (void)put(kBatch, RecordOut().number(log_size).number(length).text());
}

void UndoJournal::batch_written() {
    (void)put(kBatchWritten, {});
}

void UndoJournal::batch_dropped() {
    (void)put(kBatchDropped, {});
}

fs::Result<void> UndoJournal::sync() {
    flush();
    // Here the atomic write takes the place of syncing the writer, and is needed only if entries
    // were held since the last one.
    if (rewrite_)
        return held_ ? rewrite() : fs::Result<void>{};
    return writer_.sync();
}

}  // namespace qvx
