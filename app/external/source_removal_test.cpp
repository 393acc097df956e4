// The deletion of a drive's file is judged by what the disk shows once the file is set aside and
// then removed, never by the name of a mount's type or by reading its layers from the mount
// table: wherever the copy turns out to be the photo itself seen through another mount (a union
// of any name over the source, started with relative paths; the union's writable layer given as
// the destination; a bind mount), the photo stays readable on the drive, and a true copy elsewhere
// still lets the source go.
#include "app/external/source_removal.hpp"

#include "app/external/drive_aside.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>

#include "app/shell/language.hpp"
#include "platform/fd_io.hpp"
#include "platform/testing/bind_mount.hpp"
#include "platform/testing/child_run.hpp"
#include "platform/testing/fuse_union.hpp"
#include "platform/testing/overlay_mount.hpp"
#include "platform/testing/temp_dir.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx::external {
namespace {

using qvx::testing_support::BindMount;
using qvx::testing_support::FuseUnion;
using qvx::testing_support::FuseUnionKind;
using qvx::testing_support::FuseUnionOptions;
using qvx::testing_support::kept_if_mounted;
using qvx::testing_support::OverlayMount;
using qvx::testing_support::read_file;
using qvx::testing_support::RelativeOverlayMount;
using qvx::testing_support::run_in_child;
using qvx::testing_support::TempDir;
using qvx::testing_support::write_file;
namespace stdfs = std::filesystem;

constexpr const char* kName = "IMG_0001.JPG";
constexpr const char* kBytes = "the photo's own bytes";

// A set-up below `root`: the photo is at "<root>/card/IMG_0001.JPG" on the disk; the case
// mounts what it needs and says which folder the deletion takes the source from and where the
// copy lies. `photo_elsewhere`: the copy is truly another file, so the source may go.
struct RemovalCase {
    std::string label;
    std::function<std::shared_ptr<void>(const stdfs::path& root, stdfs::path& source,
                                        stdfs::path& copy, std::string& why_not)>
        mount;
    bool photo_elsewhere = false;
};

std::shared_ptr<void> fuse_over(FuseUnionKind kind, const stdfs::path& lower, const stdfs::path& at,
                                const FuseUnionOptions& options, std::string& why) {
    return kept_if_mounted(std::make_shared<FuseUnion>(kind, lower, at, options), why);
}

std::vector<RemovalCase> removal_cases() {
    std::vector<RemovalCase> cases;
    // The copy is the photo itself, seen through a mount over the source's folder.
    const auto over_source = [](std::function<std::shared_ptr<void>(
                                    const stdfs::path& lower, const stdfs::path& at, std::string&)>
                                    make) {
        return [make](const stdfs::path& root, stdfs::path& source, stdfs::path& copy,
                      std::string& why) {
            source = root / "card";
            copy = root / "union" / kName;
            return make(source, root / "union", why);
        };
    };
    cases.push_back(
        {"the kernel's overlay over the source, relative layers",
         over_source([](const stdfs::path& lower, const stdfs::path& at, std::string& why) {
             return kept_if_mounted(
                 std::make_shared<RelativeOverlayMount>(at.parent_path(), lower.filename().string(),
                                                        at.filename().string()),
                 why);
         })});
    for (const bool relative : {false, true})
        cases.push_back(
            {std::string("fuse-overlayfs over the source") + (relative ? ", relative paths" : ""),
             over_source(
                 [relative](const stdfs::path& lower, const stdfs::path& at, std::string& why) {
                     return fuse_over(FuseUnionKind::fuse_overlayfs, lower, at,
                                      {.relative = relative}, why);
                 })});
    cases.push_back(
        {"unionfs-fuse of type fuse.pool over the source, relative paths",
         over_source([](const stdfs::path& lower, const stdfs::path& at, std::string& why) {
             return fuse_over(FuseUnionKind::unionfs_fuse, lower, at,
                              {.subtype = "pool", .relative = true}, why);
         })});
    cases.push_back(
        {"mergerfs of type fuse.pool over the source",
         over_source([](const stdfs::path& lower, const stdfs::path& at, std::string& why) {
             return fuse_over(FuseUnionKind::mergerfs, lower, at, {.subtype = "pool"}, why);
         })});
    cases.push_back(
        {"a bind mount of the source",
         over_source([](const stdfs::path& lower, const stdfs::path& at, std::string& why) {
             stdfs::create_directories(at);
             return kept_if_mounted(std::make_shared<BindMount>(lower, at), why);
         })});
    // The source is read through a union whose writable layer is the destination: the copy is
    // written there, under the source's own name, where the union shows it as the source.
    for (const auto kind : {FuseUnionKind::fuse_overlayfs, FuseUnionKind::unionfs_fuse})
        cases.push_back(
            {std::string(kind == FuseUnionKind::fuse_overlayfs ? "fuse-overlayfs"
                                                               : "unionfs-fuse") +
                 " read as the source, its writable layer the destination, relative paths",
             [kind](const stdfs::path& root, stdfs::path& source, stdfs::path& copy,
                    std::string& why) {
                 source = root / "union";
                 const stdfs::path upper = root / "dest";
                 auto mounted =
                     fuse_over(kind, root / "card", source,
                               {.subtype = "pool", .relative = true, .upper = upper}, why);
                 if (mounted) {
                     (void)read_file(source / kName);  // the union has looked at it
                     write_file(upper / "copy.tmp", kBytes);
                     stdfs::rename(upper / "copy.tmp", upper / kName);
                 }
                 copy = upper / kName;
                 return mounted;
             }});
    // The source read through the kernel's overlay whose lower layer is another file system:
    // its files show that file system's device number, yet nothing is mounted at them.
    cases.push_back(
        {"the source read through an overlay over another file system",
         [](const stdfs::path& root, stdfs::path& source, stdfs::path& copy,
            std::string& why) -> std::shared_ptr<void> {
             const stdfs::path lower = root / "tmpfs";
             stdfs::create_directories(lower);
             auto tmpfs = std::make_shared<qvx::testing_support::ScopedMount>("tmpfs", lower,
                                                                              "tmpfs", 0, "");
             if (!tmpfs->mounted()) {
                 why = tmpfs->why_not();
                 return nullptr;
             }
             write_file(lower / kName, kBytes);
             source = root / "merged";
             copy = root / "dest" / kName;
             write_file(copy, kBytes);
             auto overlay = std::make_shared<OverlayMount>(lower, source);
             if (!overlay->mounted()) {
                 why = overlay->why_not();
                 return nullptr;
             }
             // The overlay goes first, then the file system under it.
             return std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(
                 tmpfs, overlay);
         },
         true});
    cases.push_back({"two distinct folders",
                     [](const stdfs::path& root, stdfs::path& source, stdfs::path& copy,
                        std::string&) -> std::shared_ptr<void> {
                         source = root / "card";
                         copy = root / "dest" / kName;
                         write_file(copy, kBytes);
                         return std::make_shared<int>(0);
                     },
                     true});
    cases.push_back(
        {"a union over an earlier copy of the photo, outside the source",
         [](const stdfs::path& root, stdfs::path& source, stdfs::path& copy, std::string& why) {
             source = root / "card";
             write_file(root / "earlier" / kName, kBytes);
             copy = root / "union" / kName;
             return fuse_over(FuseUnionKind::unionfs_fuse, root / "earlier", root / "union",
                              {.subtype = "pool"}, why);
         },
         true});
    return cases;
}

TEST(SourceRemoval, APhotoGoesOnlyWhenWhatTheDiskShowsProvesItSafeAtItsCopy) {
    shell::override_ui_language(true);
    std::string left_out;
    bool any_mount = false;
    for (const RemovalCase& c : removal_cases()) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const stdfs::path root = tmp.path();
        write_file(root / "card" / kName, kBytes);
        stdfs::path source;
        stdfs::path copy;
        std::string why;
        auto mounted = c.mount(root, source, copy, why);
        if (!mounted) {
            left_out += c.label + ": " + why + "\n";
            continue;
        }
        any_mount = any_mount || !c.photo_elsewhere;
        std::expected<void, KeptSource> removed;
        {
            const auto place = place_of(copy);
            ASSERT_TRUE(place.has_value());
            SourceRemover remover(source, SetAsideRegister(root / "state" / "set-aside"));
            removed = remover.remove(kName, *place, std::string_view(kBytes).size());
        }
        if (c.photo_elsewhere) {
            EXPECT_TRUE(removed.has_value()) << removed.error().reason;
            EXPECT_FALSE(stdfs::exists(source / kName));
            EXPECT_EQ(read_file(copy), kBytes);
        } else {
            ASSERT_FALSE(removed.has_value());
            // Refused before its last name went: never written back from an open descriptor.
            EXPECT_EQ(removed.error().reason.find("vanished"), std::string::npos)
                << removed.error().reason;
            // Still on the drive, with its bytes, as the drive's folder shows it.
            EXPECT_EQ(read_file(source / kName), kBytes);
        }
        // Nothing set aside is left behind.
        for (const auto& e : stdfs::directory_iterator(source))
            EXPECT_FALSE(is_set_aside_name(e.path().filename().string())) << e.path();
        mounted.reset();
        // With every mount gone, the photo is on the disk with its bytes.
        if (!c.photo_elsewhere) {
            EXPECT_EQ(read_file(root / "card" / kName), kBytes);
        }
    }
    if (!any_mount)
        GTEST_SKIP() << "this machine refuses the mounts (root is needed):\n" << left_out;
    if (!left_out.empty())
        std::cout << "left out:\n" << left_out;
}

// What becomes of the notes of the photos set aside (on the drive, and the program's cache of
// their folders) before the next start.
enum class Record { kept, damaged, removed };

struct KillCase {
    std::string label;
    std::string name;
    bool through_overlay = false;  // the copy is the photo itself: the deletion puts it back
    Record record = Record::kept;
};

// The drive's notes in `source` overwritten with what no reader takes, or gone with the
// program's cache.
void spoil(const stdfs::path& source, const SetAsideRegister& reg, Record record) {
    const stdfs::path aside = source / std::string(kAsideFolderName);
    if (record == Record::kept || !stdfs::exists(aside))
        return;
    if (record == Record::removed)
        stdfs::remove_all(reg.folder());
    for (const auto& e : stdfs::directory_iterator(aside))
        if (e.path().filename().string().starts_with("quonderavelix-note-")) {
            if (record == Record::removed)
                stdfs::remove(e.path());
            else
                write_file(e.path(), "{\"photos\": [{\"held\": \"zz\"");
        }
}

// A kill at each step of a deletion, one that must put the photo back included, loses nothing:
// after it, and the restoration of the next start, the photo is under its own name on the drive
// with its times and mode, or (its deletion done) whole at its copy; nothing hidden or noted is
// left. Also for a long name, and with the drive's notes of the photos set aside damaged or lost
// (the program's cache too): the photo still comes back under its own name, with its
// modification time.
TEST(SourceRemoval, AKillAtEachStepLosesNoPhotoAndTheNextStartGivesItBackAsItWas) {
    shell::override_ui_language(true);
    const std::vector<KillCase> cases = {
        {"the kernel's overlay over the source, relative layers", kName, true},
        {"two distinct folders", kName},
        {"two distinct folders, a name of 240 bytes", std::string(236, 'L') + ".JPG"},
        {"two distinct folders, a name of 255 bytes", std::string(251, 'M') + ".JPG"},
        {"two distinct folders, the record damaged", kName, false, Record::damaged},
        {"two distinct folders, the record lost", kName, false, Record::removed},
    };
    std::string left_out;
    for (const KillCase& c : cases) {
        int killed = 0;
        for (int kill_at = 0;; ++kill_at) {
            SCOPED_TRACE(c.label + ", killed at step " + std::to_string(kill_at));
            TempDir tmp;
            const stdfs::path root = tmp.path();
            const stdfs::path source = root / "card";
            write_file(source / c.name, kBytes);
            ASSERT_EQ(::chmod((source / c.name).c_str(), 0640), 0);
            const struct timespec times[2] = {{1'500'000'000, 0}, {1'400'000'000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (source / c.name).c_str(), times, 0), 0);
            std::shared_ptr<void> mounted;
            stdfs::path copy = root / "dest" / c.name;
            if (c.through_overlay) {
                std::string why;
                mounted = kept_if_mounted(
                    std::make_shared<RelativeOverlayMount>(root, "card", "union"), why);
                if (!mounted) {
                    left_out += c.label + ": " + why + "\n";
                    break;
                }
                copy = root / "union" / c.name;
            } else {
                write_file(copy, kBytes);
            }
            const SetAsideRegister reg(root / "state" / "set-aside");
            const auto run = run_in_child([&](int out) {
                const auto place = place_of(copy);
                if (!place)
                    ::_exit(3);
                SourceRemover remover(source, reg);
                int steps = 0;
                remover.on_step([&](std::string_view) {
                    if (++steps == kill_at)
                        ::raise(SIGKILL);
                    (void)::write(out, "s", 1);
                });
                (void)remover.remove(c.name, *place, std::string_view(kBytes).size());
            });
            if (kill_at > 0 && !run.killed()) {
                // Every step was a kill's: noted, set aside, proved, and put back or removed.
                EXPECT_GE(killed, 4) << c.label;
                break;  // past the last step
            }
            killed += run.killed() ? 1 : 0;
            if (kill_at == 0) {
                ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
                EXPECT_GE(run.text.size(), c.through_overlay ? 4u : 3u);
            }
            // The next start, and a scan of the drive's folder.
            spoil(source, reg, c.record);
            (void)restore_registered_set_asides(reg);
            (void)restore_set_aside_sources(source, &reg);
            mounted.reset();
            if (stdfs::exists(source / c.name) || c.through_overlay) {
                // Its times before it is read, which moves its access time (which the deletion's
                // proof moves too: only its note gives it back).
                struct stat st {};
                ASSERT_EQ(::stat((source / c.name).c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0640u);
                EXPECT_EQ(st.st_mtim.tv_sec, 1'400'000'000);
                if (c.record == Record::kept) {
                    EXPECT_EQ(st.st_atim.tv_sec, 1'500'000'000);
                }
                EXPECT_EQ(read_file(source / c.name), kBytes);
            } else {
                EXPECT_EQ(read_file(copy), kBytes);
            }
            for (const auto& e : stdfs::directory_iterator(source))
                EXPECT_EQ(e.path().filename(), c.name) << e.path();
            EXPECT_TRUE(reg.folders().empty());
        }
    }
    if (!left_out.empty())
        std::cout << "left out:\n" << left_out;
}

// What `path` is now (links not followed).
FileIdentity identity_at(const stdfs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return identity_of(st);
}

// A copy the job wrote itself lets its source go at once (no step sets it aside): while the
// drive's name still holds the very file that was read and the copy's name the file written.
// Otherwise the source stays, saying why; a source another program moved away meanwhile is
// told as already gone.
TEST(SourceRemoval, ACopyOfTheJobsOwnLetsTheSourceGoWhileBothAreWhatTheyWere) {
    shell::override_ui_language(true);
    TempDir tmp;
    const stdfs::path card = tmp.path() / "card";
    const stdfs::path dest = tmp.path() / "dest";
    struct Case {
        std::string label;
        std::function<void()> meanwhile;  // after the copy, before the deletion
        std::string reason;               // empty: the source goes
        bool gone = false;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [] {}, ""},
        {"the drive's file rewritten with other bytes of its length",
         [&] {
             write_file(card / "new.tmp", "THE PHOTO'S OWN BYTES");
             stdfs::rename(card / "new.tmp", card / kName);
         },
         "the drive's file changed after it was copied"},
        {"the copy replaced by another file",
         [&] {
             write_file(dest / "other.tmp", kBytes);
             stdfs::rename(dest / "other.tmp", dest / kName);
         },
         "copy not verified"},
        {"the drive's file moved away by another program",
         [&] { stdfs::rename(card / kName, tmp.path() / "elsewhere.jpg"); },
         "the file was already gone from the drive", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        stdfs::remove_all(card);
        stdfs::remove_all(dest);
        write_file(card / kName, kBytes);
        write_file(dest / kName, kBytes);
        const FileIdentity read_from = identity_at(card / kName);
        const FileIdentity written = identity_at(dest / kName);
        c.meanwhile();
        int steps = 0;
        SourceRemover remover(card, SetAsideRegister(tmp.path() / "state"));
        remover.on_step([&](std::string_view) { ++steps; });
        const auto place = place_of(dest / kName);
        ASSERT_TRUE(place.has_value());
        const auto removed = remover.remove_copied(kName, *place, read_from, written);
        remover.finish();
        if (c.reason.empty()) {
            EXPECT_TRUE(removed.has_value()) << removed.error().reason;
            EXPECT_FALSE(stdfs::exists(card / kName));
            EXPECT_EQ(steps, 3);  // noted, set aside while the copy stood, removed
        } else {
            ASSERT_FALSE(removed.has_value());
            EXPECT_EQ(removed.error().reason, c.reason);
            EXPECT_EQ(removed.error().gone, c.gone);
            EXPECT_EQ(steps, 0);
        }
        EXPECT_EQ(read_file(dest / kName), kBytes);
        // No note left, nor the aside folder (the loop below).
        if (stdfs::exists(card)) {
            for (const auto& e : stdfs::directory_iterator(card))
                EXPECT_EQ(e.path().filename(), kName) << e.path();
        }
    }
}

// A copy found already there whose bytes this run compared with its source is not read again
// once the source is set aside, but only while neither file changed since the comparison: one
// rewritten meanwhile with other bytes of its length and its old date keeps the source, and the
// copy is as it was.
TEST(SourceRemoval, AComparisonOfThisRunStandsOnlyWhileNeitherFileChangedSince) {
    shell::override_ui_language(true);
    TempDir tmp;
    const stdfs::path card = tmp.path() / "card";
    const stdfs::path dest = tmp.path() / "dest";
    const auto rewrite = [](const stdfs::path& path, const char* bytes) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        write_file(path, bytes);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    struct Case {
        std::string label;
        std::function<void()> meanwhile;  // after the comparison
        bool goes = false;
        std::string copy_bytes = kBytes;  // the copy afterwards
    };
    const std::vector<Case> cases = {
        {"nothing changed", [] {}, true},
        {"the copy rewritten", [&] { rewrite(dest / kName, "THE PHOTO'S OWN BYTES"); }, false,
         "THE PHOTO'S OWN BYTES"},
        {"the drive's file rewritten", [&] { rewrite(card / kName, "THE PHOTO'S OWN BYTES"); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        stdfs::remove_all(card);
        stdfs::remove_all(dest);
        write_file(card / kName, kBytes);
        write_file(dest / kName, kBytes);
        const auto place = place_of(dest / kName);
        ASSERT_TRUE(place.has_value());
        ComparedFiles compared;
        ASSERT_TRUE(same_bytes(card / kName, *place, &compared));
        // As if the comparison began after a quiet second (both files were written just now).
        compared.compared_ns += 2'000'000'000;
        c.meanwhile();
        SourceRemover remover(card, SetAsideRegister(tmp.path() / "state"));
        const auto removed =
            remover.remove(kName, *place, std::string_view(kBytes).size(), &compared);
        remover.finish();
        EXPECT_EQ(removed.has_value(), c.goes);
        EXPECT_EQ(stdfs::exists(card / kName), !c.goes);
        EXPECT_EQ(read_file(dest / kName), c.copy_bytes);
        for (const auto& e : stdfs::directory_iterator(card))
            EXPECT_EQ(e.path().filename(), kName) << e.path();
    }
}

// A source gone before its deletion is told so: gone from a folder still there, or a disk no
// longer available when its folder went with it.
TEST(SourceRemoval, ASourceAlreadyGoneIsToldSo) {
    shell::override_ui_language(true);
    TempDir tmp;
    const stdfs::path source = tmp.path() / "card";
    write_file(source / "DCIM" / "other.jpg", "other");
    write_file(tmp.path() / "dest" / kName, kBytes);
    const auto place = place_of(tmp.path() / "dest" / kName);
    ASSERT_TRUE(place.has_value());
    SourceRemover remover(source, SetAsideRegister(tmp.path() / "state"));
    const auto gone = remover.remove(std::string("DCIM/") + kName, *place, 21);
    ASSERT_FALSE(gone.has_value());
    EXPECT_TRUE(gone.error().gone);
    EXPECT_EQ(gone.error().reason, "the file was already gone from the drive");
    const auto pulled = remover.remove(std::string("PULLED/") + kName, *place, 21);
    ASSERT_FALSE(pulled.has_value());
    EXPECT_FALSE(pulled.error().gone);
    EXPECT_EQ(pulled.error().reason, "the disk is no longer available");
    for (const int code : {ENODEV, ENOTCONN, ECONNABORTED, ENXIO, ENOMEDIUM})
        EXPECT_EQ(missing_source(code, source, "DCIM/x.jpg").reason,
                  "the disk is no longer available")
            << code;
    EXPECT_EQ(missing_source(EIO, source, "PULLED/x.jpg").reason,
              "the disk is no longer available");
    shell::override_ui_language(false);
    EXPECT_EQ(missing_source(ECONNABORTED, source, "DCIM/x.jpg").reason,
              "o disco não está mais disponível");
    shell::override_ui_language(true);
    EXPECT_EQ(read_file(tmp.path() / "dest" / kName), kBytes);
}

TEST(SourceRemoval, APhotoAKillLeftSetAsideGetsItsNameBackUnlessADeletionHoldsIt) {
    TempDir tmp;
    const stdfs::path card = tmp.path() / "card";
    write_file(card / ".IMG_0001.JPG.quonderavelix-0badcafe.held", "one");
    write_file(card / ".IMG_0002.JPG.quonderavelix-0badcafe.held", "two");
    write_file(card / ".IMG_0003.JPG.quonderavelix-0badcafe.held", "three, name taken");
    write_file(card / "IMG_0003.JPG", "three");
    write_file(card / ".quonderavelix-12345678.held", "long name");
    write_file(card / ".IMG_0004.JPG.quonderavelix-0BADCAFE.held", "not ours");
    // One a running deletion holds.
    const int held = ::open((card / ".IMG_0002.JPG.quonderavelix-0badcafe.held").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(restore_set_aside_sources(card), 3u);
    ::close(held);
    EXPECT_EQ(read_file(card / "IMG_0001.JPG"), "one");
    EXPECT_FALSE(stdfs::exists(card / "IMG_0002.JPG"));
    // Its name taken meanwhile: back beside that file, never left hidden.
    EXPECT_EQ(read_file(card / "IMG_0003.JPG"), "three");
    EXPECT_EQ(read_file(card / "IMG_0003_dup2.JPG"), "three, name taken");
    EXPECT_EQ(read_file(card / "quonderavelix-12345678.held"), "long name");
    EXPECT_TRUE(stdfs::exists(card / ".IMG_0004.JPG.quonderavelix-0BADCAFE.held"));

    // A copy of the job's own lets its photo go right after the rename, holding it by its note
    // alone: while that note is held, no scan gives the photo back; once it is let go, one does.
    const SetAsideRegister reg(tmp.path() / "state");
    SetAsideNote note;
    note.folder = card.string();
    note.name = "IMG_0005.JPG";
    note.held = set_aside_name();
    note.size = 4;
    note.modified_ns = 1'500'000'000'000'000'000;
    write_file(card / note.held, "five");
    auto entry = reg.add({note});
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(restore_set_aside_sources(card, &reg), 1u);  // the one let go above
    EXPECT_EQ(read_file(card / "IMG_0002.JPG"), "two");
    EXPECT_TRUE(stdfs::exists(card / note.held));
    entry = std::unexpected(0);  // the deletion was killed: its lock went with it
    EXPECT_EQ(restore_set_aside_sources(card, &reg), 1u);
    EXPECT_EQ(read_file(card / "IMG_0005.JPG"), "five");
    struct stat st {};
    ASSERT_EQ(::stat((card / "IMG_0005.JPG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);  // its own date, from the note
    EXPECT_TRUE(reg.notes().empty());
}

// The short hidden name keeps nothing of the photo: with its note gone, it comes back in view
// all the same, under a name that says what it is and the extension its bytes show, and one
// whose name is taken so under a "_dupN" form; a name that only looks like one is left alone.
TEST(SourceRemoval, APhotoSetAsideWithoutItsNoteComesBackUnderANameThatSaysWhatItIs) {
    shell::override_ui_language(true);
    TempDir tmp;
    const stdfs::path card = tmp.path() / "card";
    const std::string jpeg = std::string("\xff\xd8\xff\xe1", 4) + "exif and the rest";
    const std::string held = set_aside_name();
    ASSERT_EQ(held.size(), 13u);  // one long-name entry in a FAT folder
    ASSERT_TRUE(is_set_aside_name(held));
    write_file(card / held, jpeg);
    write_file(card / ".qvh000000000", "unknown bytes");
    write_file(card / "quonderavelix-set-aside-000000000", "a file already there");
    for (const char* not_ours :
         {".qvh00000000w", ".qvh00000000", ".qvh0000000000", ".QVH000000001"})
        write_file(card / not_ours, "not ours");
    const SetAsideRegister reg(tmp.path() / "state");

    EXPECT_EQ(restore_set_aside_sources(card, &reg), 2u);
    EXPECT_EQ(read_file(card / ("quonderavelix-set-aside-" + held.substr(4) + ".jpg")), jpeg);
    EXPECT_EQ(read_file(card / "quonderavelix-set-aside-000000000_dup2"), "unknown bytes");
    EXPECT_EQ(read_file(card / "quonderavelix-set-aside-000000000"), "a file already there");
    for (const char* not_ours :
         {".qvh00000000w", ".qvh00000000", ".qvh0000000000", ".QVH000000001"})
        EXPECT_EQ(read_file(card / not_ours), "not ours") << not_ours;
}

}  // namespace
}  // namespace qvx::external
