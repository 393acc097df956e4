/*
 * Checks that the system runner refuses both ways of starting a program and names the program in
 * its error.
 */
#include "platform/shell.hpp"

#include <gtest/gtest.h>

namespace qvx::shell {
namespace {

TEST(ProcessRunner, TheSystemRunnerReportsToolsAsNotAvailable) {
    const auto result = system_process_runner().run_and_wait(
        {"C:\\Windows\\System32\\pnputil.exe", "/remove-device", "\"USB\\VID_05AC\""}, true);
    ASSERT_FALSE(result);
    // Only `argv[0]` reaches the text, not the arguments.
    EXPECT_EQ(result.error(), "C:\\Windows\\System32\\pnputil.exe: not available on this system");
    // An empty `argv` must also give an error.
    EXPECT_FALSE(system_process_runner().run_and_wait({}, false));
    const auto started = system_process_runner().start({"/tmp/setup.exe", "/passive"});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "/tmp/setup.exe: not available on this system");
}

}  // namespace
}  // namespace qvx::shell
