#include "qvx-core/undo_record.hpp"

#include <charconv>

#include "platform/fs_beneath.hpp"
#include "platform/fs_own.hpp"

namespace qvx {

namespace {

constexpr std::string_view kHeader = "qvx-undo 1\n";
// Far above any real record (names are at most a few hundred bytes each).
constexpr std::uint64_t kMaxRecordBytes = 256ull << 20;

void put(std::string& out, std::string_view field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

void put_line(std::string& out, char tag, std::string_view a) {
    out += tag;
    put(out, a);
    out += '\n';
}

void put_line(std::string& out, char tag, const RenamePair& pair) {
    out += tag;
    put(out, pair.old_name);
    put(out, pair.new_name);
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

}  // namespace

std::string encode_undo_record(const UndoRecord& record) {
    std::string out(kHeader);
    out += record.english ? 'e' : 'p';
    out += record.copy_mode ? 'c' : 'r';
    out += record.originals_kept ? 'k' : 'd';
    out += '\n';
    out += std::to_string(record.log_offset);
    out += '\n';
    for (const RenamePair& pair : record.renamed_pairs)
        put_line(out, 'r', pair);
    for (const std::string& name : record.moved_files)
        put_line(out, 'm', name);
    for (const RenamePair& pair : record.converted_pairs)
        put_line(out, 'v', pair);
    for (const RenamePair& pair : record.copied_pairs)
        put_line(out, 'c', pair);
    for (const std::string& name : record.stamped_before)
        put_line(out, 's', name);
    for (const std::string& name : record.created_folders)
        put_line(out, 'f', name);
    out += "end\n";
    return out;
}

std::optional<UndoRecord> decode_undo_record(std::string_view text) {
    if (!text.starts_with(kHeader))
        return std::nullopt;
    std::size_t pos = kHeader.size();
    UndoRecord record;
    if (text.size() < pos + 4 || text[pos + 3] != '\n')
        return std::nullopt;
    const std::string_view flags = text.substr(pos, 3);
    if ((flags[0] != 'e' && flags[0] != 'p') || (flags[1] != 'c' && flags[1] != 'r') ||
        (flags[2] != 'k' && flags[2] != 'd'))
        return std::nullopt;
    record.english = flags[0] == 'e';
    record.copy_mode = flags[1] == 'c';
    record.originals_kept = flags[2] == 'k';
    pos += 4;
    {
        const char* begin = text.data() + pos;
        const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), record.log_offset);
        if (ec != std::errc() || end == begin || end == text.data() + text.size() || *end != '\n')
            return std::nullopt;
        pos = static_cast<std::size_t>(end - text.data()) + 1;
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
        switch (tag) {
            case 'r':
                pairs = &record.renamed_pairs;
                break;
            case 'v':
                pairs = &record.converted_pairs;
                break;
            case 'c':
                pairs = &record.copied_pairs;
                break;
            case 'm':
                names = &record.moved_files;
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
        if (pos >= text.size() || text[pos] != '\n')
            return std::nullopt;
        ++pos;
    }
    return std::nullopt;  // no end line: torn
}

fs::Result<void> write_undo_record(const std::filesystem::path& folder, const UndoRecord& record) {
    return fs::write_own_file_atomically(folder / std::string(kUndoRecordName),
                                         folder / std::string(kUndoRecordTmpName),
                                         encode_undo_record(record));
}

std::optional<UndoRecord> read_undo_record(const std::filesystem::path& folder) {
    const auto text = fs::read_own_file(folder / std::string(kUndoRecordName), kMaxRecordBytes);
    if (!text)
        return std::nullopt;
    return decode_undo_record(*text);
}

void remove_undo_record(const std::filesystem::path& folder) {
    (void)fs::unlink_file(folder / std::string(kUndoRecordName));
    (void)fs::sync_path(folder);
}

}  // namespace qvx
