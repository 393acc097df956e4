// The rename log "_rename_log.csv": a small UTF-8 journal inside each renamed folder, one
// operation a line ("acao,original,destino"), so that a person can read what happened to which
// file and undo can count the deletions it cannot revert. Applying a plan starts it anew with
// `write_log_atomic`; later operations on the folder add to it with `append_log`.
//
// Pure text functions plus three file operations. The log of a folder is written only by the
// one job or command working on that folder, so nothing here locks; the functions themselves
// are safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"

namespace qvx {

inline constexpr std::string_view kRenameLogName = "_rename_log.csv";
// The temporary that `write_log_atomic` writes the log through.
inline constexpr std::string_view kRenameLogTmpName = "_rename_log.csv.tmp";
inline constexpr std::string_view kRenameLogHeader = "acao,original,destino\n";
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The field form of one value: a value that a spreadsheet would read as a formula (first
// character tab, carriage return, '+', '-', '=' or '@') gets a leading apostrophe; a value with
// a comma, double quote, line feed or carriage return, or with that apostrophe, is quoted with
// its double quotes doubled.
std::string csv_field(std::string_view text);

// One log line "action,original,destination\n"; the action is written as is, the names through
// `csv_field`; an absent or empty destination leaves the last field empty.
std::string log_line(std::string_view action, std::string_view original,
                     std::optional<std::string_view> destination);

// A log larger than this is not read (undo counts its deletions in memory).
inline constexpr std::uint64_t kMaxRenameLogBytes = 256ull << 20;

// Replaces the whole log with `text` (a byte order mark is put in front unless `text` begins
// with one). Crash-safe: the content goes to "<log>.tmp" beside it ("_rename_log.csv.tmp"), is
// fsynced, renamed over the log, and the folder is fsynced. The temporary is created afresh
// (a leftover at its name is unlinked as itself), and whatever sits at the log's name (a link
// included) is replaced, never written through. Returns the first error; on failure
// the old log is left as it was.
fs::Result<void> write_log_atomic(const std::filesystem::path& log_path, std::string_view text);

// Adds `text` at the end of an existing log; when there is none, creates it with a byte order
// mark and `text` (no header line). An empty text does nothing. Every error is swallowed; a
// link, folder, FIFO or device at the log's name is never written through (the lines are lost).
void append_log(const std::filesystem::path& log_path, std::string_view text);

// The number of records of the log that record a deletion (records beginning with "delete,").
// A record ends at a line feed outside double quotes: a quoted name that holds a line feed
// followed by "delete," is part of its record, not a deletion. 0 when the log is missing,
// unreadable or not valid UTF-8.
std::uint64_t read_log(const std::filesystem::path& log_path);

// The same count, or why the log cannot be read: the system's error (ELOOP for a link, EISDIR
// for a folder, EINVAL for a FIFO or device, EFBIG above kMaxRenameLogBytes), or EILSEQ when it
// is not valid UTF-8.
fs::Result<std::uint64_t> read_log_checked(const std::filesystem::path& log_path);
// The same count over a log's text already read.
fs::Result<std::uint64_t> count_log_deletions(std::string_view content);

}  // namespace qvx
