/*
 * Runs a table of wanted and actual registrations through the function and compares the changes
 * the fixture's host recorded with those expected.
 */
#include "app/shell/open_at_login.hpp"

#include <gtest/gtest.h>

#include "app/shell/persist.hpp"
#include "app/shell/testing/read_whole_file.hpp"
#include "app/shell/testing/shell_fixture.hpp"

namespace qvx::shell {
namespace {

using testing_support::ShellFixture;

TEST(OpenAtLogin, ChangesTheRegistrationOnlyWhenItDiffers) {
    struct Case {
        bool wanted;
        bool registered;
        bool query_fails;
        std::vector<std::string> changes;
    };
    // In the last row an entry exists but the query fails, so it counts as absent, matches what is
    // wanted, and no "disable" follows.
    const Case cases[] = {
        {true, true, false, {}},           {true, false, false, {"enable"}},
        {false, true, false, {"disable"}}, {false, false, false, {}},
        {true, true, true, {"enable"}},  // an unanswered query counts as not registered
        {false, true, true, {}},
    };
    for (const auto& c : cases) {
        // A new fixture for each case keeps recorded changes, faults and log files from carrying
        // over.
        ShellFixture shell;
        shell.host().set_autostart(c.registered);
        if (c.query_fails)
            shell.host().set_faults({.autostart_query = "no answer"});
        apply_open_at_login(shell.app(), c.wanted);
        EXPECT_EQ(shell.host().autostart_changes(), c.changes)
            << c.wanted << c.registered << c.query_fails;
        EXPECT_FALSE(read_whole_file(shell.logs() / "activity.log"));  // nothing logged
    }
}

}  // namespace
}  // namespace qvx::shell
