/*
 * Drives `convert_in_order` with small fake jobs and checks what its caller sees: the order of
 * starts and finishes, the result given for each photo, the effect of a stop and the memory bound.
 * The start and finish callbacks run on the test's own thread, so the vectors and counters they
 * fill need no lock. The jobs run on worker threads, so what they share is a `Gate`, an atomic or
 * data under a mutex. The last test calls the memory rule directly, without threads.
 */
#include "qvx-core/conversion_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace qvx {
namespace {

// Lets a test's jobs wait for one another; a wait that would hang fails the test instead.
class Gate {
  public:
    // Opened numbers are never removed, so a job that opens before another waits for it is still
    // seen.
    void open(int what) {
        std::lock_guard lock(mutex_);
        opened_.push_back(what);
        cv_.notify_all();
    }
    // False after 30 seconds without the number; the jobs turn that into a "hung" failure, which
    // the finish callback then sees.
    bool wait_for(int what) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping and again at each wake, so an `open` for
        // another number only sends the waiter back to sleep.
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::find(opened_.begin(), opened_.end(), what) != opened_.end();
        });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<int> opened_;
};

// With four at once the window holds 2 * 4 = 8 photos, so all eight can start while photo 0 still
// waits at the head. Their results stay in the window until photo 0 is finished.
TEST(ConversionPool, FinishesInOrderWhileLaterPhotosConvertFirst) {
    // Photo 0 ends only once photos 1 to 3 have ended: that needs four at once, and their
    // results still come back 0, 1, 2, ...
    Gate gate;
    std::vector<std::size_t> starts, finishes;
    std::vector<bool> ok;
    const std::size_t started = convert_in_order(
        8, ConversionLimits{4, {}}, {},
        [&](std::size_t i) {
            starts.push_back(i);
            return ConversionJob{[&gate, i]() -> ConversionResult {
                                     if (i == 0)
                                         for (int k = 1; k <= 3; ++k)
                                             if (!gate.wait_for(k))
                                                 return std::unexpected(std::string("hung"));
                                     gate.open(static_cast<int>(i));
                                     return {};
                                 },
                                 1};
        },
        [&](std::size_t i, std::optional<ConversionResult> r) {
            finishes.push_back(i);
            // Two layers: the optional is empty when no conversion ran, and the expected inside it
            // holds an error when one failed. Both must be good to count as true.
            ok.push_back(r && r->has_value());
        });
    EXPECT_EQ(started, 8u);
    const std::vector<std::size_t> in_order = {0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(starts, in_order);
    EXPECT_EQ(finishes, in_order);
    EXPECT_EQ(ok, std::vector<bool>(8, true));
}

// Four outcomes among five photos: a success, no job, a returned error and an exception. Each must
// reach the finish callback at its own index, and none may keep photo 4 from converting.
TEST(ConversionPool, FailuresAndPhotosWithoutConversionStayInTheirPlace) {
    std::vector<std::string> seen;
    convert_in_order(
        5, ConversionLimits{3, {}}, {},
        [&](std::size_t i) -> std::optional<ConversionJob> {
            // Without a job the slot is done at once, yet it still waits its turn behind photo 0.
            if (i == 1)
                return std::nullopt;
            return ConversionJob{[i]() -> ConversionResult {
                                     if (i == 2)
                                         return std::unexpected(std::string("damaged"));
                                     // The pool catches this on the worker and turns `what()` into
                                     // the error text; an exception leaving a thread would end the
                                     // process.
                                     if (i == 3)
                                         throw std::runtime_error("thrown");
                                     return {};
                                 },
                                 0};
        },
        [&](std::size_t i, std::optional<ConversionResult> r) {
            // The empty optional is tested first, because `r->has_value()` may not be called on
            // it.
            seen.push_back(std::to_string(i) + ":" +
                           (!r               ? "none"
                            : r->has_value() ? "ok"
                                             : r->error()));
        });
    EXPECT_EQ(seen, (std::vector<std::string>{"0:ok", "1:none", "2:damaged", "3:thrown", "4:ok"}));
}

// `++asked > 3` answers false for calls 1 to 3 and true for the fourth, so three photos start. The
// count staying at 4 shows that the pool does not ask again after a true answer.
TEST(ConversionPool, StopIsAskedBeforeEachPhotoAndStartedOnesFinish) {
    // One at a time gives a window of one photo, four gives a window of eight; the stop must act
    // the same in both.
    for (const unsigned at_once : {1u, 4u}) {
        SCOPED_TRACE(at_once);
        // Atomic because up to four workers add to it at once; `asked` and `finished` change on
        // the calling thread alone.
        std::atomic<int> converted{0};
        std::size_t asked = 0, finished = 0;
        const std::size_t started = convert_in_order(
            10, ConversionLimits{at_once, {}}, [&] { return ++asked > 3; },
            [&](std::size_t) {
                return ConversionJob{[&]() -> ConversionResult {
                                         ++converted;
                                         return {};
                                     },
                                     0};
            },
            [&](std::size_t, std::optional<ConversionResult>) { ++finished; });
        EXPECT_EQ(started, 3u);
        EXPECT_EQ(asked, 4u);
        EXPECT_EQ(finished, 3u);
        EXPECT_EQ(converted.load(), 3);
    }
}

TEST(ConversionPool, MemoryBoundHoldsWithAFakeSystem) {
    // The fake system has 1,000 bytes; what running conversions hold is gone from it. Jobs of
    // 100 bytes may then hold 500 at most together; one of 700 runs alone.
    constexpr std::uint64_t kTotal = 1000;
    // Guards the four values below, which the workers change while the calling thread reads `held`
    // through `available_memory`.
    std::mutex mutex;
    std::uint64_t held = 0, most_held = 0;  // most held by two or more at once
    int running = 0;
    bool big_ran_alone = false;
    Gate gate;
    const std::vector<std::uint64_t> sizes = {100, 100, 100, 100, 100, 100, 700, 100, 100, 100};
    // Sixteen at once is more than the ten photos, so the memory bound is what limits them, not
    // the thread count. The first call comes before any job runs and gives 1000 as the amount at
    // the start.
    ConversionLimits limits{16, [&] {
                                std::lock_guard lock(mutex);
                                return kTotal - held;
                            }};
    convert_in_order(
        sizes.size(), limits, {},
        [&](std::size_t i) {
            return ConversionJob{[&, i]() -> ConversionResult {
                                     {
                                         std::lock_guard lock(mutex);
                                         held += sizes[i];
                                         ++running;
                                         // A job running alone is left out, since the 700 byte one
                                         // may pass the bound by itself. Were it to overlap
                                         // another, `most_held` would reach at least 800 and fail
                                         // the check below.
                                         if (running > 1)
                                             most_held = std::max(most_held, held);
                                         // Taken when the big job enters. Photos after it cannot
                                         // join it: 700 already running is above the bound of 500,
                                         // so they wait until it completes.
                                         if (sizes[i] == 700)
                                             big_ran_alone = running == 1;
                                     }
                                     // The first waits for the second: more than one at once
                                     // fits the bound, and the pool must use it.
                                     if (i == 0 && !gate.wait_for(1))
                                         return std::unexpected(std::string("hung"));
                                     gate.open(static_cast<int>(i));
                                     // Locked a second time rather than held throughout: photo 1
                                     // needs this mutex to enter, so photo 0 would block it by
                                     // waiting at the gate with the lock held.
                                     std::lock_guard lock(mutex);
                                     held -= sizes[i];
                                     --running;
                                     return {};
                                 },
                                 sizes[i]};
        },
        [](std::size_t, std::optional<ConversionResult> r) { EXPECT_TRUE(r && r->has_value()); });
    // Two jobs of 100 bytes make 200, the least that shows an overlap; a pool that ran them one by
    // one would leave this at 0.
    EXPECT_GE(most_held, 200u);
    EXPECT_LE(most_held, kTotal / 2);
    EXPECT_TRUE(big_ran_alone);
}

TEST(ConversionPool, MemoryRoomRule) {
    struct Case {
        std::uint64_t running, more, available, at_start;
        bool room;
    };
    // The fourth case has a bound of min(500, 50 + 150) = 200 with 300 already running; the rule
    // must refuse before it subtracts, as 200 - 300 would wrap to a huge unsigned number. The last
    // has min(250, 2000 + 100) = 250, below the 300 wanted.
    const Case cases[] = {
        {0, 5000, 10, 10, true},       // nothing running: always
        {100, 100, 400, 1000, true},   // 200 <= min(500, 200 + 50)
        {100, 200, 400, 1000, false},  // 300 > 250
        {300, 100, 100, 1000, false},  // the running ones took most of it
        {200, 100, 400, 1000, true},   // 300 <= min(500, 200 + 100)
        {200, 100, 4000, 500, false},  // more memory now, but the bound stays what it began as
    };
    for (const Case& c : cases)
        EXPECT_EQ(memory_leaves_room(c.running, c.more, c.available, c.at_start), c.room)
            << c.running << " " << c.more << " " << c.available << " " << c.at_start;
}

}  // namespace
}  // namespace qvx
