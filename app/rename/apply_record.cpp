/*
 * Keeps a small JSON record of a run in the folder itself, so that it outlasts the process.
 * Encoding and decoding work on text alone; the functions below them add the file: an atomic write
 * through a temporary name, a read with a size limit, and a removal. Reading separates no record
 * (none) from a damaged one (a default record), and taking is a read followed by the removal.
 * Nothing is held in memory between calls: the file is the only shared state.
 */
#include "app/rename/apply_record.hpp"

#include <cerrno>

#include <nlohmann/json.hpp>

#include "platform/fs_own.hpp"
#include "qvx-core/rename_log.hpp"

namespace qvx::folder_rename {

namespace {

// Far above any record this program writes.
constexpr std::uint64_t kMaxRecordBytes = 64 * 1024;

// A missing key and a value of the wrong type give the same answer. The parser stores a
// non-negative integer as unsigned, so 0 and 12 pass while -1, 1.5 and "3" are refused rather than
// converted.
std::optional<std::uint64_t> count_at(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned())
        return std::nullopt;
    return it->get<std::uint64_t>();
}

}  // namespace

// Optional parts are left out, not written as null: decoding takes an absent key as unset but
// refuses a null there. A key changed here must change in `decode_apply_record` too.
std::string encode_apply_record(const ApplyRecord& record) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["mode"] = record.copy_mode ? "copy" : "rename";
    out["files"] = record.files;
    out["conversions"] = record.conversions;
    if (record.log) {
        nlohmann::ordered_json log = nlohmann::ordered_json::object();
        log["records"] = record.log->records;
        log["digest"] = record.log->digest;
        out["log"] = std::move(log);
    }
    if (record.done) {
        nlohmann::ordered_json done = nlohmann::ordered_json::object();
        done["renamed"] = record.done->renamed;
        done["copied"] = record.done->copied;
        done["converted"] = record.done->converted;
        done["moved"] = record.done->moved;
        done["errors"] = record.done->errors;
        out["done"] = std::move(done);
    }
    if (record.told)
        out["told"] = true;
    return out.dump() + "\n";
}

std::optional<ApplyRecord> decode_apply_record(std::string_view text) {
    // With exceptions off, broken text parses to a discarded value, which is not an object and so
    // leaves at the next check.
    const nlohmann::json in = nlohmann::json::parse(text, nullptr, false);
    if (!in.is_object())
        return std::nullopt;
    ApplyRecord record;
    const auto mode = in.find("mode");
    if (mode == in.end() || !mode->is_string())
        return std::nullopt;
    if (*mode == "copy")
        record.copy_mode = true;
    else if (*mode != "rename")
        return std::nullopt;
    const auto files = count_at(in, "files");
    const auto conversions = count_at(in, "conversions");
    if (!files || !conversions)
        return std::nullopt;
    record.files = *files;
    record.conversions = *conversions;
    // An absent `log` is valid, but one that is present and malformed refuses the whole record;
    // `told` and `done` follow the same rule.
    if (const auto log = in.find("log"); log != in.end()) {
        if (!log->is_object())
            return std::nullopt;
        const auto records = count_at(*log, "records");
        const auto digest = count_at(*log, "digest");
        if (!records || !digest)
            return std::nullopt;
        record.log = LogStart{*records, *digest};
    }
    if (const auto told = in.find("told"); told != in.end()) {
        if (!told->is_boolean())
            return std::nullopt;
        record.told = told->get<bool>();
    }
    if (const auto done = in.find("done"); done != in.end()) {
        if (!done->is_object())
            return std::nullopt;
        ApplyRecordDone counts;
        // Each key is paired with the address of its field in `counts`, so one loop fills all
        // five; a single missing count refuses the record.
        for (auto [key, field] : {std::pair{"renamed", &counts.renamed},
                                  {"copied", &counts.copied},
                                  {"converted", &counts.converted},
                                  {"moved", &counts.moved},
                                  {"errors", &counts.errors}}) {
            const auto value = count_at(*done, key);
            if (!value)
                return std::nullopt;
            *field = *value;
        }
        record.done = counts;
    }
    return record;
}

ApplyRecordDone done_of(const ApplyReport& report) {
    // Filled by position: the order must stay that of the fields in `ApplyRecordDone`.
    return {report.renamed, report.copied, report.converted, report.moved, report.errors.size()};
}

fs::Result<void> write_apply_record(const std::filesystem::path& folder,
                                    const ApplyRecord& record) {
    return fs::write_own_file_atomically(folder / std::string(kApplyRecordName),
                                         folder / std::string(kApplyRecordTmpName),
                                         encode_apply_record(record));
}

void remove_apply_record(const std::filesystem::path& folder) {
    // The folder is synced only after a successful unlink, to make the removal itself durable.
    if (fs::unlink_file(folder / std::string(kApplyRecordName)))
        (void)fs::sync_path(folder);
}

std::optional<ApplyRecord> read_apply_record(const std::filesystem::path& folder) {
    // A file over the limit (EFBIG) is not dropped like other read errors: it goes on as an
    // unreadable record and ends as the default one below.
    const auto text = fs::read_own_file(folder / std::string(kApplyRecordName), kMaxRecordBytes);
    // Only a file of ours counts: a link or a folder at the name is someone else's.
    if (!text && text.error().code != EFBIG)
        return std::nullopt;
    std::optional<ApplyRecord> record = text ? decode_apply_record(*text) : std::nullopt;
    if (!record)
        record = ApplyRecord{};  // cut short while its record was written
    return record;
}

std::optional<ApplyRecord> take_apply_record(const std::filesystem::path& folder, bool* stays) {
    // The read must come before the removal, which destroys the only copy. When nothing is found,
    // the early return leaves both the folder and `*stays` untouched.
    std::optional<ApplyRecord> record = read_apply_record(folder);
    if (!record)
        return std::nullopt;
    remove_apply_record(folder);
    if (stays != nullptr)
        *stays = fs::exists_no_follow(folder / std::string(kApplyRecordName));
    return record;
}

bool record_is_of_folder(const ApplyRecord& record, const std::filesystem::path& folder) {
    if (!record.log)
        return true;
    // A log that is missing or can't be read answers false, since the record's start can't be
    // matched against it.
    const auto log = fs::read_own_file(folder / std::string(kRenameLogName), kMaxRenameLogBytes);
    return log && log_holds_run(*log, *record.log);
}

bool apply_record_blocked(const std::filesystem::path& folder) {
    const auto st = fs::stat(folder / std::string(kApplyRecordName), false);
    return st && st->type != fs::FileType::regular;
}

}  // namespace qvx::folder_rename
