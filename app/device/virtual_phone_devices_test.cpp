// Devices coming and going over the real libgphoto2 backend and its ptp2 driver, with virtual
// phones on a virtual USB bus and a stand-in of the system's USB device tree: what the device
// watcher asks of the library, a phone the desktop holds, libgphoto2's modules loaded from two
// threads, and the ids of phones that look alike.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "app/device/device_watcher.hpp"
#include "app/shell/device_errors.hpp"
#include "app/shell/language.hpp"
#include "platform/host/headless.hpp"
#include "platform/host/testing/main_context_probe.hpp"
#include "platform/portable_devices/gphoto/gphoto_backend.hpp"
#include "platform/portable_devices/gphoto/libgphoto2_api.hpp"
#include "platform/portable_devices/gphoto/testing/fake_gio_mounts.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/usb_list.hpp"
#include "qvx-device/wpd/wpd_provider.hpp"
#include "tests/virtual_phone/virtual_phones.hpp"

namespace qvx::pd::gphoto {
void PrintTo(const DesktopMount& m, std::ostream* os) {
    *os << m.uri << " (" << (m.unix_device.empty() ? "no device" : m.unix_device) << ")";
}
}  // namespace qvx::pd::gphoto

namespace qvx::shell {
namespace {

using device::DeviceErrorKind;
using pd::gphoto::DesktopMount;
using vphone::VirtualPhones;

std::shared_ptr<pd::gphoto::CameraApi> camera_api(const VirtualPhones& usb) {
    pd::gphoto::Libgphoto2Options options;
    options.usb_root = usb.usb_root();
    auto api = pd::gphoto::make_libgphoto2_api(std::move(options));
    EXPECT_TRUE(api) << "libgphoto2 loaded no driver";
    return api ? *api : nullptr;
}

// The provider as the product makes it, over the phones' USB tree instead of the system's.
std::shared_ptr<device::WpdProvider> start_provider(const VirtualPhones& usb,
                                                    pd::gphoto::GphotoOptions backend = {}) {
    if (!backend.api)
        backend.api = camera_api(usb);
    device::WpdOptions options;
    options.backend = pd::gphoto::make_gphoto_backend(std::move(backend));
    options.usb_instance_ids = [root = usb.usb_root()] { return usb::list_instance_ids(root); };
    options.change_signature = [root = usb.usb_root(), dev = usb.dev_root()] {
        return usb::device_signature(root, dev);
    };
    auto provider = device::start_wpd_provider(std::move(options));
    EXPECT_TRUE(provider) << (provider ? "" : provider.error().text());
    return provider ? *provider : nullptr;
}

// The names of the files a phone shows.
std::set<std::string> file_names(device::DeviceProvider& provider, const std::string& id) {
    std::set<std::string> out;
    auto session = provider.open_device(id);
    EXPECT_TRUE(session) << (session ? "" : session.error().text());
    if (!session)
        return out;
    auto listed = (*session)->list_items(device::make_cancel_flag(), [&](device::ListEvent e) {
        if (auto* item = std::get_if<device::DeviceItem>(&e))
            out.insert(item->name);
        return false;
    });
    EXPECT_TRUE(listed) << (listed ? "" : listed.error().text());
    return out;
}

std::vector<std::string> ids_of(const device::DeviceResult<std::vector<device::DeviceInfo>>& list) {
    std::vector<std::string> out;
    EXPECT_TRUE(list) << (list ? "" : list.error().text());
    if (list)
        for (const auto& d : *list)
            out.push_back(d.id);
    return out;
}

// Runs the watcher for as many rounds as `after_round` asks for (it is called after each round
// with the round's number and the arrivals "+id" and departures "-id" of that round, and
// answers whether to go on); charge-only changes are left out.
void watch(const std::shared_ptr<device::DeviceProvider>& provider,
           const std::function<bool(int, const std::vector<std::string>&)>& after_round) {
    int round = 0;
    std::vector<std::string> changes;
    watch_devices(
        provider, kWatchInterval,
        [&](std::chrono::nanoseconds) {
            const bool go_on = after_round(++round, changes);
            changes.clear();
            return !go_on;
        },
        [&](DeviceChange change) {
            if (auto* a = std::get_if<DeviceArrived>(&change))
                changes.push_back("+" + a->device.id);
            else if (auto* d = std::get_if<DeviceDeparted>(&change))
                changes.push_back("-" + d->device.id);
        });
}

struct VirtualPhoneDevices : ::testing::Test {
    testing_support::TempDir tmp;

    void SetUp() override {
        if (!vphone::iolibs())
            GTEST_SKIP() << vphone::kNotBuilt;
    }
};

// While the USB devices stay as they are, the watcher's rounds leave libgphoto2 alone; a phone
// plugged in is one look (one port-list load and detection) that serves the device list and
// the charge-only list, and the phone arrives.
TEST_F(VirtualPhoneDevices, WatcherAsksTheLibraryOnlyWhenUsbDevicesChange) {
    VirtualPhones usb(tmp.path(),
                      {{.serial = "VPWATCH0001"}, {.serial = "VPWATCH0002", .plugged = false}});
    auto provider = start_provider(usb);
    ASSERT_TRUE(provider);
    const std::size_t before = usb.journal_count("list");
    constexpr int kRounds = 20, kPlugAfter = 10;
    std::vector<std::size_t> looks;  // port-list loads so far, after each round
    std::vector<std::vector<std::string>> changes;
    watch(provider, [&](int round, const std::vector<std::string>& round_changes) {
        looks.push_back(usb.journal_count("list") - before);
        changes.push_back(round_changes);
        if (round == kPlugAfter)
            usb.plug(1);
        return round < kRounds;
    });
    std::vector<std::size_t> want(kRounds, 1);
    std::fill(want.begin() + kPlugAfter, want.end(), 2);
    EXPECT_EQ(looks, want);
    ASSERT_EQ(changes.size(), static_cast<std::size_t>(kRounds));
    ASSERT_EQ(changes[0].size(), 1u);
    ASSERT_EQ(changes[kPlugAfter].size(), 1u);
    EXPECT_NE(changes[0][0], changes[kPlugAfter][0]);
    EXPECT_EQ(changes[kPlugAfter][0].substr(0, 1), "+");
}

// The desktop's volume monitor as a test sets it up: the mounts it holds, the phone it holds
// through one of them, and a clock for the claim's retries. An accepted unmount releases the
// phone only after the claim was retried `release_after` times, as a real unmount completes a
// moment after it was asked for; 0: the mount never goes.
struct Desktop {
    VirtualPhones* usb = nullptr;
    std::vector<DesktopMount> mounts;
    int release_after = 0;
    std::vector<DesktopMount> unmounted;
    int retries = 0;
    std::chrono::steady_clock::duration waited{};

    void retried() {
        ++retries;
        if (unmounted.empty() || retries != release_after)
            return;
        usb->set(0, "refuse_claim=0");
        std::erase(mounts, unmounted.back());
    }
};

class FakeMounts final : public pd::gphoto::DesktopMounts {
  public:
    explicit FakeMounts(std::shared_ptr<Desktop> desktop) : desktop_(std::move(desktop)) {}
    std::vector<DesktopMount> list() override { return desktop_->mounts; }
    bool unmount(const DesktopMount& mount) override {
        desktop_->unmounted.push_back(mount);
        return true;
    }

  private:
    std::shared_ptr<Desktop> desktop_;
};

// A phone whose USB claim is refused because the desktop holds it: the desktop's mount of that
// very USB device is released (whether or not the phone has a serial, and never the mount of
// a phone beside it) and the claim retried until the mount is gone; a claim that stays refused
// ends after a few seconds with a message that names the holder where Linux can tell.
TEST_F(VirtualPhoneDevices, ReleasesTheDesktopsMountOfThePhoneOrNamesWhoHoldsIt) {
    override_ui_language(true);
    const std::string kBusyText =
        "The device is busy with another program (for example, the file manager that mounted "
        "it). Close that program or unmount the device, then try again.";
    const DesktopMount kOtherPhone{"Pixel 7", "mtp://Google_Pixel_7_VPOTHER00099/",
                                   "/dev/bus/usb/250/099"};
    struct Case {
        const char* name;
        std::string serial;
        std::vector<DesktopMount> mounts;
        int release_after;
        const char* holder;  // a process with the phone's device node open, "" for none
        std::optional<DesktopMount> unmounted;
        std::string message;  // empty: the phone opens
    };
    const Case cases[] = {
        {"a mount found by the phone's USB device",
         "VPHELD0001",
         {kOtherPhone, {"Pixel 7", "mtp://Google_Pixel_7_VPHELD0001/", "/dev/bus/usb/250/001"}},
         3,
         "",
         DesktopMount{"Pixel 7", "mtp://Google_Pixel_7_VPHELD0001/", "/dev/bus/usb/250/001"},
         ""},
        {"no USB serial, a mount found by the phone's USB device",
         "",
         {{"Pixel 7", "mtp://Google_Pixel_7/", "/dev/bus/usb/250/002"},
          {"Pixel 7", "mtp://Google_Pixel_7/", "/dev/bus/usb/250/001"}},
         3,
         "",
         DesktopMount{"Pixel 7", "mtp://Google_Pixel_7/", "/dev/bus/usb/250/001"},
         ""},
        {"no USB serial, a mount found by udev's name for the phone",
         "",
         {kOtherPhone, {"Pixel 7", "mtp://Google_Pixel_7/", ""}},
         2,
         "",
         DesktopMount{"Pixel 7", "mtp://Google_Pixel_7/", ""},
         ""},
        {"a mount that never goes",
         "VPHELD0004",
         {{"Pixel 7", "mtp://Google_Pixel_7_VPHELD0004/", "/dev/bus/usb/250/001"}},
         0,
         "",
         DesktopMount{"Pixel 7", "mtp://Google_Pixel_7_VPHELD0004/", "/dev/bus/usb/250/001"},
         kBusyText},
        {"another program Linux names",
         "VPHELD0005",
         {kOtherPhone},
         0,
         "gvfsd-mtp",
         std::nullopt,
         "The device is in use by another program: gvfsd-mtp (GVfs, PID 4321). Close that "
         "program or unmount the device in the file manager, then try again."},
        {"a program Linux does not name", "VPHELD0006", {}, 0, "", std::nullopt, kBusyText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir folder;
        VirtualPhones usb(folder.path(),
                          {{.serial = c.serial,
                            .lines = "refuse_claim=1\nfile=1|/DCIM/Camera/IMG_0001.JPG|1000||"}});
        ASSERT_EQ(usb.device_node(0), "/dev/bus/usb/250/001");
        const auto proc = folder.path() / "proc";
        std::filesystem::create_directories(proc / "4321" / "fd");
        if (*c.holder) {
            std::ofstream(proc / "4321" / "comm") << c.holder << "\n";
            std::filesystem::create_symlink(usb.device_node(0), proc / "4321" / "fd" / "9");
        }
        auto desktop = std::make_shared<Desktop>();
        desktop->usb = &usb;
        desktop->mounts = c.mounts;
        desktop->release_after = c.release_after;
        pd::gphoto::RetryClock clock{
            [desktop] { return std::chrono::steady_clock::time_point{} + desktop->waited; },
            [desktop](std::chrono::steady_clock::duration d) {
                desktop->waited += d;
                desktop->retried();
            }};
        auto provider = start_provider(usb, {.mounts = std::make_shared<FakeMounts>(desktop),
                                             .retry_clock = clock,
                                             .proc_root = proc});
        ASSERT_TRUE(provider);
        const auto ids = ids_of(provider->list_devices());
        ASSERT_EQ(ids.size(), 1u);
        auto session = provider->open_device(ids[0]);

        if (c.unmounted) {
            ASSERT_EQ(desktop->unmounted.size(), 1u);
            EXPECT_EQ(desktop->unmounted[0], *c.unmounted);
        } else {
            EXPECT_TRUE(desktop->unmounted.empty());
        }
        if (c.message.empty()) {
            ASSERT_TRUE(session) << session.error().text();
            EXPECT_EQ(desktop->retries, c.release_after);
            continue;
        }
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().kind, DeviceErrorKind::Busy);
        EXPECT_EQ(device_error_message(session.error()), c.message);
        // Retried while a release was under way, for a few seconds and no longer.
        if (c.unmounted) {
            EXPECT_GE(desktop->waited, pd::gphoto::kReleaseLimit);
            EXPECT_LE(desktop->waited, pd::gphoto::kReleaseLimit + pd::gphoto::kReleaseRetryEvery);
        }
    }
}

// The same over GIO, as the product does it: the desktop's mount of the phone (a phone without
// a USB serial, beside an identical one) is found through the volume monitor and released on
// the thread that iterates GLib's main context (the headless host's, as the desktop's loop on
// the desktop), never on the thread that opens the phone; the open then goes through.
TEST_F(VirtualPhoneDevices, TheDesktopsMountIsReleasedThroughGioOnTheMainContext) {
    host::HeadlessHost host;
    const auto main_thread = host::testing_support::main_context_thread();
    ASSERT_TRUE(main_thread);
    VirtualPhones usb(tmp.path(),
                      {{.lines = "refuse_claim=1\nfile=1|/DCIM/Camera/IMG_0001.JPG|1000||"}});
    const DesktopMount twin{"Pixel 7", "mtp://Google_Pixel_7/", "/dev/bus/usb/250/002"};
    const DesktopMount held{"Pixel 7", "mtp://Google_Pixel_7/", usb.device_node(0)};
    auto& gio = pd::gphoto::testing::FakeGioDesktop::instance();
    gio.install();
    gio.reset({twin, held}, [&usb] { usb.set(0, "refuse_claim=0"); });
    auto provider =
        start_provider(usb, {.mounts = pd::gphoto::gio_desktop_mounts(std::chrono::minutes(1)),
                             .proc_root = tmp.path() / "proc"});
    ASSERT_TRUE(provider);
    const auto ids = ids_of(provider->list_devices());
    ASSERT_EQ(ids.size(), 1u);
    auto session = provider->open_device(ids[0]);
    EXPECT_TRUE(session) << session.error().text();
    EXPECT_EQ(gio.unmounted(), std::vector<DesktopMount>{held});
    EXPECT_EQ(gio.unmounted_on(), *main_thread);
    gio.reset({}, {});
}

// Detections on one thread while sessions open and close on another: libgphoto2 never loads
// or unloads a module while another thread is inside the phone's driver doing the same (its
// loader is not safe from two threads at once).
TEST_F(VirtualPhoneDevices, ModulesAreLoadedAndUnloadedOneThreadAtATime) {
    VirtualPhones usb(tmp.path(), {{.serial = "VPLOCK0001"}});
    auto api = camera_api(usb);
    ASSERT_TRUE(api);
    const auto found = api->detect();
    ASSERT_TRUE(found && found->size() == 1u);
    const pd::gphoto::DetectedCamera phone = found->at(0);
    constexpr int kRounds = 25;
    std::atomic<int> detected{0};
    std::thread detecting([&] {
        for (int i = 0; i < kRounds; ++i)
            if (auto d = api->detect(); d && d->size() == 1u)
                ++detected;
    });
    int opened = 0;
    for (int i = 0; i < kRounds; ++i)
        opened += api->open(phone).has_value();  // the handle is released at once
    detecting.join();
    EXPECT_EQ(detected.load(), kRounds);
    EXPECT_EQ(opened, kRounds);
    EXPECT_EQ(usb.journal_count("overlap"), 0u);
}

// Two identical phones without a USB serial: two ids, each kept by its phone; the one pulled
// out departs alone, and it gets its id back when plugged into its socket again.
TEST_F(VirtualPhoneDevices, TwinPhonesWithoutSerialKeepTheirOwnIds) {
    VirtualPhones usb(tmp.path(), {{.lines = "file=1|/DCIM/Camera/FIRST.JPG|1000||"},
                                   {.lines = "file=1|/DCIM/Camera/SECOND.JPG|1000||"}});
    auto provider = start_provider(usb);
    ASSERT_TRUE(provider);
    std::map<std::string, std::string> id_of;  // the phone's file -> its id
    std::vector<std::vector<std::string>> changes;
    watch(provider, [&](int round, const std::vector<std::string>& round_changes) {
        changes.push_back(round_changes);
        if (round == 1) {
            for (const auto& change : round_changes)
                for (const auto& name : file_names(*provider, change.substr(1)))
                    id_of[name] = change.substr(1);
            usb.unplug(0);
        }
        if (round == 2)
            usb.plug(0);
        return round < 3;
    });
    ASSERT_EQ(id_of.size(), 2u);
    const std::string first = id_of["FIRST.JPG"], second = id_of["SECOND.JPG"];
    ASSERT_NE(first, second);
    const std::vector<std::vector<std::string>> want{changes[0], {"-" + first}, {"+" + first}};
    EXPECT_EQ(changes, want);
    EXPECT_EQ(file_names(*provider, first), std::set<std::string>{"FIRST.JPG"});
    EXPECT_EQ(file_names(*provider, second), std::set<std::string>{"SECOND.JPG"});
}

// Two phones reporting the same serial (cheap phones share a default one) are both shown, under
// ids of their own, each opening its own phone; the one left in keeps its id when the other
// leaves and comes back.
TEST_F(VirtualPhoneDevices, PhonesSharingASerialAreBothShown) {
    VirtualPhones usb(
        tmp.path(),
        {{.serial = "0123456789ABCDEF", .lines = "file=1|/DCIM/Camera/FIRST.JPG|1000||"},
         {.serial = "0123456789ABCDEF", .lines = "file=1|/DCIM/Camera/SECOND.JPG|1000||"}});
    auto provider = start_provider(usb);
    ASSERT_TRUE(provider);
    const auto ids = ids_of(provider->list_devices());
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_NE(ids[0], ids[1]);
    std::map<std::string, std::string> phone_of;  // id -> its file
    for (const auto& id : ids) {
        const auto names = file_names(*provider, id);
        ASSERT_EQ(names.size(), 1u);
        phone_of[id] = *names.begin();
    }
    EXPECT_EQ((std::set<std::string>{phone_of[ids[0]], phone_of[ids[1]]}),
              (std::set<std::string>{"FIRST.JPG", "SECOND.JPG"}));
    const std::string second = phone_of[ids[0]] == "SECOND.JPG" ? ids[0] : ids[1];

    usb.unplug(0);
    EXPECT_EQ(ids_of(provider->list_devices()), std::vector<std::string>{second});
    usb.plug(0);
    auto again = ids_of(provider->list_devices());
    std::sort(again.begin(), again.end());
    auto before = ids;
    std::sort(before.begin(), before.end());
    EXPECT_EQ(again, before);
}

}  // namespace
}  // namespace qvx::shell
