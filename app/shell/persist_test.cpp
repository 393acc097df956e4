/*
 * Exercises recovery from bad configuration files and the atomic writer on real files in temporary
 * folders. The loading tests put an entry at settings.json, load it as Settings, then check three
 * things together: the value returned, what is left under both names, and the captured diagnostic
 * lines. Damaged content and entries of the wrong kind are table-driven, with a new folder and a
 * new capture for each case, so that file and line checks concern that case alone.
 */
#include "app/shell/persist.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include <fstream>

#include "app/shell/settings.hpp"
#include "app/shell/testing/diagnostic_capture.hpp"
#include "app/shell/testing/read_whole_file.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::shell {
namespace {

namespace stdfs = std::filesystem;
using namespace std::string_view_literals;

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// on return. A string_view carries its length, so NUL bytes inside the text are written too.
void write(const stdfs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}

using testing_support::DiagnosticCapture;

// Leaves out the cap, so the 64 MiB default applies here.
Settings load(const stdfs::path& dir) {
    return load_or_recover<Settings>(dir, "settings.json", Settings{}, &read_settings);
}

TEST(LoadOrRecover, MissingOrUnreadableGivesDefaultsSilently) {
    qvx::testing_support::TempDir dir;
    DiagnosticCapture diag;
    // The folder itself is missing here, not just the file in it.
    EXPECT_EQ(load(dir.path() / "absent"), Settings{});
    stdfs::create_directory(dir.path() / "settings.json");  // a folder where the file should be
    EXPECT_EQ(load(dir.path()), Settings{});
    EXPECT_TRUE(stdfs::is_directory(dir.path() / "settings.json"));
    EXPECT_FALSE(stdfs::exists(dir.path() / "settings.json.corrompido"));
    EXPECT_TRUE(diag.lines().empty());
}

TEST(LoadOrRecover, DamagedFilesAreSetAsideWithOneWarning) {
    struct Case {
        std::string_view text;
        bool damaged;
    };
    // The sv suffix keeps the bytes from the NUL onwards; a plain literal converted to string_view
    // would end at the NUL, and the case would test a shorter text.
    const Case cases[] = {
        {"", true},
        {" \n\t ", true},
        {"{\"notifyOnDeviceConnect\": false} x", true},
        {"{\"lastDownloadDestination\": 5}", true},
        {"{\"applyMode\":\"copy\"}\0garbage"sv, true},  // the parser would stop at the NUL
        {"{\"applyMode\":\"co\0py\"}"sv, true},
        {"{\"notifyOnDeviceConnect\": false}\n", false},
    };
    for (const auto& c : cases) {
        qvx::testing_support::TempDir dir;
        DiagnosticCapture diag;
        // An older set-aside copy is already there, so the damaged cases also show that it is
        // replaced.
        write(dir.path() / "settings.json.corrompido", "older");
        write(dir.path() / "settings.json", c.text);
        const Settings got = load(dir.path());
        if (!c.damaged) {
            EXPECT_FALSE(got.notify_on_device_connect);
            EXPECT_TRUE(stdfs::exists(dir.path() / "settings.json"));
            EXPECT_TRUE(diag.lines().empty());
            continue;
        }
        EXPECT_EQ(got, Settings{}) << c.text;
        EXPECT_FALSE(stdfs::exists(dir.path() / "settings.json")) << c.text;
        std::ifstream aside(dir.path() / "settings.json.corrompido", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), c.text);
        const auto lines = diag.lines();
        // Stops the test unless there is exactly one line, because lines[0] is read below.
        ASSERT_EQ(lines.size(), 1u) << c.text;
        const std::string expected_start = "warning quonderavelix_lib::persist " +
                                           (dir.path() / "settings.json").string() + " ilegível (";
        // rfind with position 0 can match only at the start, so a result of 0 means the line has
        // this prefix. The reason between prefix and ending is left unchecked.
        EXPECT_EQ(lines[0].rfind(expected_start, 0), 0u) << lines[0];
        EXPECT_TRUE(lines[0].ends_with("); usando o padrão")) << lines[0];
    }
}

TEST(LoadOrRecover, LinksFifosAndOversizedFilesAreSetAsideNeverFollowedOrWaitedOn) {
    struct Case {
        const char* what;
        std::function<void(const stdfs::path& name, const stdfs::path& outside)> make;
    };
    const Case cases[] = {
        {"link to a valid file outside",
         [](const stdfs::path& name, const stdfs::path& outside) {
             stdfs::create_symlink(outside, name);
         }},
        {"link to /dev/zero", [](const stdfs::path& name,
                                 const stdfs::path&) { stdfs::create_symlink("/dev/zero", name); }},
        {"FIFO", [](const stdfs::path& name, const stdfs::path&) { ::mkfifo(name.c_str(), 0600); }},
        {"larger than the cap",
         [](const stdfs::path& name, const stdfs::path&) {
             // Two valid bytes are extended to 1048577, one above the 1048576 cap, so only the
             // size can make this file damaged.
             write(name, "{}");
             ASSERT_EQ(::truncate(name.c_str(), static_cast<off_t>(kMaxSettingsBytes) + 1), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qvx::testing_support::TempDir dir;
        DiagnosticCapture diag;
        const stdfs::path outside = dir.path() / "outside.json";
        write(outside, "{\"notifyOnDeviceConnect\": false}");
        const stdfs::path name = dir.path() / "settings.json";
        c.make(name, outside);
        // symlink_status describes the link itself, where status would describe its target. The
        // type is taken before loading, since the entry is then renamed.
        const auto type_before = stdfs::symlink_status(name).type();

        // The settings cap is passed explicitly: under the default one the oversized file would
        // not be too large.
        EXPECT_EQ(load_or_recover<Settings>(dir.path(), "settings.json", Settings{}, &read_settings,
                                            kMaxSettingsBytes),
                  Settings{});
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(name)));
        // The entry itself was moved aside; a link still points where it did.
        EXPECT_EQ(stdfs::symlink_status(dir.path() / "settings.json.corrompido").type(),
                  type_before);
        EXPECT_EQ(read_whole_file(outside), "{\"notifyOnDeviceConnect\": false}");
        EXPECT_EQ(diag.lines().size(), 1u);
    }
}

TEST(WriteFileAtomically, ReplacesWholeOrLeavesTheOldFile) {
    qvx::testing_support::TempDir dir;
    const stdfs::path target = dir.path() / "a" / "b" / "settings.json";
    ASSERT_TRUE(write_file_atomically(target, "first"));
    // The second write meets existing folders and an existing target, the first had neither.
    ASSERT_TRUE(write_file_atomically(target, "second"));
    EXPECT_EQ(read_whole_file(target), "second");
    EXPECT_FALSE(stdfs::exists(target.string() + ".tmp"));

    // A folder below a regular file cannot be created, even by root.
    write(dir.path() / "file", "x");
    const auto failed = write_file_atomically(dir.path() / "file" / "settings.json", "x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ENOTDIR);
}

}  // namespace
}  // namespace qvx::shell
