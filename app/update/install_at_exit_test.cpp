/*
 * Checks what `install_pending_update` does at exit with no package, a good one, one whose
 * installer fails and one altered in memory. `Ready` gets its package by running a real update
 * check against the fixture's offer. The tests then compare the recorded launches, the exit codes
 * and the log lines of the update target.
 */
#include "app/update/install_at_exit.hpp"

#include <gtest/gtest.h>

#include "app/shell/testing/diagnostic_capture.hpp"
#include "app/update/testing/update_fixture.hpp"
#include "app/update/update_check.hpp"

namespace qvx::update {
namespace {

using testing_support::package_bytes;
using testing_support::UpdateFixture;

// Keeps only the update target's lines, so that other log output cannot disturb the exact
// comparisons.
std::vector<std::string> update_lines(const shell::testing_support::DiagnosticCapture& capture) {
    std::vector<std::string> out;
    for (const auto& line : capture.lines())
        if (line.find("quonderavelix_lib::atualizacao") != std::string::npos)
            out.push_back(line);
    return out;
}

// A fixture holding a verified 1.8.0 package.
struct Ready : UpdateFixture {
    // The offer has to be in place before the check runs, or there would be nothing to hold.
    Ready() {
        offer("1.8.0");
        run_update_check(app(), false);
    }
};

TEST(InstallAtExit, AnExitWithoutAPackageDoesNothing) {
    UpdateFixture f;
    shell::testing_support::DiagnosticCapture log;
    install_pending_update(f.service());
    EXPECT_TRUE(f.launcher().launches().empty());
    EXPECT_TRUE(f.exits().codes().empty());
    EXPECT_TRUE(update_lines(log).empty());
}

TEST(InstallAtExit, TheHeldPackageIsInstalledRelaunchingOnlyAfterARestart) {
    // A new fixture for each round, because the restart request is never cleared once set and the
    // package is used up.
    for (bool restart : {false, true}) {
        Ready f;
        ASSERT_TRUE(f.pending_version());
        shell::testing_support::DiagnosticCapture log;
        if (restart) {
            // Goes through the page's command rather than setting the flag, so the command's
            // effect on `relaunch` is covered as well.
            ASSERT_TRUE(f.host().invoke("qvx_update_restart").ok);
        }
        install_pending_update(f.service());
        const auto launches = f.launcher().launches();
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0].installer, package_bytes("1.8.0"));
        EXPECT_EQ(launches[0].install_mode, "passive");
        EXPECT_EQ(launches[0].relaunch, restart);
        EXPECT_EQ(launches[0].args, std::vector<std::string>{"--from-test"});
        // Exit code 0 is recorded, not carried out, so the test goes on after the call.
        EXPECT_EQ(f.exits().codes(), std::vector<int>{0});
        EXPECT_EQ(update_lines(log),
                  std::vector<std::string>{"info quonderavelix_lib::atualizacao [atualizacao] "
                                           "executando o instalador da versão 1.8.0"});
        // Taken out once: a second exit event finds nothing.
        EXPECT_FALSE(f.pending_version());
        install_pending_update(f.service());
        EXPECT_EQ(f.launcher().launches().size(), 1u);
    }
}

TEST(InstallAtExit, AFailedInstallIsLoggedAndTheExitGoesOn) {
    Ready f;
    f.launcher().fail_with("quonderavelix-setup.exe: not available on this system");
    shell::testing_support::DiagnosticCapture log;
    install_pending_update(f.service());
    // No exit code was recorded: after a failure the call simply returns to its caller. The
    // package is gone all the same, so it is not tried again.
    EXPECT_TRUE(f.exits().codes().empty());
    EXPECT_FALSE(f.pending_version());
    EXPECT_EQ(update_lines(log).back(),
              "warning quonderavelix_lib::atualizacao [atualizacao] instalador não abriu: "
              "quonderavelix-setup.exe: not available on this system");
}

TEST(InstallAtExit, APackageChangedInMemoryIsNeverStarted) {
    Ready f;
    {
        std::lock_guard lock(f.estado().mutex);
        // Flips one bit of the last byte after the check had accepted the package, so only the
        // second verification can notice it.
        f.estado().pending->bytes.back() ^= 1;
    }
    shell::testing_support::DiagnosticCapture log;
    install_pending_update(f.service());
    EXPECT_TRUE(f.launcher().launches().empty());
    EXPECT_TRUE(f.exits().codes().empty());
    EXPECT_EQ(update_lines(log).back(),
              "warning quonderavelix_lib::atualizacao [atualizacao] instalador não abriu: the "
              "package signature does not verify");
}

}  // namespace
}  // namespace qvx::update
