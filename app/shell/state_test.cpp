/*
 * Checks what load_app_state makes of a configuration folder, a log folder and a StateSources: the
 * settings and history it reads, the device provider it picks, and the files it leaves or renames.
 * Each test works in its own temporary folder and passes its variables as a table. The provider
 * tests swap in factories that record their calls, then go on to the built-in mock. The last test
 * leaves the state out and opens a device straight from the portable-device factory.
 */
#include "app/shell/state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/shell/history_file.hpp"
#include "app/shell/settings_store.hpp"
#include "app/shell/testing/diagnostic_capture.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::shell {
namespace {

namespace stdfs = std::filesystem;
using Env = std::map<std::string, std::string, std::less<>>;

// A provider that is never asked anything: only its presence matters here.
class NoDevices final : public device::DeviceProvider {
  public:
    device::DeviceResult<std::vector<device::DeviceInfo>> list_devices() override { return {}; }
    device::DeviceResult<std::vector<device::ChargeOnlyEntry>> list_charge_only() override {
        return {};
    }
    device::DeviceResult<std::unique_ptr<device::DeviceSession>> open_device(
        const std::string&) override {
        // Empty lists are a valid answer above, but an empty session pointer would pass for an
        // opened device, so this one answers with an error.
        return device::device_error(device::DeviceErrorKind::NotFound);
    }
};

// Fills in only the variable table. The factories keep their defaults, and a test that needs its
// own sets them on the result.
StateSources sources(Env env) {
    StateSources s;
    s.env = env::table_env(std::move(env));
    return s;
}

TEST(LoadAppState, AnEmptyFolderGivesDefaultsAndWritesNothing) {
    qvx::testing_support::TempDir dir;
    // Attached before the load, so that a record made while loading is caught.
    testing_support::DiagnosticCapture diag;
    // Neither folder exists yet: both are only names under the temporary one. Loading has to take
    // that as a first start, and must not create them just by looking.
    const auto state = load_app_state(dir.path() / "config", dir.path() / "logs", sources({}));
    EXPECT_EQ(settings_snapshot(*state), Settings{});
    EXPECT_TRUE(state->history.snapshot().devices.empty());
    EXPECT_EQ(state->provider_name, "none");
    EXPECT_FALSE(state->provider);
    // The log's path is settled at load although nothing has been written to it.
    EXPECT_EQ(state->activity.path(), dir.path() / "logs" / "activity.log");
    EXPECT_FALSE(state->jobs.current);
    EXPECT_FALSE(stdfs::exists(dir.path() / "config"));
    EXPECT_FALSE(stdfs::exists(dir.path() / "logs"));
    EXPECT_TRUE(diag.lines().empty());
}

TEST(LoadAppState, OnlyTheDamagedFileIsSetAside) {
    qvx::testing_support::TempDir dir;
    std::ofstream(dir.path() / "settings.json") << R"({"skipStamped": false})";
    // This parses as JSON, so the damage is in the content: the entry has a name and nothing else.
    // It shows that a history can be refused without a syntax error.
    std::ofstream(dir.path() / "history.json") << R"({"devices": {"k": {"name": "x"}}})";
    const auto state = load_app_state(dir.path(), dir.path() / "logs", sources({}));
    EXPECT_FALSE(settings_snapshot(*state).skip_stamped);
    EXPECT_TRUE(state->history.snapshot().devices.empty());
    EXPECT_TRUE(stdfs::exists(dir.path() / "settings.json"));
    EXPECT_FALSE(stdfs::exists(dir.path() / "history.json"));
    // The refused file stays on the disk under the added suffix while the history in memory starts
    // empty.
    EXPECT_TRUE(stdfs::exists(dir.path() / "history.json.corrompido"));
}

TEST(LoadAppState, ProviderChoice) {
    qvx::testing_support::TempDir dir;
    int portable_builds = 0;
    std::optional<std::string> mock_folder;
    // Loads a state with both factories replaced. The counter and mock_folder live outside the
    // lambda and carry over from one call to the next, so the checks below depend on the order of
    // the loads.
    auto with_factories = [&](Env env) {
        StateSources s = sources(std::move(env));
        s.portable_devices = [&]() -> std::shared_ptr<device::DeviceProvider> {
            ++portable_builds;
            return std::make_shared<NoDevices>();
        };
        s.mock = [&](const env::EnvLookup& e) -> std::shared_ptr<device::DeviceProvider> {
            // Read through the lookup handed in, which shows that the table given to the state
            // reaches the mock factory.
            mock_folder = e("QVX_MOCK_DEVICE");
            return std::make_shared<NoDevices>();
        };
        return load_app_state(dir.path(), dir.path(), std::move(s));
    };

    // A variable that is set but empty counts as unset: the portable factory runs once, and
    // mock_folder stays without a value because the mock factory was not called.
    const auto empty_mock = with_factories({{"QVX_MOCK_DEVICE", ""}});
    // The name tells which branch was taken, not what the factory returned: here it returned a
    // NoDevices.
    EXPECT_EQ(empty_mock->provider_name, "wpd");
    EXPECT_TRUE(empty_mock->provider);
    EXPECT_EQ(portable_builds, 1);
    EXPECT_FALSE(mock_folder);

    const auto mock = with_factories({{"QVX_MOCK_DEVICE", "/phone"}});
    EXPECT_EQ(mock->provider_name, "mock");
    EXPECT_TRUE(mock->provider);
    EXPECT_EQ(mock_folder, "/phone");
    EXPECT_EQ(portable_builds, 1);  // not built at all beside the mock

    // The product's own mock, from the variables as given.
    const auto real_mock =
        load_app_state(dir.path(), dir.path(),
                       sources({{"QVX_MOCK_DEVICE", (dir.path() / "phone").string()},
                                {"QVX_MOCK_DEVICE_KIND", "APPLE"}}));
    EXPECT_EQ(real_mock->provider_name, "mock");
    ASSERT_TRUE(real_mock->provider);
    // The test never creates the phone folder, yet the mock lists one device. Its name follows
    // from the kind, accepted in capitals, and its id is the prefix "mock:" with the folder's
    // path.
    const auto devices = real_mock->provider->list_devices();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_EQ(devices->front().name, "iPhone de teste");
    EXPECT_EQ(devices->front().id, "mock:" + (dir.path() / "phone").string());

    // A factory that yields no provider ends as if there were none, with the name "none" and not
    // "wpd".
    StateSources failing = sources({});
    failing.portable_devices = [] { return nullptr; };
    EXPECT_EQ(load_app_state(dir.path(), dir.path(), std::move(failing))->provider_name, "none");
}

TEST(DefaultPortableDevicesFactory, ListsTheDirectoryCameraBesideRealPhones) {
    qvx::testing_support::TempDir dir;
    stdfs::create_directories(dir.path() / "phone" / "DCIM");
    std::ofstream(dir.path() / "phone" / "DCIM" / "IMG_1.jpg") << "jpeg";
    // The factory function returns a callable, and the last pair of parentheses runs it to build
    // the provider.
    const auto provider = default_portable_devices_factory(
        env::table_env({{"QVX_GPHOTO_DIRECTORY_DEVICE", (dir.path() / "phone").string()}}))();
    ASSERT_TRUE(provider);
    const auto devices = provider->list_devices();
    ASSERT_TRUE(devices);
    ASSERT_FALSE(devices->empty());
    // Real phones plugged into the machine may be listed too, so the list can be longer than one;
    // the directory camera is looked for at its end.
    EXPECT_EQ(devices->back().name, "Directory Browse");
    auto session = provider->open_device(devices->back().id);
    ASSERT_TRUE(session);
    EXPECT_EQ((*session)->storages().value().size(), 1u);
}

}  // namespace
}  // namespace qvx::shell
