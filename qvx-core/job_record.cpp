#include "qvx-core/job_record.hpp"

#include <unistd.h>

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
// Entries between two flushes of a job that keeps its record.
constexpr std::size_t kSyncEvery = 256;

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

std::uint32_t crc_update(std::uint32_t c, std::string_view data) {
    static const auto table = make_table();
    for (const char ch : data)
        c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
    return c;
}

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
    if (length > kMaxPayload || bytes.size() - kHeader < length)
        return std::nullopt;
    const auto type = static_cast<std::uint8_t>(bytes[8]);
    const std::string_view payload = bytes.substr(kHeader, length);
    if (entry_crc(type, payload) != crc)
        return std::nullopt;
    return std::pair{JobEntry{type, std::string(payload)}, kHeader + length};
}

}  // namespace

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
        if (!in_damage)
            ++out.damaged;
        in_damage = true;
        bytes.remove_prefix(1);
    }
    return out;
}

std::optional<JobRecordRead> read_job_record(const std::filesystem::path& path, std::uint8_t plan) {
    const auto bytes = fs::read_own_file(path, kMaxJobRecordBytes);
    if (!bytes)
        return std::nullopt;
    JobRecordRead read = read_job_entries(*bytes);
    if (read.entries.empty() || read.entries.front().type != plan)
        return std::nullopt;
    return read;
}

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

fs::Result<JobRecordWriter> JobRecordWriter::create(const std::filesystem::path& path,
                                                    std::uint8_t type, std::string_view first) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    if (auto r = fs::write_own_file_atomically(path, temporary, frame_entry(type, first)); !r)
        return std::unexpected(r.error());
    return reopen(path);
}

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

void JobRecordKeeper::keep(JobRecordWriter writer) {
    writer_ = std::move(writer);
    open_ = true;
}

void JobRecordKeeper::put(std::uint8_t type, std::string_view payload) {
    if (!keeping())
        return;
    if (before_entry_)
        before_entry_();
    if (!writer_.append(frame_entry(type, payload))) {
        failed_ = true;
        return;
    }
    if (++since_sync_ >= kSyncEvery)
        sync();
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
    since_sync_ = 0;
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
