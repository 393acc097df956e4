/*
 * Drives the job slot directly and through the shell's cancel command, the guard, the job thread
 * and the device check, and checks the job-started replies. Tests that need just the slot build a
 * local `JobSlot`, so their ids restart at 1, while others use the state inside a `ShellFixture`.
 * The interface language is process-wide and outlives a test, so the tests that compare message
 * text set it first.
 */
#include "app/shell/jobs.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/shell/job_cmds.hpp"
#include "app/shell/language.hpp"
#include "app/shell/reply.hpp"
#include "app/shell/testing/shell_fixture.hpp"

namespace qvx::shell {
namespace {

using testing_support::ShellFixture;
using Json = host::Json;

TEST(JobSlot, IdsCountFromOneAndARefusalUsesNone) {
    override_ui_language(true);
    JobSlot slot;
    const auto first = claim_job(slot, kScanJob);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, 1u);
    // The refusal must leave the counter alone: the ids run 1, refused, 2, as the last claim
    // shows.
    const auto refused = claim_job(slot, kApplyJob);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "busy");
    EXPECT_EQ(refused.error().message,
              "Another operation is in progress. Wait for it to finish or cancel it.");
    EXPECT_FALSE(ensure_no_job(slot));
    finish_job(slot, first->id);
    EXPECT_TRUE(ensure_no_job(slot));
    EXPECT_EQ(claim_job(slot, kApplyJob)->id, 2u);
}

// `finish_job` compares ids: job 1 finishing again while job 2 is current must not free the slot,
// or a third job could start beside the second.
TEST(JobSlot, AStaleFinishLeavesTheNewJob) {
    JobSlot slot;
    const auto old = claim_job(slot, kScanJob);
    finish_job(slot, old->id);
    const auto now = claim_job(slot, kDownloadJob);
    finish_job(slot, old->id);
    EXPECT_EQ(current_job_kind(slot), kDownloadJob);
    finish_job(slot, now->id);
    finish_job(slot, now->id);  // the guard's second call changes nothing
    EXPECT_EQ(current_job_kind(slot), std::nullopt);
}

TEST(JobSlot, CancelThroughTheCommand) {
    ShellFixture shell;
    JobSlot& slot = shell.state().jobs;
    EXPECT_EQ(shell.invoke("qvx_job_cancel").value, Json(nullptr));  // nothing runs

    const auto job = claim_job(slot, kScanJob);
    // An id that names another job is still answered as a success but leaves the flag unset, so a
    // late cancel for a finished job cannot stop its successor.
    EXPECT_TRUE(shell.invoke("qvx_job_cancel", {{"jobId", job->id + 1}}).ok);
    EXPECT_FALSE(job->cancel->load());
    EXPECT_TRUE(shell.invoke("qvx_job_cancel", {{"jobId", job->id}}).ok);
    EXPECT_TRUE(job->cancel->load());
    EXPECT_EQ(current_job_kind(slot), kScanJob);  // cancelling never frees the slot
    finish_job(slot, job->id);

    const auto next = claim_job(slot, kApplyJob);
    EXPECT_TRUE(shell.invoke("qvx_job_cancel", Json::object()).ok);
    EXPECT_TRUE(next->cancel->load());
    finish_job(slot, next->id);
    // With the slot empty again, a cancel has nothing to set and still succeeds.
    EXPECT_TRUE(shell.invoke("qvx_job_cancel", {{"jobId", next->id}}).ok);
}

TEST(JobSlot, TheGuardFreesTheSlotHoweverTheJobEnds) {
    JobSlot slot;
    {
        JobGuard guard(slot, claim_job(slot, kScanJob).value());
        // The move clears the source's slot pointer, so at the end of the block just `moved` frees
        // the slot.
        JobGuard moved = std::move(guard);
        EXPECT_TRUE(current_job_kind(slot));
    }
    EXPECT_FALSE(current_job_kind(slot));

    std::promise<void> ran;
    ASSERT_TRUE(
        start_job_thread(JobGuard(slot, claim_job(slot, kDownloadJob).value()), [&ran](JobGuard&) {
            // The promise is set before the throw, since throwing first would leave the wait below
            // blocked.
            ran.set_value();
            throw std::runtime_error("the job failed");
        }));
    ran.get_future().wait();
    // The thread ends after the body; wait for the slot to be free, then claim again.
    while (current_job_kind(slot))
        std::this_thread::yield();
    // Ids 1 and 2 went to the guard block and the thread, so the freed slot gives 3.
    EXPECT_EQ(claim_job(slot, kScanJob)->id, 3u);
}

TEST(JobSlot, JobStartedReplies) {
    override_ui_language(true);
    std::vector<host::Answer> answers;
    auto sink = [&](host::Answer a) { answers.push_back(std::move(a)); };
    {
        host::Reply reply(sink);
        respond_job_started(reply, 7u);
    }
    {
        host::Reply reply(sink);
        respond_job_started(reply, std::unexpected(job_busy_error()));
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].value.dump(), R"({"jobId":7})");
    EXPECT_FALSE(answers[1].ok);
    EXPECT_EQ(answers[1].value["code"], Json("busy"));
}

TEST(JobSlot, DeviceIdleOnlyWithoutReadingOrDownloading) {
    override_ui_language(false);
    ShellFixture shell;
    AppState& state = shell.state();
    // A catalogue never read counts as being read.
    ASSERT_FALSE(ensure_device_idle(state));
    EXPECT_EQ(ensure_device_idle(state).error().message,
              "O aparelho ainda está sendo lido. Tente de novo em instantes.");
    // With the catalogue complete, the job kind decides: a scan leaves the device idle, a download
    // makes it busy.
    state.catalog.with([](CatalogState& c) { c.status = CatalogStatus::complete; });
    EXPECT_TRUE(ensure_device_idle(state));

    const auto scan = claim_job(state.jobs, kScanJob);
    EXPECT_TRUE(ensure_device_idle(state));
    finish_job(state.jobs, scan->id);
    const auto download = claim_job(state.jobs, kDownloadJob);
    EXPECT_EQ(ensure_device_idle(state).error().code, "busy");
    finish_job(state.jobs, download->id);
    EXPECT_TRUE(ensure_device_idle(state));
}

}  // namespace
}  // namespace qvx::shell
