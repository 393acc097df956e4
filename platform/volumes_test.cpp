/*
 * Runs the volume listing against a made-up machine: FakeMachine lays out a mount table, a sysfs
 * tree and label links in a temporary folder and hands their paths over as Roots. A test adds
 * disks and labels, writes the table with mounts(), then calls list_external_volumes. Only statvfs
 * meets the real system, so the mount points are real folders and the sizes are those of the file
 * system that holds them. The last test feeds text straight to the parser and the two unescape
 * functions.
 */
#include "platform/volumes.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_dir.hpp"

namespace qvx::volumes {
namespace {

namespace stdfs = std::filesystem;

void write(const stdfs::path& p, const std::string& text) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// The mount table separates fields with blanks, so a blank within a path must be written as
// "\040"; "MY CARD" would otherwise split into two fields and shift those after it.
std::string escaped(const std::string& path) {
    std::string out;
    for (char c : path)
        out += c == ' ' ? std::string("\\040") : std::string(1, c);
    return out;
}

// A machine with a system disk, an internal data disk, and the usual removable media.
class FakeMachine {
  public:
    FakeMachine() {
        roots_.mountinfo = dir_.path() / "mountinfo";
        roots_.sys = dir_.path() / "sys";
        roots_.by_label = dir_.path() / "by-label";
        stdfs::create_directories(roots_.by_label);
    }

    // A disk under `device_path` (below sys/devices) with the given partitions; each partition
    // gets its number link in sys/dev/block and its name link in sys/class/block.
    void disk(const std::string& device_path, const std::string& name, const char* removable,
              const std::vector<std::pair<std::string, std::string>>& partitions) {
        const stdfs::path disk = roots_.sys / "devices" / device_path / "block" / name;
        write(disk / "removable", std::string(removable) + "\n");
        for (const auto& [part, number] : partitions) {
            // A partition named like its disk stands for a disk mounted whole: it gets no
            // `partition` file, and both links lead to the disk's own folder.
            const stdfs::path dir = part == name ? disk : disk / part;
            if (part != name)
                write(dir / "partition", "1\n");
            stdfs::create_directories(roots_.sys / "dev" / "block");
            stdfs::create_directories(roots_.sys / "class" / "block");
            // Both links lead to one folder, so a device found by number and one found by name
            // resolve to the same path.
            stdfs::create_symlink(dir, roots_.sys / "dev" / "block" / number);
            stdfs::create_symlink(dir, roots_.sys / "class" / "block" / part);
        }
    }

    void label(const std::string& link_name, const std::string& device) {
        // The link dangles, which is enough because only the last component of its target is used.
        // `link_name` is passed in its escaped form.
        stdfs::create_symlink("../../" + device, roots_.by_label / link_name);
    }

    // A mount point folder that exists (statvfs can read it).
    std::string folder(const std::string& name) {
        const stdfs::path p = dir_.path() / "media" / name;
        stdfs::create_directories(p);
        return p.string();
    }

    // Writes the whole table anew, so a second call would replace the first one's lines.
    void mounts(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines)
            text += line + "\n";
        write(roots_.mountinfo, text);
    }

    const Roots& roots() const { return roots_; }

  private:
    testing_support::TempDir dir_;
    Roots roots_;
};

// One optional field, "shared:1", puts the dash at index 7. Only the mount point is escaped, so
// the other arguments must hold no blanks.
std::string line(const std::string& number, const std::string& root, const std::string& point,
                 const std::string& type, const std::string& source) {
    return "30 1 " + number + " " + root + " " + escaped(point) + " rw,relatime shared:1 - " +
           type + " " + source + " rw";
}

TEST(Volumes, ListsRemovableAndExternalMediaOnly) {
    FakeMachine m;
    const std::string usb = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
    // Both partitions share one disk: "/" is on p2, which must keep p3 out as well.
    m.disk("pci0000:00/0000:00:1d.0/nvme/nvme0", "nvme0n1", "0",
           {{"nvme0n1p2", "259:2"}, {"nvme0n1p3", "259:3"}});
    m.disk("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "sda", "0", {{"sda1", "8:1"}});
    m.disk(usb, "sdb", "0", {{"sdb1", "8:17"}});  // a USB hard disk reporting itself fixed
    m.disk("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host7/target7:0:0/7:0:0:0", "sdc", "1",
           {{"sdc1", "8:33"}});  // a flash drive
    m.disk("pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/host8/target8:0:0/8:0:0:0", "sdd", "0",
           {{"sdd1", "8:49"}});  // mounted through FUSE
    // Neither removable nor below a "usb" folder: only the "mmc_host" and "mmc0" parts of its path
    // make it external.
    m.disk("pci0000:00/0000:00:1e.6/mmc_host/mmc0/mmc0:aaaa", "mmcblk0", "0",
           {{"mmcblk0p1", "179:1"}});
    // Removable and on USB, so only the device type written below keeps this drive off the list.
    m.disk("pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/host9/target9:0:0/9:0:0:0", "sr0", "1",
           {{"sr0", "11:0"}});
    write(m.roots().sys /
              "devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/host9/target9:0:0/"
              "9:0:0:0/block/sr0/device/type",
          "5\n");
    // Not removable, and its path names no USB or MMC bus, so it falls through both tests.
    m.disk("virtual", "loop0", "0", {{"loop0", "7:0"}});
    m.label("MY\\x20CARD", "sdc1");
    m.label("Backup", "sdb1");

    const std::string card = m.folder("MY CARD");
    const std::string backup = m.folder("backup");
    const std::string fuse = m.folder("fuse");
    const std::string sd = m.folder("sd");
    // The FUSE line has major number 0, so its disk is found through the name "/dev/sdd1". The
    // last line has a number and a name that both lead nowhere in the fake sysfs, so it is dropped
    // before its missing folder matters.
    m.mounts({
        line("259:2", "/", "/", "ext4", "/dev/nvme0n1p2"),
        line("259:3", "/", m.folder("home"), "ext4", "/dev/nvme0n1p3"),  // the system disk
        line("8:1", "/", m.folder("data"), "ext4", "/dev/sda1"),         // internal SATA
        line("8:17", "/", backup, "ext4", "/dev/sdb1"),
        line("8:17", "/", m.folder("backup-again"), "ext4", "/dev/sdb1"),  // second mount
        line("8:17", "/photos", m.folder("bind"), "ext4", "/dev/sdb1"),    // bind of a folder
        line("8:33", "/", card, "vfat", "/dev/sdc1"),
        line("0:61", "/", fuse, "fuseblk", "/dev/sdd1"),
        line("179:1", "/", sd, "exfat", "/dev/mmcblk0p1"),
        line("11:0", "/", m.folder("cdrom"), "iso9660", "/dev/sr0"),
        line("7:0", "/", m.folder("snap"), "squashfs", "/dev/loop0"),
        line("0:50", "/", m.folder("nfs"), "nfs4", "server:/share"),
        line("0:5", "/", "/proc", "proc", "proc"),
        line("8:34", "/", card + "-gone", "vfat", "/dev/sdc2"),  // no such device
    });

    const std::vector<Volume> got = list_external_volumes(m.roots());
    // ASSERT, not EXPECT: the indexes below would run past the end of a shorter list.
    ASSERT_EQ(got.size(), 4u);
    // Ordered by mount point bytes: "MY CARD" < "backup" < "fuse" < "sd".
    EXPECT_EQ(got[0].mount_point, card);
    EXPECT_EQ(got[0].label, std::optional<std::string>("MY CARD"));
    EXPECT_EQ(got[0].kind, DriveKind::removable);
    EXPECT_EQ(got[1].mount_point, backup);
    EXPECT_EQ(got[1].label, std::optional<std::string>("Backup"));
    EXPECT_EQ(got[1].kind, DriveKind::external);
    EXPECT_EQ(got[2].mount_point, fuse);
    EXPECT_EQ(got[2].kind, DriveKind::external);
    EXPECT_EQ(got[2].label, std::nullopt);
    EXPECT_EQ(got[3].mount_point, sd);
    EXPECT_EQ(got[3].kind, DriveKind::external);
    // The numbers depend on the machine running the test, so only their bounds can be checked.
    for (const Volume& v : got) {
        EXPECT_GT(v.total_bytes, 0u);
        EXPECT_LE(v.free_bytes, v.total_bytes);
    }
}

TEST(Volumes, AVolumeWhoseSizesCannotBeReadIsLeftOut) {
    FakeMachine m;
    m.disk("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host7/target7:0:0/7:0:0:0", "sdc", "1",
           {{"sdc1", "8:33"}});
    // The disk passes every filter, so the missing folder, on which statvfs fails, is the only
    // reason for the empty result.
    m.mounts({line("8:33", "/", "/nonexistent/quonderavelix/card", "vfat", "/dev/sdc1")});
    EXPECT_TRUE(list_external_volumes(m.roots()).empty());
}

TEST(Volumes, NoMountTableGivesNothing) {
    // The other two roots keep their real system paths, but the listing returns before it reads
    // them.
    Roots roots;
    roots.mountinfo = "/nonexistent/mountinfo";
    EXPECT_TRUE(list_external_volumes(roots).empty());
}

TEST(Volumes, MountTableLinesAndEscapes) {
    // Lines one and three are good, with the dash at index 7 and 6. The others fail in different
    // ways: too few fields, a major number "x", and nothing after the dash.
    const std::string text =
        "36 35 98:0 /mnt1 /mnt/a\\040b rw,noatime master:1 - ext3 /dev/root rw\n"
        "garbage line\n"
        "37 35 8:17 / /media/x rw - vfat /dev/sdb1 rw\n"
        "38 35 x:1 / /y rw - vfat /dev/sdb2 rw\n"
        "39 35 8:18 / /z rw -\n";
    const std::vector<MountEntry> got = parse_mountinfo(text);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (MountEntry{98, 0, "/mnt1", "/mnt/a b", "ext3", "/dev/root", 36, "rw"}));
    EXPECT_EQ(got[1], (MountEntry{8, 17, "/", "/media/x", "vfat", "/dev/sdb1", 37, "rw"}));
    // "\134" is 64 + 24 + 4 = 92, a backslash, and "\011" is 9, a tab. The final "\0" lacks two
    // digits and stays as it is.
    EXPECT_EQ(unescape_octal("a\\134b\\011\\0"), "a\\b\t\\0");
    // "\x2f" is 47, a slash. "\xZZ" has no hex digits and "\x4" is one digit short, so both stay
    // unchanged.
    EXPECT_EQ(unescape_hex("My\\x20Card\\x2f\\xZZ\\x4"), "My Card/\\xZZ\\x4");
}

}  // namespace
}  // namespace qvx::volumes
