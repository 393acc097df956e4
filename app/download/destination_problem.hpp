// What keeps a destination folder from taking files, in words the user reads in the interface's
// language: a read-only disk, a path that is not a folder (a file in the way), no permission to
// write there, a full disk, a name or a whole path over the system's limits, a loop of symbolic
// links, a disk that went away or failed. The download's check warns of it before anything
// starts, the start refuses with it, and a file that fails to land for one of these reasons says
// so; any other refusal of the system is still told in the interface's language, with its code.
//
// Pure functions, except `find_destination_problem`, which looks at the file system. Any thread.
#pragma once

#include <sys/statvfs.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/shell/errors.hpp"
#include "platform/host/command.hpp"

namespace qvx::download {

enum class DestinationProblem {
    read_only,
    not_a_folder,
    no_permission,
    full,
    name_too_long,  // one name over the file system's limit (255 bytes)
    path_too_long,  // the whole path over the system's limit (4,095 bytes)
    link_loop,
    unavailable,   // the disk went away (unplugged, unmounted, a lost network share)
    disk_failed,   // the disk failed the write (an input/output error)
    invalid_name,  // the file system does not accept a character of the name
    file_too_large,
};

// The problem an errno value stands for, when it is one of these. A name too long
// (ENAMETOOLONG) is told as the name's limit: the whole path's is checked before anything is
// written, so a refusal while writing is a file system whose names are shorter.
std::optional<DestinationProblem> destination_problem_of(int error_code);

// The same for an error met on `path`: there ENAMETOOLONG is the name's limit when one of its
// names is over it, and the whole path's otherwise; a permission refusal on a disk with no room
// left (its nearest existing folder asked) is a full disk.
std::optional<DestinationProblem> destination_problem_at(int error_code, std::string_view path);

// Whether a file system whose numbers are `vfs` has no room left for another byte: no free block
// where it reports its size; where it reports none, no free file slot where it counts them (the
// FUSE FAT driver reports no size at all, and counts its free clusters as free files). A read-only
// file system is never said to be full.
bool shows_no_room(const struct statvfs& vfs);

// The same for the file system of the open file or folder `fd`; false when it cannot be asked.
bool no_room_left(int fd);

// The errno a refusal met while writing into the destination stands for, `fd` being open on the
// file written or its folder (asked while a partial file still holds its space): a permission
// refusal (EPERM, EACCES) on a disk with no room left is a full disk, ENOSPC, which is how the
// FUSE FAT driver refuses a write to a full card; any other code stays as it is.
int destination_write_error(int code, int fd);

// The problem's code for the page: "readOnly", "notAFolder", "noPermission", "full",
// "nameTooLong", "pathTooLong", "linkLoop", "unavailable", "diskFailed", "invalidName",
// "fileTooLarge".
std::string_view destination_problem_code(DestinationProblem problem);

// The whole sentence, in the interface language ("The destination folder is on a read-only
// disk. Choose another folder.").
std::string destination_problem_text(DestinationProblem problem);

// The short reason a file did not land, in the interface language ("the destination disk is
// full").
std::string destination_problem_reason(DestinationProblem problem);

// The reason for any errno value met while writing to the destination, in the interface
// language: the problem's reason, else the system's refusal with the error's name and number
// ("erro do sistema no destino (EOVERFLOW, código 75)").
std::string destination_error_reason(int error_code);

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
