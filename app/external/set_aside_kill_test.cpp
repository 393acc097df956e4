// A move off a drive killed while a photo is set aside, on each kind of disk a card carries
// (the scratch disk; FAT32 and exFAT through FUSE, remounted after the kill as a card plugged
// back), times what happens before the next start: nothing; another account reads the card
// (another state folder); another card is mounted at the same path first; the state folder is
// lost. Each ends, once the card is read and the move made again, with every photo under its own
// name and time, once at the destination, and nothing of ours left on the card.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/external/copy_start.hpp"
#include "app/external/destination_lock.hpp"
#include "app/external/drive_aside.hpp"
#include "app/external/set_aside.hpp"
#include "app/external/testing/drive_fixture.hpp"
#include "app/shell/language.hpp"
#include "app/shell/leftovers.hpp"
#include "platform/fs.hpp"
#include "platform/testing/child_run.hpp"
#include "platform/testing/fuse_volume.hpp"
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

constexpr std::int64_t kSecond = 1'000'000'000;

struct Photo {
    std::string name;
    std::string bytes;
    std::int64_t modified_ns;
};

const std::vector<Photo>& photos() {
    static const std::vector<Photo> all = {
        {"IMG_0001.JPG", "photo one" + std::string(3000, '1'), 1'577'836'800 * kSecond},
        {"IMG_0002.JPG", "photo two" + std::string(5000, '2'), 1'580'515'200 * kSecond},
        {"IMG_0003.JPG", "photo three", 1'583'020'800 * kSecond},
    };
    return all;
}

enum class Meanwhile { nothing, another_account, another_card, state_gone };

const char* name_of(Meanwhile m) {
    switch (m) {
        case Meanwhile::nothing:
            return "nothing";
        case Meanwhile::another_account:
            return "another account";
        case Meanwhile::another_card:
            return "another card at the same path";
        case Meanwhile::state_gone:
            return "the state folder gone";
    }
    return "";
}

// The disk under test: a folder of the scratch disk, or a FUSE card that can be plugged back.
class Disk {
  public:
    explicit Disk(std::optional<FuseFs> fs) {
        if (!fs)
            return;
        auto mounted = FuseVolume::mount(*fs);
        if (!mounted)
            refused_ = mounted.error();
        else
            card_ = std::move(*mounted);
    }
    const std::string& refused() const { return refused_; }
    stdfs::path root() const { return card_ ? card_->path() : scratch_.path(); }
    // The card taken out and put back (the driver's own dating of renamed entries is then on
    // the disk, seen).
    void plug_back() {
        if (card_) {
            ASSERT_EQ(card_->remount(), "");
        }
    }
    // The card taken out and another one with the folder `drive` holding `files` put in at the
    // same path while `meanwhile` runs; then the first one back.
    void another_card(const stdfs::path& drive, const std::map<std::string, std::string>& files,
                      const std::function<void()>& meanwhile) {
        const stdfs::path away = drive.string() + ".away";
        if (card_) {
            ASSERT_EQ(card_->unmount(), "");
        } else {
            stdfs::rename(drive, away);
        }
        for (const auto& [id, bytes] : files)
            write_file(drive / id, bytes);
        meanwhile();
        stdfs::remove_all(drive);
        if (card_) {
            ASSERT_EQ(card_->remount(), "");
        } else {
            stdfs::rename(away, drive);
        }
    }

  private:
    qvx::testing_support::TempDir scratch_;
    std::unique_ptr<FuseVolume> card_;
    std::string refused_;
};

void expect_time(const stdfs::path& file, std::int64_t modified_ns) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    // A FAT card keeps even seconds.
    EXPECT_LE(std::llabs(static_cast<long long>(st.st_mtim.tv_sec) - modified_ns / kSecond), 2)
        << file << " dated " << st.st_mtim.tv_sec;
}

// The photos in view in `folder` (name -> bytes); anything of ours there fails the test.
std::map<std::string, std::string> in_view(const stdfs::path& folder) {
    std::map<std::string, std::string> out;
    if (!stdfs::exists(folder))
        return out;
    for (const auto& e : stdfs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        // What a killed copy leaves at its destination, which the next copy there clears.
        if (name.starts_with(".fuse_hidden") || name == kFolderLockName ||
            shell::is_leftover_temporary_name(name))
            continue;
        EXPECT_FALSE(name.find("quonderavelix") != std::string::npos || is_set_aside_name(name))
            << e.path();
        if (e.is_regular_file())
            out[name] = read_file(e.path());
    }
    return out;
}

// A move of the drive folder `drive`'s DCIM into `dest`, killed at the first deletion step
// `step`; the killed program's shell folder (its state), kept.
stdfs::path killed_move(const stdfs::path& drive, const stdfs::path& dest, std::string_view step) {
    const auto run = qvx::testing_support::run_in_child([&](int out) {
        shell::override_ui_language(false);
        auto f = std::make_unique<DriveFixture>();
        const std::string root = f->shell().root().string() + "\n";
        (void)::write(out, root.data(), root.size());
        f->scan(drive);
        CopyRequest r;
        for (const Photo& p : photos())
            r.ids.push_back("DCIM/" + p.name);
        r.destination = dest.string();
        r.layout.type = ExternalCopyLayout::Type::flat;
        r.delete_after = true;
        r.on_removal_step = [step](std::string_view now) {
            if (now == step)
                ::raise(SIGKILL);
        };
        if (!start_external_copy(f->shell().app(), std::move(r)))
            ::_exit(3);
        f->wait_done("qvx://external-copy-done", 1);
        ::_exit(0);
    });
    EXPECT_TRUE(run.killed()) << run.status << " " << run.text;
    return stdfs::path(run.text.substr(0, run.text.find('\n')));
}

void run_case(Disk& disk, const std::string& step, Meanwhile meanwhile) {
    SCOPED_TRACE(step + ", then " + name_of(meanwhile));
    qvx::testing_support::TempDir scratch;
    const stdfs::path drive = disk.root() / ("c" + std::to_string(::getpid()) + step.substr(0, 3) +
                                             std::to_string(static_cast<int>(meanwhile)));
    const stdfs::path dest = scratch.path() / "dest";
    stdfs::create_directories(dest);
    for (const Photo& p : photos()) {
        write_file(drive / "DCIM" / p.name, p.bytes);
        ASSERT_TRUE(fs::set_times(drive / "DCIM" / p.name, p.modified_ns, p.modified_ns));
    }
    // A photo an earlier copy put there already goes through the proof of another file.
    if (step == "proved") {
        write_file(dest / photos()[0].name, photos()[0].bytes);
        ASSERT_TRUE(fs::set_times(dest / photos()[0].name, photos()[0].modified_ns,
                                  photos()[0].modified_ns));
    }
    const stdfs::path killed = killed_move(drive, dest, step);
    ASSERT_FALSE(killed.empty());
    ASSERT_NO_FATAL_FAILURE(disk.plug_back());
    const SetAsideRegister cache = SetAsideRegister::beside_logs(killed / "logs");

    switch (meanwhile) {
        case Meanwhile::nothing:
            break;
        case Meanwhile::another_account: {
            // Another account reads the card: its program knows nothing of the move.
            DriveFixture other;
            other.scan(drive);
            break;
        }
        case Meanwhile::another_card: {
            // Another card with the same folders at the same path, at the first account's start.
            const std::map<std::string, std::string> other = {
                {"DCIM/IMG_0001.JPG", "another card's photo"}};
            ASSERT_NO_FATAL_FAILURE(disk.another_card(drive, other, [&] {
                (void)restore_registered_set_asides(cache);
                EXPECT_EQ(
                    in_view(drive / "DCIM"),
                    (std::map<std::string, std::string>{{"IMG_0001.JPG", "another card's photo"}}));
            }));
            break;
        }
        case Meanwhile::state_gone:
            stdfs::remove_all(killed);
            break;
    }
    // The next start of the first account (its state, unless it was lost), then the card read.
    if (stdfs::exists(killed))
        (void)restore_registered_set_asides(cache);
    DriveFixture next;
    next.scan(drive);
    // Every photo under its own name and time, on the card or at the destination.
    const auto on_card = in_view(drive / "DCIM");
    const auto landed = in_view(dest);
    for (const Photo& p : photos()) {
        const bool there = on_card.contains(p.name);
        EXPECT_TRUE(there || landed.contains(p.name)) << "lost: " << p.name;
        if (there) {
            EXPECT_EQ(on_card.at(p.name), p.bytes) << p.name;
            expect_time(drive / "DCIM" / p.name, p.modified_ns);
        }
    }
    std::set<std::string> names;
    for (const Photo& p : photos())
        names.insert(p.name);
    for (const auto& seen : {on_card, landed})
        for (const auto& [name, bytes] : seen)
            EXPECT_TRUE(names.contains(name)) << "a photo under another name: " << name;
    EXPECT_FALSE(stdfs::exists(drive / "DCIM" / std::string(kAsideFolderName)));

    // The move made again: each photo once at the destination, under its name and time.
    const Json result = next.copy({{"ids", next.ids()},
                                   {"destination", dest.string()},
                                   {"layout", {{"type", "flat"}}},
                                   {"deleteAfter", true}});
    EXPECT_EQ(result["failed"], 0) << result.dump();
    std::map<std::string, std::string> want;
    for (const Photo& p : photos())
        want[p.name] = p.bytes;
    EXPECT_EQ(in_view(dest), want);
    for (const Photo& p : photos())
        expect_time(dest / p.name, p.modified_ns);
    EXPECT_TRUE(in_view(drive / "DCIM").empty());
    EXPECT_FALSE(stdfs::exists(drive / "DCIM" / std::string(kAsideFolderName)));
    stdfs::remove_all(killed);
    stdfs::remove_all(drive);
}

class SetAsideKills : public ::testing::TestWithParam<std::optional<FuseFs>> {};

TEST_P(SetAsideKills, EveryPhotoEndsUnderItsOwnNameAndTimeOnceAtTheDestination) {
    Disk disk(GetParam());
    if (!disk.refused().empty())
        GTEST_SKIP() << "no FUSE card volume on this machine: " << disk.refused();
    for (const std::string step : {"noted", "set aside", "proved"})
        for (const Meanwhile meanwhile : {Meanwhile::nothing, Meanwhile::another_account,
                                          Meanwhile::another_card, Meanwhile::state_gone})
            run_case(disk, step, meanwhile);
}

INSTANTIATE_TEST_SUITE_P(Disks, SetAsideKills,
                         ::testing::Values(std::nullopt, std::optional<FuseFs>(FuseFs::fat32),
                                           std::optional<FuseFs>(FuseFs::exfat)),
                         [](const auto& disk) -> std::string {
                             if (!disk.param)
                                 return "ScratchDisk";
                             return *disk.param == FuseFs::fat32 ? "Fat32" : "ExFat";
                         });

}  // namespace
}  // namespace qvx::external
