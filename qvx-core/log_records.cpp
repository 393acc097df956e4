/*
 * Turns the text of a log, which may have been saved with other separators or column order, into
 * records with the three columns in one fixed order, and computes digests of them. log_records
 * splits the text with raw_lines, takes its layout from the first line that header_layout accepts,
 * and puts the other lines through record_of. Keys and digests are built from the fields alone, so
 * quoting and separators do not change them.
 */
#include "qvx-core/log_records.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "qvx-core/rename_log.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx {

namespace {

constexpr std::array<std::string_view, 3> kColumns = {"acao", "original", "destino"};

// A line as saved: its fields, and the separator found in it (0 when it has a single field).
struct RawLine {
    std::vector<std::string> fields;
    char separator = 0;
};

bool is_separator(char c) {
    return c == ',' || c == ';' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

bool is_action(std::string_view field) {
    static constexpr std::array<std::string_view, 12> kActions = {
        "delete",      "convert",   "rename",       "move",      "copy",       "promote",
        "undo-rename", "undo-move", "undo-convert", "undo-copy", "undo-start", "undo-end"};
    return std::find(kActions.begin(), kActions.end(), field) != kActions.end();
}

// A line break inside quotes belongs to the field. Every line handed out has at least one field,
// empty if need be, which lets record_of read fields[0] unchecked.
std::vector<RawLine> raw_lines(std::string_view text) {
    std::vector<RawLine> out;
    RawLine line;
    std::string field;
    bool quoted = false;
    const auto end_line = [&] {
        line.fields.push_back(std::move(field));
        field.clear();
        out.push_back(std::move(line));
        line = {};
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"')
                field.push_back(c);
            else if (i + 1 < text.size() && text[i + 1] == '"')
                field.push_back(text[++i]);
            else
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (is_separator(c) && (line.separator == 0 || line.separator == c)) {
            // The first separator met fixes the line's own, and the others are then plain text:
            // a;b,c gives a and b,c.
            line.separator = c;
            line.fields.push_back(std::move(field));
            field.clear();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            end_line();
        } else {
            field.push_back(c);
        }
    }
    // Ends a last line with no line break. After a final break it adds an empty line, which
    // log_records drops.
    end_line();
    return out;
}

// Where the header puts each column, and the separator it was saved with.
struct Layout {
    std::array<std::size_t, 3> at = {0, 1, 2};
    char separator = ',';
    bool found = false;
};

std::optional<Layout> header_layout(const RawLine& line) {
    Layout layout;
    std::array<bool, 3> seen = {false, false, false};
    for (std::size_t i = 0; i < line.fields.size(); ++i) {
        const std::string name = unicode::ascii_lower(trimmed(line.fields[i]));
        for (std::size_t k = 0; k < kColumns.size(); ++k)
            if (!seen[k] && name == kColumns[k]) {
                // The first column of a given name counts; repeated and unknown names are passed
                // over.
                seen[k] = true;
                layout.at[k] = i;
            }
    }
    if (!seen[0] || !seen[1] || !seen[2])
        return std::nullopt;
    layout.separator = line.separator;
    layout.found = true;
    return layout;
}

LogRecord record_of(RawLine& line, const Layout& layout) {
    static constexpr Layout kWritten;
    // A line the program added after the log was saved in another form is in the written order.
    const bool by_header = layout.found && line.separator == layout.separator &&
                           !(is_action(line.fields[0]) && (layout.at[0] >= line.fields.size() ||
                                                           !is_action(line.fields[layout.at[0]])));
    // With the columns saved as destino;original;acao, a line rename;a;b has an action in front
    // and none in the third field, so it is read in the written order.
    const Layout& use = by_header ? layout : kWritten;
    LogRecord record;
    // The positions differ from one another, so no field is moved twice; a column the line lacks
    // becomes empty.
    for (const std::size_t at : use.at)
        record.push_back(at < line.fields.size() ? std::move(line.fields[at]) : std::string());
    // Makes a line with empty fields at its end equal to one without them, while an empty field
    // before a filled one stays.
    while (!record.empty() && record.back().empty())
        record.pop_back();
    return record;
}

}  // namespace

std::vector<LogRecord> log_records(std::string_view text) {
    if (text.starts_with(kUtf8Bom))
        text.remove_prefix(kUtf8Bom.size());
    std::vector<RawLine> lines = raw_lines(text);
    Layout layout;
    // One past the last line stands for no header; the default layout then applies. A header found
    // further down also rules the lines before it.
    std::size_t header = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (auto found = header_layout(lines[i])) {
            layout = *found;
            header = i;
            break;
        }
    std::vector<LogRecord> out;
    out.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == header) {
            out.push_back(
                {std::string(kColumns[0]), std::string(kColumns[1]), std::string(kColumns[2])});
            continue;
        }
        LogRecord record = record_of(lines[i], layout);
        if (!record.empty())
            out.push_back(std::move(record));
    }
    return out;
}

// Takes off one apostrophe, and only before a tab, a carriage return, +, -, = or @: '-a.jpg gives
// -a.jpg, while 'a.jpg stays as it is.
std::string log_name(std::string_view field) {
    if (field.size() >= 2 && field[0] == '\'' &&
        std::string_view("\t\r+-=@").find(field[1]) != std::string_view::npos)
        field.remove_prefix(1);
    return std::string(field);
}

std::string record_key(const LogRecord& record) {
    // Each field's length goes in before its bytes, so no two lists of fields read alike.
    std::string key;
    for (const std::string& field : record) {
        key += std::to_string(field.size());
        key.push_back(':');
        key += field;
    }
    return key;
}

std::uint64_t record_digest(const LogRecord& record) {
    return text_digest(record_key(record));
}

// Covers the first `count` records in order, or all of them when there are fewer. The line break
// keeps two records a and b apart from one record holding both.
std::uint64_t records_digest(const std::vector<LogRecord>& records, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count && i < records.size(); ++i) {
        text += record_key(records[i]);
        text.push_back('\n');
    }
    return text_digest(text);
}

}  // namespace qvx
