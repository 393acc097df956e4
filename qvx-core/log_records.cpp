#include "qvx-core/log_records.hpp"

#include "qvx-core/rename_log.hpp"

namespace qvx {

namespace {

void end_record(LogRecord& record, std::vector<LogRecord>& out) {
    while (!record.empty() && record.back().empty())
        record.pop_back();
    if (!record.empty())
        out.push_back(std::move(record));
    record.clear();
}

}  // namespace

std::vector<LogRecord> log_records(std::string_view text) {
    if (text.starts_with(kUtf8Bom))
        text.remove_prefix(kUtf8Bom.size());
    std::vector<LogRecord> out;
    LogRecord record;
    std::string field;
    bool quoted = false;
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
        } else if (c == ',') {
            record.push_back(std::move(field));
            field.clear();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            record.push_back(std::move(field));
            field.clear();
            end_record(record, out);
        } else {
            field.push_back(c);
        }
    }
    record.push_back(std::move(field));
    end_record(record, out);
    return out;
}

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

std::uint64_t records_digest(const std::vector<LogRecord>& records, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count && i < records.size(); ++i) {
        text += record_key(records[i]);
        text.push_back('\n');
    }
    return text_digest(text);
}

}  // namespace qvx
