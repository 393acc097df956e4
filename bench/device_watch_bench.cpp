// The device watcher at rest: the CPU the watcher loop costs with the product's provider over
// libgphoto2 and nothing plugged in or out, as a share of one core at the 2-second interval,
// beside the way it watched before in the same run (both lists asked of libgphoto2 on every
// round: a port list load and a match against every known model, twice).
//
//   device_watch_bench [--rounds N]
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/device/device_watcher.hpp"
#include "app/shell/state.hpp"

namespace qvx::bench {
namespace {

double process_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The provider as the watcher used to see it: no change signature, and the two lists asked
// separately.
class EveryRound final : public device::DeviceProvider {
  public:
    explicit EveryRound(std::shared_ptr<device::DeviceProvider> inner) : inner_(std::move(inner)) {}
    device::DeviceResult<std::vector<device::DeviceInfo>> list_devices() override {
        return inner_->list_devices();
    }
    device::DeviceResult<std::vector<device::ChargeOnlyEntry>> list_charge_only() override {
        return inner_->list_charge_only();
    }
    device::DeviceResult<std::unique_ptr<device::DeviceSession>> open_device(
        const std::string& id) override {
        return inner_->open_device(id);
    }

  private:
    std::shared_ptr<device::DeviceProvider> inner_;
};

// CPU seconds per round of the watcher loop over `provider`, the first round (the start-up
// look) left out. Rounds follow each other without the wait: the wait itself costs nothing.
double cpu_per_round(std::shared_ptr<device::DeviceProvider> provider, int rounds) {
    int round = 0;
    double first = 0;
    double last = 0;
    shell::watch_devices(
        std::move(provider), shell::kWatchInterval,
        [&](std::chrono::nanoseconds) {
            last = process_cpu_seconds();
            if (round == 0)
                first = last;
            return ++round > rounds;
        },
        [](shell::DeviceChange) {});
    return (last - first) / rounds;
}

int run(int rounds) {
    auto provider = shell::default_portable_devices_factory({})();
    if (!provider) {
        std::fprintf(stderr, "libgphoto2 did not load a driver (is libgphoto2-6 installed?)\n");
        return 1;
    }
    const double interval = std::chrono::duration<double>(shell::kWatchInterval).count();
    const double before = cpu_per_round(std::make_shared<EveryRound>(provider), rounds);
    const double now = cpu_per_round(provider, rounds);
    std::printf("device watcher at rest, %d rounds, one round every %.0f s\n", rounds, interval);
    std::printf("  ours (USB signature):        %.4f ms CPU per round   %.4f %% of a core\n",
                now * 1e3, 100 * now / interval);
    std::printf("  before (libgphoto2 x2/round): %.4f ms CPU per round   %.4f %% of a core\n",
                before * 1e3, 100 * before / interval);
    std::printf("  ratio %.4f (ours / before; goal: ours under 0.2 %% of a core)\n",
                before > 0 ? now / before : 0.0);
    return 0;
}

}  // namespace
}  // namespace qvx::bench

int main(int argc, char** argv) {
    int rounds = 20;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--rounds")
            rounds = std::atoi(argv[i + 1]);
    return qvx::bench::run(rounds > 0 ? rounds : 20);
}
