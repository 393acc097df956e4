// The device flow through its commands: searching, choosing, opening, failing, retrying and
// closing, over the mock phone and the simulated portable-devices backend.
#include <gtest/gtest.h>

#include "app/device/device_watcher.hpp"
#include "app/device/flow_controller.hpp"
#include "app/device/open_limit.hpp"
#include "app/device/testing/flow_fixture.hpp"
#include "platform/portable_devices/simulated.hpp"
#include "qvx-device/testing/sim_device.hpp"

namespace qvx::shell {
namespace {

using namespace std::chrono_literals;
using testing_support::FlowFixture;
using testing_support::mock_phone;
using testing_support::write_file;
using Json = host::Json;

// The fake clock finds sleeping threads by the length of their sleep, so this value picks out the
// search window's thread.
constexpr auto kTimeout = std::chrono::duration_cast<FlowClock::duration>(kSearchTimeoutDelay);

void arrive(FlowFixture& f, const device::DeviceInfo& info) {
    on_device_change(f.app(), DeviceArrived{info});
}

// The single claim matters to the tests with overlapping opens: a second open beside a running one
// would be refused. By default the phone holds one photo, enough for a catalogue read to finish.
pd::sim::DeviceFixture sim_phone(std::string id, std::string name,
                                 std::map<std::string, std::string> files = {{"DCIM/a.jpg", "a"}}) {
    pd::sim::DeviceFixture fx;
    fx.id = std::move(id);
    fx.friendly_name = std::move(name);
    fx.single_claim = true;  // as over USB
    fx.storage("s1", "Internal");
    device::testing::add_tree(fx, "s1", files);
    return fx;
}

// The next open of a phone hangs until the test releases it.
void hang_next_open(device::testing::SimProvider& sim) {
    // Limited to one call, so a later open of the same phone goes through. The result code is
    // success: once released, the call delivers a real session that the flow must either use or
    // close.
    sim.backend->add_fault(
        pd::sim::Fault{.call = pd::sim::Call::Open, .code = pd::hr::ok, .hang = true, .times = 1});
}

// Searches for the one phone present and waits until its open hangs.
void search_into_the_hanging_open(FlowFixture& f, device::testing::SimProvider& sim) {
    // Returning only when the open is hanging gives the tests a fixed starting point, with the
    // phase at connecting and no session installed.
    f.invoke("qvx_device_search", {{"choose", false}});
    sim.backend->wait_hanging(1);
}

TEST(DeviceFlow, WithoutAProviderOnlyStateListAndCloseAnswer) {
    // A null provider stands for a computer without device access.
    FlowFixture f(nullptr);
    EXPECT_EQ(f.invoke("qvx_device_state").value["phase"], "idle");
    EXPECT_EQ(f.invoke("qvx_device_list").value.dump(), R"({"devices":[],"chargeOnly":[]})");
    const auto closed = f.invoke("qvx_device_close");
    EXPECT_TRUE(closed.ok);
    EXPECT_EQ(closed.value, nullptr);
    for (const char* name : {"qvx_device_search", "qvx_device_retry"}) {
        const auto answer = f.invoke(name);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value["code"], "noProvider") << name;
        EXPECT_EQ(answer.value["message"],
                  "This computer has no cable access to devices in this version.");
    }
    // The id has to be given even here, because the argument is checked before the provider and
    // its absence would produce a different error.
    EXPECT_EQ(f.invoke("qvx_device_choose", {{"deviceId", "x"}}).value["code"], "noProvider");
}

TEST(DeviceFlow, SearchOpensTheOnlyPhoneAndReadsItsCatalogue) {
    qvx::testing_support::TempDir phone;
    write_file(phone.path(), "DCIM/Camera/IMG_1.jpg", "1234");
    write_file(phone.path(), "DCIM/Camera/VID_2.mp4", "12");
    write_file(phone.path(), "notes.dat", "1");
    auto provider = mock_phone(phone.path());
    FlowFixture f(provider);
    arrive(f, provider->state()->info);
    EXPECT_EQ(f.phase(), "idle");  // an arrival alone starts no flow

    const auto reply = f.invoke("qvx_device_search", {{"choose", false}});
    ASSERT_TRUE(reply.ok);
    // The open runs on its own thread and may finish before the reply is built, so both phases are
    // correct.
    EXPECT_TRUE(reply.value["phase"] == "connecting" || reply.value["phase"] == "ready");
    const Json ready = f.wait_phase("ready");
    ASSERT_FALSE(ready.is_null());
    EXPECT_EQ(ready["current"]["name"], "Android de teste");
    EXPECT_EQ(ready["capabilities"]["canDelete"], true);
    EXPECT_EQ(ready["error"], nullptr);
    EXPECT_EQ(f.state().session.session_counter.load(), 1u);

    const Json done = f.wait_catalog_done(1);
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(done["status"], "complete");
    EXPECT_EQ(done["error"], nullptr);
    EXPECT_EQ(done["view"]["total"], 3);
    // The catalogue holds three files, but the .dat file is of a kind that is not listed; it shows
    // up under unlisted instead.
    EXPECT_EQ(done["view"]["listedTotal"], 2);
    EXPECT_EQ(done["view"]["unlisted"]["extensions"], Json::array({"dat"}));

    // The closing event follows the read's last progress event.
    const auto journal = f.host().journal();
    // Starting at -1 exposes missing events: without progress the first check below fails, and
    // without a closing event the second does.
    std::ptrdiff_t last_progress = -1, closing = -1;
    for (std::size_t i = 0; i < journal.size(); ++i) {
        if (journal[i].name == "qvx://catalog-progress")
            last_progress = static_cast<std::ptrdiff_t>(i);
        if (journal[i].name == "qvx://catalog-done")
            closing = static_cast<std::ptrdiff_t>(i);
    }
    EXPECT_NE(last_progress, -1);
    EXPECT_LT(last_progress, closing);
    EXPECT_EQ(f.host().events("qvx://catalog-progress").back().value["files"], 3);
    // The two folders are DCIM and DCIM/Camera; the storage's top level is not counted.
    EXPECT_EQ(f.host().events("qvx://catalog-progress").back().value["folders"], 2);

    const auto items = f.invoke("qvx_catalog_items").value;
    EXPECT_EQ(items["generation"], 1);
    EXPECT_EQ(items["reading"], false);
    ASSERT_EQ(items["items"].size(), 3u);
    EXPECT_EQ(items["items"][0]["name"], "notes.dat");
    // The items contain unlisted files too, marked by this flag, so the page gets 3 rows although
    // the view lists 2.
    EXPECT_EQ(items["items"][0]["listable"], false);

    // The one video lies in DCIM/Camera and is still visible, so an empty folder argument sets no
    // limit in this command.
    const auto view = f.invoke("qvx_catalog_view", {{"kinds", {"video"}}, {"folder", ""}}).value;
    EXPECT_EQ(view["inKinds"], 1);
    EXPECT_EQ(view["visibleCount"], 1);
    // "DCIM/Cam" is a prefix of the text but not a parent folder, so nothing matches.
    EXPECT_EQ(f.invoke("qvx_catalog_view", {{"folder", "DCIM/Cam"}}).value["visibleCount"], 0);

    // The search window ends later without changing a flow that is ready.
    ASSERT_TRUE(f.clock().wait_for_sleepers(kTimeout));
    // Counted after the sleeper is known to be waiting and before time moves, so an event sent by
    // the timeout would show up as a difference.
    const auto events = f.host().events("qvx://device-state").size();
    f.clock().advance(kTimeout);
    ASSERT_TRUE(f.app().device_runtime().wait_until_done("search-timeout"));
    EXPECT_EQ(f.phase(), "ready");
    EXPECT_EQ(f.host().events("qvx://device-state").size(), events);
}

TEST(DeviceFlow, NothingConnectedSearchesForTwelveSecondsThenReports) {
    // The path is never read, because no arrival is announced and the device list stays empty.
    auto provider = mock_phone(std::filesystem::temp_directory_path() / "qvx-unused-phone");
    FlowFixture f(provider);
    const auto reply = f.invoke("qvx_device_search", {{"choose", false}});
    EXPECT_EQ(reply.value["phase"], "searching");
    EXPECT_FALSE(f.wait_phase("searching").is_null());

    // The clock may move only once the thread sleeps; an earlier advance would not count towards
    // its wait.
    ASSERT_TRUE(f.clock().wait_for_sleepers(kTimeout));
    f.clock().advance(12s);
    // The thread sleeps slightly longer than the 12 s window, so when it wakes and refreshes, the
    // window has certainly passed.
    EXPECT_EQ(f.clock().sleepers(kTimeout), 1u);  // 12.1 s have not passed yet
    f.clock().advance(100ms);
    EXPECT_FALSE(f.wait_phase("notFound").is_null());
}

TEST(DeviceFlow, RefreshWithNothingListedNamesWhatIsOnUsb) {
    auto provider = mock_phone(std::filesystem::temp_directory_path() / "qvx-unused-phone");
    FlowFixture f(provider);
    const device::ChargeOnlyEntry iphone{"Apple", 0x05AC, 0x12A8, device::DeviceKind::iphone};
    const device::ChargeOnlyEntry android{"Samsung", 0x04E8, 0x6860, device::DeviceKind::android};
    struct Case {
        std::vector<device::ChargeOnlyEntry> usb;
        std::optional<std::chrono::seconds> since_search;
        std::string phase;
    };
    // With nothing listed, the USB entries decide first: an iPhone there gives driverMissing even
    // beside an Android phone, which alone gives chargeOnly. With no USB entries the age of the
    // search decides, and at exactly 12 s the window is already over.
    const std::vector<Case> cases = {
        {{android, iphone}, 0s, "driverMissing"},
        {{android}, 0s, "chargeOnly"},
        {{}, 11s, "searching"},
        {{}, 12s, "notFound"},
        {{}, std::nullopt, "notFound"},
        {{}, -5s, "searching"},  // a start after the present instant
    };
    for (const auto& c : cases) {
        const auto now = f.clock().now();
        // Starts from a failed flow with a current device that is not in the list, so the checks
        // below prove that the refresh clears both the device and the error.
        f.state().device.with([&](DeviceState& d) {
            d.phase = DevicePhase::error;
            d.charge_only = c.usb;
            d.search_started_at.reset();
            if (c.since_search)
                d.search_started_at = now - *c.since_search;
            d.current = provider->state()->info;
            d.error = CmdError{"deviceError", "x"};
        });
        refresh_device_flow(f.app(), false);
        const auto screen = f.invoke("qvx_device_state").value;
        EXPECT_EQ(screen["phase"], c.phase);
        EXPECT_EQ(screen["current"], nullptr);
        EXPECT_EQ(screen["error"], nullptr);
    }
}

TEST(DeviceFlow, ALockedPhoneReportsAndRetriesOrSearchesAgain) {
    qvx::testing_support::TempDir phone;
    // The mock refuses to open while its locked flag is set; the test clears the flag later to let
    // the retry through.
    auto provider = mock_phone(phone.path(), device::DeviceKind::android, {.locked = true});
    FlowFixture f(provider);
    const auto info = provider->state()->info;
    arrive(f, info);
    f.invoke("qvx_device_search", {{"choose", false}});
    const Json locked = f.wait_phase("locked");
    ASSERT_FALSE(locked.is_null());
    EXPECT_EQ(locked["error"]["code"], "deviceLocked");
    EXPECT_EQ(locked["error"]["message"],
              "Could not read the device. Unlock the device and allow file access in the USB "
              "notification.");
    EXPECT_EQ(locked["capabilities"], nullptr);
    // The failure must reach the activity log as well as the screen, with the device's name and
    // the reason.
    EXPECT_NE(f.activity_log().find("[ERRO] não foi possível abrir o aparelho Android de teste: "
                                    "aparelho bloqueado ou sem autorização (Confiar)"),
              std::string::npos);

    // Still connected: the retry opens it again, and this time it opens.
    provider->state()->locked = false;
    // The phone is still the listed current device, so the retry goes straight to opening it
    // without a search.
    const auto retry = f.invoke("qvx_device_retry").value;
    EXPECT_TRUE(retry["phase"] == "connecting" || retry["phase"] == "ready");
    EXPECT_FALSE(f.wait_phase("ready").is_null());
    EXPECT_FALSE(f.wait_catalog_done(1).is_null());

    // Gone: the retry searches again.
    on_device_change(f.app(), DeviceDeparted{info});
    // After the departure there is no listed device to reopen, so the retry takes its other branch
    // and opens a new search window.
    const auto again = f.invoke("qvx_device_retry").value;
    EXPECT_EQ(again["phase"], "searching");
}

TEST(DeviceFlow, OpenFailuresOtherThanTheThreeNamedOnesGiveError) {
    device::testing::SimProvider sim;
    sim.backend->add_device(sim_phone(device::testing::kSimAndroidId, "Galaxy"));
    // Busy has no phase of its own, so the flow shows the general error phase and keeps the
    // particular code for the page.
    sim.backend->add_fault(pd::sim::Fault{.call = pd::sim::Call::Open, .code = pd::hr::busy});
    sim.start();
    FlowFixture f(sim.provider, "wpd");
    arrive(f, (*sim.provider->list_devices())[0]);
    f.invoke("qvx_device_search", {{"choose", false}});
    const Json failed = f.wait_phase("error");
    ASSERT_FALSE(failed.is_null());
    EXPECT_EQ(failed["error"]["code"], "busy");
}

TEST(DeviceFlow, ChoosingAmongSeveralPhones) {
    const std::string other = "\\\\?\\usb#vid_18d1&pid_4ee1#PIXEL1#{x}";
    device::testing::SimProvider sim;
    sim.backend->add_device(sim_phone(device::testing::kSimAndroidId, "Galaxy"));
    sim.backend->add_device(sim_phone(other, "Pixel"));
    sim.start();
    FlowFixture f(sim.provider, "wpd");
    const auto listed = sim.provider->list_devices();
    for (const auto& info : *listed)
        arrive(f, info);

    // With two phones listed a plain search opens neither of them; the user has to pick.
    EXPECT_EQ(f.invoke("qvx_device_search", {{"choose", false}}).value["phase"], "choosing");
    // An id that is not listed is answered with an error and leaves the flow where it was.
    const auto unknown = f.invoke("qvx_device_choose", {{"deviceId", "nope"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.value["code"], "notFound");
    EXPECT_EQ(unknown.value["message"], "Not found: nope");
    EXPECT_EQ(f.phase(), "choosing");

    f.invoke("qvx_device_choose", {{"deviceId", other}});
    EXPECT_FALSE(f.wait_phase("ready").is_null());
    EXPECT_FALSE(f.wait_catalog_done(1).is_null());

    // Choosing the open phone again reopens it: a new session and a new read.
    f.invoke("qvx_device_choose", {{"deviceId", other}});
    // The second catalogue generation shows that the phone was read anew, and the session counter
    // that it was opened anew.
    EXPECT_FALSE(f.wait_catalog_done(2).is_null());
    EXPECT_EQ(f.state().session.session_counter.load(), 2u);
    EXPECT_EQ(f.phase(), "ready");

    // Asking to choose with two phones listed closes the open one.
    const auto choose = f.invoke("qvx_device_search", {{"choose", true}}).value;
    // The reply already shows no current device, although the session is closed later on another
    // thread.
    EXPECT_EQ(choose["phase"], "choosing");
    EXPECT_EQ(choose["current"], nullptr);
    // The slot can be checked only after the background close has finished, and only under its
    // lock.
    ASSERT_TRUE(f.app().device_runtime().wait_until_done("close"));
    std::lock_guard slot(f.state().session.mutex);
    EXPECT_FALSE(f.state().session.session);
}

TEST(DeviceFlow, ClosingWhileConnectingDropsTheLateSession) {
    device::testing::SimProvider sim;
    sim.backend->add_device(sim_phone(device::testing::kSimAndroidId, "Galaxy"));
    // The open hangs until released, so the close command is certain to arrive while the flow is
    // connecting.
    sim.backend->add_fault(
        pd::sim::Fault{.call = pd::sim::Call::Open, .code = pd::hr::ok, .hang = true});
    sim.start();
    FlowFixture f(sim.provider, "wpd");
    arrive(f, (*sim.provider->list_devices())[0]);
    search_into_the_hanging_open(f, sim);
    EXPECT_EQ(f.phase(), "connecting");

    const auto closed = f.invoke("qvx_device_close");
    EXPECT_EQ(closed.value, nullptr);
    EXPECT_EQ(f.host().events("qvx://device-state").back().value["phase"], "idle");
    // Taken after the idle event, so a later event from the abandoned open would raise the number.
    const auto events_before = f.host().events("qvx://device-state").size();

    sim.backend->release_hangs();
    ASSERT_TRUE(f.app().device_runtime().wait_until_done("open"));
    // Both threads must be done before the checks, or a late change could slip in after them.
    ASSERT_TRUE(f.app().device_runtime().wait_until_done("close"));
    EXPECT_EQ(f.phase(), "idle");
    EXPECT_EQ(f.host().events("qvx://device-state").size(), events_before);
    // The counter moves when a session is installed. Zero here and one close call below mean the
    // late session was closed without ever entering the slot.
    EXPECT_EQ(f.state().session.session_counter.load(), 0u);
    EXPECT_EQ(sim.backend->count_calls(pd::sim::Call::Close), 1u);
}

TEST(DeviceFlow, ASearchWhileConnectingKeepsTheRunningOpen) {
    device::testing::SimProvider sim;
    sim.backend->add_device(sim_phone(device::testing::kSimAndroidId, "Galaxy"));
    hang_next_open(sim);
    sim.start();
    FlowFixture f(sim.provider, "wpd");
    arrive(f, (*sim.provider->list_devices())[0]);
    search_into_the_hanging_open(f, sim);

    // The page searches again (it came back to the device screen) while the phone is slow.
    EXPECT_EQ(f.invoke("qvx_device_search", {{"choose", false}}).value["phase"], "connecting");
    // Asking to choose with a single phone listed is no reason to drop the open, since there is no
    // second device to offer.
    EXPECT_EQ(f.invoke("qvx_device_search", {{"choose", true}}).value["phase"], "connecting");
    sim.backend->release_hangs();
    EXPECT_FALSE(f.wait_phase("ready").is_null());
    EXPECT_FALSE(f.wait_catalog_done(1).is_null());
    // A single open call proves that the session now ready came from the first search, not from a
    // second attempt.
    EXPECT_EQ(sim.backend->count_calls(pd::sim::Call::Open), 1u);
}

TEST(DeviceFlow, AskingToChooseWhileConnectingDropsTheOpen) {
    device::testing::SimProvider sim;
    sim.backend->add_device(sim_phone(device::testing::kSimAndroidId, "Galaxy"));
    sim.backend->add_device(sim_phone("\\\\?\\usb#vid_18d1&pid_4ee1#PIXEL1#{x}", "Pixel"));
    hang_next_open(sim);
    sim.start();
    FlowFixture f(sim.provider, "wpd");
    const auto listed = sim.provider->list_devices();
    for (const auto& info : *listed)
        arrive(f, info);
    // With two phones listed a search would stop at choosing, so the open is started by naming one
    // of them.
    f.invoke("qvx_device_choose", {{"deviceId", device::testing::kSimAndroidId}});
    sim.backend->wait_hanging(1);

    // The search leaves the token alone at first, because the phone is listed and connecting.
    // Finding two devices then raises it and clears the current device, which makes the running
    // open stale.
    const auto reply = f.invoke("qvx_device_search", {{"choose", true}}).value;
    EXPECT_EQ(reply["phase"], "choosing");
    sim.backend->release_hangs();
    ASSERT_TRUE(f.app().device_runtime().wait_until_done("open"));
    EXPECT_EQ(f.phase(), "choosing");
    // The released open did yield a session, but its token was old, so it was closed instead of
    // installed.
    EXPECT_EQ(f.state().session.session_counter.load(), 0u);
    EXPECT_EQ(sim.backend->count_calls(pd::sim::Call::Close), 1u);  // the late session
}

TEST(DeviceFlow, AnOpenOfAPhoneThatLeftMeanwhileIsDropped) {
    device::testing::SimProvider sim;
    sim.backend->add_device(sim_phone(device::testing::kSimAndroidId, "Galaxy"));
    hang_next_open(sim);
    sim.start();
    FlowFixture f(sim.provider, "wpd");
    const auto info = (*sim.provider->list_devices())[0];
    arrive(f, info);
    search_into_the_hanging_open(f, sim);
    on_device_change(f.app(), DeviceDeparted{info});
    // The departure leaves nothing listed while the search window is still running on the stopped
    // clock, so the phase returns to searching rather than notFound.
    EXPECT_EQ(f.phase(), "searching");

    sim.backend->release_hangs();
    ASSERT_TRUE(f.app().device_runtime().wait_until_done("open"));
    EXPECT_EQ(f.phase(), "searching");
    EXPECT_EQ(f.invoke("qvx_device_state").value["current"], nullptr);
    // The open itself succeeds after the release, yet its device is gone, so the session must not
    // be installed.
    EXPECT_EQ(f.state().session.session_counter.load(), 0u);
}

TEST(DeviceFlow, AnOpenThatNeverAnswersEndsInATimeout) {
    device::testing::SimProvider sim;
    sim.backend->add_device(sim_phone(device::testing::kSimAndroidId, "Galaxy"));
    hang_next_open(sim);
    sim.start();
    FlowFixture f(sim.provider, "wpd");
    arrive(f, (*sim.provider->list_devices())[0]);
    search_into_the_hanging_open(f, sim);

    // Looking for this sleep length separates the open's time limit from the search window, which
    // waits on the same clock.
    constexpr auto kLimit = std::chrono::duration_cast<FlowClock::duration>(kOpenLimit);
    ASSERT_TRUE(f.clock().wait_for_sleepers(kLimit));
    // One second short of the limit the flow must still be connecting; the last second ends it.
    f.clock().advance(kLimit - 1s);
    EXPECT_EQ(f.clock().sleepers(kLimit), 1u);
    EXPECT_EQ(f.phase(), "connecting");
    f.clock().advance(1s);
    const Json failed = f.wait_phase("error");
    ASSERT_FALSE(failed.is_null());
    EXPECT_EQ(failed["error"]["code"], "deviceError");
    EXPECT_EQ(failed["error"]["message"], "The device did not respond in time.");
    EXPECT_NE(f.activity_log().find("não foi possível abrir o aparelho Galaxy: o aparelho não "
                                    "respondeu a tempo"),
              std::string::npos);

    // The claim answers at last: its session is closed unseen, and a retry opens the phone.
    const auto events = f.host().events("qvx://device-state").size();
    // The limit ended the wait, not the call itself, which runs on a separate thread and still has
    // to return and have its session closed.
    sim.backend->release_hangs();
    ASSERT_TRUE(f.app().device_runtime().wait_until_done("open-call"));
    EXPECT_EQ(sim.backend->count_calls(pd::sim::Call::Close), 1u);
    // The user has already seen the timeout, so the late answer must not send another state event.
    EXPECT_EQ(f.host().events("qvx://device-state").size(), events);
    EXPECT_EQ(f.state().session.session_counter.load(), 0u);
    // The hang was set for one call, so this open completes and its catalogue is the first one
    // read.
    f.invoke("qvx_device_retry");
    EXPECT_FALSE(f.wait_catalog_done(1).is_null());
}

// A device that stops answering while its catalogue is read: the flow does not go on showing
// "ready" over a session whose every request would fail at once.
TEST(DeviceFlow, AListingThatNeverAnswersEndsTheSessionVisibly) {
    device::testing::SimProvider sim;
    sim.backend->add_device(sim_phone(device::testing::kSimAndroidId, "Galaxy"));
    // The hang is in listing the DCIM folder, not in opening, so the flow reaches ready before the
    // device falls silent.
    sim.backend->add_fault(pd::sim::Fault{.call = pd::sim::Call::EnumObjects,
                                          .target = "s1/d:DCIM",
                                          .code = pd::hr::ok,
                                          .hang = true});
    sim.start();
    FlowFixture f(sim.provider, "wpd");
    arrive(f, (*sim.provider->list_devices())[0]);
    f.invoke("qvx_device_search", {{"choose", false}});
    ASSERT_FALSE(f.wait_phase("ready").is_null());
    sim.backend->wait_hanging(1);
    // The device hangs with nothing more to send: the caller's wait can only end by running
    // out of time.
    sim.clock->wait_for_blocked_waiter();
    // This is the simulated device's own clock, which times its replies; the clock of the flow
    // fixture is not involved.
    sim.clock->advance(device::kReplyLimit);
    const Json ended = f.wait_phase("error");
    ASSERT_FALSE(ended.is_null());
    EXPECT_EQ(ended["error"]["message"], "The device did not respond in time.");
    // The log line may be written after the phase changes, so the test waits for it instead of
    // reading the log once.
    EXPECT_NE(f.wait_activity("o aparelho parou de responder: Galaxy")
                  .find("o aparelho parou de responder: Galaxy"),
              std::string::npos);
    ASSERT_TRUE(f.app().device_runtime().wait_until_done("close"));
    {
        // The braces release the slot before the hanging call is let go, so the thread that
        // returns from it cannot be blocked by the test.
        std::lock_guard slot(f.state().session.mutex);
        EXPECT_FALSE(f.state().session.session);
    }
    sim.backend->release_hangs();
}

TEST(DeviceFlow, AnOpenThatWaitedForTheSlotAfterACloseLeavesNothingOpen) {
    qvx::testing_support::TempDir phone;
    auto provider = mock_phone(phone.path());
    FlowFixture f(provider);
    arrive(f, provider->state()->info);
    {
        // The slot is busy (a download holds it for all its files) while the open returns and
        // the user leaves the device screen.
        std::unique_lock busy(f.state().session.mutex);
        f.invoke("qvx_device_search", {{"choose", false}});
        f.invoke("qvx_device_close");
    }
    ASSERT_TRUE(f.app().device_runtime().wait_until_done("open"));
    // Either thread may take the slot first once it is free. The result must be the same in both
    // orders: no session and an idle flow.
    ASSERT_TRUE(f.app().device_runtime().wait_until_done("close"));
    EXPECT_EQ(f.phase(), "idle");
    EXPECT_EQ(f.host().events("qvx://device-state").back().value["phase"], "idle");
    // No catalogue read may have run, since the user left before the session could be used.
    EXPECT_TRUE(f.host().events("qvx://catalog-done").empty());
    std::lock_guard slot(f.state().session.mutex);
    EXPECT_FALSE(f.state().session.session);
}

TEST(DeviceFlow, ALateCloseNeverClosesANewerSession) {
    qvx::testing_support::TempDir phone;
    auto provider = mock_phone(phone.path());
    FlowFixture f(provider);
    arrive(f, provider->state()->info);
    f.invoke("qvx_device_search", {{"choose", false}});
    ASSERT_FALSE(f.wait_catalog_done(1).is_null());

    // The close of session 1 is held up until a newer session took the slot.
    SessionSlot& slot = f.state().session;
    {
        // The background close cannot take the slot while this lock is held, so the replacement
        // below is sure to come first.
        std::unique_lock hold(slot.mutex);
        close_session_in_background(f.app());
        slot.session = std::move(*provider->open_device(provider->state()->info.id));
        // The counter yields its old value of 1, so the new session is number 2, just as an
        // ordinary open would number it.
        slot.number = slot.session_counter.fetch_add(1) + 1;
    }
    ASSERT_TRUE(f.app().device_runtime().wait_until_done("close"));
    std::lock_guard hold(slot.mutex);
    // The close was asked for while session 1 held the slot, so it must leave session 2 alone,
    // number included.
    EXPECT_TRUE(slot.session);
    EXPECT_EQ(slot.number, 2u);
}

TEST(CatalogRefresh, NeedsADeviceAndWaitsForADownload) {
    qvx::testing_support::TempDir phone;
    write_file(phone.path(), "DCIM/a.jpg");
    auto provider = mock_phone(phone.path());
    FlowFixture f(provider);
    // Without an open device the refresh is refused at once rather than starting a search.
    const auto none = f.invoke("qvx_catalog_refresh");
    EXPECT_EQ(none.value["code"], "noSession");
    EXPECT_EQ(none.value["message"], "No device is open.");

    arrive(f, provider->state()->info);
    f.invoke("qvx_device_search", {{"choose", false}});
    ASSERT_FALSE(f.wait_catalog_done(1).is_null());

    // Claiming the job by hand stands in for a running download, which needs the open session to
    // itself.
    auto download = claim_job(f.state().jobs, kDownloadJob);
    ASSERT_TRUE(download);
    const auto busy = f.invoke("qvx_catalog_refresh");
    EXPECT_EQ(busy.value["code"], "busy");
    EXPECT_EQ(busy.value["message"], "The device is still being read. Try again in a moment.");
    // The download job is released so that the next refresh meets the copy job alone.
    finish_job(f.state().jobs, download->id);

    auto copy = claim_job(f.state().jobs, kExternalCopyJob);
    const auto events = f.host().events("qvx://device-state").size();
    EXPECT_TRUE(f.invoke("qvx_catalog_refresh").ok);  // a drive copy does not block it
    // Generation 2 comes from a new session, because the phone is still listed and the refresh
    // reopens it.
    ASSERT_FALSE(f.wait_catalog_done(2).is_null());
    EXPECT_GT(f.host().events("qvx://device-state").size(), events);  // reopened: connecting
    finish_job(f.state().jobs, copy->id);

    // The current device no longer listed: the read restarts on the open session.
    f.state().device.with([](DeviceState& d) { d.devices.clear(); });
    const auto before = f.host().events("qvx://device-state").size();
    EXPECT_TRUE(f.invoke("qvx_catalog_refresh").ok);
    ASSERT_FALSE(f.wait_catalog_done(3).is_null());
    // No state event is sent, because the phone is not reopened.
    EXPECT_EQ(f.host().events("qvx://device-state").size(), before);
    // Three reads took two sessions: the catalogue generation counts reads, while this counter
    // moves just when a session is installed.
    EXPECT_EQ(f.state().session.session_counter.load(), 2u);
}

TEST(CatalogCommands, AMalformedKindsArgumentIsRefused) {
    FlowFixture f(nullptr);
    // "photo" is a valid kind and "raw" is not; one bad element refuses the whole list.
    const auto bad = f.invoke("qvx_catalog_view", {{"kinds", {"photo", "raw"}}});
    EXPECT_FALSE(bad.ok);
    // A malformed argument is answered with plain text, unlike the device errors above, which are
    // objects with a code and a message.
    ASSERT_TRUE(bad.value.is_string());
    EXPECT_TRUE(bad.value.get<std::string>().starts_with(
        "invalid args `kinds` for command `qvx_catalog_view`"));
    const auto empty = f.invoke("qvx_catalog_items").value;
    // Before a first read the catalogue is at generation 0 with the status reading, so the page
    // sees an empty list still being read rather than a finished one.
    EXPECT_EQ(empty.dump(), R"({"generation":0,"reading":true,"total":0,"offset":0,"items":[]})");
}

}  // namespace
}  // namespace qvx::shell
