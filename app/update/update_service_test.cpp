/*
 * Checks the service from three sides: that the shipped configuration yields settings
 * Updater::build accepts once a key is present, that set-up passes on the very same service
 * object, and that the clock reading is rounded down and refused before 1970. The clock test
 * injects its own time source, and none of the tests runs an update check.
 */
#include "app/update/update_service.hpp"

#include <gtest/gtest.h>

#include "app/shell/setup.hpp"
#include "app/shell/testing/shipped_config.hpp"
#include "app/update/testing/signing.hpp"
#include "platform/host/headless.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::update {
namespace {

using shell::testing_support::shipped_config;

TEST(UpdateService, TheShippedConfigurationGivesAnUpdaterThatWaitsOnlyForTheMakersKey) {
    const std::string text = shipped_config();
    if (text.empty())
        GTEST_SKIP() << "run through ctest (QVX_SOURCE_DIR names the sources)";
    auto config = shell::parse_built_in_config(text);
    ASSERT_TRUE(config) << config.error();
    const qvx::testing_support::TempDir dir;

    const auto service = make_update_service(*config, {"--arg"}, dir.path());
    // Pinned to the shipped configuration, so raising the version there means changing this line
    // too.
    EXPECT_EQ(service->settings().current_version, "1.7.2");
    EXPECT_EQ(service->settings().install_mode, "passive");
    EXPECT_EQ(service->settings().args, std::vector<std::string>{"--arg"});
    ASSERT_EQ(service->settings().endpoints.size(), 1u);
    EXPECT_TRUE(service->settings().endpoints[0].ends_with("/atualizacao/latest.json"));

    // Without a key no updater is built, so nothing is ever fetched or run unverified.
    if (config->updater.public_key.empty()) {
        // build tests the endpoints before the key, so getting this message also shows that the
        // shipped endpoints passed.
        EXPECT_EQ(service->make_updater().error(), "no update public key is configured");
    }
    // A test signer's key fills the gap. The first service keeps the settings it was made with, so
    // a second one is built from the changed configuration.
    config->updater.public_key = testing_support::TestSigner().public_key_setting();
    const auto keyed = make_update_service(*config, {}, dir.path());
    const auto updater = keyed->make_updater();
    EXPECT_TRUE(updater) << updater.error();
}

TEST(UpdateService, SetupHandsTheServiceToTheApplicationAndStartsTheThread) {
    const qvx::testing_support::TempDir dir;
    host::HeadlessHost host;
    shell::TaskPool pool{1};
    // Empty settings are enough here: only the identity of the object is compared, and no updater
    // is built from it.
    const auto service = std::make_shared<UpdateService>(UpdaterSettings{}, UpdaterPlatform{});
    const UpdateService* seen = nullptr;
    int started = 0;
    auto app =
        shell::setup({.host = host,
                      .tasks = pool,
                      .env = env::table_env({{"HOME", (dir.path() / "home").string()},
                                             {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                             {"XDG_STATE_HOME", (dir.path() / "state").string()},
                                             {"XDG_CACHE_HOME", (dir.path() / "cache").string()}}),
                      .hooks = {.start_update_thread =
                                    [&](const shell::App& a) -> std::expected<void, std::string> {
                          // Records what the thread would find at its start. The service must
                          // already be attached when the hook runs, because update_check_loop
                          // reads app.update() first and returns for good if it is null.
                          seen = a.update();
                          ++started;
                          return {};
                      }},
                      .update = service});
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(seen, service.get());
    EXPECT_EQ((*app)->update(), service.get());
}

TEST(UpdateService, TheClockCountsWholeSecondsAndNothingBefore1970) {
    using namespace std::chrono;
    system_clock::time_point now{};
    // The clock captures now by reference, so each assignment below moves the time the service
    // sees.
    UpdateService service({}, {}, [&] { return now; });
    // 999 ms past the second must still read 1,700,000,000; rounding to nearest would give
    // 1,700,000,001.
    now = system_clock::time_point(milliseconds(1'700'000'000'999));
    EXPECT_EQ(service.now_seconds(), 1'700'000'000u);
    now = system_clock::time_point(seconds(0));
    EXPECT_EQ(service.now_seconds(), 0u);
    // The smallest step before the epoch. Zero itself is a valid time, as the check above shows,
    // so the limit lies exactly between the two.
    now = system_clock::time_point(nanoseconds(-1));
    EXPECT_FALSE(service.now_seconds());
}

}  // namespace
}  // namespace qvx::update
