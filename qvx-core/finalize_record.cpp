#include "qvx-core/finalize_record.hpp"

#include <charconv>

#include "platform/fs_beneath.hpp"
#include "platform/fs_own.hpp"

namespace qvx {

namespace {

constexpr std::string_view kHeader = "qvx-finalize 1\n";
// Far above any real record (names are at most a few hundred bytes each).
constexpr std::uint64_t kMaxRecordBytes = 64ull << 20;

void put(std::string& out, std::string_view field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

// Reads one "<length>:<bytes>" field at `pos`.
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

}  // namespace

std::string encode_finalize_record(const FinalizeRecord& record) {
    std::string out(kHeader);
    out += record.english ? "e\n" : "p\n";
    for (const RenamePair& pair : record.copied_pairs) {
        out += 'c';
        put(out, pair.old_name);
        put(out, pair.new_name);
        out += '\n';
    }
    for (const std::string& entry : record.junk) {
        out += 'j';
        put(out, entry);
        out += '\n';
    }
    for (const std::string& entry : record.kept_heic_originals) {
        out += 'k';
        put(out, entry);
        out += '\n';
    }
    out += "end\n";
    return out;
}

namespace {

// The record sits in a folder anyone may have written to (a card, a shared drive): a name that
// could lead outside the folder makes the whole record foreign, so nothing acts on it.
bool names_stay_inside(const FinalizeRecord& record) {
    for (const RenamePair& pair : record.copied_pairs)
        if (!fs::is_plain_relative(pair.old_name) ||
            (!pair.new_name.empty() && !fs::is_plain_relative(pair.new_name)))
            return false;
    for (const auto* names : {&record.junk, &record.kept_heic_originals})
        for (const std::string& name : *names)
            if (!fs::is_plain_relative(name))
                return false;
    return true;
}

}  // namespace

std::optional<FinalizeRecord> decode_finalize_record(std::string_view text) {
    if (!text.starts_with(kHeader))
        return std::nullopt;
    std::size_t pos = kHeader.size();
    FinalizeRecord record;
    if (text.substr(pos, 2) == "e\n")
        record.english = true;
    else if (text.substr(pos, 2) != "p\n")
        return std::nullopt;
    pos += 2;
    while (pos < text.size()) {
        if (text.substr(pos) == "end\n")
            return names_stay_inside(record) ? std::optional(std::move(record)) : std::nullopt;
        const char tag = text[pos++];
        auto first = take(text, pos);
        if (!first)
            return std::nullopt;
        if (tag == 'c') {
            auto second = take(text, pos);
            if (!second)
                return std::nullopt;
            record.copied_pairs.push_back({std::move(*first), std::move(*second)});
        } else if (tag == 'j') {
            record.junk.push_back(std::move(*first));
        } else if (tag == 'k') {
            record.kept_heic_originals.push_back(std::move(*first));
        } else {
            return std::nullopt;
        }
        if (pos >= text.size() || text[pos] != '\n')
            return std::nullopt;
        ++pos;
    }
    return std::nullopt;  // no end line: torn
}

fs::Result<void> write_finalize_record(const std::filesystem::path& folder,
                                       const FinalizeRecord& record) {
    return fs::write_own_file_atomically(folder / std::string(kFinalizeRecordName),
                                         folder / std::string(kFinalizeRecordTmpName),
                                         encode_finalize_record(record));
}

std::optional<FinalizeRecord> read_finalize_record(const std::filesystem::path& folder) {
    const auto text = fs::read_own_file(folder / std::string(kFinalizeRecordName), kMaxRecordBytes);
    if (!text)
        return std::nullopt;
    return decode_finalize_record(*text);
}

void remove_finalize_record(const std::filesystem::path& folder) {
    (void)fs::unlink_file(folder / std::string(kFinalizeRecordName));
    (void)fs::sync_path(folder);
}

}  // namespace qvx
