/*
 * Compares mounts by device number plus, where the kernel reports one, a mount id, and works out
 * name and file size limits from the mount a folder sits on. Identities come from statx. The mount
 * table in /proc/self/mountinfo is read to turn a mount id into a type and source, and as the last
 * resort of the mount point test. No state is kept between calls, so each answer reflects the
 * mounts at that moment.
 */
#include "platform/fs_mount.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/volumes.hpp"

namespace qvx::fs {

namespace {

// Climbs one parent at a time until stat succeeds: with only "/mnt" present, "/mnt/a/b/" loses its
// trailing slash, then "/mnt/a" and "/mnt" are tried. The result is empty when the climb runs out
// of parents.
Path nearest_existing(Path p) {
    while (!p.empty()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0)
            return p;
        if (!p.has_filename() && p.has_relative_path())
            p = p.parent_path();
        const Path parent = p.parent_path();
        if (parent == p)
            break;
        p = parent;
    }
    return {};
}

// The mount-table line of the mount `id`.
std::optional<volumes::MountEntry> mount_entry(std::uint64_t id) {
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream all;
    all << in.rdbuf();
    for (volumes::MountEntry& m : volumes::parse_mountinfo(all.str()))
        if (m.mount_id == id)
            return std::move(m);
    return std::nullopt;
}

}  // namespace

bool same_mount(const MountIdentity& a, const MountIdentity& b) {
    if (a.dev != b.dev)
        return false;
    // An id missing on either side leaves the equal device numbers to decide: ids 31 and 45
    // differ, but 31 and an absent id count as the same mount.
    return !a.mount_id || !b.mount_id || *a.mount_id == *b.mount_id;
}

Result<MountIdentity> mount_identity_at(int dir_fd, const char* name) {
    struct statx sx {};
    // statx rejects an empty name with ENOENT unless AT_EMPTY_PATH is set.
    const int flags = AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(dir_fd, name, flags, STATX_TYPE | STATX_MNT_ID, &sx) != 0)
        return std::unexpected(OsError{errno});
    MountIdentity out;
    out.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    // Without this check, an id the kernel did not fill in would pass for a real mount 0.
    if (sx.stx_mask & STATX_MNT_ID)
        out.mount_id = sx.stx_mnt_id;
    return out;
}

Result<MountIdentity> mount_identity(const Path& path) {
    return mount_identity_at(AT_FDCWD, path.c_str());
}

Result<bool> is_mount_point_at(int dir_fd, const char* name) {
    struct statx sx {};
    if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MNT_ID, &sx) != 0)
        return std::unexpected(OsError{errno});
    // A clear attribute bit means "not a mount root" only if the mask says the kernel reports that
    // attribute.
    if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    const auto parent = mount_identity_at(dir_fd, "");
    if (!parent)
        return std::unexpected(parent.error());
    MountIdentity here;
    here.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    if (sx.stx_mask & STATX_MNT_ID)
        here.mount_id = sx.stx_mnt_id;
    // Mount ids decide where both are known: a union shows its layers' files under their own
    // device numbers, on its one mount.
    if (here.mount_id && parent->mount_id)
        return *here.mount_id != *parent->mount_id;
    // At least one id is missing here, so this compares device numbers alone.
    if (!same_mount(here, *parent))
        return true;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir_fd);
    std::error_code ec;
    const Path folder = std::filesystem::read_symlink(link, ec);
    if (ec)
        return std::unexpected(OsError{ec.value()});
    // Normalised because the comparison with the table's mount points below is plain string
    // equality.
    const std::string path = (folder / name).lexically_normal().string();
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    if (!in)
        return std::unexpected(OsError{EIO});
    std::ostringstream all;
    all << in.rdbuf();
    for (const volumes::MountEntry& m : volumes::parse_mountinfo(all.str()))
        if (m.mount_point == path)
            return true;
    return false;
}

bool is_fat_type(const std::string& type, const std::string& source) {
    if (type == "vfat" || type == "msdos" || type == "fat")
        return true;
    // FUSE drivers: "fuse.<driver>", or plain "fuse"/"fuseblk" with the driver as the source.
    const std::string driver = type.starts_with("fuse.")      ? type.substr(5)
                               : type.starts_with("fuseblk.") ? type.substr(8)
                                                              : std::string();
    // "fuse.fusefat" yields "fusefat" and matches; "fuse.exfat" yields "exfat" and does not.
    if (driver == "fusefat" || driver == "vfat")
        return true;
    return (type == "fuse" || type == "fuseblk") && source == "fusefat";
}

FileSystemLimits file_system_limits(const Path& folder) {
    FileSystemLimits out;
    const Path at = nearest_existing(folder);
    if (at.empty())
        return out;
    struct statvfs vfs {};
    // The measured value can only lower the default: 143 replaces 255, while 0 or 1530 leaves it.
    if (::statvfs(at.c_str(), &vfs) == 0 && vfs.f_namemax > 0 && vfs.f_namemax < out.name_bytes)
        out.name_bytes = vfs.f_namemax;
    const auto id = mount_identity(at);
    // A name limit already measured is still returned, with an empty type and no file size limit.
    if (!id || !id->mount_id)
        return out;
    if (const auto entry = mount_entry(*id->mount_id)) {
        out.type = entry->fs_type;
        if (is_fat_type(entry->fs_type, entry->source))
            out.file_bytes = kFatMaxFileBytes;
    }
    return out;
}

}  // namespace qvx::fs
