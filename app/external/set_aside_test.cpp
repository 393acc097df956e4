// A photo that a kill or a logout left set aside in the middle of its deletion from a drive comes
// back without the user doing anything: at the next start of the program, or, for a drive that
// was not plugged in then, when its folder is scanned. It comes back under its own name (a long
// one included) with its times and mode, also when it was the last photo of its folder, and
// from the drive alone when the program's state folder is lost.
#include "app/external/set_aside.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>

#include "app/external/drive_aside.hpp"
#include "app/external/source_removal.hpp"
#include "app/shell/folders.hpp"
#include "app/shell/setup.hpp"
#include "app/shell/task_pool.hpp"
#include "platform/host/headless.hpp"
#include "platform/testing/child_run.hpp"
#include "platform/testing/temp_dir.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx::external {
namespace {

using host::Json;
using qvx::testing_support::read_file;
using qvx::testing_support::write_file;
namespace stdfs = std::filesystem;

constexpr std::int64_t kModified = 1'400'000'000;
constexpr std::int64_t kAccessed = 1'500'000'000;

// A desktop session's folders below a temporary folder, and a drive folder beside them.
class Desktop {
  public:
    Desktop() {
        env_ = {{"HOME", (dir_.path() / "home").string()},
                {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
                {"XDG_STATE_HOME", (dir_.path() / "state").string()},
                {"XDG_CACHE_HOME", (dir_.path() / "cache").string()}};
    }

    stdfs::path drive() const { return dir_.path() / "drive"; }
    stdfs::path dest() const { return dir_.path() / "dest"; }
    SetAsideRegister set_aside() const {
        return SetAsideRegister::beside_logs(dir_.path() / "state" / shell::kAppIdentifier /
                                             "logs");
    }

    // A photo of the drive, with its copy at the destination, whose deletion is killed once its
    // time was moved to prove the copy another file: it is left set aside.
    void killed_while_deleting(const std::string& id, const std::string& bytes) {
        write_file(drive() / id, bytes);
        ASSERT_EQ(::chmod((drive() / id).c_str(), 0640), 0);
        const struct timespec times[2] = {{kAccessed, 0}, {kModified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (drive() / id).c_str(), times, 0), 0);
        const stdfs::path copy = dest() / stdfs::path(id).filename();
        write_file(copy, bytes);
        const auto run = qvx::testing_support::run_in_child([&](int) {
            const auto place = place_of(copy);
            if (!place)
                ::_exit(3);
            SourceRemover remover(drive(), set_aside());
            remover.on_step([](std::string_view step) {
                if (step == "proved")
                    ::raise(SIGKILL);
            });
            (void)remover.remove(id, *place, bytes.size());
        });
        ASSERT_TRUE(run.killed()) << run.status;
        ASSERT_FALSE(stdfs::exists(drive() / id));
    }

    void start() {
        auto app =
            shell::setup({.host = host_, .tasks = pool_, .env = env::table_env(env_), .hooks = {}});
        ASSERT_TRUE(app.has_value()) << app.error();
        app_ = std::move(*app);
    }

    bool list_drives() { return host_.invoke("qvx_drives_list").ok; }

    std::string activity() const {
        return read_file(dir_.path() / "state" / shell::kAppIdentifier / "logs" / "activity.log");
    }

    // Scans `folder` through the program; the ids it lists.
    std::vector<std::string> scan(const stdfs::path& folder) {
        const host::Answer answer =
            host_.invoke("qvx_external_scan", {{"source", folder.string()}});
        EXPECT_TRUE(answer.ok) << answer.value.dump();
        EXPECT_TRUE(host_.wait_for_event("qvx://external-done", ++scans_));
        const Json listing = host_.invoke("qvx_external_items").value;
        std::vector<std::string> ids;
        for (const Json& item : listing["items"])
            ids.push_back(item["id"].get<std::string>());
        EXPECT_FALSE(ids.empty()) << listing.dump() << " "
                                  << host_.events("qvx://external-done").back().value.dump();
        return ids;
    }

  private:
    qvx::testing_support::TempDir dir_;
    std::map<std::string, std::string, std::less<>> env_;
    host::HeadlessHost host_;
    std::unique_ptr<shell::App> app_;
    shell::TaskPool pool_{2};  // destroyed first: its tasks use the application
    std::size_t scans_ = 0;
};

// The photo at `path` as it was before its deletion began (its access time aside when it was
// `read` since, as a scan reads each photo's date).
void expect_as_it_was(const stdfs::path& path, const std::string& bytes, bool read = false) {
    // Its times before it is read, which moves its access time.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << path;
    EXPECT_EQ(st.st_mtim.tv_sec, kModified) << path;
    if (!read) {
        EXPECT_EQ(st.st_atim.tv_sec, kAccessed) << path;
    }
    EXPECT_EQ(read_file(path), bytes) << path;
}

// Nothing of ours is left in `folder`: no hidden photo, no note of a name.
void expect_nothing_hidden(const stdfs::path& folder) {
    for (const auto& e : stdfs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        EXPECT_FALSE(is_set_aside_name(name) || name.starts_with(".quonderavelix")) << e.path();
    }
}

TEST(SetAsidePhotos, ComeBackAtTheNextStartWhenTheirDriveComesBackOrTheirFolderIsScanned) {
    Desktop d;
    const std::string long_name = std::string(236, 'L') + ".JPG";  // 240 bytes
    // The last photo of its folder, with a long name; one of two photos of each of two other
    // drives, not plugged in at the next start.
    d.killed_while_deleting("DCIM/100/" + long_name, "long named photo");
    for (const char* card : {"CARD2", "CARD3"}) {
        d.killed_while_deleting(std::string(card) + "/IMG_0001.JPG", "photo one");
        write_file(d.drive() / card / "IMG_0002.JPG", "photo two");
        stdfs::rename(d.drive() / card, d.dest() / card);
    }

    d.start();
    expect_as_it_was(d.drive() / "DCIM/100" / long_name, "long named photo");
    expect_nothing_hidden(d.drive() / "DCIM/100");
    EXPECT_EQ(d.set_aside().folders().size(), 2u);  // the drives not there stay remembered

    // A drive comes back: the list of drives shows it.
    stdfs::rename(d.dest() / "CARD2", d.drive() / "CARD2");
    EXPECT_TRUE(d.list_drives());
    expect_as_it_was(d.drive() / "CARD2" / "IMG_0001.JPG", "photo one");
    expect_nothing_hidden(d.drive() / "CARD2");

    // Another comes back and its folder is scanned at once.
    stdfs::rename(d.dest() / "CARD3", d.drive() / "CARD3");
    EXPECT_EQ(d.scan(d.drive() / "CARD3"),
              (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG"}));
    expect_as_it_was(d.drive() / "CARD3" / "IMG_0001.JPG", "photo one", true);
    expect_nothing_hidden(d.drive() / "CARD3");
    EXPECT_TRUE(d.set_aside().folders().empty());
}

// With the program's state lost (another user's session, a state folder wiped), a scan gives
// the photo back from the drive alone: its own name and times, kept on the drive. With the
// drive's note of it lost too, it still comes back under its own name, with the time it carries,
// and the activity log says so in Portuguese alone.
TEST(SetAsidePhotos, APhotoComesBackFromTheDriveAloneWhenTheProgramsStateIsLost) {
    for (const bool drive_note_lost : {false, true}) {
        SCOPED_TRACE(drive_note_lost ? "the drive's note lost too" : "the drive's note kept");
        Desktop d;
        const std::string name = std::string(236, 'M') + ".JPG";
        d.killed_while_deleting("DCIM/" + name, "a long named photo");
        stdfs::remove_all(d.set_aside().folder());
        if (drive_note_lost)
            for (const auto& e :
                 stdfs::directory_iterator(d.drive() / "DCIM" / std::string(kAsideFolderName)))
                if (e.path().filename().string().starts_with("quonderavelix-note-"))
                    stdfs::remove(e.path());
        d.start();
        EXPECT_EQ(d.scan(d.drive()), (std::vector<std::string>{"DCIM/" + name}));
        expect_as_it_was(d.drive() / "DCIM" / name, "a long named photo", true);
        expect_nothing_hidden(d.drive() / "DCIM");
        const std::string activity = d.activity();
        EXPECT_NE(activity.find(name), std::string::npos) << activity;
        EXPECT_EQ(activity.find("changed"), std::string::npos) << activity;
    }
}

// A kill at the very instant a photo is set aside (its note written, the rename done, its time
// not given again), on a card whose driver dates a renamed entry afresh (FAT32 through FUSE):
// the photo comes back with its own name and date from its note, also when its name was taken
// meanwhile.
TEST(SetAsidePhotos, APhotoSetAsideAtTheInstantOfAKillComesBackWithItsNameAndDate) {
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "its name taken" : "its name free");
        Desktop d;
        const std::string id = "DCIM/IMG_0001.JPG";
        write_file(d.drive() / id, "the photo");
        const struct timespec times[2] = {{kAccessed, 0}, {kModified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (d.drive() / id).c_str(), times, 0), 0);
        const stdfs::path copy = d.dest() / "IMG_0001.JPG";
        write_file(copy, "the photo");
        const auto run = qvx::testing_support::run_in_child([&](int) {
            const auto place = place_of(copy);
            if (!place)
                ::_exit(3);
            SourceRemover remover(d.drive(), d.set_aside());
            remover.on_step([](std::string_view step) {
                if (step == "noted")
                    ::raise(SIGKILL);
            });
            (void)remover.remove(id, *place, 9);
        });
        ASSERT_TRUE(run.killed()) << run.status;
        // The rename the kill cut short, dated by the driver.
        const stdfs::path held =
            d.drive() / "DCIM" / std::string(kAsideFolderName) / "IMG_0001.JPG";
        ASSERT_TRUE(stdfs::exists(held.parent_path()));
        stdfs::rename(d.drive() / id, held);
        ASSERT_EQ(::utimensat(AT_FDCWD, held.c_str(), nullptr, 0), 0);
        if (taken)
            write_file(d.drive() / id, "another photo");

        d.start();
        const stdfs::path back = d.drive() / (taken ? "DCIM/IMG_0001_dup2.JPG" : id);
        struct stat st {};
        ASSERT_EQ(::stat(back.c_str(), &st), 0) << back;
        EXPECT_EQ(st.st_mtim.tv_sec, kModified);
        EXPECT_EQ(read_file(back), "the photo");
        expect_nothing_hidden(d.drive() / "DCIM");
        EXPECT_TRUE(d.set_aside().folders().empty());
    }
}

// A photo whose name was taken while it was set aside (another photo put in its place) comes
// back in view at the next start beside that photo, under a "_dupN" name that fits the file
// system: for a name of 255 bytes, the part before the extension is cut for the mark. The
// activity log says so; nothing of ours is left hidden.
TEST(SetAsidePhotos, APhotoWhoseLongNameWasTakenComesBackInViewUnderANameThatFits) {
    for (const std::size_t bytes : {std::size_t{240}, std::size_t{254}, std::size_t{255}}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes");
        Desktop d;
        const std::string name = std::string(bytes - 4, 'T') + ".JPG";
        d.killed_while_deleting("DCIM/" + name, "the photo set aside");
        write_file(d.drive() / "DCIM" / name, "another photo");
        d.start();
        std::map<std::string, std::string> in_view;
        for (const auto& e : stdfs::directory_iterator(d.drive() / "DCIM"))
            in_view[e.path().filename().string()] = read_file(e.path());
        ASSERT_EQ(in_view.size(), 2u);
        EXPECT_EQ(in_view[name], "another photo");
        in_view.erase(name);
        const std::string back = in_view.begin()->first;
        EXPECT_EQ(in_view.begin()->second, "the photo set aside");
        EXPECT_LE(back.size(), 255u);
        EXPECT_TRUE(back.ends_with("_dup2.JPG")) << back;
        EXPECT_TRUE(back.starts_with("TTT")) << back;
        expect_nothing_hidden(d.drive() / "DCIM");
        EXPECT_NE(d.activity().find(back), std::string::npos) << d.activity();
        EXPECT_TRUE(d.set_aside().folders().empty());
    }
}

// A kill while a note was being written leaves it half written in the register; the next start
// removes it, but never one that a running program is writing (it holds it locked).
TEST(SetAsidePhotos, HalfWrittenNotesOfAKilledProgramGoAtTheNextStart) {
    Desktop d;
    const stdfs::path reg = d.set_aside().folder();
    write_file(reg / ".0123456789abcdef.json.tmp", "{\"photos\":[");
    write_file(reg / ".fedcba9876543210.json.tmp", "{\"photos\":[");
    const qvx::fs::OwnedFd writing(
        ::open((reg / ".fedcba9876543210.json.tmp").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(writing.get(), LOCK_EX | LOCK_NB), 0);

    d.start();
    EXPECT_FALSE(stdfs::exists(reg / ".0123456789abcdef.json.tmp"));
    EXPECT_TRUE(stdfs::exists(reg / ".fedcba9876543210.json.tmp"));
}

}  // namespace
}  // namespace qvx::external
