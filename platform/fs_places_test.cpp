/*
 * Checks how unions and their layers are recognised from mount-table lines, and whether one folder
 * is found to lie within another. The first test feeds hand-made entries to the parser functions
 * and needs no mount. The fixture's tests build a small tree and ask `mounted_within` about plain
 * paths, then about a bind mount and an overlay placed on `at`; those two need the right to mount
 * and are skipped without it.
 */
#include "platform/fs_places.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/bind_mount.hpp"
#include "platform/testing/overlay_mount.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::fs {
namespace {

namespace stdfs = std::filesystem;
using volumes::MountEntry;

// The mount point must not exist: reading mergerfs's control file there then fails, so the
// branches come from `source`, and no running daemon is expected to name it as its last argument.
MountEntry entry(std::string type, std::string source, std::string options) {
    MountEntry m;
    m.fs_type = std::move(type);
    m.source = std::move(source);
    m.super_options = std::move(options);
    m.mount_point = "/nonexistent/union";
    return m;
}

TEST(Places, UnionsAndTheirLayersFromTheMountTable) {
    struct Case {
        MountEntry mount;
        bool is_union;
        std::vector<Path> layers;
    };
    // In the first case the options are split at commas before "\054" is decoded, so "/u\054p"
    // stays one layer, "/u,p". The layer split then keeps the escaped colon, so "/l1:/l\:2" gives
    // "/l1" and "/l:2". A bare "fuse" type is judged by its source.
    const Case cases[] = {
        {entry("overlay", "overlay", "rw,lowerdir=/l1:/l\\:2,upperdir=/u\\054p,workdir=/w,uuid=on"),
         true,
         {"/l1", "/l:2", "/u,p"}},
        {entry("overlay", "overlay", "rw,lowerdir+=/a,lowerdir+=/b,datadir+=/d"),
         true,
         {"/a", "/b", "/d"}},
        {entry("fuse.mergerfs", "/mnt/a=RW:/mnt/b=NC", "rw,user_id=0"), true, {"/mnt/a", "/mnt/b"}},
        {entry("fuse.mergerfs", "a:b", "rw"), true, {}},  // the short default name says nothing
        {entry("fuse.fuse-overlayfs", "fuse-overlayfs", "rw"), true, {}},
        {entry("fuse", "unionfs-fuse", "rw"), true, {}},
        {entry("ext4", "/dev/sda1", "rw"), false, {}},
        {entry("nfs", "server:/a:/b", "rw"), false, {}},
        {entry("fuseblk", "/dev/sdb1", "rw"), false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_union_mount(c.mount), c.is_union) << c.mount.fs_type << " " << c.mount.source;
        // Layers are compared for unions only; the other cases leave the list empty because it is
        // not looked at.
        if (c.is_union) {
            EXPECT_EQ(union_layers(c.mount), c.layers) << c.mount.super_options;
        }
    }
}

class MountedWithin : public ::testing::Test {
  protected:
    void SetUp() override {
        stdfs::create_directories(root() / "card" / "DCIM" / "100CAM");
        stdfs::create_directories(root() / "other");
        stdfs::create_directories(root() / "at");
    }
    stdfs::path root() const { return dir.path(); }
    qvx::testing_support::TempDir dir;
};

TEST_F(MountedWithin, PathsAlone) {
    EXPECT_TRUE(mounted_within(root() / "card" / "DCIM", root() / "card"));
    // An inner path that does not exist is judged by its nearest existing ancestor, here
    // card/DCIM. The outer path gets no such help, so "missing" below gives false.
    EXPECT_TRUE(mounted_within(root() / "card" / "DCIM" / "not" / "made", root() / "card"));
    EXPECT_FALSE(mounted_within(root() / "other", root() / "card"));
    EXPECT_FALSE(mounted_within(root() / "card", root() / "card" / "DCIM"));
    EXPECT_FALSE(mounted_within(root() / "other", root() / "missing"));
}

// A folder of the source mounted elsewhere is inside it, whichever of the two is the mount.
TEST_F(MountedWithin, ThroughABindMountEitherWayRound) {
    qvx::testing_support::BindMount bind(root() / "card" / "DCIM" / "100CAM", root() / "at");
    if (!bind.mounted())
        GTEST_SKIP() << "this machine refuses a bind mount (root is needed): " << bind.why_not();
    EXPECT_TRUE(mounted_within(root() / "at", root() / "card" / "DCIM"));
    EXPECT_TRUE(mounted_within(root() / "at" / "new", root() / "card"));
    // The mount and its source are one folder, and equal places count as within, so the answer is
    // true in this direction too.
    EXPECT_TRUE(mounted_within(root() / "card" / "DCIM" / "100CAM", root() / "at"));
    EXPECT_FALSE(mounted_within(root() / "at", root() / "other"));
}

TEST_F(MountedWithin, ThroughTheLayersOfAnOverlay) {
    qvx::testing_support::OverlayMount overlay(root() / "card" / "DCIM", root() / "at");
    if (!overlay.mounted())
        GTEST_SKIP() << "this machine refuses an overlay mount (root is needed): "
                     << overlay.why_not();
    const auto mount = mount_holding(root() / "at");
    ASSERT_TRUE(mount);
    EXPECT_TRUE(is_union_mount(*mount));
    // The union shows a folder of the source: the destination reaches into it.
    EXPECT_TRUE(mounted_within(root() / "at", root() / "card"));
    // The path below the mount point, "100CAM", is appended to the layer, which leads to
    // card/DCIM/100CAM itself.
    EXPECT_TRUE(mounted_within(root() / "at" / "100CAM", root() / "card" / "DCIM" / "100CAM"));
    // The source read through the union holds the layer's folders.
    EXPECT_TRUE(mounted_within(root() / "card" / "DCIM" / "100CAM", root() / "at"));
    // An unrelated folder must stay outside in both directions, or the layer search would be
    // matching too much.
    EXPECT_FALSE(mounted_within(root() / "at", root() / "other"));
    EXPECT_FALSE(mounted_within(root() / "other", root() / "at"));
}

}  // namespace
}  // namespace qvx::fs
