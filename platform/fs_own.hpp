// Files the application opens by a name it chose itself (its logs and their temporaries,
// settings, history, the autostart entry, the single-instance lock, previews): one rule for all
// of them, because whatever sits at such a name may have been put there by someone else. A
// final symbolic link is never followed (ELOOP), opening never waits on a FIFO, and what was
// opened must be a regular file (EISDIR for a folder, EINVAL for a FIFO, socket or device),
// and one opened for writing must have a single link (EMLINK for a hard link), before a byte
// is read or written. Temporaries are created exclusively, never truncating what
// is there; files read whole have a cap (EFBIG above it). Deleting a tree never follows a link
// at any level, the top included, and stays on the top folder's file system.
//
// Functions only, thread-safe; failures come back as values carrying errno.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd_io.hpp"
#include "platform/fs.hpp"

namespace qvx::fs {

enum class OwnAccess { read, write_append, read_write };

// Opens the regular file at `path` for `access` without following a final link and without
// blocking, then puts the descriptor back into blocking mode. With `create`, a missing file is
// made with `mode`; an existing one is kept as it is (never truncated).
Result<OwnedFd> open_own_file(const Path& path, OwnAccess access, bool create = false,
                              mode_t mode = 0644);

// Opens a regular file for reading without blocking on a FIFO (then back to blocking mode);
// `follow_link` chooses whether a final link is followed (a user's file reached through a link)
// or refused with ELOOP (our own files). EISDIR for a folder, EINVAL for a FIFO or device.
Result<OwnedFd> open_regular_for_reading(const Path& path, bool follow_link);

// The whole content of the regular file at `path`, at most `max_bytes` long (EFBIG when it is
// longer, or grows longer while being read).
Result<std::string> read_own_file(const Path& path, std::uint64_t max_bytes);

// The same for a user's file: a final link is followed (a photo reached through a link).
Result<std::vector<std::uint8_t>> read_regular_file(const Path& path, std::uint64_t max_bytes);

// Appends `data` at the end of the regular file at `path`; with `create`, a missing file is
// made (mode 0644) and gets the data. Nothing is written when the file cannot be used.
Result<void> append_own_file(const Path& path, std::string_view data, bool create);

// Creates `path` exclusively for writing. A leftover at the name that is not a folder (a
// temporary from a run that ended early, or a link, FIFO or socket put there) is unlinked as
// itself and the creation tried once more; a folder there fails with EISDIR.
Result<OwnedFd> create_own_temporary(const Path& path, mode_t mode = 0644);

// Writes `data` to `temporary` (created as by `create_own_temporary`), fsyncs it, renames it
// over `target` (a link or file at `target` is replaced itself, never followed; a folder there
// fails) and fsyncs the folder (file systems that cannot sync a folder are no error). On
// failure the target is untouched and the temporary removed.
Result<void> write_own_file_atomically(const Path& target, const Path& temporary,
                                       std::string_view data, mode_t mode = 0644);

// Deletes `path` and, when it is a folder (not a link to one), everything inside it: links are
// removed as links and never followed, folders on another file system (mount points) are left
// alone. A `path` that is itself a mount point is left whole and fails with EXDEV. Goes on past
// failures and returns the first one; a missing `path` is no error.
Result<void> remove_tree_no_follow(const Path& path);

}  // namespace qvx::fs
