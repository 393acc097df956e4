/*
 * Drives the provider against a simulated backend: starting the manager, listing devices, matching
 * USB phones and opening sessions. Tests add devices and faults to the backend, call the provider
 * as a client would, and then compare errors and results or count the backend calls that were
 * made. Time-outs run on a manual clock, so a hang is tested without real waiting. A fault with a
 * times count wears off after that many hits; one without it stays until it is cleared, which
 * decides where a fault may be added and whether later calls still meet it.
 */
#include "qvx-device/wpd/wpd_provider.hpp"

#include <gtest/gtest.h>

#include <future>

#include "platform/portable_devices/simulated.hpp"
#include "qvx-device/testing/manual_wait_clock.hpp"

namespace qvx::device {
namespace {

using namespace std::chrono_literals;
using pd::sim::Call;
using pd::sim::DeviceFixture;
using pd::sim::Fault;
using pd::sim::SimulatedBackend;
using K = DeviceErrorKind;

// The part between the second and third # is what the listing reports as the serial number.
const std::string kAndroidId =
    "\\\\?\\usb#vid_04e8&pid_6860#R58M123ABC#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
// The &mi_00 part marks an interface of the phone; the listing keeps this Apple id and reports no
// serial number for it.
const std::string kIphoneId =
    "\\\\?\\usb#vid_05ac&pid_12a8&mi_00#7&2a7d4f0&0&0000#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";

// A phone with one storage. Name and manufacturer stay absent unless given, so a test can see what
// the listing puts in their place.
DeviceFixture device(std::string id, std::optional<std::string> name = {},
                     std::optional<std::string> manufacturer = {}) {
    DeviceFixture fx;
    fx.id = std::move(id);
    fx.friendly_name = std::move(name);
    fx.manufacturer = std::move(manufacturer);
    fx.storage("s1", "Internal");
    return fx;
}

// Shared by the suites below through aliases, which give each group of tests its own suite name.
// The backend and the clock are held as shared objects because the provider and its threads use
// them too.
struct Fixture : ::testing::Test {
    std::shared_ptr<SimulatedBackend> backend = std::make_shared<SimulatedBackend>();
    std::shared_ptr<testing::ManualWaitClock> clock = std::make_shared<testing::ManualWaitClock>();
    std::vector<std::string> usb_ids;

    WpdOptions options() {
        WpdOptions o;
        o.backend = backend;
        o.clock = clock;
        // Reads the member at each call, so a test may change usb_ids after the provider has
        // started.
        o.usb_instance_ids = [this] { return usb_ids; };
        return o;
    }
    // Gives null after recording a failure, so a test that goes on without checking would
    // dereference null.
    std::shared_ptr<WpdProvider> start() {
        auto p = start_wpd_provider(options());
        EXPECT_TRUE(p) << (p ? "" : p.error().text());
        return p ? *p : nullptr;
    }
    // Lets a call that still hangs return, so that no thread stays blocked in the backend after
    // the test.
    ~Fixture() override { backend->release_hangs(); }
};

using StartWpdProvider = Fixture;

// Covers the ways the manager thread can fail before it serves jobs: a reported failure, a null
// manager without a failure, and an exception that leaves no report at all. The expected texts
// also show that the driver's message is trimmed, as "no \n" arrives as "no".
TEST_F(StartWpdProvider, ReportsWhyTheManagerCouldNotStart) {
    struct Case {
        Fault fault;
        DeviceError error;
    };
    const std::vector<Case> cases = {
        {Fault{.call = Call::InitThread, .code = pd::hr::invalid_arg},
         DeviceError::other(0x80070057, "CoInitializeEx")},
        {Fault{.call = Call::InitThread, .code = pd::hr::access_denied},
         DeviceError::of(K::AccessDenied)},  // stage General
        {Fault{.call = Call::CreateManager, .code = pd::hr::class_not_registered},
         DeviceError::of(K::DriverMissing)},
        {Fault{
             .call = Call::CreateManager, .code = pd::hr::fail, .info = pd::ErrorInfo{"no \n", ""}},
         DeviceError::other(0x80004005, "no")},
        {Fault{.call = Call::CreateManager, .code = pd::hr::ok, .null_result = true},
         DeviceError::other(0, "The operation completed successfully.")},
        {Fault{.call = Call::InitThread, .throws = true},
         DeviceError::other(0, "thread COM encerrou")},
    };
    for (const auto& c : cases) {
        // These faults have no times count and would pile up: a leftover InitThread fault would
        // stop the thread before it reached CreateManager in a later case.
        backend->clear_faults();
        backend->add_fault(c.fault);
        auto p = start_wpd_provider(options());
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error(), c.error) << pd::sim::call_name(c.fault.call);
    }
}

TEST_F(StartWpdProvider, ThreadThatCannotStartGivesIo) {
    auto o = options();
    // Stands in for a system that refuses a new thread; the error code has to reach the caller
    // unchanged in io_kind.
    o.start_thread = [](const std::string&,
                        ThreadBody) -> std::expected<std::thread, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    auto p = start_wpd_provider(o);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind, K::Io);
    EXPECT_EQ(p.error().io_kind, std::errc::resource_unavailable_try_again);
}

using ListDevices = Fixture;

TEST_F(ListDevices, FiltersNamesAndClassifies) {
    backend->add_device(device("\\\\?\\SWD#WPDBUSENUM#{x}", "Card"));
    backend->add_device(device("\\\\?\\usbstor#disk&ven_x#1#{y}", "Stick"));
    backend->add_device(device(kAndroidId, "  Galaxy S10 ", "samsung"));
    backend->add_device(device("\\\\?\\usb#vid_05ac&pid_12a8#0000#{z}", "iPhone"));  // no &mi_
    backend->add_device(device(kIphoneId, std::nullopt, " Apple Inc."));
    backend->add_device(device("\\\\?\\usb#vid_1234&pid_0001#A1#{w}", " \t "));
    backend->add_device(device("\\\\?\\usb#vid_1234&pid_0002#A2#{w}", std::string(4095, 'n')));
    backend->add_device(device("\\\\?\\usb#vid_1234&pid_0003#A3#{w}", std::string(4096, 'n')));
    // The explicit length of 7 keeps the NUL and the letters after it, where a plain literal would
    // stop at "Cam".
    backend->add_device(device("\\\\?\\usb#vid_1234&pid_0004#A4#{w}", std::string("Cam\0era", 7)));
    auto provider = start();
    auto list = provider->list_devices();
    ASSERT_TRUE(list);
    // Nine devices went in and three are left out: the SWD id, the usbstor id and the Apple id
    // without an interface part. The others keep the order in which they were added.
    ASSERT_EQ(list->size(), 6u);
    const auto& android = (*list)[0];
    // The spaces around the name are trimmed, and the hexadecimal vendor and product numbers come
    // from the id.
    EXPECT_EQ(android, (DeviceInfo{kAndroidId, "Galaxy S10", "samsung", "R58M123ABC", 0x04E8,
                                   0x6860, DeviceKind::android}));
    const auto& iphone = (*list)[1];
    // This phone gave no friendly name, so the listing supplies "iPhone" where other devices get
    // "Aparelho".
    EXPECT_EQ(iphone, (DeviceInfo{kIphoneId, "iPhone", "Apple Inc.", std::nullopt, 0x05AC, 0x12A8,
                                  DeviceKind::iphone}));
    EXPECT_EQ((*list)[2].name, "Aparelho");  // blank friendly name
    EXPECT_EQ((*list)[2].kind, DeviceKind::unknown);
    EXPECT_EQ((*list)[3].name, std::string(4095, 'n'));  // 4,096 units with the terminator
    EXPECT_EQ((*list)[4].name, "Aparelho");              // 4,097: refused
    EXPECT_EQ((*list)[5].name, "Cam");                   // up to the first NUL
}

TEST_F(ListDevices, ListCallFailuresAreMappedAtStageGeneral) {
    backend->add_device(device(kAndroidId));
    auto provider = start();
    // With times at 1 the fault is used up by the next listing, so the GetDevices fault added
    // afterwards is reached.
    backend->add_fault(
        Fault{.call = Call::RefreshDeviceList, .code = pd::hr::access_denied, .times = 1});
    EXPECT_EQ(provider->list_devices().error(), DeviceError::of(K::AccessDenied));
    backend->add_fault(Fault{.call = Call::GetDevices,
                             .code = pd::hr::fail,
                             .info = pd::ErrorInfo{"list failed", ""},
                             .times = 1});
    EXPECT_EQ(provider->list_devices().error(), DeviceError::other(0x80004005, "list failed"));
    // Name queries that fail only leave the name out.
    backend->add_fault(Fault{.call = Call::FriendlyName, .code = pd::hr::fail});
    auto list = provider->list_devices();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->at(0).name, "Aparelho");
}

TEST_F(ListDevices, HungManagerTimesOutThenFailsAtOnceForTheRestOfTheProcess) {
    backend->add_device(device(kAndroidId));
    auto provider = start();
    backend->add_fault(Fault{.call = Call::RefreshDeviceList, .code = pd::hr::ok, .hang = true});
    // The call blocks until the clock moves, so it runs on another thread while this one controls
    // the time.
    auto pending = std::async(std::launch::async, [&] { return provider->list_devices(); });
    // Both waits come before the clock moves: the first sees the manager inside the hung call, the
    // second sees the caller waiting on the clock. Moving the time earlier could let the caller
    // start its wait afterwards and never reach its limit.
    backend->wait_hanging(1);
    clock->wait_for_waiters(1);
    clock->advance(120s);
    EXPECT_EQ(pending.get().error(), DeviceError::of(K::Timeout));
    EXPECT_TRUE(provider->stuck());
    EXPECT_EQ(provider->list_devices().error(), DeviceError::of(K::Timeout));
    EXPECT_EQ(provider->list_charge_only().error(), DeviceError::of(K::Timeout));
    EXPECT_EQ(provider->open_device(kAndroidId).error(), DeviceError::of(K::Timeout));
    // Still the one call that hung: the three requests after the time-out failed without reaching
    // the backend.
    EXPECT_EQ(backend->count_calls(Call::RefreshDeviceList), 1u);
    provider.reset();  // returns at once: the manager thread is still hung
    backend->release_hangs();
}

TEST_F(ListDevices, ChargeOnlyMatchesUsbPhonesAgainstListedDevices) {
    backend->add_device(device(kIphoneId));
    // Two entries are whole iPhones and the one listed iPhone accounts for one of them, so one row
    // remains. The MI_00 entry is an interface and adds no phone, the 18D1 entry has no listed
    // device and stays, and the 8600 product gives no row.
    usb_ids = {"USB\\VID_05AC&PID_12A8\\00008030001C", "USB\\VID_05AC&PID_12A8\\00008030001D",
               "USB\\VID_05AC&PID_12A8&MI_00\\7&1", "USB\\VID_18D1&PID_4EE1\\ABC",
               "USB\\VID_05AC&PID_8600\\0&1-4"};
    auto provider = start();
    auto rows = provider->list_charge_only();
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (std::vector<ChargeOnlyEntry>{
                         {"Apple", 0x05AC, 0x12A8, DeviceKind::iphone},
                         {"Google", 0x18D1, 0x4EE1, DeviceKind::android},
                     }));
    usb_ids.clear();
    // An empty USB list is a success with no rows, not an error.
    EXPECT_EQ(provider->list_charge_only(), std::vector<ChargeOnlyEntry>{});
}

using OpenDevice = Fixture;

TEST_F(OpenDevice, OpensReadWriteWithCapabilities) {
    backend->add_device(device(kAndroidId, "Galaxy"));
    backend->add_device(device(kIphoneId, "iPhone de Ana"));
    auto provider = start();
    auto session = provider->open_device(kAndroidId);
    ASSERT_TRUE(session) << session.error().text();
    EXPECT_EQ((*session)->device_info().name, "Galaxy");
    // The first value is canDelete, the second exposesOnlyCameraRoll; only the iPhone below has
    // the second one set.
    EXPECT_EQ((*session)->capabilities(), (Capabilities{true, false}));
    auto iphone = provider->open_device(kIphoneId);
    ASSERT_TRUE(iphone);
    EXPECT_EQ((*iphone)->capabilities(), (Capabilities{true, true}));
    // The client announces itself the same way every time.
    for (const auto& call : backend->calls()) {
        if (call.call == Call::Open) {
            // Neither open was denied, so no read-only attempt may show up among the calls.
            EXPECT_EQ(call.access, pd::kGenericReadWrite);
        }
    }
}

TEST_F(OpenDevice, IdMustMatchExactly) {
    backend->add_device(device(kAndroidId));
    auto provider = start();
    std::string upper = kAndroidId;
    upper[6] = 'U';
    EXPECT_EQ(provider->open_device(upper).error(), DeviceError::of(K::NotFound));
    EXPECT_EQ(provider->open_device(kAndroidId + " ").error(), DeviceError::of(K::NotFound));
    // An unknown id is refused after the listing, before a session thread is started, so the
    // device is never opened.
    EXPECT_EQ(backend->count_calls(Call::Open), 0u);
}

TEST_F(OpenDevice, ReadOnlyRetryOnlyAfterAccessDenied) {
    backend->add_device(device(kAndroidId));
    auto provider = start();
    // Counts the opens asked for with exactly this access. The backend's record keeps growing
    // through the test, so the later expectations are running totals.
    auto opens = [&](std::uint32_t access) {
        std::size_t n = 0;
        for (const auto& c : backend->calls())
            n += c.call == Call::Open && c.access == access;
        return n;
    };

    // Denied read-write, granted read-only: a session without delete.
    backend->add_fault(Fault{.call = Call::Open,
                             .code = pd::hr::access_denied,
                             .access = pd::kGenericReadWrite,
                             .times = 1});
    // The fault matches read-write access only, so the read-only attempt that follows succeeds.
    auto ro = provider->open_device(kAndroidId);
    ASSERT_TRUE(ro);
    EXPECT_FALSE((*ro)->capabilities().canDelete);
    EXPECT_EQ(opens(pd::kGenericRead), 1u);

    // Refused with another code: no second attempt.
    backend->add_fault(Fault{.call = Call::Open, .code = pd::hr::busy, .times = 1});
    EXPECT_EQ(provider->open_device(kAndroidId).error(), DeviceError::of(K::Busy));
    EXPECT_EQ(opens(pd::kGenericRead), 1u);

    // Denied both ways: locked (stage Open).
    backend->add_fault(Fault{.call = Call::Open, .code = pd::hr::access_denied, .times = 2});
    EXPECT_EQ(provider->open_device(kAndroidId).error(), DeviceError::of(K::Locked));
    // The two denials use up the read-write and the read-only attempt of this one open, which
    // raises the total from 1 to 2.
    EXPECT_EQ(opens(pd::kGenericRead), 2u);

    // Denied when the device object is created counts as well.
    backend->add_fault(
        Fault{.call = Call::CreateDevice, .code = pd::hr::access_denied, .times = 1});
    // Here the denial comes before any open, yet it leads to the same read-only session without
    // deletion.
    auto ro2 = provider->open_device(kAndroidId);
    ASSERT_TRUE(ro2);
    EXPECT_FALSE((*ro2)->capabilities().canDelete);
}

// Walks through the steps of preparing a session and expects the failure of each to come back from
// open_device. The faults are added once the manager runs, so the InitThread one hits the session
// thread and not the manager's.
TEST_F(OpenDevice, PreparationFailuresReachTheCaller) {
    backend->add_device(device(kAndroidId));
    auto provider = start();
    struct Case {
        Fault fault;
        DeviceError error;
    };
    const std::vector<Case> cases = {
        {Fault{.call = Call::InitThread, .code = pd::hr::invalid_arg, .times = 1},
         DeviceError::other(0x80070057, "CoInitializeEx")},
        {Fault{.call = Call::Open, .code = pd::hr::device_not_connected, .times = 1},
         DeviceError::of(K::Disconnected)},
        {Fault{.call = Call::Content, .code = pd::hr::access_denied, .times = 1},
         DeviceError::of(K::Locked)},
        {Fault{.call = Call::Transfer, .code = pd::hr::ok, .null_result = true, .times = 1},
         DeviceError::other(0, "The operation completed successfully.")},
        {Fault{.call = Call::Properties, .throws = true, .times = 1},
         DeviceError::other(0, "thread COM encerrou")},
    };
    for (const auto& c : cases) {
        // Each fault has times at 1 and is used up by the open below, so nothing has to be cleared
        // between cases.
        backend->add_fault(c.fault);
        auto s = provider->open_device(kAndroidId);
        ASSERT_FALSE(s) << pd::sim::call_name(c.fault.call);
        EXPECT_EQ(s.error(), c.error) << pd::sim::call_name(c.fault.call);
    }
    // The provider is unharmed by failed opens.
    EXPECT_TRUE(provider->open_device(kAndroidId));
}

TEST_F(OpenDevice, SessionThreadThatCannotStartGivesIo) {
    backend->add_device(device(kAndroidId));
    auto o = options();
    o.start_thread = [](const std::string& name,
                        ThreadBody body) -> std::expected<std::thread, std::error_code> {
        // Refuses the session thread by its name and starts any other normally, so the manager
        // comes up and only the open fails.
        if (name == "qvx-wpd-device")
            return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
        return start_named_thread(name, std::move(body));
    };
    auto provider = start_wpd_provider(o);
    ASSERT_TRUE(provider);
    auto s = (*provider)->open_device(kAndroidId);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, K::Io);
}

TEST_F(OpenDevice, UnpluggedBetweenListAndOpen) {
    backend->add_device(device(kAndroidId));
    auto provider = start();
    // The listing inside open_device still finds the phone; the removal shows only when it is
    // opened, so the error is Disconnected and not NotFound.
    backend->add_fault(Fault{.call = Call::Open, .code = pd::hr::device_removed, .times = 1});
    EXPECT_EQ(provider->open_device(kAndroidId).error(), DeviceError::of(K::Disconnected));
}

}  // namespace
}  // namespace qvx::device
