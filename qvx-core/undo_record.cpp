#include "qvx-core/undo_record.hpp"

#include <cerrno>
#include <charconv>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/fs_at.hpp"
#include "platform/fs_beneath.hpp"
#include "platform/fs_own.hpp"
#include "qvx-core/length_field.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/rename_log.hpp"

namespace qvx {

namespace {

constexpr std::string_view kHeaderV1 = "qvx-undo 1\n";
constexpr std::string_view kHeaderV2 = "qvx-undo 2\n";
constexpr std::string_view kHeaderV3 = "qvx-undo 3\n";
constexpr std::string_view kHeaderV4 = "qvx-undo 4\n";

void put(std::string& out, std::string_view field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

void put_state(std::string& out, const UndoState& state) {
    out += ' ';
    out += static_cast<char>(state.is);
    if (state.is == UndoState::Is::failed)
        out += std::to_string(state.code);
    out += '\n';
}

UndoState state_at(const UndoStates& states, std::size_t i) {
    return i < states.size() ? states[i] : UndoState{};
}

// A number ending at `pos`'s first non-digit, which must be `after` (consumed) or, with `after`
// 0, is left for the caller.
template <typename T>
bool take_number(std::string_view text, std::size_t& pos, T& value, char after) {
    const char* begin = text.data() + pos;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec != std::errc() || end == begin)
        return false;
    pos = static_cast<std::size_t>(end - text.data());
    if (after == 0)
        return true;
    if (pos >= text.size() || text[pos] != after)
        return false;
    ++pos;
    return true;
}

// The identity the older forms wrote after a name (" -", " size,fingerprint", or
// " dev,ino,size,mtime"), read and dropped: no file is known by it any more.
bool skip_old_id(std::string_view text, std::size_t& pos) {
    if (pos >= text.size() || text[pos] != ' ')
        return false;
    if (text.substr(pos).starts_with(" -")) {
        pos += 2;
        return true;
    }
    ++pos;
    const std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos)
        return false;
    for (std::size_t i = pos; i < end; ++i)
        if (text[i] != ',' && text[i] != '-' && (text[i] < '0' || text[i] > '9'))
            return false;
    pos = end;
    return true;
}

bool take_state(std::string_view text, std::size_t& pos, UndoState& state) {
    if (pos + 1 >= text.size() || text[pos] != ' ')
        return false;
    const char c = text[pos + 1];
    pos += 2;
    static constexpr std::string_view kStates = "-adtguxne";
    if (kStates.find(c) == std::string_view::npos)
        return false;
    state.is = static_cast<UndoState::Is>(c);
    if (state.is == UndoState::Is::failed)
        return take_number(text, pos, state.code, 0);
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
    for (const UndoStep& step : record.steps)
        if (!fs::is_plain_relative(step.from) ||
            (!step.to.empty() && !fs::is_plain_relative(step.to)))
            return false;
    return true;
}

// Every step names an item the record holds, and joins only a step whose `from` is its `to`.
bool steps_fit(const UndoRecord& record) {
    for (std::size_t k = 0; k < record.steps.size(); ++k) {
        const UndoStep& step = record.steps[k];
        std::size_t items = 0;
        switch (step.what) {
            case UndoStep::What::rename:
            case UndoStep::What::aside:
            case UndoStep::What::back:
                items = record.renamed_pairs.size();
                break;
            case UndoStep::What::move:
                items = record.moved_files.size();
                break;
            case UndoStep::What::jpeg:
                items = record.converted_pairs.size();
                break;
            case UndoStep::What::copy:
                items = record.copied_pairs.size();
                break;
        }
        if (step.index >= items)
            return false;
        if (step.joins && (k == 0 || step.to.empty() || record.steps[k - 1].from != step.to))
            return false;
    }
    return true;
}

bool take_step(std::string_view text, std::size_t& pos, UndoRecord& record) {
    auto from = take_length_field(text, pos);
    auto to = from ? take_length_field(text, pos) : std::nullopt;
    if (!to || pos + 1 >= text.size() || text[pos] != ' ')
        return false;
    UndoStep step;
    const char what = text[pos + 1];
    static constexpr std::string_view kWhats = "rabmjc";
    if (kWhats.find(what) == std::string_view::npos)
        return false;
    step.what = static_cast<UndoStep::What>(what);
    pos += 2;
    if (!take_number(text, pos, step.index, 0))
        return false;
    if (pos < text.size() && text[pos] == '+') {
        step.joins = true;
        ++pos;
    }
    step.from = std::move(*from);
    step.to = std::move(*to);
    record.steps.push_back(std::move(step));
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
        if (pos >= text.size() || text[pos++] != 'd' || !skip_old_id(text, pos) ||
            pos >= text.size() || text[pos++] != '\n')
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
    if (version >= 4) {
        if (pos >= text.size() || text[pos++] != 'p' || !take_number(text, pos, record.phase, '\n'))
            return std::nullopt;
    }
    while (pos < text.size()) {
        if (text.substr(pos) == "end\n") {
            if (!undo_record_fits(record))
                return std::nullopt;
            return record;
        }
        const char tag = text[pos++];
        if (tag == 'k' && version >= 4) {
            if (!take_step(text, pos, record) || pos >= text.size() || text[pos++] != '\n')
                return std::nullopt;
            continue;
        }
        auto first = take_length_field(text, pos);
        if (!first)
            return std::nullopt;
        std::vector<RenamePair>* pairs = nullptr;
        std::vector<std::string>* names = nullptr;
        UndoStates* states = nullptr;
        switch (tag) {
            case 'r':
                pairs = &record.renamed_pairs;
                states = &record.renamed_states;
                break;
            case 'v':
                pairs = &record.converted_pairs;
                states = &record.converted_states;
                break;
            case 'c':
                pairs = &record.copied_pairs;
                states = &record.copied_states;
                break;
            case 'm':
                names = &record.moved_files;
                states = &record.moved_states;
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
            auto second = take_length_field(text, pos);
            if (!second)
                return std::nullopt;
            pairs->push_back({std::move(*first), std::move(*second)});
        } else {
            names->push_back(std::move(*first));
        }
        if (states && version >= 4) {
            UndoState state;
            if (!take_state(text, pos, state) || pos >= text.size() || text[pos++] != '\n')
                return std::nullopt;
            states->push_back(state);
            continue;
        }
        if (version >= 2 && states && !skip_old_id(text, pos))
            return std::nullopt;
        if (pos >= text.size() || text[pos] != '\n')
            return std::nullopt;
        ++pos;
    }
    return std::nullopt;  // no end line: torn
}

}  // namespace

bool undo_record_fits(const UndoRecord& record) {
    return names_stay_inside(record) && steps_fit(record);
}

std::string encode_undo_record(const UndoRecord& record) {
    std::string out(kHeaderV4);
    out += record.english ? 'e' : 'p';
    out += record.copy_mode ? 'c' : 'r';
    out += record.originals_kept ? 'k' : 'd';
    out += '\n';
    out += std::to_string(record.log_offset);
    out += "\nu";
    out += record.run ? std::to_string(*record.run) : std::string("-");
    out += "\np";
    out += std::to_string(record.phase);
    out += '\n';
    const auto put_pairs = [&](char tag, const std::vector<RenamePair>& pairs,
                               const UndoStates& states) {
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            out += tag;
            put(out, pairs[i].old_name);
            put(out, pairs[i].new_name);
            put_state(out, state_at(states, i));
        }
    };
    put_pairs('r', record.renamed_pairs, record.renamed_states);
    for (std::size_t i = 0; i < record.moved_files.size(); ++i) {
        out += 'm';
        put(out, record.moved_files[i]);
        put_state(out, state_at(record.moved_states, i));
    }
    put_pairs('v', record.converted_pairs, record.converted_states);
    put_pairs('c', record.copied_pairs, record.copied_states);
    for (const auto& [tag, names] :
         {std::pair{'s', &record.stamped_before}, std::pair{'f', &record.created_folders}})
        for (const std::string& name : *names) {
            out += tag;
            put(out, name);
            out += '\n';
        }
    for (const UndoStep& step : record.steps) {
        out += 'k';
        put(out, step.from);
        put(out, step.to);
        out += ' ';
        out += static_cast<char>(step.what);
        out += std::to_string(step.index);
        if (step.joins)
            out += '+';
        out += '\n';
    }
    out += "end\n";
    out += fmt::format("{:016x}\n", text_digest(out));
    return out;
}

std::optional<UndoRecord> decode_undo_record(std::string_view text) {
    if (text.starts_with(kHeaderV1))
        return decode_body(text.substr(kHeaderV1.size()), 1);
    std::uint32_t version = 0;
    if (text.starts_with(kHeaderV2))
        version = 2;
    else if (text.starts_with(kHeaderV3))
        version = 3;
    else if (text.starts_with(kHeaderV4))
        version = 4;
    if (version == 0 || text.size() < 17 || text.back() != '\n')
        return std::nullopt;
    const std::string_view body = text.substr(0, text.size() - 17);
    if (text.substr(body.size()) != fmt::format("{:016x}\n", text_digest(body)))
        return std::nullopt;
    auto record = decode_body(body.substr(kHeaderV4.size()), version);
    if (record && version < 4) {  // no states: every file where the older undo left it
        record->renamed_states.clear();
        record->moved_states.clear();
        record->converted_states.clear();
        record->copied_states.clear();
    }
    return record;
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

std::string undo_temporary_name(std::string_view old_name) {
    const auto slash = old_name.rfind('/');
    if (slash == std::string_view::npos)
        return std::string(kTempRenamePrefix) + std::string(old_name);
    return std::string(old_name.substr(0, slash + 1)) + std::string(kTempRenamePrefix) +
           std::string(old_name.substr(slash + 1));
}

std::vector<std::string> undo_temporaries(const UndoRecord& record) {
    std::unordered_set<std::string> new_keys;
    for (const RenamePair& pair : record.renamed_pairs)
        new_keys.insert(name_key(pair.new_name));
    std::vector<std::string> out;
    for (const RenamePair& pair : record.renamed_pairs)
        if (new_keys.contains(name_key(pair.old_name)))
            out.push_back(undo_temporary_name(pair.old_name));
    return out;
}

}  // namespace qvx
