// The end a stop signal asks for: the running job cancelled and awaited, an undo or finalise
// (which holds the rename session) awaited, the job slot kept so that nothing starts, then the
// exit of `quit_app`; never a wait past the limit. Time passes only when the wait pauses, and
// what the other threads do meanwhile happens at those pauses.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/shell/stop_in_order.hpp"
#include "app/shell/testing/shell_fixture.hpp"

namespace qvx::shell {
namespace {

using testing_support::ShellFixture;
using Clock = std::chrono::steady_clock;

struct PausedClock {
    Clock::time_point now{};
    int pauses = 0;
    std::function<void()> at_pause;

    StopClock clock() {
        return {[this] { return now; },
                [this](std::chrono::milliseconds pause) {
                    now += pause;
                    ++pauses;
                    if (at_pause)
                        at_pause();
                }};
    }
};

TEST(StopInOrder, IdleApplicationExitsAtOnceAndStartsNothingAfter) {
    ShellFixture f;
    PausedClock time;
    quit_in_order(f.app(), time.clock());
    EXPECT_EQ(f.host().exit_codes(), std::vector<int>{0});
    EXPECT_EQ(time.pauses, 0);
    EXPECT_EQ(claim_job(f.state().jobs, kExternalCopyJob).error(), job_busy_error());
}

TEST(StopInOrder, RunningJobIsCancelledAndTheExitWaitsForItsEnd) {
    ShellFixture f;
    auto job = claim_job(f.state().jobs, kExternalCopyJob);
    ASSERT_TRUE(job);
    PausedClock time;
    int looks_after_cancel = 0;
    time.at_pause = [&] {
        // The job reaches the point between two files a few looks after its cancel.
        if (job->cancel->load() && ++looks_after_cancel == 3) {
            EXPECT_TRUE(f.host().exit_codes().empty());
            finish_job(f.state().jobs, job->id);
        }
    };
    quit_in_order(f.app(), time.clock());
    EXPECT_EQ(looks_after_cancel, 3);
    EXPECT_EQ(f.host().exit_codes(), std::vector<int>{0});
    EXPECT_EQ(claim_job(f.state().jobs, kScanJob).error(), job_busy_error());
}

TEST(StopInOrder, UndoHoldingTheRenameSessionIsAwaited) {
    ShellFixture f;
    std::promise<void> holding;
    std::promise<void> release;
    std::thread undo([&, released = release.get_future()] {
        auto session = f.state().rename.lock();
        holding.set_value();
        released.wait();
    });
    holding.get_future().wait();
    PausedClock time;
    time.at_pause = [&] {
        if (time.pauses != 3)
            return;
        EXPECT_TRUE(f.host().exit_codes().empty());
        release.set_value();
        undo.join();
    };
    quit_in_order(f.app(), time.clock());
    EXPECT_EQ(time.pauses, 3);
    EXPECT_EQ(f.host().exit_codes(), std::vector<int>{0});
}

TEST(StopInOrder, JobThatNeverStopsEndsWithTheProcessAfterTheLimit) {
    ShellFixture f;
    auto job = claim_job(f.state().jobs, kDownloadJob);
    ASSERT_TRUE(job);
    PausedClock time;
    quit_in_order(f.app(), time.clock());
    EXPECT_TRUE(job->cancel->load());
    EXPECT_GE(time.now - Clock::time_point{}, kStopWaitLimit);
    EXPECT_LT(time.now - Clock::time_point{}, kStopWaitLimit + std::chrono::seconds(1));
    EXPECT_EQ(f.host().exit_codes(), std::vector<int>{0});
}

}  // namespace
}  // namespace qvx::shell
