/*
 * Runs the real loop against a simulated clock, so a day of hourly passes takes no real time. The
 * fixture records each sleep and ends the loop after a set number of them; the closing events then
 * show which passes reached the server and which the 24-hour gate turned away.
 */
#include "app/update/update_thread.hpp"

#include <gtest/gtest.h>

#include "app/shell/testing/shell_fixture.hpp"
#include "app/update/testing/update_fixture.hpp"
#include "app/update/update_check.hpp"

namespace qvx::update {
namespace {

using testing_support::FixtureOptions;
using testing_support::UpdateFixture;
constexpr std::int64_t kStart = 1'700'000'000;

// The times of the checks that reached the server, from their closing events.
std::vector<std::int64_t> answered_checks(const UpdateFixture& f) {
    std::vector<std::int64_t> out;
    for (const auto& event : f.update_events())
        if (event["tipo"] == "atualizado")
            out.push_back(event["ultimaVerificacao"].get<std::int64_t>());
    return out;
}

TEST(UpdateThread, ChecksTwentySecondsAfterStartThenOnceADayOnTheHourlyPass) {
    // Twenty-six sleeps let the loop go on and the twenty-seventh ends it, giving 26 passes: one
    // at 20 s and 25 hourly ones. The pass 24 hours after the first is due again, and the one
    // after that is too early.
    UpdateFixture f(FixtureOptions{.sleeps_before_stop = 26});
    f.offer("1.7.2");
    update_check_loop(f.app());
    const auto sleeps = f.sleeps();
    ASSERT_EQ(sleeps.size(), 27u);
    EXPECT_EQ(sleeps[0], std::make_pair(kStart, std::chrono::seconds(20)));
    for (std::size_t i = 1; i < sleeps.size(); ++i)
        EXPECT_EQ(sleeps[i].second, std::chrono::seconds(3600));
    EXPECT_EQ(answered_checks(f), (std::vector<std::int64_t>{kStart + 20, kStart + 20 + 86400}));
}

TEST(UpdateThread, AForcedCheckPushesTheNextAutomaticOne) {
    // The callback needs the fixture that is still being constructed with it, so it goes through
    // this pointer, which must be set before the loop starts.
    UpdateFixture* fixture = nullptr;
    UpdateFixture f(
        FixtureOptions{.sleeps_before_stop = 30,
                       .during_sleep = [&](std::size_t index, std::chrono::seconds how_long) {
                           // Sleep 0 is the 20-second one, so sleep 5 ends at the fifth hourly
                           // pass. Its hour is split into 3000 s and 600 s around the forced
                           // check, which leaves the hourly rhythm unchanged.
                           if (index != 5)
                               return fixture->clock().advance(how_long);
                           // Ten minutes before the fifth hourly pass the user asks for a check.
                           fixture->clock().advance(how_long - std::chrono::seconds(600));
                           run_update_check(fixture->app(), true);
                           fixture->clock().advance(std::chrono::seconds(600));
                       }});
    fixture = &f;
    f.offer("1.7.2");
    update_check_loop(f.app());
    // This is kStart + 17420. The pass at hour 28 comes 83400 s later, still under 86400, so the
    // next automatic check waits for hour 29, 87000 s after the forced one.
    const std::int64_t forced = kStart + 20 + 5 * 3600 - 600;
    EXPECT_EQ(answered_checks(f),
              (std::vector<std::int64_t>{kStart + 20, forced, kStart + 20 + 29 * 3600}));
    EXPECT_GE(kStart + 20 + 29 * 3600 - forced, 86400);
}

TEST(UpdateThread, WithoutAServiceTheLoopEndsAtOnce) {
    shell::testing_support::ShellFixture shell;
    update_check_loop(shell.app());
    EXPECT_TRUE(shell.host().events().empty());
}

}  // namespace
}  // namespace qvx::update
