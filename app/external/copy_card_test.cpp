// Drive copies onto a memory card's file systems, FAT32 and exFAT, served through FUSE as the
// drivers most Linux desktops use for them: names that differ only in letter case meet in one
// folder, inode numbers differ between two spellings of one name, and times are set by the
// driver's own rules. Skipped, with the machine's reason, where FUSE mounts are refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "app/external/copy_start.hpp"
#include "app/external/drive_aside.hpp"
#include "app/external/set_aside.hpp"
#include "app/external/source_removal.hpp"
#include "app/external/testing/already_there_table.hpp"
#include "app/external/testing/drive_fixture.hpp"
#include "app/shell/language.hpp"
#include "app/shell/leftovers.hpp"
#include "platform/fs.hpp"
#include "platform/testing/bind_mount.hpp"
#include "platform/testing/child_run.hpp"
#include "platform/testing/fuse_volume.hpp"
#include "platform/testing/run_tool.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::external {
namespace {

namespace stdfs = std::filesystem;

using qvx::testing_support::FuseFs;
using qvx::testing_support::FuseVolume;
using qvx::testing_support::read_file;
using qvx::testing_support::write_file;
using testing_support::DriveFixture;
using testing_support::Json;

constexpr std::int64_t kJan2020 = 1'577'836'800'000'000'000;

// Every regular file below `root` (relative path -> content), and whether a leftover of ours
// is among the entries.
std::map<std::string, std::string> files_below(const stdfs::path& root, bool& leftovers) {
    std::map<std::string, std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(root)) {
        if (shell::is_leftover_temporary_name(e.path().filename().string()))
            leftovers = true;
        if (e.is_regular_file())
            out[stdfs::relative(e.path(), root).generic_string()] = read_file(e.path());
    }
    return out;
}

class DriveCopyOnCard : public ::testing::TestWithParam<FuseFs> {
  protected:
    // The card's size; a test that fills it up takes a small one.
    virtual unsigned card_megabytes() const { return 64; }
    void SetUp() override {
        auto mounted = FuseVolume::mount(GetParam(), card_megabytes());
        if (!mounted)
            GTEST_SKIP() << "no FUSE card volume on this machine: " << mounted.error();
        card = std::move(*mounted);
    }
    Json request(Json ids, Json layout) const {
        return {{"ids", std::move(ids)},
                {"destination", (card->path() / "Photos").string()},
                {"layout", std::move(layout)},
                {"deleteAfter", false},
                {"resolutions", nullptr}};
    }
    std::unique_ptr<FuseVolume> card;
};

// Another instance copying into the destination under another spelling holds the card: this
// copy waits its turn (refused as busy, saying so) rather than write beside it into the folder
// both names reach, which the FUSE drivers do not survive.
TEST_P(DriveCopyOnCard, ACopyIntoOneFolderUnderAnotherSpellingWaitsItsTurn) {
    shell::override_ui_language(true);
    DriveFixture f;
    f.file("a.jpg", "a");
    f.scan(f.drive());
    stdfs::create_directories(card->path() / "Photos");
    {
        const auto folder = lock_destination(card->path() / "PHOTOS");
        const auto drive = lock_drive(card->path() / "PHOTOS");
        ASSERT_TRUE(folder && drive && *drive);
        const Json refused = f.copy(request({"a.jpg"}, {{"type", "flat"}}));
        EXPECT_EQ(refused, (Json{{"code", "busy"},
                                 {"message",
                                  "Another copy is writing to this drive now. Wait for it to "
                                  "finish and try again."}}));
        EXPECT_FALSE(stdfs::exists(card->path() / "Photos" / "a.jpg"));
    }
    EXPECT_EQ(f.copy(request({"a.jpg"}, {{"type", "flat"}}))["copied"], 1);
}

// A card's root is a destination like any folder (the drive's lock and the folder's are then one
// folder, taken once), in every layout, and the photos of a card moved into another card's root
// leave their source; a sub-folder of the root written into by a mirror is locked with it.
TEST_P(DriveCopyOnCard, TheCardsRootIsADestinationLikeAnyFolder) {
    shell::override_ui_language(true);
    for (const Json& layout : {Json{{"type", "flat"}}, Json{{"type", "mirrorSource"}}}) {
        SCOPED_TRACE(layout.dump());
        DriveFixture f;
        f.file("DCIM/100/a.jpg", "a");
        f.file("DCIM/100/b.jpg", "b");
        f.scan(f.drive());
        Json args = request({"DCIM/100/a.jpg", "DCIM/100/b.jpg"}, layout);
        args["destination"] = card->path().string();
        args["deleteAfter"] = true;
        const Json result = f.copy(args);
        EXPECT_EQ(result["copied"], 2) << result.dump();
        EXPECT_EQ(result["deleted"], 2) << result.dump();
        const stdfs::path landed =
            layout["type"] == "flat" ? card->path() : card->path() / "DCIM" / "100";
        EXPECT_EQ(read_file(landed / "a.jpg"), "a");
        EXPECT_EQ(read_file(landed / "b.jpg"), "b");
        EXPECT_FALSE(stdfs::exists(f.drive() / "DCIM/100/a.jpg"));
        // Nothing of the locks is left on the card.
        bool leftovers = false;
        for (const auto& [path, content] : files_below(card->path(), leftovers))
            EXPECT_EQ(path.find("quonderavelix"), std::string::npos) << path;
        stdfs::remove_all(card->path() / "DCIM");
        for (const char* name : {"a.jpg", "b.jpg"})
            stdfs::remove(card->path() / name);
    }
}

// "Keep new" onto a card: the photo put over the old one keeps its source's date, although the
// FUSE FAT32 driver dates a renamed entry afresh (the replacing rename is the last act that can
// change it), also once the card is taken out and put back.
TEST_P(DriveCopyOnCard, KeepNewKeepsTheSourcesTimes) {
    shell::override_ui_language(true);
    DriveFixture f;
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        const std::string id = "DCIM/IMG_" + std::to_string(i) + ".jpg";
        f.file(id, "new photo " + std::to_string(i));
        ASSERT_TRUE(fs::set_times(f.drive() / id, kJan2020, kJan2020));
        write_file(card->path() / "Photos" / ("IMG_" + std::to_string(i) + ".jpg"), "old");
        ids.push_back(id);
    }
    f.scan(f.drive());
    Json args = request(ids, {{"type", "flat"}});
    for (const std::string& id : ids)
        args["resolutions"][id] = "keepIncoming";
    const Json result = f.copy(args);
    EXPECT_EQ(result["copied"], 3) << result.dump();
    EXPECT_EQ(result["errors"], Json::array()) << result.dump();
    ASSERT_EQ(card->remount(), "");
    for (int i = 0; i < 3; ++i) {
        const stdfs::path copy = card->path() / "Photos" / ("IMG_" + std::to_string(i) + ".jpg");
        EXPECT_EQ(read_file(copy), "new photo " + std::to_string(i));
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        EXPECT_LE(std::llabs(static_cast<long long>(st.st_mtim.tv_sec) - kJan2020 / 1'000'000'000),
                  2)
            << copy;
    }
}

// A card keeps each file's data with it: photos copied onto it once and then moved there
// with "delete after" are found already there, not copied again ("copied 0"), and leave the
// disk.
TEST_P(DriveCopyOnCard, AMoveOntoTheCardOfPhotosCopiedThereBeforeCopiesNothingAgain) {
    shell::override_ui_language(true);
    DriveFixture f;
    f.file("DCIM/a.jpg", "photo a");
    f.file("DCIM/b.jpg", "photo b");
    f.scan(f.drive());
    Json args = request({"DCIM/a.jpg", "DCIM/b.jpg"}, {{"type", "flat"}});
    EXPECT_EQ(f.copy(args)["copied"], 2);
    args["deleteAfter"] = true;
    const Json moved = f.copy(args);
    EXPECT_EQ(moved["copied"], 0) << moved.dump();
    EXPECT_EQ(moved["deleted"], 2) << moved.dump();
    EXPECT_EQ(read_file(card->path() / "Photos" / "a.jpg"), "photo a");
    EXPECT_EQ(read_file(card->path() / "Photos" / "b.jpg"), "photo b");
    EXPECT_TRUE(stdfs::is_empty(f.drive() / "DCIM"));
}

// On a card, whose driver may date a copy afresh when it is named (the FUSE FAT32 driver, when a
// kill falls right after the naming), a photo whose bytes are there already is known by them
// whatever time its copy carries, and the copy gets the photo's time back (see the table).
TEST_P(DriveCopyOnCard, APhotoAlreadyThereIsKnownByItsBytesWhateverItsTime) {
    testing_support::run_already_there_table(card->path() / "Photos");
}

// A move made again onto photos an earlier copy (without deletion) already put there, between
// two cards or two folders of one card: the photos are found there, not copied again, and every
// source leaves the drive, in each layout, although neither card's driver may keep an access
// time (the FUSE FAT32 driver) to tell the copy another file by.
TEST_P(DriveCopyOnCard, AMoveMadeAgainBetweenCardsOrFoldersOfOneCardFinishes) {
    shell::override_ui_language(true);
    for (const bool two_cards : {true, false}) {
        for (const Json& layout : {Json{{"type", "flat"}}, Json{{"type", "mirrorSource"}}}) {
            SCOPED_TRACE(std::string(two_cards ? "two cards, " : "one card, ") + layout.dump());
            std::unique_ptr<FuseVolume> other;
            if (two_cards) {
                auto mounted = FuseVolume::mount(GetParam());
                ASSERT_TRUE(mounted) << mounted.error();
                other = std::move(*mounted);
            }
            const stdfs::path from = (two_cards ? other->path() : card->path()) / "DCIM";
            const stdfs::path to = card->path() / "Photos";
            Json ids = Json::array();
            for (int i = 1; i <= 3; ++i) {
                const std::string id = "100CAM/IMG_000" + std::to_string(i) + ".JPG";
                write_file(from / id, "photo " + std::to_string(i));
                ids.push_back(id);
            }
            DriveFixture f;
            f.scan(from);
            Json args = request(ids, layout);
            EXPECT_EQ(f.copy(args)["copied"], 3);
            args["deleteAfter"] = true;
            const Json moved = f.copy(args);
            EXPECT_EQ(moved["copied"], 0) << moved.dump();
            EXPECT_EQ(moved["deleted"], 3) << moved.dump();
            EXPECT_EQ(moved["errors"], Json::array()) << moved.dump();
            for (int i = 1; i <= 3; ++i) {
                const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
                EXPECT_EQ(read_file(layout["type"] == "flat" ? to / name : to / "100CAM" / name),
                          "photo " + std::to_string(i));
            }
            bool leftovers = false;
            EXPECT_EQ(files_below(from, leftovers).size(), 0u);
            EXPECT_FALSE(leftovers);
            std::error_code ec;
            stdfs::remove_all(to, ec);
            stdfs::remove_all(card->path() / "DCIM", ec);
        }
    }
}

// Photos moved off the card to a disk leave the card: where the card's driver keeps no file
// times (the FUSE FAT32 driver), the copy's own access time shows it another file.
TEST_P(DriveCopyOnCard, PhotosMovedOffTheCardLeaveIt) {
    shell::override_ui_language(true);
    DriveFixture f;
    write_file(card->path() / "DCIM" / "100" / "a.jpg", "photo a");
    write_file(card->path() / "DCIM" / "100" / "b.jpg", "photo b");
    f.scan(card->path());
    const Json result = f.copy({{"ids", Json::array({"DCIM/100/a.jpg", "DCIM/100/b.jpg"})},
                                {"destination", f.dest().string()},
                                {"layout", {{"type", "flat"}}},
                                {"deleteAfter", true},
                                {"resolutions", nullptr}});
    EXPECT_EQ(result["copied"], 2) << result.dump();
    EXPECT_EQ(result["deleted"], 2) << result.dump();
    EXPECT_EQ(read_file(f.dest() / "a.jpg"), "photo a");
    EXPECT_EQ(read_file(f.dest() / "b.jpg"), "photo b");
    EXPECT_TRUE(stdfs::is_empty(card->path() / "DCIM" / "100"));
}

// Source folders whose names differ only in case all land in one folder of the card: the copy
// must never take another spelling of that folder for a place to clear, or it deletes its own
// open temporaries. Crash leftovers there go first and count as space the copy will have.
TEST_P(DriveCopyOnCard, MirrorOfFoldersThatDifferOnlyInCaseKeepsEveryFileAndItsDate) {
    DriveFixture f;
    for (const char* id : {"DCIM/A/1.jpg", "DCIM/a/2.jpg", "dcim/A/3.jpg"}) {
        f.file(id, std::string("photo ") + id);
        ASSERT_TRUE(fs::set_times(f.drive() / id, kJan2020, kJan2020));
    }
    f.scan(f.drive());
    const stdfs::path leftover = card->path() / "Photos/DCIM/A/.1.jpg.quonderavelix-0a1b2c3d.part";
    stdfs::create_directories(leftover.parent_path());
    write_file(leftover, std::string(100'000, 'x'));

    const Json ids = {"DCIM/A/1.jpg", "DCIM/a/2.jpg", "dcim/A/3.jpg"};
    const Json layout = {{"type", "mirrorSource"}};
    const Json check =
        f.invoke("qvx_external_check", {{"ids", ids},
                                        {"destination", request(ids, layout)["destination"]},
                                        {"layout", layout}})
            .value;
    // The leftover counts as space; the FUSE FAT driver reports no sizes at all (unknown).
    if (const auto free_now = fs::free_space(card->path())) {
        ASSERT_TRUE(check["freeBytes"].is_number()) << check.dump();
        EXPECT_GE(check["freeBytes"].get<std::uint64_t>(), *free_now + 100'000);
    } else {
        EXPECT_TRUE(check["freeBytes"].is_null()) << check.dump();
    }
    EXPECT_EQ(check["warnings"], Json::array());

    const Json result = f.copy(request(ids, layout));
    EXPECT_EQ(result["failed"], 0) << result.dump();
    EXPECT_EQ(result["copied"], 3) << result.dump();
    bool leftovers = false;
    const auto copied = files_below(card->path() / "Photos", leftovers);
    EXPECT_FALSE(leftovers);
    ASSERT_EQ(copied.size(), 3u) << result.dump();
    std::set<std::string> contents;
    for (const auto& [path, content] : copied) {
        contents.insert(content);
        // The date the camera gave the file, as the card's driver keeps it.
        const auto st = fs::stat(card->path() / "Photos" / path, false);
        ASSERT_TRUE(st);
        EXPECT_LT(std::llabs(st->times.modified_ns - kJan2020), 2'000'000'000) << path;
    }
    EXPECT_EQ(contents, (std::set<std::string>{"photo DCIM/A/1.jpg", "photo DCIM/a/2.jpg",
                                               "photo dcim/A/3.jpg"}));
}

// Two files whose names differ only in case get two names on the card, both whole.
TEST_P(DriveCopyOnCard, FlatNamesThatDifferOnlyInCaseBothArrive) {
    DriveFixture f;
    f.file("A/IMG_1.JPG", "first");
    f.file("B/img_1.jpg", "second");
    f.scan(f.drive());
    const Json result = f.copy(request({"A/IMG_1.JPG", "B/img_1.jpg"}, {{"type", "flat"}}));
    EXPECT_EQ(result["copied"], 2) << result.dump();
    bool leftovers = false;
    const auto copied = files_below(card->path() / "Photos", leftovers);
    EXPECT_FALSE(leftovers);
    std::set<std::string> contents;
    for (const auto& [path, content] : copied)
        contents.insert(content);
    EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
}

// FAT32 holds no file of 4 GiB or more: the check says so before the copy, and the copy fails
// that file at once instead of after minutes. exFAT holds it.
TEST_P(DriveCopyOnCard, AFileOverTheCardsLimitIsAWarningAndFailsAtOnce) {
    shell::override_ui_language(true);
    DriveFixture f;
    f.file("big.mov", "");
    stdfs::resize_file(f.drive() / "big.mov", 4'600'000'000ull);  // sparse on the source disk
    f.file("small.jpg", "s");
    f.scan(f.drive());
    const Json ids = {"big.mov", "small.jpg"};
    const Json layout = {{"type", "flat"}};
    const Json check =
        f.invoke("qvx_external_check", {{"ids", ids},
                                        {"destination", request(ids, layout)["destination"]},
                                        {"layout", layout}})
            .value;
    if (GetParam() == FuseFs::exfat) {
        EXPECT_EQ(check["warnings"], Json::array());
        return;  // the card is too small to hold it anyway
    }
    ASSERT_EQ(check["warnings"].size(), 1u) << check.dump();
    EXPECT_EQ(check["warnings"][0]["id"], "big.mov");
    EXPECT_EQ(check["warnings"][0]["problem"], "fileTooLarge");
    EXPECT_EQ(check["warnings"][0]["message"],
              "file too large for the destination's file system (at most 4294967295 bytes per "
              "file)");

    const Json result = f.copy(request(ids, layout));
    EXPECT_EQ(result["copied"], 1) << result.dump();
    EXPECT_EQ(result["failed"], 1);
    EXPECT_EQ(result["errors"][0]["message"], check["warnings"][0]["message"]) << result.dump();
}

// A card that fills up during a copy with deletion: every file that got a name is whole and
// only its source is gone; every other file fails, saying the card is full whatever its driver
// answered (the FUSE FAT driver refuses a write to a full card with EPERM), keeps its source, and
// leaves nothing behind. Copied again in the other language, they say it in that one.
class DriveCopyOnSmallCard : public DriveCopyOnCard {
  protected:
    unsigned card_megabytes() const override { return 34; }
};

TEST_P(DriveCopyOnSmallCard, ACardThatFillsUpLosesNothing) {
    shell::override_ui_language(true);
    DriveFixture f;
    constexpr int kFiles = 12;
    constexpr std::size_t kBytes = 4u << 20;  // 48 MiB in all, for a 34 MB card
    Json ids = Json::array();
    for (int i = 0; i < kFiles; ++i) {
        const std::string id = "DCIM/VID_" + std::to_string(100 + i) + ".MP4";
        f.file(id, std::string(kBytes, static_cast<char>('a' + i)));
        ids.push_back(id);
    }
    f.scan(f.drive());
    Json args = request(ids, {{"type", "flat"}});
    args["deleteAfter"] = true;
    const Json result = f.copy(args);

    EXPECT_GT(result["copied"].get<int>(), 0) << result.dump();
    EXPECT_GT(result["failed"].get<int>(), 0) << result.dump();
    EXPECT_EQ(result["copied"].get<int>() + result["failed"].get<int>(), kFiles);
    EXPECT_EQ(result["deleted"], result["copied"]);
    Json failed_ids = Json::array();
    for (const Json& error : result["errors"]) {
        EXPECT_EQ(error["message"], "the destination disk is full") << error.dump();
        failed_ids.push_back(error["name"]);
    }
    bool leftovers = false;
    const auto on_card = files_below(card->path() / "Photos", leftovers);
    EXPECT_FALSE(leftovers);
    std::string names;
    for (const auto& [name, content] : on_card)
        names += name + " ";
    EXPECT_EQ(on_card.size(), result["copied"].get<std::size_t>()) << names << result.dump();
    for (int i = 0; i < kFiles; ++i) {
        const std::string id = ids[static_cast<std::size_t>(i)];
        const std::string name = stdfs::path(id).filename().string();
        const bool source_left = stdfs::exists(f.drive() / id);
        const auto copy = on_card.find(name);
        if (copy == on_card.end()) {
            ASSERT_TRUE(source_left) << id << " is neither on the card nor on the drive";
            EXPECT_EQ(read_file(f.drive() / id), std::string(kBytes, static_cast<char>('a' + i)));
        } else {
            EXPECT_FALSE(source_left) << id;
            EXPECT_EQ(copy->second, std::string(kBytes, static_cast<char>('a' + i))) << id;
        }
    }

    shell::override_ui_language(false);
    const Json again = f.copy(request(failed_ids, {{"type", "flat"}}));
    EXPECT_EQ(again["copied"], 0) << again.dump();
    EXPECT_EQ(again["failed"], failed_ids.size()) << again.dump();
    for (const Json& error : again["errors"])
        EXPECT_EQ(error["message"], "o disco de destino está cheio") << error.dump();
}

// A name the card cannot hold (a line break in it) fails as a name the drive does not allow,
// not as a missing file; the other files go on, and the source stays.
TEST_P(DriveCopyOnCard, ANameTheCardCannotHoldIsSaidToBeNotAllowed) {
    shell::override_ui_language(true);
    DriveFixture f;
    f.file("a\nb.jpg", "odd name");
    f.file("c.jpg", "plain");
    f.scan(f.drive());
    Json r = request({"a\nb.jpg", "c.jpg"}, {{"type", "flat"}});
    r["deleteAfter"] = true;
    const Json result = f.copy(r);
    EXPECT_EQ(result["copied"], 1) << result.dump();
    EXPECT_EQ(result["failed"], 1);
    EXPECT_EQ(result["errors"],
              Json::array({{{"name", "a\nb.jpg"},
                            {"message", "the name is not allowed on the destination drive"}}}));
    EXPECT_EQ(read_file(card->path() / "Photos/c.jpg"), "plain");
    EXPECT_TRUE(stdfs::exists(f.drive() / "a\nb.jpg"));
}

// Kills the FUSE daemon that serves the mount at `mount_point`, as a card pulled out of its
// reader leaves its driver: found by its command line, which names the mount point. False when
// none was found.
bool kill_fuse_daemon(const stdfs::path& mount_point) {
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string cmdline = read_file(e.path() / "cmdline");
        std::size_t at = 0;
        while (at < cmdline.size()) {
            const std::size_t end = cmdline.find('\0', at);
            const std::string arg = cmdline.substr(at, end == std::string::npos ? end : end - at);
            if (arg == mount_point.string()) {
                const pid_t daemon = static_cast<pid_t>(std::stol(pid));
                if (daemon != ::getpid() && ::kill(daemon, SIGKILL) == 0)
                    return true;
            }
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
    }
    return false;
}

// A card pulled out in the middle of a move off it (its driver gone: the FUSE daemon killed),
// whose driver then answers ENOTCONN, ECONNABORTED or EIO: every photo the copy could not read,
// or could not delete after its copy, says that the disk is no longer available, in the
// interface's language, never in the driver's own words; no photo is lost.
TEST_P(DriveCopyOnCard, ACardPulledMidMoveSaysTheDiskIsNoLongerAvailable) {
    for (const bool english : {true, false}) {
        SCOPED_TRACE(english ? "English" : "Portuguese");
        shell::override_ui_language(english);
        std::map<std::string, std::string> photos;
        for (int i = 0; i < 20; ++i) {
            const std::string id = "DCIM/100/IMG_" + std::to_string(1000 + i) + ".JPG";
            photos[id] = "photo " + std::to_string(i) + std::string(60000, 'p');
            write_file(card->path() / id, photos[id]);
        }
        DriveFixture f;
        f.scan(card->path());
        CopyRequest r;
        for (const auto& [id, bytes] : photos)
            r.ids.push_back(id);
        r.destination = f.dest().string();
        r.layout.type = ExternalCopyLayout::Type::mirror_source;
        r.delete_after = true;
        // Pulled a few files into the copy (the clock is read after each chunk and each file).
        const stdfs::path mount_point = card->path();
        r.now = [mount_point, readings = std::make_shared<int>(0)] {
            if (++*readings == 8) {
                EXPECT_TRUE(kill_fuse_daemon(mount_point));
            }
            return std::chrono::steady_clock::now();
        };
        ASSERT_TRUE(start_external_copy(f.shell().app(), std::move(r)));
        f.wait_done("qvx://external-copy-done", 1);
        const Json result = f.host().events("qvx://external-copy-done").back().value["result"];
        const std::string gone =
            english ? "the disk is no longer available" : "o disco não está mais disponível";
        EXPECT_GT(result["failed"].get<int>() + result["deleteFailed"].get<int>(), 0)
            << result.dump();
        for (const Json& error : result["errors"]) {
            const std::string message = error["message"].get<std::string>();
            EXPECT_TRUE(message.ends_with(gone)) << message;
        }
        ASSERT_EQ(card->remount(), "");
        for (const auto& [id, bytes] : photos) {
            const bool on_card = stdfs::exists(card->path() / id);
            EXPECT_TRUE(on_card || stdfs::exists(f.dest() / id)) << "lost: " << id;
            EXPECT_EQ(read_file(on_card ? card->path() / id : f.dest() / id), bytes) << id;
        }
        stdfs::remove_all(card->path() / "DCIM");
    }
}

// A move made again onto a card that holds every copy already, the card pulled after two of
// the photos left the drive: each photo after them says that the destination disk is no longer
// available (never "File exists"), and none is lost.
TEST_P(DriveCopyOnCard, ADestinationCardPulledMidMoveMadeAgainSaysItIsGone) {
    for (const bool english : {true, false}) {
        SCOPED_TRACE(english ? "English" : "Portuguese");
        shell::override_ui_language(english);
        std::map<std::string, std::string> photos;
        DriveFixture f;
        for (int i = 0; i < 6; ++i) {
            const std::string id = "IMG_" + std::to_string(1000 + i) + ".JPG";
            photos[id] = "photo " + std::to_string(i);
            f.file(id, photos[id]);
        }
        f.scan(f.drive());
        CopyRequest r;
        for (const auto& [id, bytes] : photos)
            r.ids.push_back(id);
        r.destination = (card->path() / "Photos").string();
        r.layout.type = ExternalCopyLayout::Type::flat;
        ASSERT_TRUE(start_external_copy(f.shell().app(), r));
        f.wait_done("qvx://external-copy-done", 1);
        r.delete_after = true;
        const stdfs::path mount_point = card->path();
        r.on_removal_step = [mount_point,
                             removed = std::make_shared<int>(0)](std::string_view step) {
            if (step == "removed" && ++*removed == 2) {
                EXPECT_TRUE(kill_fuse_daemon(mount_point));
            }
        };
        ASSERT_TRUE(start_external_copy(f.shell().app(), std::move(r)));
        f.wait_done("qvx://external-copy-done", 2);
        const Json result = f.host().events("qvx://external-copy-done").back().value["result"];
        EXPECT_EQ(result["copied"], 0) << result.dump();
        EXPECT_GE(result["deleted"], 1) << result.dump();
        EXPECT_GT(result["failed"].get<int>() + result["deleteFailed"].get<int>(), 0)
            << result.dump();
        const std::string gone = english ? "the destination disk is no longer available"
                                         : "o disco de destino não está mais disponível";
        // The photo removed at the instant of the pull could not have its copy read again.
        const std::string unread =
            english ? "its copy can no longer be read" : "a cópia já não pode ser lida";
        for (const Json& error : result["errors"]) {
            const std::string message = error["message"].get<std::string>();
            EXPECT_TRUE(message.find(gone) != std::string::npos ||
                        (error["name"] == result["errors"][0]["name"] &&
                         message.find(unread) != std::string::npos))
                << message;
        }
        ASSERT_EQ(card->remount(), "");
        for (const auto& [id, bytes] : photos) {
            const bool on_drive = stdfs::exists(f.drive() / id);
            EXPECT_EQ(read_file(on_drive ? f.drive() / id : card->path() / "Photos" / id), bytes)
                << "lost: " << id;
        }
        stdfs::remove_all(card->path() / "Photos");
    }
}

// Puts IMG_0001.JPG, dated the first of January 2020, in the card's `folder`, a copy of it in
// `elsewhere`, and kills a removal of the card's photo at its step `step`.
void kill_removal_at(std::string_view step, const stdfs::path& folder, const stdfs::path& elsewhere,
                     const SetAsideRegister& reg) {
    shell::override_ui_language(true);
    write_file(folder / "IMG_0001.JPG", "the photo");
    ASSERT_TRUE(fs::set_times(folder / "IMG_0001.JPG", kJan2020, kJan2020));
    const stdfs::path copy = elsewhere / "dest" / "IMG_0001.JPG";
    write_file(copy, "the photo");
    const auto run = qvx::testing_support::run_in_child([&](int) {
        const auto place = place_of(copy);
        if (!place)
            ::_exit(3);
        SourceRemover remover(folder, reg);
        remover.on_step([step](std::string_view now) {
            if (now == step)
                ::raise(SIGKILL);
        });
        (void)remover.remove("IMG_0001.JPG", *place, 9);
        ::_exit(4);
    });
    ASSERT_TRUE(run.killed()) << run.status;
}

void expect_dated_jan2020(const stdfs::path& file) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_LE(std::llabs(static_cast<long long>(st.st_mtim.tv_sec) - kJan2020 / 1'000'000'000), 2)
        << st.st_mtim.tv_sec;
}

// The card's photo is back under its own name with its bytes and its date, alone in `folder`.
void expect_back_with_its_date(const stdfs::path& folder) {
    expect_dated_jan2020(folder / "IMG_0001.JPG");
    EXPECT_EQ(read_file(folder / "IMG_0001.JPG"), "the photo");
    for (const auto& e : stdfs::directory_iterator(folder))
        EXPECT_EQ(e.path().filename(), "IMG_0001.JPG") << e.path();
}

// A photo a kill left set aside in the middle of its deletion from a card comes back with its
// own name and date once the card is put back and its folder read, from the note of it on the
// card itself (the FAT driver dates a renamed entry afresh, and the deletion's proof never moves
// a photo's modification time), whether or not the program's state survived.
TEST_P(DriveCopyOnCard, APhotoSetAsideComesBackWithItsDateFromTheCardAlone) {
    const stdfs::path folder = card->path() / "DCIM";
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "the program's state lost" : "the program's state kept");
        qvx::testing_support::TempDir elsewhere;
        const SetAsideRegister reg(elsewhere.path() / "state" / "set-aside");
        ASSERT_NO_FATAL_FAILURE(kill_removal_at("proved", folder, elsewhere.path(), reg));
        ASSERT_FALSE(stdfs::exists(folder / "IMG_0001.JPG"));
        if (lost)
            stdfs::remove_all(reg.folder());
        ASSERT_EQ(card->remount(), "");

        EXPECT_EQ(restore_set_aside_sources(folder, lost ? nullptr : &reg), 1u);
        ASSERT_EQ(card->remount(), "");
        expect_back_with_its_date(folder);
        stdfs::remove(folder / "IMG_0001.JPG");
    }
}

// The same with the kill at the very instant the photo is set aside: the driver dates the
// renamed entry afresh and its time was never given back; its note on the card gives it back.
TEST_P(DriveCopyOnCard, APhotoSetAsideAtTheInstantOfAKillComesBackWithItsDate) {
    const stdfs::path folder = card->path() / "DCIM";
    qvx::testing_support::TempDir elsewhere;
    const SetAsideRegister reg(elsewhere.path() / "state" / "set-aside");
    ASSERT_NO_FATAL_FAILURE(kill_removal_at("noted", folder, elsewhere.path(), reg));
    // The rename the kill cut short, as the driver makes it.
    const stdfs::path held = folder / std::string(kAsideFolderName) / "IMG_0001.JPG";
    ASSERT_TRUE(stdfs::exists(held.parent_path()));
    ASSERT_EQ(::rename((folder / "IMG_0001.JPG").c_str(), held.c_str()), 0);
    ASSERT_EQ(card->remount(), "");

    EXPECT_EQ(restore_registered_set_asides(reg), 1u);
    ASSERT_NO_FATAL_FAILURE(expect_dated_jan2020(folder / "IMG_0001.JPG"));
    ASSERT_EQ(card->remount(), "");
    expect_back_with_its_date(folder);
    EXPECT_TRUE(reg.folders().empty());
}

// A move off the card killed the moment its photo took its hidden name: the next start gives it
// its name back with its own date (which the driver's rename dated afresh), from the note the
// job wrote of it as it read it for its copy.
TEST_P(DriveCopyOnCard, AMoveKilledAsAPhotoIsSetAsideGivesItBackWithItsDate) {
    const stdfs::path folder = card->path() / "DCIM";
    write_file(folder / "IMG_0001.JPG", "the photo");
    ASSERT_TRUE(fs::set_times(folder / "IMG_0001.JPG", kJan2020, kJan2020));
    const auto run = qvx::testing_support::run_in_child([&](int out) {
        DriveFixture f;
        const std::string root = f.shell().root().string() + "\n";
        (void)::write(out, root.data(), root.size());
        f.scan(card->path());
        CopyRequest r;
        r.ids = {"DCIM/IMG_0001.JPG"};
        r.destination = f.dest().string();
        r.layout.type = ExternalCopyLayout::Type::flat;
        r.delete_after = true;
        r.on_removal_step = [](std::string_view step) {
            if (step == "set aside")
                ::raise(SIGKILL);
        };
        if (!start_external_copy(f.shell().app(), std::move(r)))
            ::_exit(3);
        f.wait_done("qvx://external-copy-done", 1);
        ::_exit(0);
    });
    ASSERT_TRUE(run.killed()) << run.status;
    const stdfs::path root = run.text.substr(0, run.text.find('\n'));
    ASSERT_FALSE(stdfs::exists(folder / "IMG_0001.JPG"));
    ASSERT_EQ(card->remount(), "");

    const SetAsideRegister reg = SetAsideRegister::beside_logs(root / "logs");
    EXPECT_EQ(restore_registered_set_asides(reg), 1u);
    ASSERT_EQ(card->remount(), "");
    expect_back_with_its_date(folder);
    EXPECT_TRUE(reg.folders().empty());
    stdfs::remove_all(root);
}

// A stop (what a logout's SIGTERM or SIGHUP does: the running job is cancelled, and the program
// waits for it before it exits) in the middle of a move of hundreds of small photos off a slow
// FUSE FAT32 card: from then on no copy is named and no source deleted, so the job ends within
// moments in whatever phase it was (copying, naming a batch, deleting its sources), and it
// leaves what a cancel leaves: every photo whole on the card or at the destination, nothing
// hidden on either.
TEST(DriveCopyStop, AStopDuringAMoveOffASlowCardEndsAtOnceLeavingNothingHidden) {
    shell::override_ui_language(true);
    auto card = FuseVolume::mount(FuseFs::fat32);
    if (!card)
        GTEST_SKIP() << "no FUSE card volume on this machine: " << card.error();
    std::map<std::string, std::string> photos;
    // Each file written through this driver costs a fifth of a second or more: enough photos
    // that deletions are still to come when the stop arrives, no more.
    for (int i = 0; i < 60; ++i) {
        const std::string id = "DCIM/100CANON/IMG_" + std::to_string(1000 + i) + ".JPG";
        photos[id] = "photo " + std::to_string(i) + std::string(20000, 'p');
        write_file((*card)->path() / id, photos[id]);
    }
    DriveFixture f;
    f.scan((*card)->path());
    CopyRequest r;
    for (const auto& [id, bytes] : photos)
        r.ids.push_back(id);
    r.destination = f.dest().string();
    r.layout.type = ExternalCopyLayout::Type::mirror_source;
    r.delete_after = true;
    // Stopped right after the first source is deleted: its batch's other sources and the files
    // copied since are still to be dealt with then.
    struct Stop {
        std::atomic<bool> sent{false};
        std::atomic<int> removed_after{0};
        std::chrono::steady_clock::time_point at;
    };
    auto stop = std::make_shared<Stop>();
    shell::AppState* state = &f.state();
    r.on_removal_step = [stop, state](std::string_view step) {
        if (stop->sent.load()) {
            if (step == "removed")
                ++stop->removed_after;
            return;
        }
        if (step != "removed")
            return;
        stop->at = std::chrono::steady_clock::now();
        stop->sent = true;
        shell::cancel_job(state->jobs, std::nullopt);
    };
    ASSERT_TRUE(start_external_copy(f.shell().app(), std::move(r)));
    f.wait_done("qvx://external-copy-done", 1);
    const auto took = std::chrono::steady_clock::now() - stop->at;
    const Json result = f.host().events("qvx://external-copy-done").back().value["result"];
    ASSERT_TRUE(stop->sent.load()) << result.dump();
    EXPECT_EQ(result["cancelled"], true) << result.dump();
    EXPECT_EQ(stop->removed_after.load(), 0) << result.dump();
    EXPECT_EQ(result["deleted"], 1) << result.dump();
    // Well within the wait a stop signal gives the job before the program exits all the same.
    EXPECT_LT(took, std::chrono::seconds(5));
    bool leftovers = false;
    for (const stdfs::path& in : {(*card)->path(), f.dest()}) {
        for (const auto& e : stdfs::recursive_directory_iterator(in))
            EXPECT_EQ(e.path().filename().string().find("quonderavelix"), std::string::npos)
                << e.path();
    }
    (void)files_below(f.dest(), leftovers);
    EXPECT_FALSE(leftovers);
    for (const auto& [id, bytes] : photos) {
        const bool on_card = stdfs::exists((*card)->path() / id);
        EXPECT_TRUE(on_card || stdfs::exists(f.dest() / id)) << "lost: " << id;
        EXPECT_EQ(read_file(on_card ? (*card)->path() / id : f.dest() / id), bytes) << id;
    }
}

// The card reached a second time, at another mount point, and typed in other letter case there:
// every photo has a second path and (the FUSE drivers number each spelling apart) a second inode
// number. A copy "onto itself" must keep every photo.
class SameCardElsewhere : public DriveCopyOnCard {
  protected:
    void SetUp() override {
        DriveCopyOnCard::SetUp();
        if (IsSkipped())
            return;
        alias = aliases.path() / "alias";
        stdfs::create_directories(alias);
        bind = std::make_unique<qvx::testing_support::BindMount>(card->path(), alias);
        if (!bind->mounted())
            GTEST_SKIP() << "this machine refuses a bind mount (root is needed): "
                         << bind->why_not();
    }
    void TearDown() override { bind.reset(); }

    // Five photos in `folder` on the card; their ids.
    Json photos(const stdfs::path& folder) {
        Json ids = Json::array();
        for (int i = 1; i <= 5; ++i) {
            const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
            write_file(folder / name, "photo " + std::to_string(i));
            ids.push_back(name);
        }
        return ids;
    }
    void expect_all_photos(const stdfs::path& folder) {
        for (int i = 1; i <= 5; ++i)
            EXPECT_EQ(read_file(folder / ("IMG_000" + std::to_string(i) + ".JPG")),
                      "photo " + std::to_string(i))
                << i;
    }

    qvx::testing_support::TempDir aliases;
    stdfs::path alias;
    std::unique_ptr<qvx::testing_support::BindMount> bind;
};

// The destination is the scanned folder itself through the other mount, in other letter case:
// the check says it lies inside the source, the copy is refused before it starts, and every
// photo stays on the card.
TEST_P(SameCardElsewhere, TheSourceFolderThroughAnotherMountIsRefused) {
    shell::override_ui_language(true);
    DriveFixture f;
    const Json ids = photos(card->path() / "DCIM/100CAM");
    f.scan(card->path() / "DCIM/100CAM");
    const std::string destination = (alias / "dcim/100cam").string();
    const Json layout = {{"type", "flat"}};
    const Json check = f.invoke("qvx_external_check",
                                {{"ids", ids}, {"destination", destination}, {"layout", layout}})
                           .value;
    EXPECT_EQ(check["insideSource"], true) << check.dump();

    const Json refused = f.copy({{"ids", ids},
                                 {"destination", destination},
                                 {"layout", layout},
                                 {"deleteAfter", true},
                                 {"resolutions", nullptr}});
    EXPECT_EQ(refused["code"], "destinationInsideSource") << refused.dump();
    EXPECT_NE(refused["message"].get<std::string>().find("another path"), std::string::npos)
        << refused.dump();
    expect_all_photos(card->path() / "DCIM/100CAM");
}

// The destination is not inside the source (it holds it), yet the date layout sends each photo
// onto itself: the date folder the copy writes into is the source's, so the copy is refused
// before anything is written, and every photo stays.
TEST_P(SameCardElsewhere, APhotoWhoseCopyIsItselfIsNeverDeleted) {
    shell::override_ui_language(true);
    DriveFixture f;
    const Json ids = photos(card->path() / "DCIM/2024");
    f.scan(card->path() / "DCIM/2024");
    f.state().external.with([](auto& session) {
        for (auto& item : session->items)
            item.captured = DateTime::from_unix(1717198200);  // May 2024
    });
    const Json result = f.copy({{"ids", ids},
                                {"destination", (alias / "dcim").string()},
                                {"layout", {{"type", "byDate"}, {"organization", "byYear"}}},
                                {"deleteAfter", true},
                                {"resolutions", nullptr}});
    EXPECT_EQ(result["code"], "destinationInsideSource") << result.dump();
    expect_all_photos(card->path() / "DCIM/2024");
    bool leftovers = false;
    EXPECT_EQ(files_below(card->path() / "DCIM", leftovers).size(), 5u);
    EXPECT_FALSE(leftovers);
}

// One disk image attached twice, on two loop devices, each mounted (ext4 through the kernel,
// exFAT and FAT32 through their FUSE drivers), or served by two FUSE FAT32 drivers started on the
// image by a path relative to their folder, which they leave (no identity can then be read): two
// file systems that each keep their own view of one disk. `fill` writes through the first mount
// before the second is made, so that both show it. `cloned`: the second mount is of a copy of the
// image made then (two disks carrying one identity). Empty `why_not()` once both are mounted; the
// destructor unmounts and detaches.
class DiskAttachedTwice {
  public:
    enum class Kind { ext4, exfat, fat32, fat32_relative };

    DiskAttachedTwice(Kind kind, const std::function<void(const stdfs::path&)>& fill,
                      bool cloned = false)
        : kind_(kind) {
        image_ = scratch_.path() / "disk.img";
        std::ofstream(image_).close();
        std::error_code ec;
        stdfs::resize_file(image_, 64ull * 1024 * 1024, ec);
        std::string out;
        const std::vector<std::string> mkfs =
            kind == Kind::ext4 ? std::vector<std::string>{"mkfs.ext4", "-q", image_.string()}
            : kind == Kind::exfat
                ? std::vector<std::string>{"mkfs.exfat", image_.string()}
                : std::vector<std::string>{"mkfs.vfat", "-F", "32", image_.string()};
        if (ec || run(mkfs, out) != 0) {
            why_ = mkfs[0] + " failed: " + out;
            return;
        }
        for (const char* name : {"first", "second"}) {
            const stdfs::path at =
                attach(name, points_.empty() || !cloned ? "disk.img" : "clone.img");
            if (at.empty())
                return;
            if (points_.size() == 1) {
                fill(at);
                // On the disk before the second mount reads it.
                ::sync();
                if (cloned)
                    stdfs::copy_file(image_, scratch_.path() / "clone.img", ec);
            }
        }
    }
    ~DiskAttachedTwice() { (void)unmount(); }
    DiskAttachedTwice(const DiskAttachedTwice&) = delete;
    DiskAttachedTwice& operator=(const DiskAttachedTwice&) = delete;

    const std::string& why_not() const { return why_; }
    stdfs::path first() const { return points_.at(0); }
    stdfs::path second() const { return points_.at(1); }

    // Unmounts every mount and detaches its loop device; empty on success. A mount a file
    // closed a moment ago still holds is waited for (generously: a busy machine).
    std::string unmount() {
        std::string out;
        std::string why;
        for (auto it = points_.rbegin(); it != points_.rend(); ++it) {
            const std::vector<std::string> argv =
                kind_ == Kind::ext4 ? std::vector<std::string>{"umount", it->string()}
                                    : std::vector<std::string>{"fusermount", "-u", it->string()};
            if (!qvx::testing_support::unmount_when_released(
                    argv, out,
                    [this](const auto& args, std::string& said) { return run(args, said); }))
                why += argv[0] + " " + it->string() + " failed: " + out;
        }
        points_.clear();
        for (const std::string& loop : loops_)
            run({"losetup", "-d", loop}, out);
        loops_.clear();
        return why;
    }

    // Attaches the image to a loop device of its own and mounts it at a fresh folder `name`;
    // empty with `why_not` said otherwise.
    stdfs::path attach(const std::string& name, const std::string& image = "disk.img") {
        std::string out;
        if (kind_ == Kind::fat32_relative) {
            const stdfs::path at = scratch_.path() / name;
            stdfs::create_directories(at);
            if (qvx::testing_support::run_tool({"fusefat", "-o", "rw+", image, name},
                                               scratch_.path() / "tool.out", out,
                                               scratch_.path()) != 0) {
                why_ = "fusefat failed: " + out;
                return {};
            }
            points_.push_back(at);
            return at;
        }
        if (run({"losetup", "-f", "--show", (scratch_.path() / image).string()}, out) != 0) {
            why_ = "no loop device (losetup): " + out;
            return {};
        }
        loops_.push_back(out.substr(0, out.find('\n')));
        const stdfs::path at = scratch_.path() / name;
        stdfs::create_directories(at);
        const std::vector<std::string> mount =
            kind_ == Kind::ext4
                ? std::vector<std::string>{"mount", "-t", "ext4", loops_.back(), at.string()}
            : kind_ == Kind::exfat
                ? std::vector<std::string>{"mount.exfat-fuse", loops_.back(), at.string()}
                : std::vector<std::string>{"fusefat", "-o", "rw+", loops_.back(), at.string()};
        if (run(mount, out) != 0) {
            why_ = mount[0] + " failed: " + out;
            return {};
        }
        points_.push_back(at);
        return at;
    }

  private:
    int run(const std::vector<std::string>& argv, std::string& out) {
        return qvx::testing_support::run_tool(argv, scratch_.path() / "tool.out", out);
    }

    Kind kind_;
    qvx::testing_support::TempDir scratch_;
    stdfs::path image_;
    std::vector<std::string> loops_;
    std::vector<stdfs::path> points_;
    std::string why_;
};

// One card image on two loop devices, each mounted (or served by two FUSE drivers that cannot
// tell its identity), the destination a folder of the second mount: the photos found there are the
// drive's own, seen through the other view of the disk
// ("DCIM"), and a copy written there ("Photos") lies on the very disk the photos would be
// deleted from through a view that does not see it. No source leaves the drive, each says why,
// and once the disk is mounted alone every photo reads whole in its folder.
TEST(DriveCopyOnOneDiskAttachedTwice, NoPhotoLeavesTheDrive) {
    shell::override_ui_language(true);
    std::string left_out;
    bool ran = false;
    for (const auto kind :
         {DiskAttachedTwice::Kind::ext4, DiskAttachedTwice::Kind::exfat,
          DiskAttachedTwice::Kind::fat32, DiskAttachedTwice::Kind::fat32_relative}) {
        for (const std::string destination : {"DCIM", "Photos"}) {
            SCOPED_TRACE(std::string(kind == DiskAttachedTwice::Kind::ext4    ? "ext4"
                                     : kind == DiskAttachedTwice::Kind::exfat ? "exFAT"
                                     : kind == DiskAttachedTwice::Kind::fat32
                                         ? "FAT32"
                                         : "FAT32 by a relative path, its identity unread") +
                         " into " + destination);
            Json ids = Json::array();
            DiskAttachedTwice disk(kind, [&](const stdfs::path& first) {
                for (int i = 1; i <= 5; ++i) {
                    const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
                    write_file(first / "DCIM" / name, "photo " + std::to_string(i));
                    ids.push_back(name);
                }
            });
            if (!disk.why_not().empty()) {
                left_out += disk.why_not() + "\n";
                continue;
            }
            ran = true;
            {
                DriveFixture f;
                f.scan(disk.first() / "DCIM");
                const Json result = f.copy({{"ids", ids},
                                            {"destination", (disk.second() / destination).string()},
                                            {"layout", {{"type", "flat"}}},
                                            {"deleteAfter", true},
                                            {"resolutions", nullptr}});
                if (!result.contains("code")) {
                    EXPECT_EQ(result["deleted"], 0) << result.dump();
                    EXPECT_EQ(result["deleteFailed"], 5) << result.dump();
                    for (const Json& error : result["errors"])
                        EXPECT_NE(error["message"].get<std::string>().find(
                                      kind == DiskAttachedTwice::Kind::fat32_relative
                                          ? "identity of the drive's disk or of the destination's "
                                            "could not be read"
                                          : "mounted a second time"),
                                  std::string::npos)
                            << error.dump();
                }
            }
            ASSERT_EQ(disk.unmount(), "");
            const stdfs::path alone = disk.attach("alone");
            ASSERT_FALSE(alone.empty()) << disk.why_not();
            for (int i = 1; i <= 5; ++i) {
                const stdfs::path photo = alone / "DCIM" / ("IMG_000" + std::to_string(i) + ".JPG");
                EXPECT_EQ(read_file(photo), "photo " + std::to_string(i)) << "lost: " << photo;
            }
        }
    }
    if (!ran)
        GTEST_SKIP() << "this machine refuses loop devices or mounts (root is needed):\n"
                     << left_out;
    if (!left_out.empty())
        std::cout << "left out:\n" << left_out;
}

// A card cloned from another (a copy of its image, carrying its identity) as the destination of
// a move off the original: the program cannot tell the two from one disk mounted twice, so every
// photo stays, told that the two carry one identity and what would let the move finish.
TEST(DriveCopyOnOneDiskAttachedTwice, ACloneCarryingTheCardsIdentityIsToldAsSuch) {
    shell::override_ui_language(true);
    Json ids = Json::array();
    DiskAttachedTwice disk(
        DiskAttachedTwice::Kind::exfat,
        [&](const stdfs::path& first) {
            for (int i = 1; i <= 3; ++i) {
                const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
                write_file(first / "DCIM" / name, "photo " + std::to_string(i));
                ids.push_back(name);
            }
        },
        true);
    if (!disk.why_not().empty())
        GTEST_SKIP() << "this machine refuses loop devices or mounts (root is needed): "
                     << disk.why_not();
    DriveFixture f;
    f.scan(disk.first() / "DCIM");
    const Json result = f.copy({{"ids", ids},
                                {"destination", (disk.second() / "Photos").string()},
                                {"layout", {{"type", "flat"}}},
                                {"deleteAfter", true},
                                {"resolutions", nullptr}});
    EXPECT_EQ(result["copied"], 3) << result.dump();
    EXPECT_EQ(result["deleted"], 0) << result.dump();
    for (const Json& error : result["errors"]) {
        const std::string message = error["message"].get<std::string>();
        EXPECT_NE(message.find("carry the same identity (e.g. one was cloned from the other)"),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("give one of them a new identity"), std::string::npos) << message;
        EXPECT_EQ(message.find("mounted a second time"), std::string::npos) << message;
    }
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(read_file(disk.first() / "DCIM" / ("IMG_000" + std::to_string(i) + ".JPG")),
                  "photo " + std::to_string(i));
}

INSTANTIATE_TEST_SUITE_P(Cards, SameCardElsewhere, ::testing::Values(FuseFs::exfat, FuseFs::fat32),
                         [](const ::testing::TestParamInfo<FuseFs>& param) {
                             return std::string(param.param == FuseFs::exfat ? "exFAT" : "FAT32");
                         });

INSTANTIATE_TEST_SUITE_P(Cards, DriveCopyOnCard, ::testing::Values(FuseFs::exfat, FuseFs::fat32),
                         [](const ::testing::TestParamInfo<FuseFs>& param) {
                             return std::string(param.param == FuseFs::exfat ? "exFAT" : "FAT32");
                         });

INSTANTIATE_TEST_SUITE_P(Cards, DriveCopyOnSmallCard,
                         ::testing::Values(FuseFs::exfat, FuseFs::fat32),
                         [](const ::testing::TestParamInfo<FuseFs>& param) {
                             return std::string(param.param == FuseFs::exfat ? "exFAT" : "FAT32");
                         });

}  // namespace
}  // namespace qvx::external
