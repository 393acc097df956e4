// A drive copy killed at any point loses no photo: a child process copies a drive folder with
// deletion on, its batches published on their own thread while the next files are copied, and
// is killed (SIGKILL) at the K-th reading of the job's clock (after each chunk and each file),
// for every K, wherever the publishing thread is then. Afterwards every photo is on the drive
// or whole under its own name in the destination, and nothing else is there but temporaries.
// Run again, the copy finds what the killed one put in place as already copied: no "_dupN"
// copy of a photo, and every source deleted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <map>

#include "app/external/copy_check.hpp"
#include "app/external/copy_start.hpp"
#include "app/external/destination_lock.hpp"
#include "app/external/set_aside.hpp"
#include "app/external/testing/drive_fixture.hpp"
#include "app/shell/leftovers.hpp"
#include "platform/testing/child_run.hpp"

namespace qvx::external {
namespace {

namespace stdfs = std::filesystem;
using testing_support::DriveFixture;
using testing_support::Json;
using testing_support::read_file;

constexpr int kPhotos = 12;

std::map<std::string, std::string> photos() {
    std::map<std::string, std::string> out;
    for (int i = 0; i < kPhotos; ++i)
        out["DCIM/" + std::to_string(100 + i % 2) + "/IMG_" + std::to_string(i) + ".jpg"] =
            "photo " + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 5000, '.');
    return out;
}

// Where a child counts its steps and is killed: at the readings of the job's clock, or at the
// steps of its deletions.
enum class Steps { clock, deletion };

// The child: writes its fixture's folder for the parent, then one letter per step it counts;
// killed at step `kill_at` (never when 0). One second passes per reading of the clock, so a
// batch closes every file or two.
[[noreturn]] void child(int out, int kill_at, Steps steps) {
    DriveFixture f;
    const std::string root = f.shell().root().string() + "\n";
    (void)::write(out, root.data(), root.size());
    CopyRequest r;
    for (const auto& [id, content] : photos()) {
        f.file(id, content);
        r.ids.push_back(id);
    }
    f.scan(f.drive());
    r.destination = f.dest().string();
    r.layout.type = ExternalCopyLayout::Type::mirror_source;
    r.delete_after = true;
    const bool by_clock = steps == Steps::clock;
    r.now = [out, kill_at, by_clock, readings = std::make_shared<std::atomic<int>>(0)] {
        const int reading = ++*readings;
        if (by_clock && reading == kill_at)
            ::raise(SIGKILL);
        if (by_clock)
            (void)::write(out, "t", 1);
        return std::chrono::steady_clock::time_point(std::chrono::seconds(reading));
    };
    if (!by_clock)
        r.on_removal_step = [out, kill_at, taken = std::make_shared<int>(0)](std::string_view) {
            if (++*taken == kill_at)
                ::raise(SIGKILL);
            (void)::write(out, "d", 1);
        };
    if (!start_external_copy(f.shell().app(), std::move(r)))
        ::_exit(3);
    f.wait_done("qvx://external-copy-done", 1);
    ::_exit(0);
}

struct KilledRun {
    stdfs::path root;
    std::size_t readings = 0;
    int status = -1;
};

KilledRun run_child(int kill_at, Steps steps = Steps::clock) {
    const auto child_run =
        qvx::testing_support::run_in_child([&](int out) { child(out, kill_at, steps); });
    KilledRun run;
    run.status = child_run.status;
    const auto line = child_run.text.find('\n');
    if (line == std::string::npos)
        return run;
    run.root = child_run.text.substr(0, line);
    run.readings = child_run.text.size() - line - 1;
    return run;
}

void check_after(const KilledRun& run) {
    const stdfs::path drive = run.root / "drive";
    const stdfs::path dest = run.root / "dest";
    for (const auto& [id, content] : photos()) {
        const bool on_drive = stdfs::exists(drive / id);
        const bool landed = stdfs::exists(dest / id);
        EXPECT_TRUE(on_drive || landed) << "lost: " << id;
        if (on_drive) {
            EXPECT_EQ(read_file(drive / id), content) << id;
        }
    }
    if (!stdfs::exists(dest))
        return;
    const auto all = photos();
    for (const auto& e : stdfs::recursive_directory_iterator(dest)) {
        // Our temporaries and the folder's lock entry are what a kill leaves; the next copy
        // there clears them.
        if (!e.is_regular_file() ||
            shell::is_leftover_temporary_name(e.path().filename().string()) ||
            e.path().filename() == kFolderLockName)
            continue;
        const std::string id = stdfs::relative(e.path(), dest).generic_string();
        ASSERT_TRUE(all.contains(id)) << "not a photo of the drive: " << id;
        EXPECT_EQ(read_file(e.path()), all.at(id)) << "partial under its name: " << id;
    }
}

TEST(DriveCopyCrash, KilledAtEveryStepLosesNoPhoto) {
    const KilledRun full = run_child(0);
    ASSERT_TRUE(WIFEXITED(full.status) && WEXITSTATUS(full.status) == 0) << full.status;
    ASSERT_GE(full.readings, static_cast<std::size_t>(2 * kPhotos));
    check_after(full);
    for (const auto& [id, content] : photos())
        EXPECT_FALSE(stdfs::exists(full.root / "drive" / id)) << "not moved: " << id;
    stdfs::remove_all(full.root);

    for (std::size_t kill_at = 1; kill_at <= full.readings; ++kill_at) {
        SCOPED_TRACE("killed at reading " + std::to_string(kill_at));
        const KilledRun run = run_child(static_cast<int>(kill_at));
        ASSERT_FALSE(run.root.empty());
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL) << run.status;
        check_after(run);
        stdfs::remove_all(run.root);
    }
}

// A drive copy killed at each step of its deletions (each photo removed once its copy, the
// job's own, is named and on the disk): at the next start every photo is on the drive under its
// own name or whole at the destination, and nothing is left hidden on the drive.
TEST(DriveCopyCrash, KilledAtEveryStepOfItsDeletionsLosesNoPhotoOnceStartedAgain) {
    const KilledRun full = run_child(0, Steps::deletion);
    ASSERT_TRUE(WIFEXITED(full.status) && WEXITSTATUS(full.status) == 0) << full.status;
    ASSERT_GE(full.readings, static_cast<std::size_t>(kPhotos));
    stdfs::remove_all(full.root);
    for (std::size_t kill_at = 1; kill_at <= full.readings; ++kill_at) {
        SCOPED_TRACE("killed at deletion step " + std::to_string(kill_at));
        const KilledRun run = run_child(static_cast<int>(kill_at), Steps::deletion);
        ASSERT_FALSE(run.root.empty());
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL) << run.status;
        // The next start.
        (void)restore_registered_set_asides(SetAsideRegister::beside_logs(run.root / "logs"));
        check_after(run);
        for (const auto& e : stdfs::recursive_directory_iterator(run.root / "drive"))
            EXPECT_FALSE(is_set_aside_name(e.path().filename().string()) ||
                         e.path().filename().string().find("quonderavelix") != std::string::npos)
                << e.path();
        EXPECT_TRUE(SetAsideRegister::beside_logs(run.root / "logs").folders().empty());
        stdfs::remove_all(run.root);
    }
}

// The killed run's folders copied again, as a user would: checked first (what is already there
// is no clash to ask about), then copied with deletion and no answers.
void run_again(const KilledRun& run) {
    const stdfs::path drive = run.root / "drive";
    const stdfs::path dest = run.root / "dest";
    DriveFixture f;
    f.scan(drive);
    const std::vector<std::string> ids = f.ids();
    Json layout = {{"type", "mirrorSource"}};
    const auto check = f.invoke("qvx_external_check",
                                {{"ids", ids}, {"destination", dest.string()}, {"layout", layout}});
    ASSERT_TRUE(check.ok) << check.value.dump();
    EXPECT_EQ(check.value["duplicates"], Json::array()) << check.value.dump();
    std::size_t landed = 0;
    for (const std::string& id : ids)
        landed += stdfs::exists(dest / id) ? 1 : 0;
    EXPECT_EQ(check.value["alreadyCopied"].size(), landed) << check.value.dump();
    const Json result = f.copy(
        {{"ids", ids}, {"destination", dest.string()}, {"layout", layout}, {"deleteAfter", true}});
    EXPECT_EQ(result["failed"], 0) << result.dump();
    EXPECT_EQ(result["deleted"], ids.size()) << result.dump();
    for (const auto& [id, content] : photos()) {
        EXPECT_FALSE(stdfs::exists(drive / id)) << "not moved: " << id;
        EXPECT_EQ(read_file(dest / id), content) << id;
    }
    for (const auto& e : stdfs::recursive_directory_iterator(dest))
        EXPECT_EQ(e.path().filename().string().find("_dup"), std::string::npos) << e.path();
}

TEST(DriveCopyCrash, RunAgainAfterAKillCountsWhatLandedAsCopied) {
    const KilledRun full = run_child(0);
    ASSERT_TRUE(WIFEXITED(full.status) && WEXITSTATUS(full.status) == 0) << full.status;
    stdfs::remove_all(full.root);
    for (std::size_t kill_at = 2; kill_at <= full.readings; kill_at += 3) {
        SCOPED_TRACE("killed at reading " + std::to_string(kill_at));
        const KilledRun run = run_child(static_cast<int>(kill_at));
        ASSERT_FALSE(run.root.empty());
        run_again(run);
        stdfs::remove_all(run.root);
    }
}

// A keep-the-incoming-file copy killed between writing the incoming file beside the old one
// and putting it over it: the next copy of that folder finishes the replacement first, so the
// photo is found already copied (no clash, no "_dupN" copy, its source deleted as asked). A
// folder that is a link to elsewhere is left alone.
TEST(DriveCopyCrash, AReplacementAKillLeftHalfDoneIsFinishedByTheNextCopy) {
    DriveFixture f;
    f.file("DCIM/100/IMG_1.jpg", "new photo");
    f.file("DCIM/101/IMG_2.jpg", "new photo 2");
    f.scan(f.drive());
    const stdfs::path dest = f.dest();
    stdfs::create_directories(dest / "DCIM" / "100");
    std::ofstream(dest / "DCIM/100/IMG_1.jpg") << "old photo";
    std::ofstream(dest / "DCIM/100/_qvx_replace_IMG_1.jpg") << "new photo";
    const stdfs::path outside = f.shell().root() / "outside";
    stdfs::create_directories(outside);
    std::ofstream(outside / "IMG_2.jpg") << "someone else's";
    std::ofstream(outside / "_qvx_replace_IMG_2.jpg") << "someone else's too";
    stdfs::create_directory_symlink(outside, dest / "DCIM" / "101");

    const Json result = f.copy({{"ids", f.ids()},
                                {"destination", dest.string()},
                                {"layout", {{"type", "mirrorSource"}}},
                                {"deleteAfter", true}});
    // Put in place by the run the kill stopped, not by this one.
    EXPECT_EQ(result["copied"], 0) << result.dump();
    EXPECT_EQ(result["deleted"], 1) << result.dump();
    EXPECT_EQ(result["failed"], 1) << result.dump();  // the one through the link
    EXPECT_EQ(read_file(dest / "DCIM/100/IMG_1.jpg"), "new photo");
    EXPECT_FALSE(stdfs::exists(dest / "DCIM/100/_qvx_replace_IMG_1.jpg"));
    EXPECT_FALSE(stdfs::exists(f.drive() / "DCIM/100/IMG_1.jpg"));
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dest / "DCIM/100"), {}), 1);
    EXPECT_EQ(read_file(outside / "IMG_2.jpg"), "someone else's");
    EXPECT_EQ(read_file(outside / "_qvx_replace_IMG_2.jpg"), "someone else's too");
    EXPECT_EQ(read_file(f.drive() / "DCIM/101/IMG_2.jpg"), "new photo 2");
}

}  // namespace
}  // namespace qvx::external
