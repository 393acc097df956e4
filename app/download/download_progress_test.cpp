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
