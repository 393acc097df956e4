#include "qvx-device/worker.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <stdexcept>
#include <vector>

#include "qvx-device/testing/manual_wait_clock.hpp"

namespace qvx::device {
namespace {

using testing::ManualWaitClock;
using namespace std::chrono_literals;

// A gate a job can block on until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

struct Ctx {
    std::vector<int> seen;
};

std::unique_ptr<ComWorker<Ctx>> make_worker(std::shared_ptr<WaitClock> clock,
                                            const std::string& name = "qvx-test-worker") {
    auto [tx, rx] = make_channel<Job<Ctx>>();
    auto thread = start_named_thread(name, [rx = std::move(rx)]() mutable {
        Ctx ctx;
        run_job_loop(rx, ctx);
    });
    EXPECT_TRUE(thread);
    return std::make_unique<ComWorker<Ctx>>(std::move(tx), std::move(*thread), std::move(clock),
                                            kReplyLimit);
}

TEST(ComWorker, RunsJobsOneAtATimeInPostingOrder) {
    auto worker = make_worker(steady_wait_clock());
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(worker->post([i](Ctx& c) { c.seen.push_back(i); }));
    auto seen = worker->call<std::vector<int>>(
        [](Ctx& c) -> DeviceResult<std::vector<int>> { return c.seen; });
    ASSERT_TRUE(seen);
    ASSERT_EQ(seen->size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ((*seen)[static_cast<std::size_t>(i)], i);
    // An error answer passes through unchanged.
    EXPECT_EQ(worker
                  ->call<int>(
                      [](Ctx&) -> DeviceResult<int> { return device_error(DeviceErrorKind::Busy); })
                  .error(),
              DeviceError::of(DeviceErrorKind::Busy));
}

TEST(ComWorker, HungJobTimesOutMarksStuckAndClosesWithoutWaiting) {
    auto clock = std::make_shared<ManualWaitClock>();
    auto gate = std::make_shared<Gate>();
    auto worker = make_worker(clock);
    auto other = make_worker(clock);

    auto pending = std::async(std::launch::async, [&] {
        return worker->call<int>([gate](Ctx&) -> DeviceResult<int> {
            gate->wait();
            return 1;
        });
    });
    clock->wait_for_waiters(1);
    clock->advance(119s);
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);  // not yet expired
    clock->advance(1s);
    EXPECT_EQ(pending.get().error(), DeviceError::of(DeviceErrorKind::Timeout));
    EXPECT_TRUE(worker->stuck());

    // Every later request fails at once and is never run.
    bool ran = false;
    EXPECT_EQ(worker->post([&ran](Ctx&) { ran = true; }).error(),
              DeviceError::of(DeviceErrorKind::Timeout));
    const auto waits = clock->waits_begun();
    EXPECT_EQ(worker->call<int>([](Ctx&) -> DeviceResult<int> { return 2; }).error().kind,
              DeviceErrorKind::Timeout);
    EXPECT_EQ(clock->waits_begun(), waits);  // no wait at all

    // Another worker is unaffected; closing the stuck one returns at once.
    EXPECT_EQ(other->call<int>([](Ctx&) -> DeviceResult<int> { return 3; }), 3);
    worker.reset();
    EXPECT_EQ(other->call<int>([](Ctx&) -> DeviceResult<int> { return 4; }), 4);
    gate->release();  // let the detached thread finish its job and end
    EXPECT_FALSE(ran);
}

// A job whose thread keeps working (a library going through what a device sent) is waited for
// however long it works; once it stops working as well, the limit runs out as for a job that
// hung. Work below the sign of it (a thread looking at a stalled device now and then) is
// silence.
TEST(ComWorker, ReplyLimitCountsOnlyWhileTheThreadDoesNoWork) {
    constexpr auto kLook = kReplyLimit / kWorkLooks;
    for (const auto per_look : {kWorkSign, kWorkSign / 2}) {
        SCOPED_TRACE(per_look.count());
        const bool working = per_look >= kWorkSign;
        auto clock = std::make_shared<ManualWaitClock>();
        auto gate = std::make_shared<Gate>();
        auto cpu = std::make_shared<std::atomic<std::int64_t>>(0);
        auto [tx, rx] = make_channel<Job<Ctx>>();
        auto thread = start_named_thread("qvx-test-worker", [rx = std::move(rx)]() mutable {
            Ctx ctx;
            run_job_loop(rx, ctx);
        });
        ASSERT_TRUE(thread);
        ComWorker<Ctx> worker(std::move(tx), std::move(*thread), clock, kReplyLimit,
                              [cpu] { return std::chrono::nanoseconds(cpu->load()); });
        auto pending = std::async(std::launch::async, [&] {
            return worker.call<int>([gate](Ctx&) -> DeviceResult<int> {
                gate->wait();
                return 1;
            });
        });
        // Three reply limits of work (or of too little of it to count).
        int looks = 0;
        for (; looks < 3 * kWorkLooks; ++looks) {
            clock->wait_for_blocked_waiter();
            *cpu += per_look.count();
            clock->advance(kLook);
            if (!working && looks + 1 == kWorkLooks)
                break;
        }
        if (!working) {
            EXPECT_EQ(pending.get().error().kind, DeviceErrorKind::Timeout);
            EXPECT_TRUE(worker.stuck());
            gate->release();
            continue;
        }
        // Then silence, counted from the beginning of the last look that found work: it still
        // waits one look short of the limit from there, and gives up at the limit.
        for (int idle = 0; idle < kWorkLooks - 2; ++idle) {
            clock->wait_for_blocked_waiter();
            clock->advance(kLook);
        }
        clock->wait_for_blocked_waiter();
        EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
        EXPECT_FALSE(worker.stuck());
        clock->advance(kLook);
        EXPECT_EQ(pending.get().error().kind, DeviceErrorKind::Timeout);
        EXPECT_TRUE(worker.stuck());
        gate->release();
    }
}

// Closing a session whose device stopped answering mid-call (no reply has timed out yet):
// the close waits the grace on the worker's clock, then leaves the thread to itself.
TEST(ComWorker, CloseWaitsForAHungCallOnlyTheGrace) {
    auto clock = std::make_shared<ManualWaitClock>();
    auto gate = std::make_shared<Gate>();
    auto [tx, rx] = make_channel<Job<Ctx>>();
    auto [ended_tx, ended_rx] = make_channel<std::monostate>();
    auto thread = start_named_thread(
        "qvx-test-worker", [rx = std::move(rx), ended_tx = std::move(ended_tx)]() mutable {
            auto alive = std::move(ended_tx);
            Ctx ctx;
            run_job_loop(rx, ctx);
        });
    ASSERT_TRUE(thread);
    auto worker =
        std::make_unique<ComWorker<Ctx>>(std::move(tx), std::move(*thread), clock, kReplyLimit);
    worker->bound_close(std::move(ended_rx), kCloseGrace);
    std::promise<void> entered;
    ASSERT_TRUE(worker->post([gate, &entered](Ctx&) {
        entered.set_value();
        gate->wait();
    }));
    entered.get_future().get();
    const auto waits = clock->waits_begun();
    auto closing = std::async(std::launch::async, [&] { worker.reset(); });
    clock->wait_for_waiters(waits + 1);
    clock->advance(kCloseGrace);
    // A guard against a test that would hang, not a timing: the close returns on the advance.
    ASSERT_EQ(closing.wait_for(60s), std::future_status::ready);
    gate->release();  // the detached thread ends its job and itself
}

// A thread that ends within the grace is joined as before.
TEST(ComWorker, CloseJoinsAThreadThatEnds) {
    auto clock = std::make_shared<ManualWaitClock>();
    auto [tx, rx] = make_channel<Job<Ctx>>();
    auto [ended_tx, ended_rx] = make_channel<std::monostate>();
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto thread = start_named_thread(
        "qvx-test-worker", [rx = std::move(rx), ended_tx = std::move(ended_tx)]() mutable {
            auto alive = std::move(ended_tx);
            Ctx ctx;
            run_job_loop(rx, ctx);
        });
    ASSERT_TRUE(thread);
    ComWorker<Ctx> worker(std::move(tx), std::move(*thread), clock, kReplyLimit);
    worker.bound_close(std::move(ended_rx), kCloseGrace);
    ASSERT_TRUE(worker.post([ran](Ctx&) { ++*ran; }));
    worker.close();
    EXPECT_EQ(ran->load(), 1);
    EXPECT_FALSE(worker.stuck());
}

TEST(ComWorker, JobThatThrowsEndsTheWorker) {
    auto worker = make_worker(steady_wait_clock());
    EXPECT_EQ(worker->call<int>([](Ctx&) -> DeviceResult<int> { throw std::runtime_error("boom"); })
                  .error(),
              DeviceError::of(DeviceErrorKind::Disconnected));
    EXPECT_EQ(worker->call<int>([](Ctx&) -> DeviceResult<int> { return 1; }).error(),
              DeviceError::of(DeviceErrorKind::Disconnected));
}

TEST(ComWorker, QueuedJobsRunBeforeCloseEndsAndLaterPostsFail) {
    auto gate = std::make_shared<Gate>();
    auto [tx, rx] = make_channel<Job<Ctx>>();
    auto result = std::make_shared<std::vector<int>>();
    auto thread = start_named_thread("qvx-test", [rx = std::move(rx), result]() mutable {
        Ctx ctx;
        run_job_loop(rx, ctx);
        *result = ctx.seen;
    });
    ASSERT_TRUE(thread);
    ComWorker<Ctx> worker(std::move(tx), std::move(*thread), steady_wait_clock(), kReplyLimit);
    ASSERT_TRUE(worker.post([gate](Ctx&) { gate->wait(); }));
    ASSERT_TRUE(worker.post([](Ctx& c) { c.seen.push_back(7); }));
    gate->release();
    worker.close();  // joins: the queued job has run
    EXPECT_EQ(*result, std::vector<int>{7});
    EXPECT_EQ(worker.post([](Ctx&) {}).error(), DeviceError::of(DeviceErrorKind::Disconnected));
}

TEST(StartNamedThread, CutsTheOsNameTo15Bytes) {
    std::promise<std::string> name;
    auto thread = start_named_thread("qvx-device-watch", [&name] {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name.set_value(buf);
    });
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_EQ(name.get_future().get(), "qvx-device-watc");
}

TEST(DeadlineAfter, UnrepresentableInstantMeansNoLimit) {
    const auto now = WaitClock::time_point(WaitClock::duration(5));
    EXPECT_EQ(deadline_after(now, 2ns), now + 2ns);
    EXPECT_EQ(deadline_after(WaitClock::time_point::max() - 1ns, 120s), std::nullopt);
}

}  // namespace
}  // namespace qvx::device
