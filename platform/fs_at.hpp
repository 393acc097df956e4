// File operations relative to an open folder. A job that writes below a folder the user chose
// opens each folder it writes into once (see fs_beneath.hpp) and names files only relative to
// those handles from then on: a folder renamed, removed or swapped for a link by another program
// after it was opened cannot send a create, rename or deletion anywhere else. Names here are one
// component (no '/'); the last component is never followed when it is a link.
//
// Functions only, thread-safe; failures come back as values carrying errno.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"

namespace qvx::fs {

// Renames `from` in folder `from_dir` to `to` in folder `to_dir` without replacing anything
// (EEXIST when `to` is taken): renameat2(RENAME_NOREPLACE); where the file system refuses the
// flag, linkat + unlinkat; where it has no hard links either, a check of `to` followed by
// renameat (the one accepted race, as for `rename_no_replace`).
Result<void> rename_no_replace_at(int from_dir, const std::string& from, int to_dir,
                                  const std::string& to);

// How a file system took a rename that must not replace: the way that worked, or, once the flag
// and hard links were both refused, the check followed by a rename. A caller that renames many
// files in one folder keeps it between calls, so that each rename after the first skips the
// ways already refused: each refused way still costs the file system a lookup of the new name,
// which on a FUSE FAT card is a scan of the whole folder.
enum class NoReplaceWay { untried, flag, link, check_then_rename };

// `rename_no_replace_at` above, trying only the ways `way` has not shown refused, and learning
// into `way` what this file system takes. Refuses to replace exactly as the other does.
Result<void> rename_no_replace_at(int from_dir, const std::string& from, int to_dir,
                                  const std::string& to, NoReplaceWay& way);

// Removes the file `name` of `dir` (never a folder).
Result<void> unlink_at(int dir, const std::string& name);

// Metadata of `name` in `dir`, a link at it not followed.
Result<FileStat> stat_at(int dir, const std::string& name);

// The names the open folder `dir` lists ("." and ".." left out) that `wanted` accepts (all when
// it is empty), read from its start through a handle of its own; none when it cannot be listed.
std::vector<std::string> names_at(int dir,
                                  const std::function<bool(std::string_view)>& wanted = {});

// True when anything (a dangling link included) is at `name` in `dir`.
bool exists_at(int dir, const std::string& name);

// Flushes the open folder `dir` so the names inside it survive a power cut; file systems that
// cannot flush a folder count as flushed.
bool sync_folder_fd(int dir);

// A path that reaches the open folder `dir` itself whatever becomes of its name meanwhile
// ("/proc/self/fd/N"), for path-based code that must work inside that very folder; empty where
// the system offers no such path.
Path path_through(int dir);

}  // namespace qvx::fs
