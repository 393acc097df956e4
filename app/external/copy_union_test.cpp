// A drive copy into a destination that reaches into the source through a mount (the kernel's
// overlay with the source, or a folder of it, as a layer; a bind mount of a folder of the
// source; the source itself read through a union over the destination) is refused before
// anything is copied, and a copy found "already there" through a union never costs its source:
// the union shows another mount's file under its own numbers, so nothing proves it another file.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

#include "app/external/testing/drive_fixture.hpp"
#include "app/shell/language.hpp"
#include "platform/fd_io.hpp"
#include "platform/testing/bind_mount.hpp"
#include "platform/testing/fuse_union.hpp"
#include "platform/testing/fuse_volume.hpp"
#include "platform/testing/overlay_mount.hpp"

namespace qvx::external {
namespace {

using qvx::testing_support::BindMount;
using qvx::testing_support::FuseFs;
using qvx::testing_support::FuseUnion;
using qvx::testing_support::FuseUnionKind;
using qvx::testing_support::FuseUnionOptions;
using qvx::testing_support::FuseVolume;
using qvx::testing_support::kept_if_mounted;
using qvx::testing_support::OverlayMount;
using qvx::testing_support::RelativeOverlayMount;
using testing_support::DriveFixture;
using testing_support::Json;
using testing_support::read_file;
using testing_support::write_file;
namespace stdfs = std::filesystem;

constexpr int kPhotos = 5;

std::string photo_name(int i) {
    return "IMG_000" + std::to_string(i) + ".JPG";
}
std::string photo_bytes(int i) {
    return "photo bytes " + std::to_string(i);
}

void write_photos(const stdfs::path& folder) {
    for (int i = 1; i <= kPhotos; ++i)
        write_file(folder / photo_name(i), photo_bytes(i));
}

// Every photo still in `folder` with its own bytes, and nothing else there.
void expect_photos(const stdfs::path& folder) {
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(folder))
        ++entries;
    EXPECT_EQ(entries, static_cast<std::size_t>(kPhotos)) << folder;
    for (int i = 1; i <= kPhotos; ++i)
        EXPECT_EQ(read_file(folder / photo_name(i)), photo_bytes(i)) << folder / photo_name(i);
}

// Every photo in `folder` with its own bytes (a union mounted at `union_folder` may show it
// instead, once its source is gone), and nothing of ours hidden in either.
void expect_photos_kept(const stdfs::path& folder, const stdfs::path& union_folder) {
    for (int i = 1; i <= kPhotos; ++i) {
        const stdfs::path on_card = folder / photo_name(i);
        const stdfs::path in_union = union_folder / photo_name(i);
        std::error_code ec;
        if (stdfs::exists(on_card, ec)) {
            EXPECT_EQ(read_file(on_card), photo_bytes(i)) << on_card;
        } else {
            EXPECT_EQ(read_file(in_union), photo_bytes(i)) << "lost: " << photo_name(i);
        }
    }
    for (const stdfs::path& in : {folder, union_folder}) {
        std::error_code ec;
        for (const auto& e : stdfs::directory_iterator(in, ec))
            EXPECT_EQ(e.path().filename().string().find("quonderavelix"), std::string::npos)
                << e.path();
    }
}

Json copy_request(const Json& ids, const stdfs::path& destination) {
    return {{"ids", ids},
            {"destination", destination.string()},
            {"layout", {{"type", "flat"}}},
            {"deleteAfter", true},
            {"resolutions", nullptr}};
}

enum class Union { overlay, mergerfs, fuse_overlayfs, unionfs_fuse };
constexpr Union kUnions[] = {Union::overlay, Union::mergerfs, Union::fuse_overlayfs,
                             Union::unionfs_fuse};

const char* union_name(Union kind) {
    switch (kind) {
        case Union::overlay:
            return "overlay";
        case Union::mergerfs:
            return "mergerfs";
        case Union::fuse_overlayfs:
            return "fuse-overlayfs";
        case Union::unionfs_fuse:
            return "unionfs-fuse";
    }
    return "";
}

// A union over `lower` at `at`; null with the reason when the machine (or a missing tool)
// refuses it.
std::shared_ptr<void> mount_union(Union kind, const stdfs::path& lower, const stdfs::path& at,
                                  std::string& why) {
    if (kind == Union::overlay)
        return kept_if_mounted(std::make_shared<OverlayMount>(lower, at), why);
    const FuseUnionKind fuse = kind == Union::mergerfs         ? FuseUnionKind::mergerfs
                               : kind == Union::fuse_overlayfs ? FuseUnionKind::fuse_overlayfs
                                                               : FuseUnionKind::unionfs_fuse;
    return kept_if_mounted(std::make_shared<FuseUnion>(fuse, lower, at), why);
}

struct ReachCase {
    std::string label;
    // Mounts what the case needs below `root`; the source scanned and the destination copied to.
    std::function<std::shared_ptr<void>(const stdfs::path& root, stdfs::path& source,
                                        stdfs::path& destination, std::string& why_not)>
        mount;
    Json layout = {{"type", "flat"}};
};

// Each case's photos are in "<root>/card/DCIM/100CAM". A case whose mount the machine refuses
// (a FUSE union not installed) is left out, said on the output; without the kernel's overlay
// the test is skipped.
TEST(DriveCopyThroughMounts, ADestinationReachingIntoTheSourceIsRefusedBeforeAnyCopy) {
    shell::override_ui_language(true);
    std::vector<ReachCase> cases;
    for (const Union kind : kUnions) {
        cases.push_back({std::string(union_name(kind)) + " whose lower layer is the source",
                         [kind](const stdfs::path& root, stdfs::path& source,
                                stdfs::path& destination, std::string& why) {
                             source = root / "card" / "DCIM" / "100CAM";
                             destination = root / "union";
                             return mount_union(kind, source, destination, why);
                         }});
        cases.push_back(
            {std::string(union_name(kind)) + " whose lower layer is a folder inside the source",
             [kind](const stdfs::path& root, stdfs::path& source, stdfs::path& destination,
                    std::string& why) {
                 source = root / "card" / "DCIM";
                 destination = root / "union";
                 return mount_union(kind, source / "100CAM", destination, why);
             }});
    }
    cases.push_back({"a bind mount of a folder inside the source",
                     [](const stdfs::path& root, stdfs::path& source, stdfs::path& destination,
                        std::string& why) {
                         source = root / "card" / "DCIM";
                         destination = root / "bound";
                         stdfs::create_directories(destination);
                         return kept_if_mounted(
                             std::make_shared<BindMount>(source / "100CAM", destination), why);
                     }});
    cases.push_back({"the source read through an overlay over the destination",
                     [](const stdfs::path& root, stdfs::path& source, stdfs::path& destination,
                        std::string& why) {
                         source = root / "union";
                         destination = root / "card" / "DCIM" / "100CAM" / "copies";
                         return mount_union(Union::overlay, root / "card" / "DCIM" / "100CAM",
                                            source, why);
                     }});
    // A bind mount below the destination shows a folder of the source where the mirror's copies
    // of another folder go.
    cases.push_back(
        {"a bind mount below the destination of a source folder, mirrored",
         [](const stdfs::path& root, stdfs::path& source, stdfs::path& destination,
            std::string& why) {
             source = root / "card";
             destination = root / "dest";
             stdfs::create_directories(destination / "DCIM" / "100CAM");
             stdfs::create_directories(source / "MISC");
             return kept_if_mounted(
                 std::make_shared<BindMount>(source / "MISC", destination / "DCIM" / "100CAM"),
                 why);
         },
         {{"type", "mirrorSource"}}});
    // Unions started with relative paths whose writable layer lies inside the source (in a
    // folder that holds no photo), at the destination; their types are no list's.
    cases.push_back({"the kernel's overlay, relative paths, writing into the source",
                     [](const stdfs::path& root, stdfs::path& source, stdfs::path& destination,
                        std::string& why) {
                         source = root / "card";
                         destination = root / "union";
                         stdfs::create_directories(root / "other");
                         return kept_if_mounted(std::make_shared<RelativeOverlayMount>(
                                                    root, "other", "union", "card/DCIM/.layer"),
                                                why);
                     }});
    for (const auto kind : {FuseUnionKind::fuse_overlayfs, FuseUnionKind::unionfs_fuse})
        cases.push_back({std::string(kind == FuseUnionKind::fuse_overlayfs ? "fuse-overlayfs"
                                                                           : "unionfs-fuse") +
                             " of type fuse.pool, relative paths, writing into the source",
                         [kind](const stdfs::path& root, stdfs::path& source,
                                stdfs::path& destination, std::string& why) {
                             source = root / "card";
                             destination = root / "union";
                             stdfs::create_directories(root / "other");
                             return kept_if_mounted(
                                 std::make_shared<FuseUnion>(
                                     kind, root / "other", destination,
                                     FuseUnionOptions{.subtype = "pool",
                                                      .relative = true,
                                                      .upper = source / "DCIM" / ".layer"}),
                                 why);
                         }});
    std::string left_out;
    bool overlay_ran = false;
    for (const ReachCase& c : cases) {
        SCOPED_TRACE(c.label);
        DriveFixture f;
        const stdfs::path photos = f.drive() / "card" / "DCIM" / "100CAM";
        write_photos(photos);
        stdfs::path source;
        stdfs::path destination;
        std::string why;
        const auto mounted = c.mount(f.drive(), source, destination, why);
        if (!mounted) {
            left_out += c.label + ": " + why + "\n";
            continue;
        }
        overlay_ran = overlay_ran || c.label.starts_with("overlay");
        f.scan(source);
        const Json ids = Json(f.ids());
        ASSERT_EQ(ids.size(), static_cast<std::size_t>(kPhotos));
        const Json check =
            f.invoke("qvx_external_check",
                     {{"ids", ids}, {"destination", destination.string()}, {"layout", c.layout}})
                .value;
        EXPECT_EQ(check["insideSource"], true) << check.dump();
        Json request = copy_request(ids, destination);
        request["layout"] = c.layout;
        const Json refused = f.copy(request);
        EXPECT_EQ(refused["code"], "destinationInsideSource") << refused.dump();
        expect_photos(photos);
        // Nothing of the copy reached any folder of the source. The check's marker beside the
        // destination is closed before it goes, but the FUSE library hears of the close after
        // the removal at times, and then keeps the file as a ".fuse_hidden" entry of its layer
        // until it does: gone by itself within moments.
        const auto others = [&] {
            std::vector<stdfs::path> found;
            for (const auto& e : stdfs::recursive_directory_iterator(f.drive() / "card"))
                if (!e.is_directory() && e.path().parent_path() != photos)
                    found.push_back(e.path());
            return found;
        };
        const auto only_hidden_by_fuse = [](const std::vector<stdfs::path>& found) {
            return !found.empty() && std::ranges::all_of(found, [](const stdfs::path& p) {
                return p.filename().string().starts_with(".fuse_hidden");
            });
        };
        // Waited for by their removal in the layer itself (the union's library removes them
        // through the layer's own file system, whose folder tells of it).
        if (const auto found = others(); only_hidden_by_fuse(found)) {
            const fs::OwnedFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
            ASSERT_GE(watch.get(), 0);
            for (const stdfs::path& hidden : found)
                ASSERT_GE(::inotify_add_watch(watch.get(), hidden.parent_path().c_str(),
                                              IN_DELETE | IN_MOVED_FROM),
                          0);
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (only_hidden_by_fuse(others())) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    give_up - std::chrono::steady_clock::now());
                pollfd removal{watch.get(), POLLIN, 0};
                if (left.count() <= 0 || ::poll(&removal, 1, static_cast<int>(left.count())) <= 0)
                    break;
                char events[4096];
                (void)!::read(watch.get(), events, sizeof events);
            }
        }
        EXPECT_EQ(others(), std::vector<stdfs::path>{});
    }
    if (!overlay_ran)
        GTEST_SKIP() << "this machine refuses the mounts (root is needed):\n" << left_out;
    if (!left_out.empty())
        std::cout << "left out:\n" << left_out;
}

// A FUSE union over the source at the destination, of a type no list knows ("fuse.pool") and
// started with relative paths, shows every photo "already there": that is no copy of it, so a
// photo goes only once the job wrote one of its own through the union, and once the union is
// mounted again every photo reads whole, on the drive or through it. A union over an earlier
// copy of the photos outside the source, started on paths relative to a folder it then leaves,
// cannot be seen to serve folders rather than read a disk (the drive's, mounted a second time,
// for all the program can tell): its copies are made and every photo stays on the drive, saying
// why. Two distinct folders let the sources go.
TEST(DriveCopyThroughMounts, AUnionOfAnyNameOverTheSourceNeverCostsAPhoto) {
    std::string left_out;
    bool english = true;
    bool ran = false;
    for (const auto kind :
         {FuseUnionKind::unionfs_fuse, FuseUnionKind::fuse_overlayfs, FuseUnionKind::mergerfs}) {
        for (const bool over_source : {true, false}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(kind)) +
                         (over_source ? " over the source" : " over an earlier copy"));
            DriveFixture f;
            const stdfs::path photos = f.drive() / "card";
            write_photos(photos);
            write_photos(f.drive() / "earlier");
            auto mounted = std::make_shared<FuseUnion>(
                kind, over_source ? photos : f.drive() / "earlier", f.dest(),
                qvx::testing_support::FuseUnionOptions{.subtype = "pool", .relative = true});
            if (!mounted->mounted()) {
                left_out += mounted->name() + ": " + mounted->why_not() + "\n";
                continue;
            }
            ran = true;
            english = !english;
            shell::override_ui_language(english);
            f.scan(photos);
            const Json ids = Json(f.ids());
            const Json result = f.copy(copy_request(ids, f.dest()));
            if (over_source) {
                // Through a union whose writable layer is its own, a photo goes only once its
                // copy there is written afresh: mounted again, the union shows it.
                if (!result.contains("code")) {
                    EXPECT_EQ(result["failed"], 0) << result.dump();
                }
                mounted.reset();
                mounted = std::make_shared<FuseUnion>(
                    kind, photos, f.dest(),
                    qvx::testing_support::FuseUnionOptions{.subtype = "pool", .relative = true});
                ASSERT_TRUE(mounted->mounted()) << mounted->why_not();
                expect_photos_kept(photos, f.dest());
            } else {
                EXPECT_EQ(result["deleted"], 0) << result.dump();
                EXPECT_EQ(result["failed"], 0) << result.dump();
                for (const Json& error : result["errors"])
                    EXPECT_NE(error["message"].get<std::string>().find(
                                  english ? "identity of the drive's disk or of the destination's"
                                          : "identidade do disco do drive ou do destino"),
                              std::string::npos)
                        << error.dump();
                expect_photos(f.dest());
                expect_photos(photos);
                mounted.reset();
                expect_photos(f.drive() / "earlier");
            }
        }
    }
    if (!ran)
        GTEST_SKIP() << "this machine refuses FUSE unions:\n" << left_out;

    shell::override_ui_language(true);
    DriveFixture f;
    const stdfs::path photos = f.drive() / "card";
    write_photos(photos);
    f.scan(photos);
    const Json moved = f.copy(copy_request(Json(f.ids()), f.dest()));
    EXPECT_EQ(moved["copied"], kPhotos) << moved.dump();
    EXPECT_EQ(moved["deleted"], kPhotos) << moved.dump();
    expect_photos(f.dest());
    EXPECT_TRUE(stdfs::is_empty(photos));
    if (!left_out.empty())
        std::cout << "left out:\n" << left_out;
}

// The source a fuse-overlayfs union over the card's folder (its layers given whole, or relative
// to where it starts), the destination its own writable layer: each copy written there is what
// the union then shows at the photo's name, so deleting the photo through the union takes its
// copy with it and leaves the photo only in the lower layer, which the union hides from then on.
// No photo is deleted so: once the union is mounted again, every photo reads whole through it,
// and the job says why each stayed.
TEST(DriveCopyThroughMounts, AUnionsOwnWritableLayerAsDestinationHidesNoPhoto) {
    bool english = false;
    for (const bool relative : {false, true}) {
        SCOPED_TRACE(relative ? "relative layers" : "layers given whole");
        english = !english;
        shell::override_ui_language(english);
        DriveFixture f;
        const stdfs::path photos = f.drive() / "card";
        const stdfs::path at = f.drive() / "union";
        write_photos(photos);
        const FuseUnionOptions options{.relative = relative};
        auto mounted =
            std::make_shared<FuseUnion>(FuseUnionKind::fuse_overlayfs, photos, at, options);
        if (!mounted->mounted())
            GTEST_SKIP() << "this machine refuses fuse-overlayfs: " << mounted->why_not();
        f.scan(at);
        const Json result = f.copy(copy_request(Json(f.ids()), at.string() + ".upper"));
        if (!result.contains("code")) {
            EXPECT_EQ(result["failed"], 0) << result.dump();
            EXPECT_EQ(result["deleted"], 0) << result.dump();
            EXPECT_EQ(result["deleteFailed"], kPhotos) << result.dump();
        }
        mounted.reset();
        mounted = std::make_shared<FuseUnion>(FuseUnionKind::fuse_overlayfs, photos, at, options);
        ASSERT_TRUE(mounted->mounted()) << mounted->why_not();
        for (int i = 1; i <= kPhotos; ++i)
            EXPECT_EQ(read_file(at / photo_name(i)), photo_bytes(i)) << "hidden: " << photo_name(i);
        EXPECT_EQ(read_file(photos / photo_name(1)), photo_bytes(1));
    }
}

// The path of `to` from the folder `from`, for layers given relative to where a union starts.
std::string relative_from(const stdfs::path& from, const stdfs::path& to) {
    return stdfs::weakly_canonical(to).lexically_relative(stdfs::weakly_canonical(from)).string();
}

// How a case reaches the overlay whose lower layer holds the photos: the folder scanned and the
// destination, below `root`, with whatever it mounts above the overlay.
struct OverReach {
    std::string label;
    // Mounts what the case puts above the overlay at "<root>/union" and says the destination;
    // null with the reason when the machine refuses it.
    std::function<std::shared_ptr<void>(const stdfs::path& root, stdfs::path& destination,
                                        std::string& why_not)>
        mount;
    // The destination is the union itself, mirrored from "card".
    bool whole_union = false;
};

std::vector<OverReach> over_reaches() {
    return {
        {"the union itself, mirrored",
         [](const stdfs::path& root, stdfs::path& destination, std::string&) {
             destination = root / "union";
             return std::make_shared<int>(0);
         },
         true},
        {"the union's sub-folder",
         [](const stdfs::path& root, stdfs::path& destination, std::string&) {
             destination = root / "union" / "DCIM";
             return std::make_shared<int>(0);
         }},
        {"a bind mount of the union's sub-folder",
         [](const stdfs::path& root, stdfs::path& destination,
            std::string& why) -> std::shared_ptr<void> {
             destination = root / "bound";
             stdfs::create_directories(destination);
             return kept_if_mounted(
                 std::make_shared<BindMount>(root / "union" / "DCIM", destination), why);
         }},
        {"mergerfs over the union's sub-folder",
         [](const stdfs::path& root, stdfs::path& destination, std::string& why) {
             destination = root / "pool";
             return kept_if_mounted(
                 std::make_shared<FuseUnion>(FuseUnionKind::mergerfs, root / "union" / "DCIM",
                                             destination, FuseUnionOptions{.subtype = "pool"}),
                 why);
         }},
    };
}

// A deleting copy into the kernel's overlay whose lower layer is the card's folder, started with
// relative layer paths (so that neither the mount table nor a marker shows the source in it),
// with and without `metacopy=on`: after a `chmod 644` through the union, such an overlay keeps
// each photo's new metadata in its upper layer while its data stays the card's file, so the
// photo seen through the union is no copy at all. Whatever the copy counts, once the union (and
// what was mounted above it) is unmounted and mounted again, every photo reads whole, on the
// card or through the union, and nothing of ours is hidden in either. `card` holds "DCIM" with
// the photos; the union, its layers and whatever a case mounts go below `root`.
void move_into_overlay_over(const stdfs::path& card, const stdfs::path& root, bool metacopy,
                            const OverReach& reach,
                            const std::function<std::string()>& remount_card, std::string& left_out,
                            bool& ran) {
    SCOPED_TRACE(reach.label + (metacopy ? ", metacopy=on" : ""));
    const std::string lower = relative_from(root, card);
    const std::string options = metacopy ? "metacopy=on" : "";
    write_photos(card / "DCIM");
    std::string why;
    auto overlay = kept_if_mounted(
        std::make_shared<RelativeOverlayMount>(root, lower, "union", std::string(), options), why);
    if (!overlay) {
        left_out += reach.label + ": " + why + "\n";
        return;
    }
    // Only the metadata goes up: the photos' data stays the card's.
    for (int i = 1; i <= kPhotos; ++i)
        ASSERT_EQ(::chmod((root / "union" / "DCIM" / photo_name(i)).c_str(), 0644), 0);
    stdfs::path destination;
    auto above = reach.mount(root, destination, why);
    if (!above) {
        left_out += reach.label + ": " + why + "\n";
        return;
    }
    ran = true;
    {
        DriveFixture f;
        const stdfs::path source = reach.whole_union ? card : card / "DCIM";
        f.scan(source);
        Json request = copy_request(Json(f.ids()), destination);
        if (reach.whole_union)
            request["layout"] = {{"type", "mirrorSource"}};
        const Json result = f.copy(request);
        if (!result.contains("code")) {
            EXPECT_EQ(result["failed"], 0) << result.dump();
            for (const Json& error : result["errors"])
                EXPECT_EQ(error["message"].get<std::string>().find("vanished"), std::string::npos)
                    << error.dump();
        }
    }
    above.reset();
    overlay.reset();
    if (remount_card) {
        ASSERT_EQ(remount_card(), "");
    }
    // Mounted again, as after a restart: only what the layers hold shows.
    overlay = kept_if_mounted(
        std::make_shared<RelativeOverlayMount>(root, lower, "union", std::string(), options), why);
    ASSERT_TRUE(overlay) << why;
    expect_photos_kept(card / "DCIM", root / "union" / "DCIM");
    overlay.reset();
    stdfs::remove_all(root / "union");
    stdfs::remove_all(root / "union.upper");
    stdfs::remove_all(root / "union.work");
    stdfs::remove_all(root / "bound");
    stdfs::remove_all(root / "pool");
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(card / "DCIM", ec))
        stdfs::remove(e.path());
}

TEST(DriveCopyThroughMounts, AnOverlayOverTheSourceCostsNoPhotoOnceMountedAgain) {
    shell::override_ui_language(true);
    std::string left_out;
    bool ran = false;
    for (const bool metacopy : {true, false})
        for (const OverReach& reach : over_reaches()) {
            DriveFixture f;
            move_into_overlay_over(f.drive() / "card", f.drive(), metacopy, reach, nullptr,
                                   left_out, ran);
        }
    if (!ran)
        GTEST_SKIP() << "this machine refuses the mounts (root is needed):\n" << left_out;
    if (!left_out.empty())
        std::cout << "left out:\n" << left_out;
}

// The same with the card's folder on a FAT32 card served through FUSE (whose driver keeps no
// access time, so that the old proof went by the copy's), checked after the card too is taken
// out and put back.
TEST(DriveCopyThroughMounts, AnOverlayOverACardCostsNoPhotoOnceBothAreMountedAgain) {
    shell::override_ui_language(true);
    std::string left_out;
    bool ran = false;
    for (const OverReach& reach : over_reaches()) {
        auto card = FuseVolume::mount(FuseFs::fat32);
        if (!card)
            GTEST_SKIP() << "no FUSE card volume on this machine: " << card.error();
        DriveFixture f;
        move_into_overlay_over((*card)->path(), f.drive(), true, reach,
                               [&] { return (*card)->remount(); }, left_out, ran);
    }
    if (!ran)
        GTEST_SKIP() << "this machine refuses the mounts (root is needed):\n" << left_out;
    if (!left_out.empty())
        std::cout << "left out:\n" << left_out;
}

// A check writes nothing into the source (its folder's time stays), and the marker a kill
// left there, or beside the destination, is gone after it.
TEST(DriveCopyThroughMounts, ACheckWritesNothingIntoTheSourceAndClearsAKillsMarker) {
    DriveFixture f;
    const stdfs::path photos = f.drive() / "card";
    write_photos(photos);
    stdfs::create_directories(f.dest());
    f.scan(photos);
    write_file(photos / ".quonderavelix-0badcafe.part", "");
    write_file(f.dest() / ".quonderavelix-0badcafe.part", "");
    const Json check = f.invoke("qvx_external_check", {{"ids", Json(f.ids())},
                                                       {"destination", f.dest().string()},
                                                       {"layout", {{"type", "flat"}}}})
                           .value;
    EXPECT_EQ(check["insideSource"], false) << check.dump();
    expect_photos(photos);
    EXPECT_TRUE(stdfs::is_empty(f.dest()));
    // The leftover's removal was the one change to the source's folder; without one, none.
    const auto cleared = stdfs::last_write_time(photos);
    (void)f.invoke("qvx_external_check", {{"ids", Json(f.ids())},
                                          {"destination", f.dest().string()},
                                          {"layout", {{"type", "flat"}}}});
    EXPECT_EQ(stdfs::last_write_time(photos), cleared);
}

}  // namespace
}  // namespace qvx::external
