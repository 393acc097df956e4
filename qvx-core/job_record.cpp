/*
 * Writes a job's record as checksummed entries and recovers from it whatever is still whole.
 * Payloads built with RecordOut are framed by frame_entry and appended by JobRecordWriter;
 * JobRecordKeeper sits in front and decides when to flush and when to give up. Reading goes the
 * other way: read_job_record finds the entries, folds the ahead entries into one window per kind
 * and has judge_identity compare the recorded folder and file with the disk. Payload fields carry
 * no tags, so they must be read in the order they were written.
 */
#include "qvx-core/job_record.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/fs_own.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/rename_pair.hpp"

namespace qvx {

namespace {

constexpr std::size_t kHeader = 9;  // checksum, length, type
// No entry of ours comes near this; a length above it is damage, not an entry.
constexpr std::uint32_t kMaxPayload = 1U << 30;
// Entries every record may hold beside its job's own (whose types stay below these).
constexpr std::uint8_t kIdentityEntry = 0xF0;
constexpr std::uint8_t kAheadEntry = 0xF1;
// Keeps a number read from the file from sizing the ahead vector; JobRecordKeeper::ahead refuses
// the same kinds, so it writes no window the reader would drop.
constexpr std::uint8_t kMaxAheadKinds = 32;

std::array<std::uint32_t, 256> make_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0x82F63B78U ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get32(std::string_view in) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return v;
}

// Leaves out the inversions before and after, so entry_crc can pass the type and the payload in
// two calls as if they were one string.
std::uint32_t crc_update(std::uint32_t c, std::string_view data) {
    static const auto table = make_table();
    for (const char ch : data)
        c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
    return c;
}

// The length is not in the sum: a changed one is noticed because it selects other payload bytes.
std::uint32_t entry_crc(std::uint8_t type, std::string_view payload) {
    const char head = static_cast<char>(type);
    return ~crc_update(crc_update(~0U, {&head, 1}), payload);
}

// The whole entry at the start of `bytes`, and its framed size.
std::optional<std::pair<JobEntry, std::size_t>> entry_at(std::string_view bytes) {
    if (bytes.size() < kHeader)
        return std::nullopt;
    const std::uint32_t crc = get32(bytes);
    const std::uint32_t length = get32(bytes.substr(4));
    // The subtraction cannot wrap, as the size is at least kHeader here. A length past the end,
    // torn or damaged, is refused before the payload is touched.
    if (length > kMaxPayload || bytes.size() - kHeader < length)
        return std::nullopt;
    const auto type = static_cast<std::uint8_t>(bytes[8]);
    const std::string_view payload = bytes.substr(kHeader, length);
    if (entry_crc(type, payload) != crc)
        return std::nullopt;
    return std::pair{JobEntry{type, std::string(payload)}, kHeader + length};
}

}  // namespace

// The payload must stay within kMaxPayload, or entry_at refuses the entry on reading.
std::string frame_entry(std::uint8_t type, std::string_view payload) {
    std::string out;
    out.reserve(kHeader + payload.size());
    put32(out, entry_crc(type, payload));
    put32(out, static_cast<std::uint32_t>(payload.size()));
    out.push_back(static_cast<char>(type));
    out.append(payload);
    return out;
}

JobRecordRead read_job_entries(std::string_view bytes) {
    JobRecordRead out;
    bool in_damage = false;
    while (!bytes.empty()) {
        if (auto entry = entry_at(bytes)) {
            out.entries.push_back(std::move(entry->first));
            bytes.remove_prefix(entry->second);
            in_damage = false;
            continue;
        }
        // A stretch counts once, at its first byte: "xyz" between two whole entries adds 1, not 3.
        if (!in_damage)
            ++out.damaged;
        in_damage = true;
        // A damaged header cannot tell where the next entry begins, so each following byte is
        // tried as a start.
        bytes.remove_prefix(1);
    }
    out.torn_tail = in_damage;
    return out;
}

std::optional<JobRecordRead> read_job_record(const std::filesystem::path& path, std::uint8_t plan) {
    const auto bytes = fs::read_own_file(path, kMaxJobRecordBytes);
    if (!bytes)
        return std::nullopt;
    JobRecordRead read = read_job_entries(*bytes);
    const auto first = std::find_if(read.entries.begin(), read.entries.end(),
                                    [&](const JobEntry& e) { return e.type == plan; });
    if (first == read.entries.end())
        return std::nullopt;
    // Only entries go; `damaged` still counts the whole file. A damaged first copy of the plan
    // therefore counts as damage inside, and may_have_acted answers true for every act.
    read.entries.erase(read.entries.begin(), first);
    for (const JobEntry& entry : read.entries) {
        RecordIn in(entry.payload);
        if (entry.type != kAheadEntry)
            continue;
        const auto kind = in.number().value_or(kMaxAheadKinds);
        const auto upto = in.number().value_or(0);
        if (!in.ok() || kind >= kMaxAheadKinds)
            continue;
        if (read.ahead.size() <= kind)
            read.ahead.resize(kind + 1, 0);
        // A new keeper starts with no windows, so one that goes on with an old record may write
        // 512 after an earlier 1024; the larger has to stand.
        read.ahead[kind] = std::max(read.ahead[kind], upto);
    }
    const auto folder_now = fs::stat(path.parent_path(), true);
    const auto record_now = fs::stat(path, false);
    judge_identity(read, folder_now ? std::optional(*folder_now) : std::nullopt,
                   record_now ? std::optional(*record_now) : std::nullopt);
    return read;
}

// At most one of same_disk and replaced comes out true. Both stay false when nothing can be told,
// and is_source, given that same_disk, then leaves inode numbers out.
void judge_identity(JobRecordRead& read, const std::optional<fs::FileStat>& folder_now,
                    const std::optional<fs::FileStat>& record_now) {
    const JobEntry* last = nullptr;
    for (const JobEntry& entry : read.entries)
        if (entry.type == kIdentityEntry)
            last = &entry;
    // (A record cut or damaged may have lost its identity entries with the rest.)
    read.unidentified = last == nullptr && read.damaged == 0;
    read.same_disk = read.replaced = false;
    if (!last || !folder_now || !record_now)
        return;
    RecordIn in(last->payload);
    // Braces evaluate left to right, which keeps these reads in the order identity_entry wrote
    // them. A short payload gives zeros here and is caught by ok() below.
    const DiskId folder{in.number().value_or(0), in.number().value_or(0)};
    const DiskId record{in.number().value_or(0), in.number().value_or(0)};
    if (!in.ok() || folder.ino == 0 || DiskId{folder_now->dev, folder_now->ino} != folder)
        return;  // another folder, or the same one numbered afresh (a card plugged back)
    if (record.ino == 0)
        return;  // rewritten whole each time: its own inode tells nothing
    if (DiskId{record_now->dev, record_now->ino} == record)
        read.same_disk = true;
    else
        read.replaced = true;
}

std::string identity_entry(const fs::FileStat& folder, std::uint64_t record_dev,
                           std::uint64_t record_ino) {
    RecordOut id;
    id.number(folder.dev).number(folder.ino).number(record_dev).number(record_ino);
    return frame_entry(kIdentityEntry, id.text());
}

// A file already gone counts as removed, and the folder is synced in that case too, so that an
// earlier removal not yet on disk becomes durable. The outcome of the sync does not change the
// answer.
bool remove_job_record(const std::filesystem::path& path) {
    if (auto r = fs::unlink_file(path); !r && r.error().code != ENOENT)
        return false;
    (void)fs::sync_path(path.parent_path());
    return true;
}

std::optional<JobStep> read_job_step(std::string_view payload) {
    RecordIn in(payload);
    const auto step = in.number();
    const auto index = in.number();
    if (!step || !index)
        return std::nullopt;
    JobStep out{*step, static_cast<std::size_t>(*index), {}};
    // put_step writes nothing after the index when there is no name. A name cut short reads as
    // empty too, so the step and index stay usable.
    if (!in.at_end())
        out.name = in.bytes().value_or(std::string());
    return out;
}

bool name_here(const std::filesystem::path& folder, std::string_view relative) {
    return fs::exists_no_follow(join_relative_path(folder, relative));
}

bool name_moved(const std::filesystem::path& folder, std::string_view from, std::string_view to) {
    return !name_here(folder, from) && name_here(folder, to);
}

std::optional<SourceId> source_id_of(const std::filesystem::path& file) {
    const auto st = fs::stat(file, false);
    if (!st || st->type != fs::FileType::regular)
        return std::nullopt;
    return SourceId{st->size, st->times.modified_ns, st->ino};
}

bool is_source(const SourceId& id, const fs::FileStat& st, bool moved, bool same_disk) {
    if (st.type != fs::FileType::regular)
        return false;
    // Where inode numbers tell, the file must be that very one too (an edited photo keeps its
    // number, another photo of the same size and time does not).
    if (same_disk && id.ino != 0 && st.ino != 0 && st.ino != id.ino)
        return false;
    return st.size == id.size && (moved || st.times.modified_ns == id.modified_ns);
}

bool is_source(const SourceId& id, const std::filesystem::path& file, bool moved, bool same_disk) {
    const auto st = fs::stat(file, false);
    return st && is_source(id, *st, moved, same_disk);
}

// The leading number is the form: 0 for none, 2 for size, time and inode. A negative time goes out
// as unsigned and the cast in read_source_id brings it back unchanged.
void put_source_id(RecordOut& out, const std::optional<SourceId>& id) {
    if (id)
        out.number(2)
            .number(id->size)
            .number(static_cast<std::uint64_t>(id->modified_ns))
            .number(id->ino);
    else
        out.number(0);
}

// Every form but 0 has a size and a time; below 2 no inode follows and it reads as 0, not known. A
// payload cut after the form gives zeros rather than none, which only in.ok() tells apart.
std::optional<SourceId> read_source_id(RecordIn& in) {
    const auto form = in.number().value_or(0);
    if (form == 0)
        return std::nullopt;
    const auto size = in.number().value_or(0);
    const auto modified = static_cast<std::int64_t>(in.number().value_or(0));
    return SourceId{size, modified, form >= 2 ? in.number().value_or(0) : 0};
}

fs::Result<JobRecordWriter> JobRecordWriter::create(const std::filesystem::path& path,
                                                    std::uint8_t type, std::string_view first) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    const std::string plan = frame_entry(type, first);
    if (auto r = fs::write_own_file_atomically(path, temporary, plan + plan); !r)
        return std::unexpected(r.error());
    auto out = reopen(path);
    if (!out)
        return out;
    auto identified = out->write_identity(path);
    if (!identified &&
        (identified.error().code == EPERM || identified.error().code == EOPNOTSUPP)) {
        // A file the driver cannot make longer in place (some FUSE drivers of FAT cards): the
        // record is written whole with its folder's identity alone (its own inode will change).
        const auto folder = fs::stat(path.parent_path(), true);
        if (!folder)
            return std::unexpected(folder.error());
        // Record numbers of 0 make judge_identity stop before it sets same_disk or replaced.
        if (auto r = fs::write_own_file_atomically(
                path, temporary,
                plan + plan + identity_entry(*folder, 0, 0) + identity_entry(*folder, 0, 0));
            !r)
            return std::unexpected(r.error());
        // The whole-file write may have put another file at `path`, so `out` is dropped and the
        // record opened afresh.
        return reopen(path);
    }
    if (!identified)
        return std::unexpected(identified.error());
    return out;
}

fs::Result<void> JobRecordWriter::write_identity(const std::filesystem::path& path) {
    // What the record was created as: a reader that finds the same may trust inode numbers.
    const auto folder = fs::stat(path.parent_path(), true);
    const auto record = fs::stat(path, false);
    // No stat, no entry, and no error: the job can go on without an identity in its record.
    if (!folder || !record)
        return {};
    // Twice, as the plan: one damaged copy leaves the other.
    const std::string entry = identity_entry(*folder, record->dev, record->ino);
    if (auto r = append(entry + entry); !r)
        return r;
    return sync();
}

// Does not look at the contents. After a torn tail the new entries simply follow it; the reader
// finds them and counts the torn bytes as damage inside.
fs::Result<JobRecordWriter> JobRecordWriter::reopen(const std::filesystem::path& path) {
    auto fd = fs::open_own_file(path, fs::OwnAccess::write_append);
    if (!fd)
        return std::unexpected(fd.error());
    JobRecordWriter out;
    out.fd_ = std::move(*fd);
    return out;
}

fs::Result<void> JobRecordWriter::append(std::string_view entries) {
    if (const int e = fs::write_all(fd_.get(), entries.data(), entries.size()); e != 0)
        return std::unexpected(fs::OsError{e});
    return {};
}

fs::Result<void> JobRecordWriter::sync() {
    if (::fdatasync(fd_.get()) != 0)
        return std::unexpected(fs::OsError{errno});
    return {};
}

// Seven bits per byte, lowest first, the top bit set on each byte but the last: 300 gives AC 02,
// and the largest value takes ten bytes.
RecordOut& RecordOut::number(std::uint64_t value) {
    while (value >= 0x80) {
        text_.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    text_.push_back(static_cast<char>(value));
    return *this;
}

RecordOut& RecordOut::bytes(std::string_view value) {
    number(value.size());
    text_.append(value);
    return *this;
}

// Expects a newly made keeper, as in journal_keeping: failed_ and ahead_ are not reset.
void JobRecordKeeper::keep(JobRecordWriter writer) {
    writer_ = std::move(writer);
    open_ = true;
}

void JobRecordKeeper::put(std::uint8_t type, std::string_view payload) {
    if (!keeping())
        return;
    if (before_entry_)
        before_entry_();
    // failed_ is never cleared, so later calls of put, ahead and sync write nothing; callers learn
    // of it through keeping().
    if (!writer_.append(frame_entry(type, payload)))
        failed_ = true;
}

void JobRecordKeeper::ahead(std::uint8_t kind, std::size_t index) {
    if (!keeping() || kind >= kMaxAheadKinds)
        return;
    if (ahead_.size() <= kind)
        ahead_.resize(kind + 1, 0);
    // With a batch of 512, index 0 writes 512, indexes 1 to 511 return here and 512 writes 1024.
    if (index < ahead_[kind])
        return;
    const std::uint64_t upto = index + kAheadBatch;
    put(kAheadEntry, RecordOut().number(kind).number(upto).text());
    // The window has to be on disk before the caller acts; only then is it noted in ahead_, so a
    // failed write is not taken for a durable window.
    sync();
    if (keeping())
        ahead_[kind] = upto;
}

void JobRecordKeeper::put_step(std::uint8_t type, std::uint64_t step, std::size_t index,
                               std::optional<std::string_view> name) {
    RecordOut out;
    out.number(step).number(index);
    if (name)
        out.bytes(*name);
    put(type, out.text());
}

void JobRecordKeeper::sync() {
    if (keeping() && !writer_.sync())
        failed_ = true;
}

RecordOut& RecordOut::names(const std::vector<std::string>& values) {
    number(values.size());
    for (const std::string& value : values)
        bytes(value);
    return *this;
}

RecordOut& RecordOut::pairs(const std::vector<RenamePair>& values) {
    number(values.size());
    for (const RenamePair& pair : values)
        bytes(pair.old_name).bytes(pair.new_name);
    return *this;
}

std::optional<std::uint64_t> RecordIn::number() {
    std::uint64_t value = 0;
    // Ten bytes at most, at shifts 0 to 63; a number still unfinished then, or cut by the end,
    // fails. After an earlier failure the loop does not run at all.
    for (int shift = 0; !failed_ && shift < 64; shift += 7) {
        if (text_.empty())
            break;
        const auto byte = static_cast<unsigned char>(text_.front());
        text_.remove_prefix(1);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return value;
    }
    failed_ = true;
    return std::nullopt;
}

std::optional<std::string> RecordIn::bytes() {
    const auto size = number();
    if (!size || *size > text_.size()) {
        failed_ = true;
        return std::nullopt;
    }
    std::string out(text_.substr(0, *size));
    text_.remove_prefix(*size);
    return out;
}

bool RecordIn::names(std::vector<std::string>& into) {
    const auto count = number().value_or(0);
    // The count is not used to reserve memory, and ok() ends the loop at the first failed read, so
    // a huge count costs no more than the payload. Names read before the failure stay in `into`.
    for (std::uint64_t i = 0; i < count && ok(); ++i)
        if (auto name = bytes())
            into.push_back(std::move(*name));
    return ok();
}

bool RecordIn::pairs(std::vector<RenamePair>& into) {
    const auto count = number().value_or(0);
    for (std::uint64_t i = 0; i < count && ok(); ++i) {
        auto old_name = bytes();
        auto new_name = bytes();
        if (old_name && new_name)
            into.push_back({std::move(*old_name), std::move(*new_name)});
    }
    return ok();
}

}  // namespace qvx
