/*
 * Finds the mounted volumes by joining three sources: the mount table gives the mount points,
 * sysfs gives the disk and bus behind each, and the udev links give the labels. Each mount is
 * resolved to a canonical sysfs path, which serves both as the identity that drops repeated mounts
 * and as the way to the parent disk. The filters run before statvfs, so only a volume that passed
 * them is asked for its sizes. Helpers answer a failure with an empty optional or container, and
 * the volume then goes without a label or is left out.
 */
#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/fs.hpp"
#include "platform/hex_digit.hpp"
#include "platform/volumes.hpp"

namespace qvx::volumes {
namespace {

namespace stdfs = std::filesystem;

// The views point into the text behind `line` and must not outlive it. A run of blanks counts as
// one separator, so no field is empty.
std::vector<std::string_view> split_blanks(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The whole text must be a number: "8x" stops before the end, an empty text has no digits and
// 4294967296 does not fit 32 bits, so all three give nullopt.
std::optional<std::uint32_t> parse_number(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// The first line of a small attribute file without its line end; absent when unreadable.
std::optional<std::string> read_attribute(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    // A readable but empty file gives an empty string, not nullopt. The callers compare with "1"
    // or "5", which neither result equals.
    return line;
}

// Following the links matters: dev/block/8:17 is only a link, while disk_of and bus_of need the
// real device path with its parent folders. A path that does not exist gives nullopt.
std::optional<stdfs::path> resolved(const stdfs::path& path) {
    std::error_code ec;
    stdfs::path out = stdfs::canonical(path, ec);
    if (ec)
        return std::nullopt;
    return out;
}

// The block device of a mount in the sysfs tree (a partition or a whole disk): by its device
// number, else by the device node's name (FUSE mounts such as ntfs-3g carry an anonymous
// device number and name the real device as their source).
std::optional<stdfs::path> block_device(const Roots& roots, const MountEntry& mount) {
    if (mount.major != 0) {
        const std::string number = std::to_string(mount.major) + ":" + std::to_string(mount.minor);
        if (auto p = resolved(roots.sys / "dev" / "block" / number))
            return p;
    }
    // Sources such as "server:/share" or "proc" fail this test, which is how network and virtual
    // file systems drop out.
    if (mount.source.starts_with("/dev/")) {
        const std::string name = stdfs::path(mount.source).filename().string();
        // An empty name, "." or ".." would resolve to class/block itself or its parent instead of
        // a device.
        if (!name.empty() && name != "." && name != "..")
            return resolved(roots.sys / "class" / "block" / name);
    }
    return std::nullopt;
}

// The whole disk of a block device: its parent folder when it is a partition.
stdfs::path disk_of(const stdfs::path& block) {
    std::error_code ec;
    // In sysfs a partition's folder lies inside its disk's: ".../block/sdb/sdb1" holds a
    // `partition` file and gives ".../block/sdb". A whole disk has no such file and is returned as
    // it is.
    if (stdfs::exists(block / "partition", ec))
        return block.parent_path();
    return block;
}

enum class Bus { other, usb, mmc };

// The bus the disk hangs from, from the folders of its device path (".../usb1/1-1/...",
// ".../mmc_host/mmc0/...").
Bus bus_of(const stdfs::path& disk) {
    Bus bus = Bus::other;
    for (const stdfs::path& comp : disk) {
        const std::string& text = comp.native();
        if (text.starts_with("usb"))
            return Bus::usb;
        // Only noted, not returned, because a "usb" folder further down the path still takes
        // precedence.
        if (text.starts_with("mmc"))
            bus = Bus::mmc;
    }
    return bus;
}

// Device name -> label, from the udev links ("My\x20Card" -> ../../sdb1).
std::map<std::string, std::string> labels_by_device(const stdfs::path& by_label) {
    std::map<std::string, std::string> out;
    auto entries = fs::list_dir(by_label);
    if (!entries)
        return out;
    for (const fs::DirEntry& entry : *entries) {
        std::error_code ec;
        // The link is read, not followed, and only the last component of its target is used, so
        // the device node itself need not exist.
        const stdfs::path target = stdfs::read_symlink(by_label / entry.name, ec);
        if (ec || target.filename().empty())
            continue;
        // When two links name the same device, emplace keeps the label listed first.
        out.emplace(target.filename().string(), unescape_hex(entry.name));
    }
    return out;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> sizes_of(const std::string& mount_point) {
    struct statvfs st {};
    if (::statvfs(mount_point.c_str(), &st) != 0)
        return std::nullopt;
    // f_blocks and f_bavail count units of f_frsize; f_bsize stands in when that is 0. For
    // example, 1000 blocks of 4096 bytes are 4096000 bytes.
    const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    return std::pair{static_cast<std::uint64_t>(st.f_blocks) * unit,
                     static_cast<std::uint64_t>(st.f_bavail) * unit};
}

}  // namespace

std::string unescape_octal(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && field.size() - i >= 4) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(),
                            [](char c) { return c >= '0' && c <= '7'; })) {
                // Three bits per digit: "\040" gives 0, 4 << 3 and 0, together 32, a blank. The
                // decoded byte is not scanned again, so "\134040" becomes the text "\040" and not
                // a blank.
                out.push_back(static_cast<char>(((digits[0] - '0') << 6) |
                                                ((digits[1] - '0') << 3) | (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        // A backslash that starts no complete escape is kept as an ordinary character.
        out.push_back(field[i]);
    }
    return out;
}

std::string unescape_hex(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && name.size() - i >= 4 && name[i + 1] == 'x') {
            const int hi = hex_digit(name[i + 2]);
            const int lo = hex_digit(name[i + 3]);
            if (hi >= 0 && lo >= 0) {
                // Four bits per digit: "\x20" gives 2 << 4 | 0 = 32, a blank.
                out.push_back(static_cast<char>((hi << 4) | lo));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::vector<std::string_view> f = split_blanks(text.substr(pos, end - pos));
        pos = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super
        const auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
        // Optional fields move the dash, so it is searched for: with none it is at index 6, with
        // "shared:1" at index 7. These checks make f[0] to f[5] and dash[1] and dash[2] valid
        // below.
        if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3)
            continue;
        const std::size_t colon = f[2].find(':');
        if (colon == std::string_view::npos)
            continue;
        const auto major = parse_number(f[2].substr(0, colon));
        const auto minor = parse_number(f[2].substr(colon + 1));
        if (!major || !minor)
            continue;
        // Unlike the device number, an unreadable id does not cost the line; it becomes 0.
        const auto id = parse_number(f[0]);
        out.push_back(MountEntry{*major, *minor, unescape_octal(f[3]), unescape_octal(f[4]),
                                 unescape_octal(dash[1]), unescape_octal(dash[2]), id ? *id : 0,
                                 f.end() - dash > 3 ? std::string(dash[3]) : std::string()});
    }
    return out;
}

std::vector<Volume> list_external_volumes(const Roots& roots) {
    std::string text;
    {
        std::ifstream in(roots.mountinfo, std::ios::binary);
        if (!in)
            return {};
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    const std::vector<MountEntry> mounts = parse_mountinfo(text);

    // The disk of the root file system is the system's own, whatever its bus.
    std::optional<stdfs::path> system_disk;
    // This takes its own pass because another partition of the system disk may be listed before
    // "/". If "/" is mounted more than once, the last entry with a block device wins. If none has
    // one, no disk is excluded here.
    for (const MountEntry& m : mounts)
        if (m.mount_point == "/")
            if (auto block = block_device(roots, m))
                system_disk = disk_of(*block);

    const std::map<std::string, std::string> labels = labels_by_device(roots.by_label);
    std::set<stdfs::path> seen;
    std::vector<Volume> out;
    for (const MountEntry& m : mounts) {
        if (m.root != "/" || m.mount_point == "/")
            continue;  // a bind mount of a sub-folder, or the system itself
        const std::optional<stdfs::path> block = block_device(roots, m);
        // The set holds resolved device paths, so the second mount of 8:17 is skipped. This must
        // follow the test above, or a bind mount listed first would claim the device and hide its
        // full mount.
        if (!block || !seen.insert(*block).second)
            continue;
        const stdfs::path disk = disk_of(*block);
        // Disks are compared, not partitions: with "/" on nvme0n1p2, a mount of nvme0n1p3 is
        // skipped too.
        if (system_disk && disk == *system_disk)
            continue;
        // Tested before `removable`, since an optical drive may report "1" there and would pass as
        // a removable volume.
        if (read_attribute(disk / "device" / "type") == "5")
            continue;  // an optical drive
        DriveKind kind;
        // The disk's own word comes before its bus: a USB flash drive reporting "1" is removable,
        // a USB hard disk reporting "0" is external.
        if (read_attribute(disk / "removable") == "1")
            kind = DriveKind::removable;
        else if (bus_of(disk) != Bus::other)
            kind = DriveKind::external;
        else
            continue;
        const auto sizes = sizes_of(m.mount_point);
        if (!sizes)
            continue;
        Volume v;
        v.mount_point = m.mount_point;
        // Labels belong to the mounted partition, so the key is the block device's name ("sdb1"),
        // not the disk's ("sdb").
        if (const auto it = labels.find(block->filename().string()); it != labels.end())
            v.label = it->second;
        v.kind = kind;
        v.total_bytes = sizes->first;
        v.free_bytes = sizes->second;
        out.push_back(std::move(v));
    }
    std::sort(out.begin(), out.end(),
              [](const Volume& a, const Volume& b) { return a.mount_point < b.mount_point; });
    return out;
}

}  // namespace qvx::volumes
