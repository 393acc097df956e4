// Single-call forms of file-system operations for the hot loops of applying and undoing a
// rename: each wrapper is exactly one system call and never follows a link at the last
// component. Thread-safe; failures come back as values carrying errno.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fs.hpp"

namespace qvx::fs {

// The type of the entry at `path` itself (lstat semantics).
Result<FileType> entry_type(const Path& path);

// Extended attributes of the entry itself, never of a link's target. Linux refuses user
// attributes on links and special files (EPERM); unsupported file systems fail with ENOTSUP.
// `has_xattr_no_follow` is true only when the attribute is present (any failure is false).
bool has_xattr_no_follow(const Path& path, const std::string& name);
Result<void> set_xattr_no_follow(const Path& path, const std::string& name, std::string_view value);
// ENODATA when the attribute is absent.
Result<void> remove_xattr_no_follow(const Path& path, const std::string& name);
// The same for the entry `entry` of the open folder `dir`: one call where the system can name
// an entry by its folder's descriptor, else through the descriptor's path.
Result<void> remove_xattr_at(int dir, const std::string& entry, const std::string& name);

}  // namespace qvx::fs

namespace qvx::fs {

// What identifies a folder's set of entries at one moment: the folder itself (device, inode)
// and its modification and status-change times, which every entry added, removed or renamed
// in it moves forward.
struct FolderState {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FolderState&) const = default;
};

// The state of the folder at `path` (links followed, as a rename into it would); ENOTDIR when
// it is not a folder.
Result<FolderState> folder_state(const Path& path);

}  // namespace qvx::fs
