#include "platform/fs_places.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/process_args.hpp"

namespace qvx::fs {

namespace {

constexpr int kMaxUnionDepth = 4;  // a union of unions of ... is followed this deep

std::vector<volumes::MountEntry> mount_table() {
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    if (!in)
        return {};
    std::ostringstream all;
    all << in.rdbuf();
    return volumes::parse_mountinfo(all.str());
}

std::optional<std::uint64_t> mount_id_at(int dir_fd, const char* name, int flags) {
    struct statx sx {};
    if (::statx(dir_fd, name, flags, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    return sx.stx_mnt_id;
}

// The mount whose mount point is the longest one above the canonical `path`, for a kernel
// that gives no mount ids.
std::optional<volumes::MountEntry> longest_prefix(const std::vector<volumes::MountEntry>& table,
                                                  const Path& path) {
    std::optional<volumes::MountEntry> found;
    std::size_t best_size = 0;
    for (const volumes::MountEntry& m : table) {
        const Path point(m.mount_point);
        const auto rel = path.lexically_relative(point);
        if (rel.empty() || *rel.begin() == "..")
            continue;
        if (!found || m.mount_point.size() >= best_size) {
            found = m;
            best_size = m.mount_point.size();
        }
    }
    return found;
}

std::optional<volumes::MountEntry> entry_of(const std::vector<volumes::MountEntry>& table,
                                            std::optional<std::uint64_t> id, const Path& path) {
    if (id) {
        // The last line with that id: a mount id is unique while it lives.
        for (auto it = table.rbegin(); it != table.rend(); ++it)
            if (it->mount_id == *id)
                return *it;
    }
    if (path.empty())
        return std::nullopt;
    return longest_prefix(table, path);
}

Path nearest_existing(const Path& path) {
    std::error_code ec;
    Path p = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec)
        return {};
    while (!p.empty()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            Path c = std::filesystem::canonical(p, ec);
            return ec ? Path() : c;
        }
        const Path parent = p.has_filename() ? p.parent_path() : p.parent_path().parent_path();
        if (parent == p)
            break;
        p = parent;
    }
    return {};
}

// The mount-table escapes of one option ("\054" for a comma), decoded; overlay's own "\:" (a
// colon inside a layer's path) is kept for the layer split.
std::vector<std::string> split_options(std::string_view raw) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= raw.size()) {
        std::size_t comma = raw.find(',', pos);
        if (comma == std::string_view::npos)
            comma = raw.size();
        out.push_back(volumes::unescape_octal(raw.substr(pos, comma - pos)));
        pos = comma + 1;
    }
    return out;
}

// "a:b\:c" -> {"a", "b:c"}; an escaped backslash stays one.
std::vector<std::string> split_layers(std::string_view text) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            out.back().push_back(text[++i]);
            continue;
        }
        if (text[i] == ':') {
            out.emplace_back();
            continue;
        }
        out.back().push_back(text[i]);
    }
    std::erase_if(out, [](const std::string& s) { return s.empty(); });
    return out;
}

// mergerfs's branches ("/a=RW:/b=NC"): the modes go, the paths stay.
std::vector<Path> mergerfs_branches(std::string_view text) {
    std::vector<Path> out;
    for (std::string branch : split_layers(text)) {
        if (const std::size_t eq = branch.rfind('='); eq != std::string::npos)
            branch.resize(eq);
        if (branch.starts_with('/'))
            out.emplace_back(branch);
    }
    return out;
}

// The layers a FUSE union was started with, from its daemon's command line (fuse-overlayfs
// and unionfs-fuse name them nowhere else): the process whose last argument is the mount point.
// "-o lowerdir=...,upperdir=..." options and "a=RW:b=RO" branch lists are read; only absolute
// paths count. A daemon of another user cannot be read: nothing is found then.
std::vector<Path> daemon_layers(const volumes::MountEntry& mount) {
    std::vector<Path> out;
    visit_process_args([&](const ProcessArgs& process) {
        const std::vector<std::string>& args = process.args;
        if (args.size() < 2 ||
            Path(args.back()).lexically_normal() != Path(mount.mount_point).lexically_normal())
            return false;
        for (std::size_t i = 1; i + 1 < args.size(); ++i) {
            const std::string& arg = args[i];
            if (arg == "-o" && i + 2 < args.size()) {
                for (const std::string& option : split_options(args[i + 1])) {
                    const std::size_t eq = option.find('=');
                    if (eq == std::string::npos)
                        continue;
                    const std::string key = option.substr(0, eq);
                    if (key == "lowerdir" || key == "upperdir")
                        for (const std::string& layer : split_layers(option.substr(eq + 1)))
                            out.emplace_back(layer);
                }
                ++i;
            } else if (arg.starts_with("/")) {
                for (const Path& branch : mergerfs_branches(arg))
                    out.push_back(branch);
            }
        }
        return !out.empty();
    });
    return out;
}

std::string driver_of(const volumes::MountEntry& m) {
    if (m.fs_type.starts_with("fuse."))
        return m.fs_type.substr(5);
    if (m.fs_type.starts_with("fuseblk."))
        return m.fs_type.substr(8);
    if (m.fs_type == "fuse" || m.fs_type == "fuseblk")
        return m.source;
    return m.fs_type;
}

}  // namespace

bool folds_case(const volumes::MountEntry& m) {
    static constexpr std::array<std::string_view, 7> kTypes = {
        "vfat", "msdos", "fat", "exfat", "fusefat", "exfat-fuse", "fuseblk"};
    const std::string driver = driver_of(m);
    return std::find(kTypes.begin(), kTypes.end(), m.fs_type) != kTypes.end() ||
           std::find(kTypes.begin(), kTypes.end(), driver) != kTypes.end();
}

namespace {

std::string folded(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// One folder as a file system holds it.
struct Place {
    std::string fs;    // the block device it was mounted from, else its device number
    std::string path;  // the folder inside that file system
    bool fold = false;
};

void collect_places(const std::vector<volumes::MountEntry>& table, const Path& existing, int depth,
                    std::vector<Place>& out) {
    const auto entry = entry_of(table, mount_id_at(AT_FDCWD, existing.c_str(), 0), existing);
    if (!entry)
        return;
    const Path rel = existing.lexically_relative(entry->mount_point);
    if (rel.empty() || *rel.begin() == "..")
        return;
    Place place;
    place.fs = entry->source.starts_with("/dev/")
                   ? entry->fs_type + " " + entry->source
                   : std::to_string(entry->major) + ":" + std::to_string(entry->minor);
    place.path = (Path(entry->root) / rel).lexically_normal().string();
    while (place.path.size() > 1 && place.path.back() == '/')
        place.path.pop_back();
    place.fold = folds_case(*entry);
    out.push_back(std::move(place));
    if (depth >= kMaxUnionDepth || !is_union_mount(*entry))
        return;
    for (const Path& layer : union_layers(*entry)) {
        const Path there = nearest_existing(layer / rel);
        if (!there.empty())
            collect_places(table, there, depth + 1, out);
    }
}

bool place_within(const Place& inner, const Place& outer) {
    if (inner.fs != outer.fs)
        return false;
    const bool fold = inner.fold || outer.fold;
    const std::string in = fold ? folded(inner.path) : inner.path;
    const std::string out = fold ? folded(outer.path) : outer.path;
    if (out == "/" || in == out)
        return true;
    return in.size() > out.size() && in.starts_with(out) && in[out.size()] == '/';
}

}  // namespace

std::optional<volumes::MountEntry> mount_holding(const Path& path) {
    std::error_code ec;
    const Path canonical = std::filesystem::canonical(path, ec);
    return entry_of(mount_table(), mount_id_at(AT_FDCWD, path.c_str(), 0), ec ? Path() : canonical);
}

std::optional<volumes::MountEntry> mount_holding_fd(int fd) {
    return entry_of(mount_table(), mount_id_at(fd, "", AT_EMPTY_PATH), Path());
}

bool keeps_data_with_files(int fd) {
    struct statfs st {};
    if (::fstatfs(fd, &st) != 0)
        return false;
    // The kernel's own numbers for its disk file systems (linux/magic.h and the drivers).
    static constexpr std::array<std::uint64_t, 18> kDisks = {
        0xEF53,      // ext2, ext3, ext4
        0x58465342,  // XFS
        0x9123683E,  // Btrfs
        0xF2F52010,  // F2FS
        0xCA451A4E,  // bcachefs
        0x4D44,      // FAT (vfat, msdos)
        0x2011BAB0,  // exFAT
        0x7366746E,  // NTFS (ntfs3)
        0x5346544E,  // NTFS (the older driver)
        0x482B,      // HFS+
        0x4244,      // HFS
        0x3153464A,  // JFS
        0x52654973,  // ReiserFS
        0x3434,      // NILFS2
        0x15013346,  // UDF
        0x01021994,  // tmpfs
        0x858458F6,  // ramfs
        0x2FC12FC1,  // ZFS
    };
    const auto type = static_cast<std::uint64_t>(static_cast<std::uint32_t>(st.f_type));
    if (std::find(kDisks.begin(), kDisks.end(), type) != kDisks.end())
        return true;
    constexpr std::uint64_t kFuse = 0x65735546;
    if (type != kFuse)
        return false;
    // A FUSE mount is whatever its daemon makes of it: only a card's driver counts, as the
    // mount table names it (a block device served, or the driver's own name).
    const auto mount = mount_holding_fd(fd);
    if (!mount)
        return false;
    if (mount->fs_type == "fuseblk" || mount->fs_type.starts_with("fuseblk."))
        return true;
    static constexpr std::array<std::string_view, 6> kCardDrivers = {
        "fusefat", "exfat", "exfat-fuse", "ntfs-3g", "ntfs", "ntfs3g"};
    const std::string_view driver =
        std::string_view(mount->fs_type)
            .substr(mount->fs_type.starts_with("fuse.") ? 5 : mount->fs_type.size());
    return std::find(kCardDrivers.begin(), kCardDrivers.end(), driver) != kCardDrivers.end();
}

bool is_union_mount(const volumes::MountEntry& mount) {
    static constexpr std::array<std::string_view, 8> kUnions = {
        "overlay",  "overlayfs", "aufs",           "unionfs",
        "mergerfs", "mhddfs",    "fuse-overlayfs", "unionfs-fuse"};
    const std::string driver = driver_of(mount);
    return std::find(kUnions.begin(), kUnions.end(), mount.fs_type) != kUnions.end() ||
           std::find(kUnions.begin(), kUnions.end(), driver) != kUnions.end();
}

std::vector<Path> union_layers(const volumes::MountEntry& mount) {
    std::vector<Path> out;
    const std::string driver = driver_of(mount);
    if (mount.fs_type == "overlay" || mount.fs_type == "overlayfs" || mount.fs_type == "aufs") {
        for (const std::string& option : split_options(mount.super_options)) {
            const std::size_t eq = option.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = option.substr(0, eq);
            const std::string_view value = std::string_view(option).substr(eq + 1);
            if (key == "lowerdir" || key == "lowerdir+" || key == "datadir+" || key == "upperdir" ||
                key == "br") {
                for (const std::string& layer : split_layers(value))
                    out.emplace_back(layer);
            } else if (key.starts_with("br:")) {  // aufs: "br:/a=rw:/b=ro"
                for (const Path& layer : mergerfs_branches(option.substr(3)))
                    out.push_back(layer);
            }
        }
    } else if (driver == "mergerfs") {
        // mergerfs names its branches through a control file at its root; its default source
        // name lists them too.
        const Path control = Path(mount.mount_point) / ".mergerfs";
        std::array<char, 8192> value{};
        const ssize_t n =
            ::getxattr(control.c_str(), "user.mergerfs.branches", value.data(), value.size() - 1);
        out = n > 0 ? mergerfs_branches(std::string_view(value.data(), static_cast<std::size_t>(n)))
                    : mergerfs_branches(mount.source);
    }
    if (out.empty() && (mount.fs_type.starts_with("fuse.") || mount.fs_type == "fuse"))
        out = daemon_layers(mount);
    std::erase_if(out, [](const Path& p) { return !p.is_absolute(); });
    return out;
}

bool mounted_within(const Path& inner, const Path& outer) {
    const Path in = nearest_existing(inner);
    std::error_code ec;
    const Path out = std::filesystem::canonical(outer, ec);
    if (in.empty() || ec)
        return false;
    const std::vector<volumes::MountEntry> table = mount_table();
    std::vector<Place> inner_places;
    std::vector<Place> outer_places;
    collect_places(table, in, 0, inner_places);
    collect_places(table, out, 0, outer_places);
    for (const Place& a : inner_places)
        for (const Place& b : outer_places)
            if (place_within(a, b))
                return true;
    return false;
}

}  // namespace qvx::fs
