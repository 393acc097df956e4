// A drive copy into a destination that reaches into the source through a mount (the kernel's
// overlay with the source, or a folder of it, as a layer; a bind mount of a folder of the
// source; the source itself read through a union over the destination) is refused before
// anything is copied, and a copy found "already there" through a union never costs its source:
// the union shows another mount's file under its own numbers, so nothing proves it another file.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>

#include "app/external/testing/drive_fixture.hpp"
#include "app/shell/language.hpp"
#include "platform/testing/bind_mount.hpp"
#include "platform/testing/fuse_union.hpp"
#include "platform/testing/overlay_mount.hpp"

namespace qvx::external {
namespace {

using qvx::testing_support::BindMount;
using qvx::testing_support::FuseUnion;
using qvx::testing_support::FuseUnionKind;
using qvx::testing_support::FuseUnionOptions;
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
        // Nothing of the copy reached any folder of the source.
        for (const auto& e : stdfs::recursive_directory_iterator(f.drive() / "card"))
            EXPECT_TRUE(e.is_directory() || e.path().parent_path() == photos) << e.path();
    }
    if (!overlay_ran)
        GTEST_SKIP() << "this machine refuses the mounts (root is needed):\n" << left_out;
    if (!left_out.empty())
        std::cout << "left out:\n" << left_out;
}

// A FUSE union over the source at the destination, of a type no list knows ("fuse.pool") and
// started with relative paths, shows every photo "already there": the copy may count them, but
// every photo stays on the drive with its bytes, and none is counted deleted. A union over an
// earlier copy of the photos outside the source lets the sources go, and so do two distinct
// folders.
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
                if (!result.contains("code")) {
                    EXPECT_EQ(result["deleted"], 0) << result.dump();
                }
                expect_photos(photos);
            } else {
                EXPECT_EQ(result["deleted"], kPhotos) << result.dump();
                expect_photos(f.dest());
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

// Destinations that show the source's own files through the kernel's overlay whose lower layer
// is the source (started with relative paths, so that neither the mount table nor a marker
// shows it), through mergerfs over such an overlay, or through a bind mount of the overlay's
// folder: whatever the copy counts, every photo stays on the drive with its bytes, and none is
// removed to be written back afterwards.
TEST(DriveCopyThroughMounts, AnOverlayWhoseLowerLayerIsTheSourceNeverCostsAPhoto) {
    shell::override_ui_language(true);
    struct Case {
        std::string label;
        // Mounts below `root` (the photos in "<root>/card/DCIM"); the source and destination.
        std::function<std::shared_ptr<void>(const stdfs::path& root, stdfs::path& source,
                                            stdfs::path& destination, std::string& why_not)>
            mount;
    };
    const auto overlay = [](const stdfs::path& root, std::string& why) {
        return kept_if_mounted(std::make_shared<RelativeOverlayMount>(root, "card", "union"), why);
    };
    const std::vector<Case> cases = {
        {"the overlay itself",
         [&](const stdfs::path& root, stdfs::path& source, stdfs::path& destination,
             std::string& why) {
             source = root / "card" / "DCIM";
             destination = root / "union" / "DCIM";
             return overlay(root, why);
         }},
        {"mergerfs over the overlay",
         [&](const stdfs::path& root, stdfs::path& source, stdfs::path& destination,
             std::string& why) -> std::shared_ptr<void> {
             source = root / "card" / "DCIM";
             destination = root / "pool";
             auto below = overlay(root, why);
             if (!below)
                 return nullptr;
             auto above = kept_if_mounted(
                 std::make_shared<FuseUnion>(FuseUnionKind::mergerfs, root / "union" / "DCIM",
                                             destination, FuseUnionOptions{.subtype = "pool"}),
                 why);
             if (!above)
                 return nullptr;
             // The union above goes first.
             return std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(
                 below, above);
         }},
        {"a bind mount of the overlay's folder",
         [&](const stdfs::path& root, stdfs::path& source, stdfs::path& destination,
             std::string& why) -> std::shared_ptr<void> {
             source = root / "card" / "DCIM";
             destination = root / "bound";
             stdfs::create_directories(destination);
             auto below = overlay(root, why);
             if (!below)
                 return nullptr;
             auto bound = kept_if_mounted(
                 std::make_shared<BindMount>(root / "union" / "DCIM", destination), why);
             if (!bound)
                 return nullptr;
             return std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(
                 below, bound);
         }},
    };
    std::string left_out;
    bool ran = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DriveFixture f;
        const stdfs::path photos = f.drive() / "card" / "DCIM";
        write_photos(photos);
        stdfs::path source;
        stdfs::path destination;
        std::string why;
        auto mounted = c.mount(f.drive(), source, destination, why);
        if (!mounted) {
            left_out += c.label + ": " + why + "\n";
            continue;
        }
        ran = true;
        f.scan(source);
        const Json result = f.copy(copy_request(Json(f.ids()), destination));
        if (!result.contains("code")) {
            EXPECT_EQ(result["deleted"], 0) << result.dump();
            for (const Json& error : result["errors"])
                EXPECT_EQ(error["message"].get<std::string>().find("vanished"), std::string::npos)
                    << error.dump();
        }
        expect_photos(photos);
        mounted.reset();
        expect_photos(photos);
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
