// The error value of every command, `CmdError` {code, message}, its JSON form, the
// constructors of the common failures with their texts in both languages, and `FileError`,
// one failed file of a job result. Messages are chosen by the interface language at the
// moment the error is built. Plain values; safe to build on any thread.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/fs.hpp"
#include "platform/host/command.hpp"

namespace qvx::shell {

using Json = host::Json;

struct CmdError {
    std::string_view code;  // a fixed lowerCamelCase text
    std::string message;    // in the interface language of its construction

    bool operator==(const CmdError&) const = default;
};

// The rejection value of a failed command: {"code", "message"} in that order. Bytes of the
// message that are not UTF-8 (a file name can hold them) are written as U+FFFD.
Json cmd_error_to_json(CmdError error);

// "notFound": "Não encontrado: {item}" / "Not found: {item}" (the item as given, even empty).
CmdError not_found_error(std::string_view item);
// "invalidArgument": "Argumento inválido: {detail}" / "Invalid argument: {detail}".
CmdError invalid_argument_error(std::string_view detail);
// "io" with the error's own text ("<system text> (os error N)"), never translated.
CmdError io_cmd_error(const fs::OsError& error);
CmdError io_cmd_error(const std::error_code& error);
CmdError io_cmd_error_text(std::string text);
// "io" with the opener's own text for its failure.
CmdError opener_cmd_error(std::string text);

// The fixed-text errors.
CmdError no_session_error();
CmdError no_scan_error();
CmdError no_plan_error();
CmdError no_summary_error();
CmdError no_provider_error();
CmdError no_update_error();
CmdError job_busy_error();
// "busy": an undo cut short is not finished in the folder, so no other run may start there.
CmdError unfinished_undo_error();
// A rename in place that was cut short waits to be finished: its record must not give way to
// a copy-mode run's, or its renamed files would lose their way back.
CmdError unfinished_rename_error();
// A rename in place asked while a copy-mode run of the folder is cut short.
CmdError unfinished_copy_error();
CmdError device_busy_error();
CmdError destination_inside_source_error();

// One failed file of a job result.
struct FileError {
    std::string name;
    std::string message;

    bool operator==(const FileError&) const = default;
};

// Sets `object[key]` to the list as [{"name", "message"}, ...]; an empty list gives [].
void write_file_errors_field(Json& object, std::string_view key,
                             const std::vector<FileError>& errors);

}  // namespace qvx::shell
