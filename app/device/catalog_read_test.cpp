// The catalogue read: progress, the stall warning, failures and the re-probe, stale
// generations, over the mock phone and the simulated portable-devices backend.
#include "app/device/catalog_read.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/device/device_watcher.hpp"
#include "app/device/flow_controller.hpp"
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
using pd::sim::Call;
using pd::sim::Fault;

std::vector<Json> of_generation(const std::vector<host::HeadlessHost::Message>& events,
                                std::uint64_t generation) {
    std::vector<Json> out;
    for (const auto& e : events)
        if (e.value["generation"] == generation)
            out.push_back(e.value);
    return out;
}

// A simulated phone with one storage "s1" and these files, opened through the flow.
struct SimFlow {
    device::testing::SimProvider sim;
    std::unique_ptr<FlowFixture> f;
    device::DeviceInfo info;

    explicit SimFlow(std::map<std::string, std::string> files, std::vector<Fault> faults = {}) {
        pd::sim::DeviceFixture fx;
        fx.id = device::testing::kSimAndroidId;
        fx.friendly_name = "Galaxy";
        fx.single_claim = true;  // as over USB: a probe beside an open session is refused
        fx.storage("s1", "Internal");
        device::testing::add_tree(fx, "s1", files);
        sim.backend->add_device(fx);
        for (auto& fault : faults)
            sim.backend->add_fault(fault);
        sim.start();
        f = std::make_unique<FlowFixture>(sim.provider, "wpd");
        info = (*sim.provider->list_devices())[0];
        on_device_change(f->app(), DeviceArrived{info});
        f->invoke("qvx_device_search", {{"choose", false}});
    }
    ~SimFlow() {
        sim.backend->release_hangs();
        f.reset();
    }
};

TEST(CatalogRead, ProgressEveryTwoHundredFilesThenAtTheEnd) {
    qvx::testing_support::TempDir phone;
    for (int i = 0; i < 450; ++i)
        write_file(phone.path(), fmt::format("IMG_{:04}.jpg", i));
    auto provider = mock_phone(phone.path());
    FlowFixture f(provider);
    on_device_change(f.app(), DeviceArrived{provider->state()->info});
    f.invoke("qvx_device_search", {{"choose", false}});
    ASSERT_FALSE(f.wait_catalog_done(1).is_null());

    // The rows stay here; the page asks for those it shows.
    EXPECT_TRUE(f.host().events("qvx://catalog-items").empty());
    std::vector<std::uint64_t> files;
    for (const Json& progress : of_generation(f.host().events("qvx://catalog-progress"), 1)) {
        files.push_back(progress["files"]);
        EXPECT_EQ(progress["elapsedMs"], 0);  // the manual clock stood still
    }
    EXPECT_EQ(files, (std::vector<std::uint64_t>{200, 400, 450}));
    EXPECT_EQ(f.invoke("qvx_catalog_items").value["items"].size(), 450u);

    // The page fetches a large catalogue a page at a time: the pages, joined, are the whole
    // list, each answer saying where it starts and how many files there are.
    const Json whole = f.invoke("qvx_catalog_items").value["items"];
    Json joined = Json::array();
    struct Page {
        Json args;
        std::size_t offset, rows;
    };
    for (const auto& [args, offset, rows] : std::vector<Page>{
             {{{"offset", 0}, {"limit", 200}}, 0, 200},
             {{{"offset", 200}, {"limit", 200}}, 200, 200},
             {{{"offset", 400}, {"limit", 200}}, 400, 50},
             {{{"offset", 900}, {"limit", 200}}, 450, 0},
             {{{"offset", 10}, {"limit", 0}}, 10, 0},
             {{{"offset", 445}}, 445, 5},
         }) {
        const Json page = f.invoke("qvx_catalog_items", args).value;
        EXPECT_EQ(page["generation"], 1) << args;
        EXPECT_EQ(page["reading"], false) << args;
        EXPECT_EQ(page["total"], 450) << args;
        EXPECT_EQ(page["offset"], offset) << args;
        ASSERT_EQ(page["items"].size(), rows) << args;
        if (offset < 450 && args.contains("limit") && args["limit"] == 200)
            for (const Json& row : page["items"])
                joined.push_back(row);
    }
    EXPECT_EQ(joined, whole);
    EXPECT_FALSE(f.invoke("qvx_catalog_items", {{"offset", "first"}}).ok);
    EXPECT_FALSE(f.invoke("qvx_catalog_items", {{"limit", -1}}).ok);
}

TEST(CatalogRead, AnEmptyPhoneCompletesWithoutItemsAndIsNotUsable) {
    qvx::testing_support::TempDir phone;
    auto provider = mock_phone(phone.path());
    FlowFixture f(provider);
    on_device_change(f.app(), DeviceArrived{provider->state()->info});
    f.invoke("qvx_device_search", {{"choose", false}});
    const Json done = f.wait_catalog_done(1);
    EXPECT_EQ(done["status"], "complete");
    ASSERT_EQ(f.host().events("qvx://catalog-progress").size(), 1u);
    EXPECT_EQ(f.host().events("qvx://catalog-progress")[0].value["files"], 0);

    // Not usable: a search with the phone still the only one opens it again.
    f.invoke("qvx_device_search", {{"choose", false}});
    EXPECT_FALSE(f.wait_catalog_done(2).is_null());
}

TEST(CatalogRead, AStalledDeviceWarnsOnceAndTheViewKeepsSaying) {
    // The device hangs before it delivers anything, so no progress comes late.
    SimFlow s(
        {{"a.jpg", "a"}},
        {Fault{.call = Call::GetValues, .target = "s1/o:a.jpg", .code = pd::hr::ok, .hang = true}});
    FlowFixture& f = *s.f;
    s.sim.backend->wait_hanging(1);
    ASSERT_TRUE(f.clock().wait_for_sleepers(kCatalogStallTick));
    f.clock().advance(59s);
    ASSERT_TRUE(f.clock().wait_for_sleepers(kCatalogStallTick));
    EXPECT_TRUE(f.host().events("qvx://catalog-stalled").empty());
    f.clock().advance(2s);
    EXPECT_FALSE(f.wait_event("qvx://catalog-stalled", [](const Json& v) {
                      return v["generation"] == 1;
                  }).is_null());
    ASSERT_TRUE(f.clock().wait_for_sleepers(kCatalogStallTick));
    f.clock().advance(61s);
    ASSERT_TRUE(f.clock().wait_for_sleepers(kCatalogStallTick));
    EXPECT_EQ(f.host().events("qvx://catalog-stalled").size(), 1u);
    EXPECT_EQ(f.invoke("qvx_catalog_view").value["stalled"], true);

    s.sim.backend->release_hangs();
    const Json done = f.wait_catalog_done(1);
    EXPECT_EQ(done["status"], "complete");
    EXPECT_EQ(done["view"]["stalled"], true);
}

// The device's library lists a big folder in one call: minutes in which the device answers,
// or the library works through what it sent, and no file is listed. The page hears every second
// that the read goes on, how long it has run and what was last heard. Those answers and that work
// keep the stall warning away for as long as they come; a minute in which neither the device
// nor its library was heard gives it, once.
TEST(CatalogRead, AFolderListedInOneLongCallIsToldAliveAndStalledOnlyAfterAMinuteUnheard) {
    qvx::testing_support::TempDir phone;
    FlowFixture f(mock_phone(phone.path()));  // no read runs: generation 0 is "reading"
    CatalogRead read;
    read.cancel = device::make_cancel_flag();
    CatalogReadProgress progress;
    progress.started = f.clock().now();
    progress.last_flush = progress.started;
    std::thread watch([&] { watch_catalog_stall(f.app(), 0, progress.started, *progress.signs); });
    using Source = device::ListActivity::Source;
    struct Second {
        int at;                       // seconds since the start
        std::optional<Source> heard;  // a sign of life during the second before
        Json device_ms, library_ms;   // what the progress of that second says
    };
    // Over two minutes with nothing listed, the device or its library heard at most 50 s apart.
    const Second seconds[] = {
        {1, std::nullopt, nullptr, nullptr},  {2, Source::device, 1000, nullptr},
        {3, Source::library, 1000, 2000},     {30, Source::library, 1000, 29000},
        {59, Source::device, 58000, 29000},   {61, std::nullopt, 58000, 29000},
        {100, Source::library, 58000, 99000}, {140, Source::device, 139000, 99000},
        {198, std::nullopt, 139000, 99000},
    };
    int now = 0;
    for (const Second& s : seconds) {
        SCOPED_TRACE(s.at);
        ASSERT_TRUE(f.clock().wait_for_sleepers(kCatalogStallTick));
        f.clock().advance(std::chrono::seconds(s.at - 1 - now));
        if (s.heard) {
            EXPECT_FALSE(on_listed_item(f.app(), read, progress, device::ListActivity{*s.heard}));
        }
        ASSERT_TRUE(f.clock().wait_for_sleepers(kCatalogStallTick));
        f.clock().advance(1s);
        now = s.at;
        const Json alive = f.wait_event(
            "qvx://catalog-progress", [&](const Json& v) { return v["elapsedMs"] == s.at * 1000; });
        ASSERT_FALSE(alive.is_null());
        EXPECT_EQ(alive["generation"], 0);
        EXPECT_EQ(alive["files"], 0);
        EXPECT_EQ(alive["listedMs"], 0);
        EXPECT_EQ(alive["deviceMs"], s.device_ms);
        EXPECT_EQ(alive["libraryMs"], s.library_ms);
    }
    // The watch has looked at second 198, 59 s after the device was last heard; at 199 it warns.
    ASSERT_TRUE(f.clock().wait_for_sleepers(kCatalogStallTick));
    EXPECT_TRUE(f.host().events("qvx://catalog-stalled").empty());
    EXPECT_EQ(f.invoke("qvx_catalog_view").value["stalled"], false);
    f.clock().advance(1s);
    EXPECT_FALSE(f.wait_event("qvx://catalog-stalled", [](const Json& v) {
                      return v["generation"] == 0;
                  }).is_null());
    EXPECT_EQ(f.invoke("qvx_catalog_view").value["stalled"], true);

    // Heard again, the warning stands for this read and is not sent twice.
    EXPECT_FALSE(on_listed_item(f.app(), read, progress, device::ListActivity{Source::device}));
    ASSERT_TRUE(f.clock().wait_for_sleepers(kCatalogStallTick));
    f.clock().advance(61s);
    ASSERT_TRUE(f.clock().wait_for_sleepers(kCatalogStallTick));
    EXPECT_EQ(f.invoke("qvx_catalog_view").value["stalled"], true);

    // Once the read is done, nothing more goes out: its closing event is its last word.
    end_catalog_signs(*progress.signs);
    const std::size_t sent = f.host().events("qvx://catalog-progress").size();
    f.clock().advance(1s);
    watch.join();
    EXPECT_EQ(f.host().events("qvx://catalog-progress").size(), sent);
    EXPECT_EQ(f.host().events("qvx://catalog-stalled").size(), 1u);
}

TEST(CatalogRead, ClosingWhileReadingCancelsIt) {
    SimFlow s({{"DCIM/a.jpg", "a"}, {"DCIM/b.jpg", "b"}}, {Fault{.call = Call::GetValues,
                                                                 .target = "s1/o:DCIM/b.jpg",
                                                                 .code = pd::hr::ok,
                                                                 .hang = true}});
    FlowFixture& f = *s.f;
    s.sim.backend->wait_hanging(1);
    f.invoke("qvx_device_close");
    s.sim.backend->release_hangs();
    const Json done = f.wait_catalog_done(1);
    EXPECT_EQ(done["status"], "cancelled");
    EXPECT_EQ(done["error"], nullptr);
    const auto items = f.invoke("qvx_catalog_items").value;
    EXPECT_EQ(items["reading"], false);
    EXPECT_EQ(f.state().catalog.with([](const CatalogState& c) { return c.status; }),
              CatalogStatus::cancelled);
}

TEST(CatalogRead, ANewReadMakesTheOldOneStaleAndSilent) {
    SimFlow s({{"DCIM/a.jpg", "a"}, {"DCIM/b.jpg", "b"}, {"DCIM/c.jpg", "c"}},
              {Fault{.call = Call::GetValues,
                     .target = "s1/o:DCIM/b.jpg",
                     .code = pd::hr::ok,
                     .hang = true,
                     .times = 1}});
    FlowFixture& f = *s.f;
    s.sim.backend->wait_hanging(1);
    // The device left the list: the refresh restarts the read on the open session, which
    // waits for the slot while the old read still holds it.
    f.state().device.with([](DeviceState& d) { d.devices.clear(); });
    EXPECT_TRUE(f.invoke("qvx_catalog_refresh").ok);
    s.sim.backend->release_hangs();
    const Json done = f.wait_catalog_done(2);
    EXPECT_EQ(done["status"], "complete");
    EXPECT_EQ(done["view"]["total"], 3);
    for (const auto& e : f.host().events("qvx://catalog-done"))
        EXPECT_EQ(e.value["generation"], 2);
    // The old read flushed what it had under its own generation.
    EXPECT_FALSE(of_generation(f.host().events("qvx://catalog-progress"), 1).empty());
}

TEST(CatalogRead, ALockedListingIsRetriedByTheReprobe) {
    SimFlow s(
        {{"DCIM/a.jpg", "a"}},
        {Fault{
            .call = Call::EnumObjects, .target = "s1", .code = pd::hr::access_denied, .times = 1}});
    FlowFixture& f = *s.f;
    const Json first = f.wait_catalog_done(1);
    EXPECT_EQ(first["status"], "interrupted");
    EXPECT_EQ(first["error"], nullptr);
    EXPECT_NE(f.activity_log().find("[INFO] Galaxy: sem acesso aos arquivos ainda; nova "
                                    "tentativa automática"),
              std::string::npos);
    // The phone opened but would not list: it is shown as locked, with what to do on it.
    const Json screen = f.invoke("qvx_device_state").value;
    EXPECT_EQ(screen["phase"], "locked");
    EXPECT_EQ(screen["error"]["code"], "deviceLocked");
    EXPECT_EQ(screen["capabilities"], nullptr);

    ASSERT_TRUE(f.clock().wait_for_sleepers(kReprobeInterval));
    f.clock().advance(kReprobeInterval);
    const Json second = f.wait_catalog_done(2);
    EXPECT_EQ(second["status"], "complete");
    EXPECT_EQ(f.phase(), "ready");
    EXPECT_EQ(f.state().session.session_counter.load(), 2u);  // probes never take the slot
    EXPECT_EQ(s.sim.backend->count_calls(Call::Open), 3u);    // the open, one probe, the reopen
}

TEST(CatalogRead, AReprobeGivesUpAfterTenMinutesOrWhenTheFlowMovesOn) {
    SimFlow s({{"DCIM/a.jpg", "a"}},
              {Fault{.call = Call::EnumObjects, .code = pd::hr::access_denied}});
    FlowFixture& f = *s.f;
    ASSERT_EQ(f.wait_catalog_done(1)["status"], "interrupted");
    const std::size_t opens = s.sim.backend->count_calls(Call::Open);
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(f.clock().wait_for_sleepers(kReprobeInterval));
        f.clock().advance(kReprobeInterval);
    }
    ASSERT_TRUE(f.app().device_runtime().wait_until_done("reprobe"));
    EXPECT_EQ(s.sim.backend->count_calls(Call::Open), opens + 200);  // one probe per 3 s

    // A fresh read that also fails starts another re-probe; closing the flow ends it.
    f.invoke("qvx_catalog_refresh");
    ASSERT_FALSE(f.wait_catalog_done(2).is_null());
    ASSERT_TRUE(f.clock().wait_for_sleepers(kReprobeInterval));
    f.invoke("qvx_device_close");
    f.clock().advance(kReprobeInterval);
    ASSERT_TRUE(f.app().device_runtime().wait_until_done("reprobe"));
    EXPECT_EQ(f.phase(), "idle");
}

TEST(CatalogRead, OtherFailuresKeepTheirErrorAndLogIt) {
    SimFlow s({{"DCIM/a.jpg", "a"}}, {Fault{.call = Call::EnumObjects,
                                            .target = std::string(pd::kDeviceObjectId),
                                            .code = pd::hr::not_supported}});
    FlowFixture& f = *s.f;
    const Json done = f.wait_catalog_done(1);
    EXPECT_EQ(done["status"], "interrupted");
    ASSERT_TRUE(done["error"].is_object());
    EXPECT_EQ(done["error"]["code"], "deviceError");
    EXPECT_NE(f.activity_log().find("[ERRO] leitura do aparelho interrompida: " +
                                    done["error"]["message"].get<std::string>()),
              std::string::npos);
    EXPECT_EQ(f.invoke("qvx_catalog_view").value["status"], "interrupted");
}

TEST(CatalogRead, WithoutASessionTheReadEndsNoSession) {
    qvx::testing_support::TempDir phone;
    auto provider = mock_phone(phone.path());
    FlowFixture f(provider);
    f.state().device.with([&](DeviceState& d) { d.current = provider->state()->info; });
    start_catalog_read(f.app());
    const Json done = f.wait_catalog_done(1);
    EXPECT_EQ(done["status"], "interrupted");
    EXPECT_EQ(done["error"]["code"], "noSession");
    EXPECT_TRUE(f.host().events("qvx://catalog-progress").empty());
}

TEST(CatalogRead, KnownFilesFollowTheHistoryCopyTakenAtTheStart) {
    qvx::testing_support::TempDir phone;
    write_file(phone.path(), "DCIM/a.jpg", "12345");
    write_file(phone.path(), "DCIM/b.jpg", "1");
    auto provider = mock_phone(phone.path());
    const device::DeviceInfo info = provider->state()->info;
    HistoryStore history;
    history.devices["usb:18d1:MOCK0001"].files = {"a.jpg|5", "b.jpg|2"};
    FlowFixture f(provider, "mock", Settings{}, history);
    on_device_change(f.app(), DeviceArrived{info});
    f.invoke("qvx_device_search", {{"choose", false}});
    const Json done = f.wait_catalog_done(1);
    EXPECT_EQ(done["view"]["history"]["known"], true);
    EXPECT_EQ(done["view"]["history"]["fileCount"], 2);
    EXPECT_EQ(done["view"]["knownCount"], 1);
    EXPECT_EQ(done["view"]["newCount"], 1);
    const auto items = f.invoke("qvx_catalog_items").value["items"];
    EXPECT_EQ(items[0]["known"], true);
    EXPECT_EQ(items[1]["known"], false);

    // Forgetting the device leaves the read catalogue as it was.
    EXPECT_TRUE(f.invoke("qvx_forget_device", {{"key", "usb:18d1:MOCK0001"}}).ok);
    EXPECT_EQ(f.invoke("qvx_catalog_view").value["knownCount"], 1);
}

}  // namespace
}  // namespace qvx::shell
