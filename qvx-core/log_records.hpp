// The rename log read as text, the way a person's editor or spreadsheet may have saved it after
// opening it: with or without its byte order mark, with LF, CRLF or CR line ends, with or without
// a line feed after the last line, and with any field quoted or not. What ties an undo to its
// run is read through these records, never through the log's exact bytes.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvx {

// One line of the log: its fields with the quoting taken off. Empty fields at the end are left
// out (a spreadsheet may drop them or add more), and a line with no field is no record.
using LogRecord = std::vector<std::string>;

// The records of `text`, in order. A line ends at LF, CRLF or CR outside double quotes; a
// field ends at a comma outside them; "" inside quotes is one double quote.
std::vector<LogRecord> log_records(std::string_view text);

// A digest of the first `count` of `records`, the same however the text holding them was saved.
std::uint64_t records_digest(const std::vector<LogRecord>& records, std::size_t count);

// The name a field of the log holds: the apostrophe the log puts in front of a name that a
// spreadsheet would read as a formula is taken off again.
std::string log_name(std::string_view field);

// One text that stands for `record`'s fields, for sets of records.
std::string record_key(const LogRecord& record);

}  // namespace qvx
