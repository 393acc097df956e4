// Whether a file can be written at its target on the destination's file system, before any
// byte is copied: each name within the file system's name limit, the whole path (and that of
// the temporary written beside it first) within the system's path limit, and the file within
// the file system's largest file (FAT32: 4 GiB minus one byte). The checks before a download or
// a drive copy list what would fail as warnings; the jobs fail such a file at once with the
// same text instead of after minutes of copying.
//
// Pure functions over paths, except that the texts follow the interface language. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/errors.hpp"
#include "platform/fs_mount.hpp"
#include "platform/host/command.hpp"

namespace qvx::external {

enum class LimitProblem { name_too_long, path_too_long, file_too_large };

// The first limit that `relative` (one or more plain components) below `destination`, a file
// of `bytes` (absent: unknown), would break; nothing when it fits.
std::optional<LimitProblem> limit_problem(const fs::FileSystemLimits& limits,
                                          const std::filesystem::path& destination,
                                          const std::filesystem::path& relative,
                                          std::optional<std::uint64_t> bytes);
// The same for `relative` given as text ('/' between components).
std::optional<LimitProblem> limit_problem(const fs::FileSystemLimits& limits,
                                          const std::filesystem::path& destination,
                                          std::string_view relative,
                                          std::optional<std::uint64_t> bytes);
inline std::optional<LimitProblem> limit_problem(const fs::FileSystemLimits& limits,
                                                 const std::filesystem::path& destination,
                                                 const std::string& relative,
                                                 std::optional<std::uint64_t> bytes) {
    return limit_problem(limits, destination, std::string_view(relative), bytes);
}

// The text of a problem, in the interface's language.
std::string limit_problem_text(LimitProblem problem, const fs::FileSystemLimits& limits);

// The clash of a file answered "keep new" whose replacement cannot be written first under a
// temporary named after `name` (the name would be over the file system's limit): nothing was
// replaced, and what to do next, in the interface's language.
std::string replacement_too_long_text(std::string_view name);

// The refusal of a transfer whose destination folder could not be made: "io", with a path over
// the system's limit said in the interface's language (as the check said it of each file).
shell::CmdError destination_not_made_error(const fs::OsError& error);
// The same with the reason already in words.
shell::CmdError destination_not_made_error(std::string_view reason);

// {"id", "path", "problem" ("nameTooLong", "pathTooLong", "fileTooLarge"), "message"}.
host::Json limit_warning(const std::string& id, const std::string& path, LimitProblem problem,
                         const fs::FileSystemLimits& limits);

}  // namespace qvx::external
