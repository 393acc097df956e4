// The mounted volumes a user can copy photos from: SD cards, flash drives and USB disks. A
// volume counts when its block device says it is removable, or when the disk sits on a USB or
// MMC/SD bus; internal disks, the disk that holds the root file system, optical drives, network
// shares, loop and RAM devices never count. Read from the mount table (/proc/self/mountinfo),
// the block-device tree (/sys/dev/block, /sys/class/block), the udev label links
// (/dev/disk/by-label) and statvfs, each from a root that tests replace with a fake tree.
// Nothing is cached: every call looks afresh. Never fails: a volume that cannot be examined is
// left out. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvx::volumes {

// Where the system's tables are read from.
struct Roots {
    std::filesystem::path mountinfo = "/proc/self/mountinfo";
    std::filesystem::path sys = "/sys";
    std::filesystem::path by_label = "/dev/disk/by-label";
};

enum class DriveKind : std::uint8_t { removable, external };

struct Volume {
    std::string mount_point;           // bytes as the mount table gives them, unescaped
    std::optional<std::string> label;  // bytes of the file system's label; absent when none
    DriveKind kind = DriveKind::removable;
    std::uint64_t total_bytes = 0;  // the volume's size as statvfs reports it
    std::uint64_t free_bytes = 0;   // the bytes an unprivileged user may still write
};

// One line of the mount table.
struct MountEntry {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string root;         // the folder of the file system mounted ("/" for all of it)
    std::string mount_point;  // unescaped
    std::string fs_type;
    std::string source;          // unescaped ("/dev/sdb1", "server:/share", "none", ...)
    std::uint64_t mount_id = 0;  // the first field: the kernel's number for this mount
    std::string super_options;   // the last field as the table gives it, escapes kept

    bool operator==(const MountEntry&) const = default;
};

// The lines of a mountinfo text that have all their fields; malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// A mount-table field with its octal escapes ("\040" for a blank) decoded.
std::string unescape_octal(std::string_view field);

// A udev link name with its "\xHH" escapes decoded.
std::string unescape_hex(std::string_view name);

// The removable and external volumes, one per block device (the first mount of the whole file
// system), ordered by mount point bytes.
std::vector<Volume> list_external_volumes(const Roots& roots = {});

}  // namespace qvx::volumes
