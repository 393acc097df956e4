/*
 * Runs `ProcessInstallerLauncher` in a temporary folder, with a runner that records the start
 * instead of carrying it out. The first test checks the file, its folder and the arguments; the
 * second checks that failures leave nothing in the parent folder. The system's own runner is used
 * as well, for its refusal on this platform.
 */
#include "app/update/installer_launcher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app/update/testing/signing.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::update {
namespace {

using testing_support::bytes_of;

// Records each start and what the installer file held at that moment.
class RecordingRunner final : public shell::ProcessRunner {
  public:
    std::expected<int, std::string> run_and_wait(const std::vector<std::string>&, bool) override {
        return std::unexpected(std::string("not used"));
    }
    // Reads the file during the call, since the launcher removes it as soon as this reports a
    // failure. What is seen here is what a real installer would find.
    std::expected<void, std::string> start(const std::vector<std::string>& argv) override {
        argv_ = argv;
        std::ifstream in(argv.at(0), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        content_ = s.str();
        struct stat st {};
        // Only the permission bits are kept, so that the result can be compared with 0700.
        if (::stat(std::filesystem::path(argv.at(0)).parent_path().c_str(), &st) == 0)
            folder_mode_ = st.st_mode & 0777;
        // Recording comes first, so a refused start can be inspected too. An empty `failure_`
        // means that the start succeeds.
        if (!failure_.empty())
            return std::unexpected(failure_);
        return {};
    }

    std::vector<std::string> argv_;
    std::string content_;
    unsigned folder_mode_ = 0;
    std::string failure_;
};

TEST(InstallerLauncher, TheInstallerIsWrittenPrivatelyAndStartedWithItsSwitches) {
    const qvx::testing_support::TempDir dir;
    RecordingRunner runner;
    // Neither "cache" nor "updates" exists yet, so this also covers making the missing parents.
    ProcessInstallerLauncher launcher(dir.path() / "cache" / "updates", runner);
    const auto bytes = bytes_of("MZ setup");

    ASSERT_TRUE(launcher.launch({.installer = bytes, .install_mode = "passive"}));
    ASSERT_EQ(runner.argv_.size(), 2u);
    EXPECT_EQ(std::filesystem::path(runner.argv_[0]).filename(), kInstallerFileName);
    // The folder's own name is random, so only the beginning of the path can be compared.
    EXPECT_TRUE(runner.argv_[0].starts_with((dir.path() / "cache" / "updates").string()));
    EXPECT_EQ(runner.argv_[1], "/passive");
    EXPECT_EQ(runner.content_, "MZ setup");
    EXPECT_EQ(runner.folder_mode_, 0700u);

    ASSERT_TRUE(launcher.launch(
        {.installer = bytes, .install_mode = "passive", .relaunch = true, .args = {"a b", "--x"}}));
    // The first element is skipped because each launch has a new random path. "a b" must stay one
    // argument, and "--x" must come after the "--".
    EXPECT_EQ(std::vector<std::string>(runner.argv_.begin() + 1, runner.argv_.end()),
              (std::vector<std::string>{"/passive", "/relaunch", "--", "a b", "--x"}));
}

TEST(InstallerLauncher, AnInstallerThatCannotStartLeavesNothingBehind) {
    const qvx::testing_support::TempDir dir;
    const auto parent = dir.path() / "updates";
    {
        RecordingRunner runner;
        runner.failure_ = "refused";
        ProcessInstallerLauncher launcher(parent, runner);
        EXPECT_EQ(launcher.launch({.installer = bytes_of("MZ"), .install_mode = "passive"}).error(),
                  "refused");
        // The parent itself stays; only the folder made for this launch and its file are gone.
        EXPECT_TRUE(std::filesystem::is_empty(parent));
    }
    // The system's runner cannot run the installer on this platform.
    ProcessInstallerLauncher launcher(parent, shell::system_process_runner());
    const auto result = launcher.launch({.installer = bytes_of("MZ"), .install_mode = "passive"});
    ASSERT_FALSE(result);
    // Only the end is compared, as the text before the file name is not fixed by this test.
    EXPECT_TRUE(result.error().ends_with(std::string(kInstallerFileName) +
                                         ": not available on this system"))
        << result.error();
    EXPECT_TRUE(std::filesystem::is_empty(parent));

    // A folder that cannot be made (its parent is a file).
    std::ofstream(dir.path() / "file") << "x";
    // A folder cannot be made below a regular file, so the launch fails at its first step, before
    // anything is written or started.
    ProcessInstallerLauncher blocked(dir.path() / "file" / "updates",
                                     shell::system_process_runner());
    EXPECT_TRUE(blocked.launch({.installer = bytes_of("MZ"), .install_mode = "passive"})
                    .error()
                    .starts_with("the installer folder could not be made: "));
}

}  // namespace
}  // namespace qvx::update
