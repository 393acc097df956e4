// What keeps a destination folder from taking files, in words the user reads in the interface's
// language: a read-only disk, a path that is not a folder (a file in the way), no permission to
// write there, a full disk. The download's check warns of it before anything starts, the start
// refuses with it, and a file that fails to land for one of these reasons says so.
//
// Pure functions, except `find_destination_problem`, which looks at the file system. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/shell/errors.hpp"
#include "platform/host/command.hpp"

namespace qvx::download {

enum class DestinationProblem { read_only, not_a_folder, no_permission, full };

// The problem an errno value stands for, when it is one of these.
std::optional<DestinationProblem> destination_problem_of(int error_code);

// The problem's code for the page: "readOnly", "notAFolder", "noPermission", "full".
std::string_view destination_problem_code(DestinationProblem problem);

// The whole sentence, in the interface language ("The destination folder is on a read-only
// disk. Choose another folder.").
std::string destination_problem_text(DestinationProblem problem);

// The short reason a file did not land, in the interface language ("the destination disk is
// full").
std::string destination_problem_reason(DestinationProblem problem);

// The command error for the problem (code "io", the sentence above).
shell::CmdError destination_problem_error(DestinationProblem problem);

// {code, message}, what the check reports.
host::Json destination_problem_json(DestinationProblem problem);

// What keeps `destination` (made when missing, as the download makes it) from taking files, as
// far as can be told without writing: a path whose nearest existing part is not a folder, a
// read-only file system, a folder the process may not write into. A full disk is the check's
// space comparison.
std::optional<DestinationProblem> find_destination_problem(const std::string& destination);

}  // namespace qvx::download
