// Which mount an entry sits on, and what the file system there can hold.
//
// A walk that must "stay on this file system" cannot compare device numbers: a bind mount of
// the same file system inside the walked folder shares its device number, yet is another
// place. The mount identity adds the kernel's mount id (statx STATX_MNT_ID, the number
// /proc/self/mountinfo gives each mount) to the device number; on a kernel without mount ids
// only the device number is compared.
//
// The limits are those a file must meet to be written there: a name of at most 255 bytes (or
// the file system's own smaller limit), a whole path under the system's path limit, and, on
// FAT, a file of at most 4 GiB minus one byte.
//
// Functions only, thread-safe; failures come back as values carrying errno.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/fs.hpp"

namespace qvx::fs {

struct MountIdentity {
    std::uint64_t dev = 0;
    std::optional<std::uint64_t> mount_id;  // absent when the kernel does not tell
};

// True when both sit on the same mount (same device and, when both are known, same mount id).
bool same_mount(const MountIdentity& a, const MountIdentity& b);

// The mount of the entry `name` of the open folder `dir_fd` (a final link is not followed);
// an empty `name` gives the mount of `dir_fd` itself.
Result<MountIdentity> mount_identity_at(int dir_fd, const char* name);

// The mount of `path` (a final link is not followed).
Result<MountIdentity> mount_identity(const Path& path);

// True when the entry `name` of the open folder `dir_fd` (a final link is not followed) is the
// top of a mount, a bind mount of the same file system included: what the kernel says of the
// entry where it tells, else a mount other than the folder's, else (no mount ids: a bind mount
// shares the device number) a mount point of that path in /proc/self/mountinfo.
Result<bool> is_mount_point_at(int dir_fd, const char* name);

// A FAT file holds at most this many bytes.
inline constexpr std::uint64_t kFatMaxFileBytes = 0xFFFF'FFFFull;

struct FileSystemLimits {
    std::uint64_t name_bytes = 255;   // bytes of one name
    std::uint64_t path_bytes = 4095;  // bytes of a whole path (the system's limit less its end)
    std::optional<std::uint64_t> file_bytes;  // the largest file; absent when no known limit
    std::string type;  // the mount table's type ("ext4", "vfat", "fuse.exfat")
};

// True for the types of the FAT file systems, kernel or FUSE drivers (not exFAT).
bool is_fat_type(const std::string& type, const std::string& source);

// The limits of the file system holding `folder`, measured at its nearest existing ancestor;
// the defaults above when nothing can be measured.
FileSystemLimits file_system_limits(const Path& folder);

}  // namespace qvx::fs
