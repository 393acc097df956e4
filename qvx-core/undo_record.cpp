#include "qvx-core/undo_record.hpp"

#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "platform/fs_at.hpp"
#include "platform/fs_beneath.hpp"
#include "platform/fs_own.hpp"

namespace qvx {

namespace {

constexpr std::string_view kHeaderV1 = "qvx-undo 1\n";
constexpr std::string_view kHeaderV2 = "qvx-undo 2\n";
constexpr std::string_view kHeaderV3 = "qvx-undo 3\n";
// Far above any real record (names are at most a few hundred bytes each).
constexpr std::uint64_t kMaxRecordBytes = 256ull << 20;

// FNV-1a: enough to tell a torn or altered record from a whole one (not a secret).
std::uint64_t digest(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

void put(std::string& out, std::string_view field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

void put_id(std::string& out, const std::optional<ContentId>& id) {
    if (!id)
        out += " -";
    else
        out += fmt::format(" {},{}", id->size, id->fingerprint);
}

void put_line(std::string& out, char tag, std::string_view a) {
    out += tag;
    put(out, a);
    out += '\n';
}

void put_line(std::string& out, char tag, std::string_view a, const std::optional<ContentId>& id) {
    out += tag;
    put(out, a);
    put_id(out, id);
    out += '\n';
}

void put_line(std::string& out, char tag, const RenamePair& pair,
              const std::optional<ContentId>& id) {
    out += tag;
    put(out, pair.old_name);
    put(out, pair.new_name);
    put_id(out, id);
    out += '\n';
}

// One "<length>:<bytes>" field at `pos`.
std::optional<std::string> take(std::string_view text, std::size_t& pos) {
    std::size_t length = 0;
    const char* begin = text.data() + pos;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), length);
    if (ec != std::errc() || end == begin || end == text.data() + text.size() || *end != ':')
        return std::nullopt;
    pos = static_cast<std::size_t>(end - text.data()) + 1;
    if (length > text.size() - pos)
        return std::nullopt;
    std::string field(text.substr(pos, length));
    pos += length;
    return field;
}

template <typename T>
bool take_number(std::string_view text, std::size_t& pos, T& value, char after) {
    const char* begin = text.data() + pos;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec != std::errc() || end == begin || end == text.data() + text.size() || *end != after)
        return false;
    pos = static_cast<std::size_t>(end - text.data()) + 1;
    return true;
}

// " -", or " size,fingerprint" (the second form: " dev,ino,size,mtime", read and dropped), up to
// (not including) the line feed.
bool take_id(std::string_view text, std::size_t& pos, std::uint32_t version,
             std::optional<ContentId>& id) {
    id.reset();
    if (text.substr(pos).starts_with(" -")) {
        pos += 2;
        return true;
    }
    if (pos >= text.size() || text[pos] != ' ')
        return false;
    ++pos;
    ContentId out;
    if (version == 2) {
        std::uint64_t dev = 0, ino = 0;
        if (!take_number(text, pos, dev, ',') || !take_number(text, pos, ino, ',') ||
            !take_number(text, pos, out.size, ','))
            return false;
        std::int64_t mtime = 0;
        const char* begin = text.data() + pos;
        const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), mtime);
        if (ec != std::errc() || end == begin)
            return false;
        pos = static_cast<std::size_t>(end - text.data());
        return true;  // an identity that a remount does not keep: not used
    }
    if (!take_number(text, pos, out.size, ','))
        return false;
    // The last number ends at the line feed, which stays for the caller.
    const char* begin = text.data() + pos;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), out.fingerprint);
    if (ec != std::errc() || end == begin)
        return false;
    pos = static_cast<std::size_t>(end - text.data());
    id = out;
    return true;
}

// The record sits in a folder anyone may have written to: a name that could lead outside the
// folder makes the whole record foreign, so nothing acts on it.
bool names_stay_inside(const UndoRecord& record) {
    for (const auto* pairs : {&record.renamed_pairs, &record.converted_pairs, &record.copied_pairs})
        for (const RenamePair& pair : *pairs)
            if (!fs::is_plain_relative(pair.old_name) || !fs::is_plain_relative(pair.new_name))
                return false;
    for (const auto* names : {&record.moved_files, &record.stamped_before, &record.created_folders})
        for (const std::string& name : *names)
            if (!fs::is_plain_relative(name))
                return false;
    return true;
}

std::optional<UndoRecord> decode_body(std::string_view text, std::uint32_t version) {
    std::size_t pos = 0;
    UndoRecord record;
    record.version = version;
    if (text.size() < 4 || text[3] != '\n')
        return std::nullopt;
    const std::string_view flags = text.substr(0, 3);
    if ((flags[0] != 'e' && flags[0] != 'p') || (flags[1] != 'c' && flags[1] != 'r') ||
        (flags[2] != 'k' && flags[2] != 'd'))
        return std::nullopt;
    record.english = flags[0] == 'e';
    record.copy_mode = flags[1] == 'c';
    record.originals_kept = flags[2] == 'k';
    pos = 4;
    if (!take_number(text, pos, record.log_offset, '\n'))
        return std::nullopt;
    if (version == 2) {  // the folder's inode number: not kept by a card, not used
        if (pos >= text.size() || text[pos++] != 'd')
            return std::nullopt;
        std::optional<ContentId> folder;
        if (!take_id(text, pos, version, folder) || pos >= text.size() || text[pos++] != '\n')
            return std::nullopt;
    } else if (version >= 3) {
        if (pos >= text.size() || text[pos++] != 'u')
            return std::nullopt;
        if (text.substr(pos).starts_with("-\n")) {
            pos += 2;
        } else {
            std::uint64_t run = 0;
            if (!take_number(text, pos, run, '\n'))
                return std::nullopt;
            record.run = run;
        }
    }
    while (pos < text.size()) {
        if (text.substr(pos) == "end\n")
            return names_stay_inside(record) ? std::optional(std::move(record)) : std::nullopt;
        const char tag = text[pos++];
        auto first = take(text, pos);
        if (!first)
            return std::nullopt;
        std::vector<RenamePair>* pairs = nullptr;
        std::vector<std::string>* names = nullptr;
        FileIds* id_list = nullptr;
        switch (tag) {
            case 'r':
                pairs = &record.renamed_pairs;
                id_list = &record.renamed_ids;
                break;
            case 'v':
                pairs = &record.converted_pairs;
                id_list = &record.converted_ids;
                break;
            case 'c':
                pairs = &record.copied_pairs;
                id_list = &record.copied_ids;
                break;
            case 'm':
                names = &record.moved_files;
                id_list = &record.moved_ids;
                break;
            case 's':
                names = &record.stamped_before;
                break;
            case 'f':
                names = &record.created_folders;
                break;
            default:
                return std::nullopt;
        }
        if (pairs) {
            auto second = take(text, pos);
            if (!second)
                return std::nullopt;
            pairs->push_back({std::move(*first), std::move(*second)});
        } else {
            names->push_back(std::move(*first));
        }
        if (version >= 2 && id_list) {
            std::optional<ContentId> id;
            if (!take_id(text, pos, version, id))
                return std::nullopt;
            if (version >= 3)
                id_list->push_back(id);
        }
        if (pos >= text.size() || text[pos] != '\n')
            return std::nullopt;
        ++pos;
    }
    return std::nullopt;  // no end line: torn
}

fs::Path in_folder(int dir, std::string_view name) {
    return fs::path_through(dir) / std::string(name);
}

}  // namespace

std::string encode_undo_record(const UndoRecord& record) {
    std::string out(kHeaderV3);
    out += record.english ? 'e' : 'p';
    out += record.copy_mode ? 'c' : 'r';
    out += record.originals_kept ? 'k' : 'd';
    out += '\n';
    out += std::to_string(record.log_offset);
    out += '\n';
    out += 'u';
    out += record.run ? std::to_string(*record.run) : std::string("-");
    out += '\n';
    const auto id_of = [](const FileIds& ids, std::size_t i) {
        return i < ids.size() ? ids[i] : std::nullopt;
    };
    for (std::size_t i = 0; i < record.renamed_pairs.size(); ++i)
        put_line(out, 'r', record.renamed_pairs[i], id_of(record.renamed_ids, i));
    for (std::size_t i = 0; i < record.moved_files.size(); ++i)
        put_line(out, 'm', record.moved_files[i], id_of(record.moved_ids, i));
    for (std::size_t i = 0; i < record.converted_pairs.size(); ++i)
        put_line(out, 'v', record.converted_pairs[i], id_of(record.converted_ids, i));
    for (std::size_t i = 0; i < record.copied_pairs.size(); ++i)
        put_line(out, 'c', record.copied_pairs[i], id_of(record.copied_ids, i));
    for (const std::string& name : record.stamped_before)
        put_line(out, 's', name);
    for (const std::string& name : record.created_folders)
        put_line(out, 'f', name);
    out += "end\n";
    out += fmt::format("{:016x}\n", digest(out));
    return out;
}

std::optional<UndoRecord> decode_undo_record(std::string_view text) {
    if (text.starts_with(kHeaderV1))
        return decode_body(text.substr(kHeaderV1.size()), 1);
    const std::uint32_t version =
        text.starts_with(kHeaderV2) ? 2 : (text.starts_with(kHeaderV3) ? 3 : 0);
    if (version == 0 || text.size() < 17 || text.back() != '\n')
        return std::nullopt;
    const std::string_view body = text.substr(0, text.size() - 17);
    if (text.substr(body.size()) != fmt::format("{:016x}\n", digest(body)))
        return std::nullopt;
    auto record = decode_body(body.substr(kHeaderV3.size()), version);
    if (record && version >= 3 &&
        (record->renamed_ids.size() != record->renamed_pairs.size() ||
         record->moved_ids.size() != record->moved_files.size() ||
         record->converted_ids.size() != record->converted_pairs.size() ||
         record->copied_ids.size() != record->copied_pairs.size()))
        return std::nullopt;
    return record;
}

fs::Result<void> write_undo_record(int dir, const UndoRecord& record) {
    return fs::write_own_file_atomically(in_folder(dir, kUndoRecordName),
                                         in_folder(dir, kUndoRecordTmpName),
                                         encode_undo_record(record));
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
    if (const auto text = fs::read_own_file(in_folder(dir, found.file_name), kMaxRecordBytes))
        found.record = decode_undo_record(*text);
    return found;
}

bool set_undo_record_aside(int dir, const std::string& file_name) {
    const bool moved =
        fs::rename_replace_at(dir, file_name, dir, std::string(kUndoRecordAsideName)).has_value();
    (void)fs::sync_folder_fd(dir);
    return moved;
}

bool remove_undo_record(int dir) {
    (void)fs::unlink_at(dir, std::string(kUndoRecordTmpName));
    const auto removed = fs::unlink_at(dir, std::string(kUndoRecordName));
    (void)fs::sync_folder_fd(dir);
    return removed || removed.error().code == ENOENT;
}

std::string undo_start_line(std::uint64_t run) {
    return fmt::format("undo-start,{:016x},\n", run);
}

}  // namespace qvx
