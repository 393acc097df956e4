// HEIC conversion killed at any point is finished by the next run and never makes a second copy
// of a photo: a child process applies a plan of conversions (originals kept, or deleted) and is
// killed (SIGKILL) right before its K-th file operation, for every K. The mark lives on the disk
// (an extended attribute), as the real one does, so that it survives the kill. Afterwards every
// photo is under its old name unmarked or under its new name marked, never an unmarked original
// beside its JPEG, and a second run planned from what is on disk completes with no error and no
// "_dup" name.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "platform/fs_fast.hpp"
#include "platform/testing/child_run.hpp"
#include "qvx-core/apply.hpp"
#include "qvx-core/plan.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx {
namespace {

using testing_support::DiskStamp;
using testing_support::FakeConverter;
using testing_support::TempDir;
using testing_support::tree_of;
using testing_support::write_file;

struct Photo {
    std::string old_name, new_name;  // new_name: the JPEG's
    std::string kept_name() const { return new_name.substr(0, new_name.size() - 4) + ".heic"; }
    std::string content() const { return "heic " + old_name; }
};
const std::vector<Photo> kPhotos = {{"IMG_1.HEIC", "20240101_120000.jpg"},
                                    {"IMG_2.HEIC", "2024/01/20240101_120001.jpg"},
                                    {"IMG_3.HEIC", "20240101_120002.jpg"}};

// The plan the next run would make from the disk: every unmarked original under its old name,
// and every marked one under its new name that has no JPEG (the scan lists it as renamed before).
ScanResult plan_from_disk(const std::filesystem::path& folder, const RenameStamp& stamp,
                          ApplyOptions& options) {
    ScanResult lists;
    ScanResult scan;
    options.convert.clear();
    for (const Photo& p : kPhotos) {
        const auto at = folder / p.old_name;
        if (fs::exists_no_follow(at) && !stamp.has_renamed_stamp(at)) {
            lists.renames.push_back({p.old_name, p.new_name});
            options.convert.insert(p.old_name);
        }
        if (fs::exists_no_follow(folder / p.kept_name()))
            scan.already_renamed.push_back(p.kept_name());
    }
    RenamePlan plan;
    plan.renames = lists.renames;
    for (RenamePair& pair : unconverted_heic(folder, scan, plan, {}, stamp)) {
        options.convert.insert(pair.old_name);
        lists.renames.push_back(std::move(pair));
    }
    return lists;
}

int run(const std::filesystem::path& folder, bool delete_converted, int kill_at) {
    DiskStamp stamp;
    FakeConverter converter;
    ApplyOptions options;
    options.delete_converted = delete_converted;
    const ScanResult lists = plan_from_disk(folder, stamp, options);
    int count = 0;
    const ApplyReport report =
        apply_plan(folder, lists, options, ApplyServices{stamp, &converter, [&](auto, auto) {
                                                             if (++count == kill_at)
                                                                 ::raise(SIGKILL);
                                                         }});
    EXPECT_TRUE(report.errors.empty());
    return count;
}

// Every photo once: its original (under its old name unmarked, or its new name marked, or gone
// when deleting) and at most one JPEG, marked; never an unmarked original beside its JPEG.
void check(const std::filesystem::path& folder, bool delete_converted, bool finished) {
    DiskStamp stamp;
    const auto files = tree_of(folder);
    for (const auto& [name, content] : files) {
        EXPECT_EQ(name.find("_dup"), std::string::npos) << name;
        EXPECT_EQ(name.find(".tmp_rename_"), std::string::npos) << name;
    }
    for (const Photo& p : kPhotos) {
        SCOPED_TRACE(p.old_name);
        std::vector<std::string> originals, jpegs;
        for (const auto& [name, content] : files) {
            if (content == p.content())
                originals.push_back(name);
            if (content == "jpeg:" + p.content())
                jpegs.push_back(name);
        }
        ASSERT_LE(jpegs.size(), 1u);
        ASSERT_LE(originals.size(), 1u);
        if (!jpegs.empty()) {
            EXPECT_EQ(jpegs[0], p.new_name);
            EXPECT_TRUE(stamp.has_renamed_stamp(folder / p.new_name));
        }
        if (originals.empty()) {
            EXPECT_TRUE(delete_converted && !jpegs.empty()) << "lost";
            continue;
        }
        if (finished && delete_converted) {
            EXPECT_FALSE(jpegs.empty()) << "the original stays only until its JPEG exists";
        }
        if (originals[0] == p.old_name) {
            EXPECT_FALSE(stamp.has_renamed_stamp(folder / p.old_name));
            EXPECT_TRUE(jpegs.empty()) << "the next run would convert it a second time";
        } else {
            EXPECT_EQ(originals[0], p.kept_name());
            EXPECT_TRUE(stamp.has_renamed_stamp(folder / p.kept_name()));
        }
        if (finished && !delete_converted) {
            EXPECT_EQ(originals[0], p.kept_name());
        }
        if (finished) {
            EXPECT_EQ(jpegs.size(), 1u) << "a finished run converts every photo";
        }
    }
}

TEST(HeicCrash, KilledBeforeEveryOperationConvertsEachPhotoOnce) {
    for (const bool delete_converted : {false, true}) {
        SCOPED_TRACE(delete_converted ? "originals deleted" : "originals kept");
        int total = 0;
        {
            TempDir dir;
            for (const Photo& p : kPhotos)
                write_file(dir.path() / p.old_name, p.content());
            total = run(dir.path(), delete_converted, 0);
            check(dir.path(), delete_converted, true);
        }
        ASSERT_GE(total, 6);
        for (int kill_at = 1; kill_at <= total; ++kill_at) {
            SCOPED_TRACE("kill before operation " + std::to_string(kill_at));
            TempDir dir;
            for (const Photo& p : kPhotos)
                write_file(dir.path() / p.old_name, p.content());
            ASSERT_TRUE(testing_support::run_in_child([&](int) {
                            run(dir.path(), delete_converted, kill_at);
                        }).killed());
            recover_interrupted_renames(dir.path());
            check(dir.path(), delete_converted, false);
            run(dir.path(), delete_converted, 0);  // the next run, from what is on disk
            check(dir.path(), delete_converted, true);
        }
    }
}

}  // namespace
}  // namespace qvx
