// Folders below a folder the user chose, reached without following links. A run makes and enters
// folders under the chosen folder (date folders, the copy folder, the set-aside folders) by names
// that anyone could have put a symbolic link at beforehand; a path-based "create directories"
// would follow such a link and move the user's files out of the folder. Here every component is
// opened relative to an open handle of its parent with O_NOFOLLOW | O_DIRECTORY (made with
// mkdirat when missing), or in one step with openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where
// the kernel has it; a link at any component below the chosen folder fails with ELOOP, and
// nothing is created beyond it. The chosen folder itself may be reached through a link.
//
// Functions only, thread-safe; failures come back as values carrying errno.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/fd_io.hpp"
#include "platform/fs.hpp"

namespace qvx::fs {

// True when `relative` is a '/'-separated path of at least one component, none of them empty,
// "." or "..".
bool is_plain_relative(std::string_view relative);

// Opens the folder `relative` beneath `root` without following a link at any of its components.
// With `create`, missing components are made (mode 0777 less the umask) and each one made is
// appended to `created` (when given) as its relative path, outermost first. Fails with ELOOP
// when a component is a link, ENOTDIR when it is another non-folder, ENOENT when it is missing
// and `create` is false, EINVAL when `relative` is not plain; `created` then still lists what was
// made before the failure.
Result<OwnedFd> open_dir_beneath(const Path& root, std::string_view relative, bool create,
                                 std::vector<std::string>* created = nullptr);

// The same beneath the open folder `root` (held by the caller, which a run opens once).
Result<OwnedFd> open_dir_beneath(int root, std::string_view relative, bool create,
                                 std::vector<std::string>* created = nullptr);

namespace detail {
// The component-by-component form that `open_dir_beneath` falls back to where openat2 is
// missing; `dir` is the open root, `relative` already checked. Exposed for tests.
Result<OwnedFd> open_dir_by_walk(OwnedFd dir, const std::string& relative, bool create,
                                 std::vector<std::string>* created);
}  // namespace detail

}  // namespace qvx::fs
