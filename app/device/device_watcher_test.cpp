// The device watcher: its loop over a scripted provider, and its handler through the headless
// host (events, notifications, the window, the flow).
#include "app/device/device_watcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "app/device/flow_controller.hpp"
#include "app/device/testing/flow_fixture.hpp"
#include "app/shell/quit.hpp"
#include "app/shell/testing/diagnostic_capture.hpp"

namespace qvx::shell {
namespace {

using namespace std::chrono_literals;
using device::ChargeOnlyEntry;
using device::DeviceInfo;
using device::DeviceKind;
using testing_support::FlowFixture;
using testing_support::mock_phone;
using Json = host::Json;

DeviceInfo phone(std::string id, std::string name, DeviceKind kind = DeviceKind::android) {
    DeviceInfo d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.kind = kind;
    return d;
}

// Answers each listing from its script; the last answer repeats.
class ScriptedProvider final : public device::DeviceProvider {
  public:
    std::deque<device::DeviceResult<std::vector<DeviceInfo>>> devices;
    std::deque<device::DeviceResult<std::vector<ChargeOnlyEntry>>> charge_only;

    // None: the provider cannot tell, and is asked every round.
    std::deque<std::optional<std::string>> signatures = {std::nullopt};
    // Counts the device listings, which tells a test in which rounds the loop really looked.
    int device_lists = 0;

    device::DeviceResult<std::vector<DeviceInfo>> list_devices() override {
        ++device_lists;
        return next(devices);
    }
    device::DeviceResult<std::vector<ChargeOnlyEntry>> list_charge_only() override {
        return next(charge_only);
    }
    std::optional<std::string> change_signature() override { return next(signatures); }
    device::DeviceResult<std::unique_ptr<device::DeviceSession>> open_device(
        const std::string&) override {
        return device::device_error(device::DeviceErrorKind::NotFound);
    }

  private:
    template <typename T>
    static T next(std::deque<T>& script) {
        // A script must hold at least one answer before it is asked, since `front` on an empty
        // deque is undefined. The size check below keeps the last answer in place for all later
        // calls.
        T value = script.front();
        if (script.size() > 1)
            script.pop_front();
        return value;
    }
};

// Writes a change as one short text so that whole sequences can be compared: `+id:name` for an
// arrival, `-id:name` for a departure, and `usb` followed by `vendor/product` pairs in decimal,
// with `-` for an absent product id. For example, 0x04E8 with 0x6860 reads `1256/26720`.
std::string describe(const DeviceChange& change) {
    if (auto* a = std::get_if<DeviceArrived>(&change))
        return "+" + a->device.id + ":" + a->device.name;
    if (auto* d = std::get_if<DeviceDeparted>(&change))
        return "-" + d->device.id + ":" + d->device.name;
    std::string out = "usb";
    for (const auto& e : std::get<ChargeOnlyChanged>(change).entries)
        out += " " + std::to_string(e.vendorId) + "/" +
               (e.productId ? std::to_string(*e.productId) : "-");
    return out;
}

TEST(WatchDevices, DeparturesThenArrivalsByIdThenTheChargeOnlyList) {
    auto provider = std::make_shared<ScriptedProvider>();
    const auto failed = std::unexpected(device::DeviceError::of(device::DeviceErrorKind::Timeout));
    const ChargeOnlyEntry apple{"Apple", 0x05AC, 0x12A8, DeviceKind::iphone};
    const ChargeOnlyEntry samsung{"Samsung", 0x04E8, std::nullopt, DeviceKind::android};
    const ChargeOnlyEntry samsung2{"Samsung", 0x04E8, 0x6860, DeviceKind::android};
    // One answer per round, as the default signature makes the loop look every time. Round 1 lists
    // b before a, yet the arrivals come by id. Round 2 fails and changes nothing. Round 3 loses b,
    // gains c and renames a, which raises no change. Round 4 loses a, reported under its new name,
    // and lists c twice, which is still the one known device.
    provider->devices = {
        std::vector{phone("b", "B"), phone("a", "A")},
        failed,
        std::vector{phone("c", "C"), phone("a", "A renamed")},
        std::vector{phone("c", "C1"), phone("c", "C2")},
    };
    // Round 3 brings the rows out of order and reports them sorted, the absent product id first.
    // Round 4 has the same rows in another order and must stay silent.
    provider->charge_only = {
        std::vector<ChargeOnlyEntry>{},
        failed,
        std::vector{apple, samsung2, samsung},
        std::vector{samsung, apple, samsung2},
    };
    std::vector<std::string> seen;
    int passes = 0;
    std::vector<std::chrono::nanoseconds> waits;
    watch_devices(
        provider, 2s,
        [&](std::chrono::nanoseconds wait) {
            waits.push_back(wait);
            // The loop asks this after each round, so answering true the fourth time gives exactly
            // four rounds.
            return ++passes == 4;
        },
        [&](DeviceChange change) { seen.push_back(describe(change)); });
    EXPECT_EQ(seen, (std::vector<std::string>{"+a:A", "+b:B", "-b:B", "+c:C",
                                              "usb 1256/- 1256/26720 1452/4776", "-a:A renamed"}));
    // The interval reaches the wait unchanged, also after the failed round.
    EXPECT_EQ(waits, std::vector<std::chrono::nanoseconds>(4, 2s));
}

// At rest the device layer is asked nothing: only a changed signature (a USB device came or
// went) or a failed last look leads to a listing, and one listing answers both lists.
TEST(WatchDevices, ListsOnlyWhenTheSignatureMovesOrTheLastLookFailed) {
    auto provider = std::make_shared<ScriptedProvider>();
    const auto failed = std::unexpected(device::DeviceError::of(device::DeviceErrorKind::Timeout));
    // One signature is used per round; the last one stands for rounds 8 to 10.
    provider->signatures = {"a", "a", "a", "b", "b", "b", "b", "c"};
    // One answer is used per look, not per round, so these four last for all ten rounds.
    provider->devices = {std::vector<DeviceInfo>{}, std::vector{phone("p", "P")}, failed,
                         std::vector<DeviceInfo>{}};
    // This list answers every time, so the failure in round 8 comes from the device list alone.
    provider->charge_only = {std::vector<ChargeOnlyEntry>{}};
    std::vector<int> lists_by_round;
    std::vector<std::string> seen;
    watch_devices(
        provider, 2s,
        [&](std::chrono::nanoseconds) {
            // Called at the end of a round, so the nth number is how many listings had been made
            // by then; a repeated number marks a round without a look.
            lists_by_round.push_back(provider->device_lists);
            return lists_by_round.size() == 10;
        },
        [&](DeviceChange change) { seen.push_back(describe(change)); });
    // Rounds: a (first look), a, a, b (moved: the phone), b, b, b, c (moved: the look fails),
    // c (tried again: the phone is gone), c.
    EXPECT_EQ(lists_by_round, (std::vector<int>{1, 1, 1, 2, 2, 2, 2, 3, 4, 4}));
    // The failed look in round 8 keeps the phone known; its departure is reported once, when round
    // 9 gets an answer.
    EXPECT_EQ(seen, (std::vector<std::string>{"+p:P", "-p:P"}));
}

// A look that keeps failing while nothing is plugged in or out (no USB devices in sysfs, no
// port drivers) is tried again less and less often, and at once when the signature moves.
TEST(WatchDevices, AFailingLookIsTriedAgainLessOftenUntilTheSignatureMoves) {
    auto provider = std::make_shared<ScriptedProvider>();
    const auto failed = std::unexpected(device::DeviceError::of(device::DeviceErrorKind::Timeout));
    // Sixteen rounds share one signature, which leaves the growing pauses room to reach their
    // limit before round 17 moves it.
    provider->signatures = std::deque<std::optional<std::string>>(16, std::string("a"));
    provider->signatures.push_back("b");
    provider->devices = {std::vector<DeviceInfo>{}};
    // The device list answers and only this one fails: a look that got half its answers still
    // counts as failed and is tried again.
    provider->charge_only = {failed};
    std::vector<int> lists_by_round;
    watch_devices(
        provider, 2s,
        [&](std::chrono::nanoseconds) {
            lists_by_round.push_back(provider->device_lists);
            return lists_by_round.size() == 18;
        },
        [](DeviceChange) {});
    // Looks in rounds 1, 2, 4, 7, 10, 13 and 16 (skipping 0, 1, then 2 rounds), then 17 (moved)
    // and 18 (the failure under the new signature is its first).
    EXPECT_EQ(lists_by_round,
              (std::vector<int>{1, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 8, 9}));
    EXPECT_EQ(retry_rounds_to_skip(1), 0u);
    EXPECT_EQ(retry_rounds_to_skip(2), 1u);
    EXPECT_EQ(retry_rounds_to_skip(3), 2u);
    // A count far beyond the doubling limit must still give the cap and not an oversized shift.
    EXPECT_EQ(retry_rounds_to_skip(40), 2u);
}

// One arrival and what should come of it. The defaults describe the plain case: notifications on,
// window hidden, and a watcher started 10 seconds ago, well past the 3 quiet ones.
struct ConnectCase {
    std::string label;
    bool notify = true;
    bool open_window = false;
    host::HeadlessHost::WindowState window{};
    std::chrono::seconds since_start = 10s;
    DeviceKind kind = DeviceKind::iphone;
    bool english = true;
    // Left empty when no notification may be sent.
    std::optional<std::pair<std::string, std::string>> notification;
    bool shown = false;
};

TEST(OnDeviceChange, ConnectionNotificationAndWindow) {
    const std::pair<std::string, std::string> iphone_en = {
        "iPhone connected", "Ana's phone is available. Click to open Quonderavelix."};
    // Each case departs from the defaults in the fields it names. A focused window gets no
    // notification but is still asked to show. With notifications off neither happens, even though
    // the window was asked for. A start 2 seconds ago is within the quiet time, and a start that
    // lies after now is treated as quiet too.
    const std::vector<ConnectCase> cases = {
        {.label = "hidden window", .notification = iphone_en},
        {.label = "and the window asked for",
         .open_window = true,
         .notification = iphone_en,
         .shown = true},
        {.label = "focused window",
         .open_window = true,
         .window = {.visible = true, .focused = true},
         .shown = true},
        {.label = "visible, not focused", .window = {.visible = true}, .notification = iphone_en},
        {.label = "notifications off", .notify = false, .open_window = true},
        {.label = "quiet start", .open_window = true, .since_start = 2s},
        {.label = "start after now", .open_window = true, .since_start = -1s},
        {.label = "portuguese, unknown kind",
         .kind = DeviceKind::unknown,
         .english = false,
         .notification =
             std::pair<std::string, std::string>{
                 "Aparelho conectado",
                 "Ana's phone está disponível. Clique para abrir o Quonderavelix."}},
        {.label = "android",
         .kind = DeviceKind::android,
         .notification =
             std::pair<std::string, std::string>{"Android connected", iphone_en.second}},
    };
    for (const auto& c : cases) {
        Settings settings;
        settings.notify_on_device_connect = c.notify;
        settings.open_window_on_device_connect = c.open_window;
        FlowFixture f(nullptr, "none", settings);
        // Set for every case, so the Portuguese one does not decide the language of the case after
        // it.
        override_ui_language(c.english);
        f.host().set_window(c.window);
        const auto now = f.clock().now();
        // The start is placed relative to the fixture's clock, so the elapsed time is exactly the
        // case's value and does not depend on how fast the test runs.
        f.state().device.with([&](DeviceState& d) { d.watch_started_at = now - c.since_start; });
        on_device_change(f.app(), DeviceArrived{phone("id", "Ana's phone", c.kind)});

        const auto journal = f.host().journal();
        // The first two entries are checked by position: the page must have the new list before it
        // hears of the phone.
        ASSERT_GE(journal.size(), 2u) << c.label;
        EXPECT_EQ(journal[0].name, "qvx://devices-changed") << c.label;
        EXPECT_EQ(journal[1].name, "qvx://device-connected") << c.label;
        EXPECT_EQ(journal[1].value["historyKey"], "id") << c.label;
        const auto notes = f.host().notifications();
        if (c.notification) {
            ASSERT_EQ(notes.size(), 1u) << c.label;
            EXPECT_EQ(notes[0], *c.notification) << c.label;
        } else {
            EXPECT_TRUE(notes.empty()) << c.label;
        }
        // The requests are searched for `show` rather than compared whole, so other window
        // requests do not matter here.
        const auto requests = f.host().window_requests();
        const bool shown = std::find(requests.begin(), requests.end(), host::WindowRequest::show) !=
                           requests.end();
        EXPECT_EQ(shown, c.shown) << c.label;
    }
}

TEST(OnDeviceChange, AFailedNotificationIsLoggedAndTheWindowStillComes) {
    Settings settings;
    settings.open_window_on_device_connect = true;
    FlowFixture f(nullptr, "none", settings);
    f.host().set_faults({.notify = "no session bus"});
    testing_support::DiagnosticCapture log;
    on_device_change(f.app(), DeviceArrived{phone("id", "Pixel")});
    const auto lines = log.lines();
    // The whole line is compared, with its level and target, so the cause given by the host must
    // reach the log.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "warning quonderavelix_lib::device notificação de aparelho conectado "
                        "falhou: no session bus"),
              lines.end());
    // The window comes after the notification in the handler, so this shows that the failure did
    // not cut the handler short.
    EXPECT_TRUE(f.host().window().visible);
}

TEST(OnDeviceChange, KeepsTheListSortedAndOneEntryPerId) {
    FlowFixture f(nullptr);
    // The phones arrive as 2, 9, 1 and are expected as 1, 9, 2, which is neither the order of
    // arrival nor that of the ids, so only the device order can produce it.
    on_device_change(f.app(), DeviceArrived{phone("2", "iPhone 15")});
    on_device_change(f.app(), DeviceArrived{phone("9", "iPhone")});
    on_device_change(f.app(), DeviceArrived{phone("1", "Pixel 8")});
    // The same id again: the row is replaced, and the list stays at three.
    on_device_change(f.app(), DeviceArrived{phone("9", "iPhone")});
    const auto list = f.invoke("qvx_device_list").value["devices"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], "1");
    EXPECT_EQ(list[1]["id"], "9");
    EXPECT_EQ(list[2]["id"], "2");
    on_device_change(f.app(), DeviceDeparted{phone("9", "iPhone")});
    EXPECT_EQ(f.invoke("qvx_device_list").value["devices"].size(), 2u);
    // Four arrivals and one departure: the repeated arrival is announced as well.
    EXPECT_EQ(f.host().events("qvx://devices-changed").size(), 5u);
}

TEST(OnDeviceChange, TheCurrentPhoneLeavingSearchesAgain) {
    qvx::testing_support::TempDir dir;
    testing_support::write_file(dir.path(), "DCIM/a.jpg");
    auto provider = mock_phone(dir.path());
    FlowFixture f(provider);
    const DeviceInfo info = provider->state()->info;
    on_device_change(f.app(), DeviceArrived{info});
    on_device_change(f.app(), DeviceArrived{phone("other", "Other")});
    f.invoke("qvx_device_choose", {{"deviceId", info.id}});
    // Waits until the chosen phone has been opened and read, so that the departures below meet a
    // flow that is `ready`.
    ASSERT_FALSE(f.wait_catalog_done(1).is_null());

    // Another phone leaving changes nothing but the list.
    const auto states = f.host().events("qvx://device-state").size();
    on_device_change(f.app(), DeviceDeparted{phone("other", "Other")});
    EXPECT_EQ(f.host().events("qvx://device-state").size(), states);
    EXPECT_EQ(f.phase(), "ready");

    on_device_change(f.app(), DeviceDeparted{info});
    EXPECT_EQ(f.phase(), "searching");
    const auto screen = f.invoke("qvx_device_state").value;
    EXPECT_EQ(screen["current"], nullptr);
    EXPECT_EQ(screen["capabilities"], nullptr);
    EXPECT_NE(f.activity_log().find("[INFO] aparelho desconectado: Android de teste"),
              std::string::npos);
    // The session is closed in the background, so looking at it before that job is done could
    // still find it open.
    ASSERT_TRUE(f.app().device_runtime().wait_until_done("close"));
    {
        std::lock_guard slot(f.state().session.mutex);
        EXPECT_FALSE(f.state().session.session);
    }
    // The clock moves only when told to. Advancing it before the timeout has gone to sleep could
    // leave that sleep waiting for time that has already passed.
    ASSERT_TRUE(f.clock().wait_for_sleepers(
        std::chrono::duration_cast<FlowClock::duration>(kSearchTimeoutDelay)));
    f.clock().advance(std::chrono::duration_cast<FlowClock::duration>(kSearchTimeoutDelay));
    EXPECT_FALSE(f.wait_phase("notFound").is_null());
}

TEST(OnDeviceChange, ChangesRefreshTheFlowOnlyWhereItWaitsForAPhone) {
    auto provider = mock_phone(std::filesystem::temp_directory_path() / "qvx-unused-phone");
    FlowFixture f(provider);
    const ChargeOnlyEntry samsung{"Samsung", 0x04E8, 0x6860, DeviceKind::android};

    f.invoke("qvx_device_search", {{"choose", false}});
    // The flow is looking for a phone here, so a changed charge-only list makes it decide again.
    on_device_change(f.app(), ChargeOnlyChanged{{samsung}});
    EXPECT_EQ(f.phase(), "chargeOnly");

    // The phase is set by hand, which puts the flow at a choice without needing two phones.
    f.state().device.with([](DeviceState& d) { d.phase = DevicePhase::choosing; });
    on_device_change(f.app(), ChargeOnlyChanged{{}});
    // Emptying the list in this phase must not refresh the flow: a fresh decision could take the
    // choice off the screen.
    EXPECT_EQ(f.phase(), "choosing");
    // The list itself is updated all the same; only the decision is held back.
    EXPECT_EQ(f.invoke("qvx_device_list").value["chargeOnly"].size(), 0u);

    // A phone arriving while choosing is offered (it is the only one: it opens).
    on_device_change(f.app(), DeviceArrived{provider->state()->info});
    EXPECT_FALSE(f.wait_phase("connecting").is_null());
}

TEST(StartDeviceWatcher, ReportsThePhonesAlreadyConnectedQuietly) {
    qvx::testing_support::TempDir dir;
    auto provider = mock_phone(dir.path());
    FlowFixture f(provider);
    const auto now = f.clock().now();
    // The clock stands still, so the first round finds 0 seconds elapsed and the arrival is quiet.
    f.state().device.with([&](DeviceState& d) { d.watch_started_at = now; });
    ASSERT_TRUE(start_device_watcher(f.app()));
    // The event comes from the watcher's thread, so it has to be waited for. The handler updates
    // the list before sending it, which is why the list can be read straight after.
    const Json connected = f.wait_event("qvx://device-connected", [](const Json&) { return true; });
    EXPECT_EQ(connected["name"], "Android de teste");
    EXPECT_EQ(f.invoke("qvx_device_list").value["devices"].size(), 1u);
    EXPECT_TRUE(f.host().notifications().empty());
    // The handle must be kept in the slot, through which the watcher is stopped later.
    EXPECT_TRUE(
        f.state().watch.with([](const std::optional<DeviceWatch>& w) { return w.has_value(); }));
}

// A listing that hangs until the test lets it go; the charge-only listing that follows in the
// same round says the round's changes were handed over.
class HeldListing final : public device::DeviceProvider {
  public:
    device::DeviceResult<std::vector<DeviceInfo>> list_devices() override {
        std::unique_lock lock(mutex_);
        // Set before waiting, so that the test knows the listing is under way. The wait gives up
        // the mutex, which lets `release` take it.
        listing_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        return std::vector<DeviceInfo>{phone("usb:1", "Pixel")};
    }
    device::DeviceResult<std::vector<ChargeOnlyEntry>> list_charge_only() override {
        std::lock_guard lock(mutex_);
        charge_only_listed_ = true;
        changed_.notify_all();
        return std::vector<ChargeOnlyEntry>{};
    }
    device::DeviceResult<std::unique_ptr<device::DeviceSession>> open_device(
        const std::string&) override {
        return device::device_error(device::DeviceErrorKind::NotFound);
    }
    void wait_listing() {
        // The flag is checked under the mutex, so a listing that began before this call is not
        // missed.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return listing_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    void wait_round_end() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return charge_only_listed_; });
    }

  private:
    // Guards the three flags below, which the watcher's thread and the test both use.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool listing_ = false;
    bool released_ = false;
    bool charge_only_listed_ = false;
};

TEST(StartDeviceWatcher, QuitDoesNotWaitForAListingAndTheWatcherThenActsOnNothing) {
    auto provider = std::make_shared<HeldListing>();
    FlowFixture f(provider);
    ASSERT_TRUE(start_device_watcher(f.app()));
    // Without this the quit could come before the first listing, and nothing would be hanging.
    provider->wait_listing();

    quit_app(f.app());  // returns while the listing still hangs
    EXPECT_EQ(f.host().exit_codes(), std::vector<int>{0});
    // Quitting empties the slot without waiting for the thread, which is still inside the
    // provider.
    EXPECT_FALSE(
        f.state().watch.with([](const std::optional<DeviceWatch>& w) { return w.has_value(); }));

    // The listing now answers with a phone, but the stop signal is checked before each change is
    // acted on, so the arrival is dropped.
    provider->release();
    provider->wait_round_end();
    EXPECT_TRUE(f.host().events("qvx://device-connected").empty());
    EXPECT_TRUE(f.invoke("qvx_device_list").value["devices"].empty());
}

}  // namespace
}  // namespace qvx::shell
