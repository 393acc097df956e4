#include "platform/fs_volume_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/fs_places.hpp"
#include "platform/process_args.hpp"

namespace qvx::fs {

namespace {

constexpr std::size_t kHeadBytes = 68 * 1024;  // up to a btrfs superblock's identity
constexpr unsigned long kExtMagic = 0xEF53;

std::uint64_t little(std::string_view head, std::size_t at, std::size_t bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(head[at + i])) << (8 * i);
    return v;
}

std::string hex_of(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// `value` as `digits` hexadecimal digits, most significant first.
std::string hex_number(std::uint64_t value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        out[static_cast<std::size_t>(i)] = kDigits[value & 15];
    return out;
}

bool all_zero(std::string_view bytes) {
    for (const char c : bytes)
        if (c != 0)
            return false;
    return true;
}

// The first bytes of the device or image at `path`, when it is one (a block device or a regular
// file) and can be read.
std::optional<std::string> head_of(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    if (::fstat(fd, &st) == 0 && (S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
        std::string head(kHeadBytes, '\0');
        std::size_t got = 0;
        while (got < head.size()) {
            const ssize_t n =
                ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        if (got >= 512) {
            head.resize(got);
            out = std::move(head);
        }
    }
    ::close(fd);
    return out;
}

// The device node of the block device `major`:`minor`, as the kernel names it.
std::string block_device_path(std::uint32_t major, std::uint32_t minor) {
    std::ifstream in("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor) +
                     "/uevent");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("DEVNAME="))
            return "/dev/" + line.substr(8);
    return {};
}

bool is_block_device(const std::string& path, std::uint32_t major, std::uint32_t minor) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
           st.st_rdev == makedev(major, minor);
}

// udev's record of the file system on the block device `major`:`minor`, in the form the
// superblock gives.
std::optional<std::string> udev_identity(std::uint32_t major, std::uint32_t minor) {
    std::ifstream in("/run/udev/data/b" + std::to_string(major) + ":" + std::to_string(minor));
    std::string line;
    std::string uuid;
    std::string type;
    while (std::getline(in, line)) {
        if (line.starts_with("E:ID_FS_UUID="))
            uuid = line.substr(13);
        else if (line.starts_with("E:ID_FS_TYPE="))
            type = line.substr(13);
    }
    if (uuid.empty() || type.empty())
        return std::nullopt;
    std::string family = type;
    if (type == "vfat" || type == "msdos")
        family = "fat";
    else if (type == "ext2" || type == "ext3" || type == "ext4")
        family = "ext";
    std::string digits;
    for (const char c : uuid)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return family + ":" + digits;
}

// A daemon's arguments as it took them: relative ones from its working folder.
struct DaemonPaths {
    std::filesystem::path cwd;
    std::filesystem::path as_taken(const std::string& arg) const {
        return (arg.starts_with('/') ? std::filesystem::path(arg) : cwd / arg).lexically_normal();
    }
};

// The paths of `process` when its last argument, as it took it, is the mount point `point`
// (a daemon whose working folder cannot be read is followed only where that argument is whole).
std::optional<DaemonPaths> serving(const ProcessArgs& process, const std::filesystem::path& point) {
    const std::vector<std::string>& args = process.args;
    std::error_code ec;
    DaemonPaths paths{std::filesystem::read_symlink(process.proc_dir / "cwd", ec)};
    if ((ec && !args.back().starts_with('/')) ||
        paths.as_taken(args.back()) != point.lexically_normal())
        return std::nullopt;
    return paths;
}

// The devices and images a FUSE daemon serving `mount` was started on: the arguments before
// its mount point (its last argument) that name a block device or a regular file, each taken
// as the daemon took it (relative to its working folder). A daemon of another user cannot be
// read: nothing is found then.
std::vector<std::string> daemon_sources(const volumes::MountEntry& mount) {
    std::vector<std::string> out;
    const std::filesystem::path point(mount.mount_point);
    visit_process_args([&](const ProcessArgs& process) {
        const std::vector<std::string>& args = process.args;
        if (args.size() < 3)
            return false;
        const auto taken = serving(process, point);
        if (!taken)
            return false;
        const auto as_taken = [&](const std::string& arg) { return taken->as_taken(arg); };
        for (std::size_t i = 1; i + 1 < args.size(); ++i) {
            if (args[i] == "-o") {
                ++i;
                continue;
            }
            if (args[i].starts_with('-'))
                continue;
            struct stat st {};
            const std::string path = as_taken(args[i]).string();
            if (::stat(path.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISREG(st.st_mode)))
                out.push_back(path);
        }
        return !out.empty();
    });
    return out;
}

// The block device a mount of a kernel file system was made from, or the device or image a
// FUSE driver serves (its source, as the mount table names it, or as its daemon was told).
std::optional<std::string> read_identity(const volumes::MountEntry& mount) {
    std::string path;
    if (mount.major != 0) {
        path = block_device_path(mount.major, mount.minor);
        if (!is_block_device(path, mount.major, mount.minor))
            path = is_block_device(mount.source, mount.major, mount.minor) ? mount.source : "";
    } else {
        path = mount.source;
    }
    if (const auto head = head_of(path))
        if (auto id = volume_identity_in(*head))
            return id;
    if (mount.major == 0 && !path.starts_with('/'))
        for (const std::string& served : daemon_sources(mount))
            if (const auto head = head_of(served))
                if (auto id = volume_identity_in(*head))
                    return id;
    if (mount.major != 0)
        return udev_identity(mount.major, mount.minor);
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
        return udev_identity(::major(st.st_rdev), ::minor(st.st_rdev));
    return std::nullopt;
}

constexpr long kFuseMagic = 0x65735546;

std::string first_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::optional<std::string> storage_of_path(const std::string& path, int depth = 0);

// The storage the block device `major`:`minor` reads: the image file behind a loop device (or
// behind the loop device a partition lies on, with the partition's start), else the device.
std::optional<std::string> storage_of_block(std::uint32_t major, std::uint32_t minor, int depth) {
    const std::filesystem::path dev =
        "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    std::error_code ec;
    std::filesystem::path whole = std::filesystem::canonical(dev, ec);
    if (ec)
        return "blk:" + std::to_string(major) + ":" + std::to_string(minor);
    std::string start;
    if (std::filesystem::exists(whole / "partition", ec)) {
        start = first_line(whole / "start");
        whole = whole.parent_path();
    }
    const std::string backing = first_line(whole / "loop" / "backing_file");
    if (backing.empty())
        return "blk:" + std::to_string(major) + ":" + std::to_string(minor);
    // An image deleted while attached, or one that cannot be looked at, is no known storage.
    auto behind = storage_of_path(backing, depth + 1);
    if (!behind)
        return std::nullopt;
    return start.empty() ? *behind : *behind + "@" + start;
}

// The storage `path` (an image file or a block device) is: its file's numbers, or its device's.
std::optional<std::string> storage_of_path(const std::string& path, int depth) {
    struct stat st {};
    if (depth > 4 || path.empty() || path.front() != '/' || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    if (S_ISREG(st.st_mode))
        return "file:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    if (S_ISBLK(st.st_mode))
        return storage_of_block(::major(st.st_rdev), ::minor(st.st_rdev), depth);
    return std::nullopt;
}

// What the file system `mount` reads its disk from, as the storage it is (see above); nothing
// when that cannot be learnt.
std::optional<std::string> storage_of(const volumes::MountEntry& mount) {
    if (mount.major != 0)
        return storage_of_block(mount.major, mount.minor, 0);
    if (auto named = storage_of_path(mount.source))
        return named;
    for (const std::string& served : daemon_sources(mount))
        if (auto found = storage_of_path(served))
            return found;
    return std::nullopt;
}

// Whether `path` names a block device or a regular file (an image), links followed.
bool names_storage(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISREG(st.st_mode));
}

// True when the file system `mount` (open as `fd`) is shown to read no disk of its own, so that
// it cannot be a second view of one: a kernel file system made from no device or image (memory,
// a union of other folders, a network share), or a FUSE program seen serving folders only
// (every argument it was given, options included, names a folder or nothing it could read).
// A FUSE program that cannot be seen, or whose arguments cannot be followed, may read a disk.
bool reads_no_disk(const volumes::MountEntry& mount, int fd) {
    if (mount.major != 0 || (mount.source.starts_with('/') && names_storage(mount.source)))
        return false;
    struct statfs sf {};
    if (fd < 0 || ::fstatfs(fd, &sf) != 0)
        return false;
    if (static_cast<long>(sf.f_type) != kFuseMagic)
        return true;
    const std::filesystem::path point(mount.mount_point);
    bool found = false;
    bool folders_only = true;
    visit_process_args([&](const ProcessArgs& process) {
        const std::vector<std::string>& args = process.args;
        if (args.size() < 2)
            return false;
        const auto taken = serving(process, point);
        if (!taken)
            return false;
        const auto as_taken = [&](const std::string& arg) { return taken->as_taken(arg); };
        found = true;
        const auto folder = [&](const std::string& arg) {
            std::error_code ec;
            return std::filesystem::is_directory(as_taken(arg), ec);
        };
        for (std::size_t i = 1; i + 1 < args.size(); ++i) {
            if (args[i] == "-o" && i + 2 < args.size()) {
                // Each value of each option: none may name a device or an image.
                std::string value;
                for (const char c : args[++i] + ",") {
                    if (c == ',' || c == ':' || c == '=') {
                        if (!value.empty() && names_storage(as_taken(value).string()))
                            folders_only = false;
                        value.clear();
                    } else {
                        value += c;
                    }
                }
                continue;
            }
            if (args[i].starts_with('-'))
                continue;
            // A union's branches may be listed together ("a:b"), each its own folder.
            std::string branch;
            for (const char c : args[i] + ":") {
                if (c != ':') {
                    branch += c;
                    continue;
                }
                const std::string name = branch.substr(0, branch.find('='));
                if (!name.empty() && !folder(name))
                    folders_only = false;
                branch.clear();
            }
        }
        return true;
    });
    return found && folders_only;
}

}  // namespace

std::optional<std::string> volume_identity_in(std::string_view head) {
    if (head.size() >= 1024 + 120 && little(head, 1024 + 56, 2) == kExtMagic) {
        const std::string_view uuid = head.substr(1024 + 104, 16);
        if (!all_zero(uuid))
            return "ext:" + hex_of(uuid);
    }
    if (head.size() >= 512) {
        if (head.substr(3, 8) == "EXFAT   ")
            return "exfat:" + hex_number(little(head, 100, 4), 8);
        if (head.substr(3, 8) == "NTFS    ")
            return "ntfs:" + hex_number(little(head, 72, 8), 16);
        if (head.substr(0, 4) == "XFSB")
            return "xfs:" + hex_of(head.substr(32, 16));
        if (head.substr(82, 5) == "FAT32" && head[66] == 0x29)
            return "fat:" + hex_number(little(head, 67, 4), 8);
        if (head.substr(54, 3) == "FAT" && head[38] == 0x29)
            return "fat:" + hex_number(little(head, 39, 4), 8);
    }
    constexpr std::size_t kBtrfs = 64 * 1024;
    if (head.size() >= kBtrfs + 72 && head.substr(kBtrfs + 64, 8) == "_BHRfS_M")
        return "btrfs:" + hex_of(head.substr(kBtrfs + 32, 16));
    return std::nullopt;
}

std::optional<std::string> volume_identity(const volumes::MountEntry& mount, int fd) {
    // The ext file systems give their UUID, folded, as the statfs identity: no device need be
    // readable for it.
    struct statfs sf {};
    if (fd >= 0 && ::fstatfs(fd, &sf) == 0 && static_cast<unsigned long>(sf.f_type) == kExtMagic) {
        const auto* words = reinterpret_cast<const std::uint32_t*>(&sf.f_fsid);
        if (words[0] != 0 || words[1] != 0)
            return "ext-fsid:" + hex_number(words[0], 8) + hex_number(words[1], 8);
    }
    return read_identity(mount);
}

namespace {

// True when a file system other than `mount` (not the one the kernel holds as it) is a second
// view of the disk `mount` reads: another mount carrying its identity `id`, or read from its
// image or device.
bool seen_twice(const volumes::MountEntry& mount, const std::optional<std::string>& id) {
    const auto storage = storage_of(mount);
    if (!id && !storage)
        return false;
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    for (const volumes::MountEntry& other : volumes::parse_mountinfo(text.str())) {
        if (other.major == mount.major && other.minor == mount.minor)
            continue;
        if (storage && storage_of(other) == storage)
            return true;
        if (id && volume_identity(other) == id)
            return true;
    }
    return false;
}

}  // namespace

DiskPair disks_of(int a, int b) {
    const auto mount_a = mount_holding_fd(a);
    const auto mount_b = mount_holding_fd(b);
    if (!mount_a || !mount_b)
        return DiskPair::unknown;
    // One file system as the kernel holds it (a bind mount, a second mount of one device, the
    // subvolumes of one btrfs) keeps one view of its disk.
    if (mount_a->major == mount_b->major && mount_a->minor == mount_b->minor)
        return DiskPair::one_view;
    const auto id_a = volume_identity(*mount_a, a);
    const auto id_b = volume_identity(*mount_b, b);
    if (id_a && id_b && *id_a != *id_b)
        return DiskPair::two_disks;
    // What each reads from: one image or device read twice is one disk, whatever its identity.
    const auto storage_a = storage_of(*mount_a);
    const auto storage_b = storage_of(*mount_b);
    if (storage_a && storage_b && *storage_a == *storage_b)
        return DiskPair::one_disk_twice;
    if (id_a && id_b)
        return DiskPair::one_identity;
    // An identity unknown: only a side that reads no disk at all is no second view of one.
    const bool a_none = !id_a && reads_no_disk(*mount_a, a);
    const bool b_none = !id_b && reads_no_disk(*mount_b, b);
    if (a_none || b_none) {
        // Unless it is a union or a cache of folders and the other side's disk is mounted a
        // second time: a branch of it may lie on that second view, which it then is.
        if ((a_none && !b_none && seen_twice(*mount_b, id_b)) ||
            (b_none && !a_none && seen_twice(*mount_a, id_a)))
            return DiskPair::one_disk_twice;
        return DiskPair::two_disks;
    }
    return DiskPair::unknown;
}

}  // namespace qvx::fs
