/*
 * Writes and reads back the rename log as CSV text. Lines are built by `log_line`, which passes
 * names through `csv_field`, and then go to disk either as a whole new log or as an addition to
 * the present one. Counting deletions relies on that same quoting to tell a real record start from
 * a line feed inside a name, so the writing and counting sides must change together.
 */
#include "qvx-core/rename_log.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <cerrno>

#include "platform/fs_own.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx {

std::string csv_field(std::string_view text) {
    std::string value;
    value.reserve(text.size() + 2);
    if (!text.empty()) {
        const char c = text.front();
        if (c == '\t' || c == '\r' || c == '+' || c == '-' || c == '=' || c == '@')
            value.push_back('\'');
    }
    value.append(text);
    // The added apostrophe forces quotes too: "=a" becomes "'=a" inside double quotes. A name that
    // begins with an apostrophe of its own is quoted the same way.
    const bool quote = value.find_first_of(",\"\n\r") != std::string::npos ||
                       (!value.empty() && value.front() == '\'');
    if (!quote)
        return value;
    std::string out;
    out.reserve(value.size() + 4);
    out.push_back('"');
    for (const char c : value) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string log_line(std::string_view action, std::string_view original,
                     std::optional<std::string_view> destination) {
    const std::string dest =
        destination && !destination->empty() ? csv_field(*destination) : std::string();
    // The action is not escaped, so a deletion's line begins with the bare "delete," that
    // `count_log_deletions` looks for.
    return fmt::format("{},{},{}\n", action, csv_field(original), dest);
}

fs::Result<void> write_log_atomic(const std::filesystem::path& log_path, std::string_view text) {
    std::filesystem::path tmp = log_path;
    // Only the last extension is replaced: "_rename_log.csv" becomes "_rename_log.csv.tmp", in the
    // same folder.
    tmp.replace_extension("csv.tmp");

    std::string content;
    if (!text.starts_with(kUtf8Bom)) {
        content.reserve(kUtf8Bom.size() + text.size());
        content.append(kUtf8Bom);
    }
    content.append(text);

    return fs::write_own_file_atomically(log_path, tmp, content);
}

void append_log(const std::filesystem::path& log_path, std::string_view text) {
    // Without this return, a missing log would be created holding nothing but the byte order mark.
    if (text.empty())
        return;
    // Only a missing log is started anew: a log that exists but cannot be written keeps what it
    // holds (the lines are lost, as every append error is).
    const auto r = fs::append_own_file(log_path, text, /*create=*/false);
    if (r || r.error().code != ENOENT)
        return;
    std::string content;
    content.reserve(kUtf8Bom.size() + text.size());
    content.append(kUtf8Bom);
    content.append(text);
    (void)fs::append_own_file(log_path, content, /*create=*/true);
}

std::uint64_t read_log(const std::filesystem::path& log_path) {
    // An unreadable log and one without deletions both give 0 here; `read_log_checked` keeps them
    // apart.
    return read_log_checked(log_path).value_or(0);
}

fs::Result<std::uint64_t> read_log_checked(const std::filesystem::path& log_path) {
    const auto content = fs::read_own_file(log_path, kMaxRenameLogBytes);
    if (!content)
        return std::unexpected(content.error());
    return count_log_deletions(*content);
}

fs::Result<std::uint64_t> count_log_deletions(std::string_view content) {
    if (!unicode::is_valid_utf8(content))
        return std::unexpected(fs::OsError{EILSEQ});
    // The mark has to go before the scan: a log started by `append_log` has no header, so its
    // first record may be a deletion, and the mark's bytes in front would hide it.
    std::string_view text = content;
    if (text.starts_with(kUtf8Bom))
        text.remove_prefix(kUtf8Bom.size());
    // Double quotes only ever come in pairs inside a quoted field (a doubled quote closes and
    // reopens it), so toggling on each one tells whether a line feed ends the record.
    std::uint64_t count = 0;
    bool record_start = true;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // For `delete,"x`, a line feed, then `delete,y",` this counts 1: the second "delete,"
        // follows a line feed met while `quoted` is true, so `record_start` stays false there.
        if (record_start && text.substr(i).starts_with("delete,"))
            ++count;
        record_start = false;
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == '\n' && !quoted)
            record_start = true;
    }
    return count;
}

}  // namespace qvx
