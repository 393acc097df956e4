// The rename log read as text, the way a person's editor or spreadsheet may have saved it after
// opening it: with or without its byte order mark, with LF, CRLF or CR line ends, with or without
// a line feed after the last line, with any field quoted or not, with ',', ';' or a tab between
// fields (a spreadsheet in Portuguese, and in most of Europe, saves ';'), its lines in another
// order, lines or columns added, and the header in capitals. What ties an undo to its run is read
// through these records, never through the log's exact bytes.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvx {

// One line of the log: its action, original and destination, with the quoting taken off. Empty
// fields at the end are left out (a spreadsheet may drop them), and so are columns a person
// added; a line with no field is no record.
using LogRecord = std::vector<std::string>;

// The records of `text`, in order. A line ends at LF, CRLF or CR outside double quotes; "" inside
// quotes is one double quote. A line's fields are split at the first ',', ';' or tab found in it
// outside quotes (the actions hold none), so lines the program added after a spreadsheet saved the
// log with another separator read alike. The header line ("acao,original,destino", in any letter
// case) comes back in small letters and tells where each column is; lines saved with its
// separator are read by its columns, others (and a log without it) by the written order.
std::vector<LogRecord> log_records(std::string_view text);

// A digest of the first `count` of `records`, the same however the text holding them was saved.
std::uint64_t records_digest(const std::vector<LogRecord>& records, std::size_t count);

// The digest of one record, for sets of records that do not depend on their order.
std::uint64_t record_digest(const LogRecord& record);

// The name a field of the log holds: the apostrophe the log puts in front of a name that a
// spreadsheet would read as a formula is taken off again.
std::string log_name(std::string_view field);

// One text that stands for `record`'s fields, for sets of records.
std::string record_key(const LogRecord& record);

}  // namespace qvx
