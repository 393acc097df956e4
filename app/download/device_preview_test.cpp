#include "app/download/device_preview.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "app/download/testing/download_fixture.hpp"
#include "platform/testing/bind_mount.hpp"

namespace qvx::download {
namespace {

using testing_support::DownloadFixture;
using testing_support::Json;
using testing_support::PhoneFiles;
using testing_support::read_text;

std::filesystem::path preview_dir(DownloadFixture& f) {
    return f.root() / "cache" / "com.quonderavelix.windows" / "Quonderavelix-preview";
}

TEST(PreviewName, SessionHashAndName) {
    EXPECT_EQ(fnv1a32(""), 0x811C9DC5u);
    EXPECT_EQ(fnv1a32("a"), 0xE40C292Cu);
    EXPECT_EQ(preview_file_name(3, "a", "IMG_0001.JPG"), "3-e40c292c-IMG_0001.JPG");
    EXPECT_TRUE(is_valid_preview_name("3-1-IMG 1.jpg"));
    for (const char* bad : {"3-1-a:b", "3-1-a/b", "3-1-a\\b", "3-1-a\nb", "3-1-a\u0085b"})
        EXPECT_FALSE(is_valid_preview_name(bad)) << bad;
}

TEST(DevicePreview, CopiesIntoThePrivateFolderAndOpensTheCopy) {
    DownloadFixture f(PhoneFiles{{"DCIM/IMG_1.jpg", "picture"}});
    f.open();
    const std::string id = f.id("IMG_1.jpg");
    const host::Answer first = f.invoke("qvx_device_preview", {{"id", id}});
    ASSERT_TRUE(first.ok) << first.value.dump();
    const std::filesystem::path path = first.value["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), preview_dir(f));
    EXPECT_EQ(path.filename(), preview_file_name(1, id, "IMG_1.jpg"));
    EXPECT_EQ(read_text(path), "picture");
    EXPECT_EQ(f.host().opened(),
              (std::vector<std::pair<std::string, std::string>>{{"open", path.string()}}));
    struct stat st {};
    ASSERT_EQ(::stat(preview_dir(f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(preview_dir(f).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Again in the same session: the same copy is written over.
    std::ofstream(path) << "stale and longer";
    ASSERT_TRUE(f.invoke("qvx_device_preview", {{"id", id}}).ok);
    EXPECT_EQ(read_text(path), "picture");

    // A copy the opener cannot show stays; the answer is the opener's failure.
    f.host().set_faults({.opener = "no program"});
    const Json failed = f.invoke("qvx_device_preview", {{"id", id}}).value;
    EXPECT_EQ(failed["code"], "io");
    EXPECT_EQ(failed["message"], "no program");
    EXPECT_TRUE(std::filesystem::exists(path));
}

// Someone's folder mounted at the preview folder's name is not ours: nothing is written into
// it and its mode stays; previews go to the application's own private folder instead.
TEST(DevicePreview, AFolderMountedAtThePreviewNameIsLeftAlone) {
    DownloadFixture f(PhoneFiles{{"DCIM/IMG_1.jpg", "picture"}});
    f.open();
    const std::filesystem::path trip = f.root() / "trip";
    std::filesystem::create_directories(trip);
    ASSERT_EQ(::chmod(trip.c_str(), 0755), 0);
    std::filesystem::create_directories(preview_dir(f));
    qvx::testing_support::BindMount bind(trip, preview_dir(f));
    if (!bind.mounted())
        GTEST_SKIP() << "this machine refuses a bind mount (root is needed): " << bind.why_not();

    const host::Answer answer = f.invoke("qvx_device_preview", {{"id", f.id("IMG_1.jpg")}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    const std::filesystem::path path = answer.value["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), preview_dir(f).parent_path() / "previews");
    EXPECT_EQ(read_text(path), "picture");
    EXPECT_TRUE(std::filesystem::is_empty(trip));
    struct stat st {};
    ASSERT_EQ(::stat(trip.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Something put at the preview folder's name while the program runs (a link, a FIFO, a file)
// is replaced by the folder, made again private, and previews go on.
TEST(DevicePreview, APreviewFolderReplacedMeanwhileIsMadeAgainPrivately) {
    DownloadFixture f(PhoneFiles{{"DCIM/IMG_1.jpg", "picture"}});
    f.open();
    const std::string id = f.id("IMG_1.jpg");
    const std::filesystem::path elsewhere = f.root() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    const std::function<void(const std::filesystem::path&)> replacements[] = {
        [&](const std::filesystem::path& at) {
            std::filesystem::create_directory_symlink(elsewhere, at);
        },
        [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
        [](const std::filesystem::path& at) { std::ofstream(at) << "x"; },
    };
    for (const auto& replace : replacements) {
        ASSERT_TRUE(f.invoke("qvx_device_preview", {{"id", id}}).ok);
        std::filesystem::remove_all(preview_dir(f));
        replace(preview_dir(f));
        const host::Answer answer = f.invoke("qvx_device_preview", {{"id", id}});
        ASSERT_TRUE(answer.ok) << answer.value.dump();
        EXPECT_EQ(std::filesystem::path(answer.value["path"].get<std::string>()).parent_path(),
                  preview_dir(f));
        struct stat st {};
        ASSERT_EQ(::lstat(preview_dir(f).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    }
}

// A folder mounted at the application's own previews folder, or at its cache folder, is
// someone's files too: the preview is refused, nothing is written there and the mode stays.
TEST(DevicePreview, AFolderMountedAtTheOwnPreviewsOrTheCacheFolderIsNeverWritten) {
    for (const bool at_cache : {false, true}) {
        SCOPED_TRACE(at_cache ? "the cache folder" : "the own previews folder");
        DownloadFixture f(PhoneFiles{{"DCIM/IMG_1.jpg", "picture"}});
        f.open();
        const std::filesystem::path trip = f.root() / "trip";
        const std::filesystem::path trip2 = f.root() / "trip2";
        std::filesystem::create_directories(trip);
        std::filesystem::create_directories(trip2);
        ASSERT_EQ(::chmod(trip.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(trip2.c_str(), 0755), 0);
        const std::filesystem::path cache = preview_dir(f).parent_path();
        std::filesystem::create_directories(preview_dir(f));
        std::filesystem::create_directories(cache / "previews");
        // The preview name is taken by one mount, so previews would go to the own folder.
        qvx::testing_support::BindMount name(trip2, preview_dir(f));
        qvx::testing_support::BindMount bind(trip, at_cache ? cache : cache / "previews");
        if (!name.mounted() || !bind.mounted())
            GTEST_SKIP() << "this machine refuses a bind mount (root is needed): "
                         << bind.why_not();
        const host::Answer answer = f.invoke("qvx_device_preview", {{"id", f.id("IMG_1.jpg")}});
        EXPECT_FALSE(answer.ok) << answer.value.dump();
        EXPECT_EQ(answer.value["code"], "io") << answer.value.dump();
        for (const auto& folder : {trip, trip2}) {
            EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
            struct stat st {};
            ASSERT_EQ(::stat(folder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0755u) << folder;
        }
    }
}

TEST(DevicePreview, Refusals) {
    DownloadFixture f(PhoneFiles{{"DCIM/IMG_1.jpg", "picture"}});
    f.open();
    const std::string id = f.id("IMG_1.jpg");
    EXPECT_EQ(f.invoke("qvx_device_preview", {{"id", "other"}}).value["message"],
              "Not found: other");

    f.state().catalog.with(
        [](shell::CatalogState& c) { c.status = shell::CatalogStatus::reading; });
    EXPECT_EQ(f.invoke("qvx_device_preview", {{"id", id}}).value["code"], "busy");
    EXPECT_FALSE(std::filesystem::exists(preview_dir(f)));  // the device was not touched
    f.state().catalog.with(
        [](shell::CatalogState& c) { c.status = shell::CatalogStatus::complete; });

    // The device sends less than the catalogue says: nothing is left behind.
    f.state().catalog.with([&](shell::CatalogState& c) { c.items[c.index.at(id)].item.size = 99; });
    Json short_copy = f.invoke("qvx_device_preview", {{"id", id}}).value;
    EXPECT_EQ(short_copy["code"], "io");
    EXPECT_EQ(short_copy["message"], "The preview copy is incomplete.");
    EXPECT_TRUE(std::filesystem::is_empty(preview_dir(f)));

    // Without a size any length is accepted.
    f.state().catalog.with(
        [&](shell::CatalogState& c) { c.items[c.index.at(id)].item.size.reset(); });
    EXPECT_TRUE(f.invoke("qvx_device_preview", {{"id", id}}).ok);

    // A name that is not one plain component creates nothing.
    f.state().catalog.with(
        [&](shell::CatalogState& c) { c.items[c.index.at(id)].item.name = "a:b.jpg"; });
    const Json bad = f.invoke("qvx_device_preview", {{"id", id}}).value;
    EXPECT_EQ(bad["code"], "invalidArgument");
    EXPECT_EQ(bad["message"], "Invalid argument: a:b.jpg");

    // With the session gone (the catalogue keeps its items): "noSession", no file.
    f.state().catalog.with(
        [&](shell::CatalogState& c) { c.items[c.index.at(id)].item.name = "IMG_2.jpg"; });
    {
        std::lock_guard lock(f.state().session.mutex);
        f.state().session.session.reset();
    }
    EXPECT_EQ(f.invoke("qvx_device_preview", {{"id", id}}).value["code"], "noSession");
    EXPECT_FALSE(std::filesystem::exists(preview_dir(f) / preview_file_name(1, id, "IMG_2.jpg")));
}

}  // namespace
}  // namespace qvx::download
