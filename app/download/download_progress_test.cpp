#include "app/download/download_progress.hpp"

#include <gtest/gtest.h>

#include "platform/host/headless.hpp"

namespace qvx::download {
namespace {

using namespace std::chrono_literals;

struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    SteadyClock fn() {
        return [this] { return now; };
    }
};

TEST(ProgressEmitter, FirstAlwaysThenAtMostEvery200msExceptTheCompletingEvent) {
    host::HeadlessHost host;
    ManualClock clock;
    ProgressEmitter emitter(host, 7, clock.fn());
    DownloadProgress p{0, 3, 0, 0, std::nullopt};
    EXPECT_TRUE(emitter.emit(p));
    clock.now += 199ms;
    p.files_done = 1;
    EXPECT_FALSE(emitter.emit(p));
    clock.now += 1ms;
    EXPECT_TRUE(emitter.emit(p));
    p.files_done = 3;
    EXPECT_TRUE(emitter.emit(p));  // completes the job: never held back

    const auto events = host.events(kDownloadProgressEvent);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].value.dump(),
              R"({"jobId":7,"filesDone":0,"filesTotal":3,"bytesDone":0,"bytesTotal":0,)"
              R"("current":null,"bytesPerSecond":null,"etaSeconds":null})");
}

// After the transfer the HEIC conversion is its own step: photos converted of all, the photo in
// hand and the time left at its own pace, never a finished transfer's "0 bytes left" alone.
TEST(ProgressEmitter, TheConversionAfterTheTransferIsItsOwnStep) {
    host::HeadlessHost host;
    ManualClock clock;
    ProgressEmitter emitter(host, 7, clock.fn());
    EXPECT_TRUE(emitter.emit(DownloadProgress{2, 2, 900, 900, std::nullopt}));
    clock.now += 250ms;
    EXPECT_TRUE(emitter.emit_conversion(0, 3, std::string("A.HEIC")));
    clock.now += 10s;
    EXPECT_TRUE(emitter.emit_conversion(1, 3, std::string("B.HEIC")));
    clock.now += 100ms;
    EXPECT_FALSE(emitter.emit_conversion(2, 3, std::string("C.HEIC")));  // held back
    EXPECT_TRUE(emitter.emit_conversion(3, 3, std::nullopt));  // ends the step: always sent

    const auto events = host.events(kDownloadProgressEvent);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].value.dump(),
              R"({"jobId":7,"filesDone":2,"filesTotal":2,"bytesDone":900,"bytesTotal":900,)"
              R"("current":"A.HEIC","bytesPerSecond":null,"etaSeconds":null,)"
              R"("phase":"convert","convertDone":0,"convertTotal":3})");
    EXPECT_EQ(events[2].value["etaSeconds"], 20);  // two more at ten seconds each
    EXPECT_EQ(events[2].value["current"], "B.HEIC");
    EXPECT_EQ(events[3].value["convertDone"], 3);
    EXPECT_EQ(events[3].value["etaSeconds"], 0);
    EXPECT_FALSE(events[0].value.contains("phase"));  // the transfer's events are as they were
}

TEST(ProgressRates, SpeedAfterOneSecondAndTimeLeft) {
    DownloadProgress p{1, 2, 3000, 9000, std::string("a.jpg")};
    EXPECT_FALSE(progress_rates(p, 1s).bytes_per_second);  // not more than one second yet
    const ProgressRates r = progress_rates(p, 2s);
    EXPECT_EQ(r.bytes_per_second, 1500u);
    EXPECT_EQ(r.eta_seconds, 4u);
    p.bytes_done = 0;
    EXPECT_FALSE(progress_rates(p, 5s).bytes_per_second);
    p.bytes_done = 1;
    const ProgressRates slow = progress_rates(p, 10s);  // 0.1 B/s is sent as 0, without eta
    EXPECT_EQ(slow.bytes_per_second, 0u);
    EXPECT_FALSE(slow.eta_seconds);
    p.bytes_done = 20000;  // more than announced: no time left
    EXPECT_EQ(progress_rates(p, 2s).eta_seconds, 0u);
}

}  // namespace
}  // namespace qvx::download
