/*
 * Runs the simulated backend through the same interface the provider uses and checks what a caller
 * gets back, both for normal work and for injected failures. Each test builds its own backend,
 * adds the one-phone fixture, opens the device and goes on through its content to objects,
 * properties and streams. Expected numbers follow from that fixture, so a change to its ids or
 * data has to be carried into the tests.
 */
#include "platform/portable_devices/simulated.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace qvx::pd::sim {
namespace {

DeviceFixture phone() {
    DeviceFixture fx;
    fx.id = "dev1";
    fx.friendly_name = "Phone";
    fx.storage("s1", "Internal");
    fx.folder("s1", "f1", "DCIM");
    // Ten bytes of data: the size check expects 10, and the disconnect test cuts the stream short
    // at 6.
    fx.file("f1", "o1", "a.jpg", "0123456789");
    return fx;
}

// The device object is a local and dies on return, so the tests using this also rely on the
// content staying usable after its device object is gone.
std::unique_ptr<Content> open_content(SimulatedBackend& b, std::uint32_t access = kGenericRead) {
    auto dev = b.create_device();
    EXPECT_TRUE(dev && *dev);
    EXPECT_TRUE((*dev)->open("dev1", ClientInfo{.desired_access = access}));
    auto content = (*dev)->content();
    EXPECT_TRUE(content && *content);
    return std::move(*content);
}

TEST(SimulatedBackend, ServesTreeValuesAndData) {
    SimulatedBackend b;
    b.add_device(phone());
    auto mgr = b.create_manager();
    ASSERT_TRUE(mgr);
    EXPECT_EQ((*mgr)->get_devices(), (std::vector<std::string>{"dev1"}));
    EXPECT_EQ((*mgr)->device_friendly_name("dev1"), "Phone");
    EXPECT_FALSE((*mgr)->device_manufacturer("dev1"));

    auto content = open_content(b);
    auto e = content->enum_objects("f1");
    ASSERT_TRUE(e);
    auto batch = (*e)->next(64);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->ids, (std::vector<std::string>{"o1"}));
    EXPECT_FALSE(batch->more);

    auto props = content->properties();
    ASSERT_TRUE(props);
    const PropertyKey keys[] = {PropertyKey::ObjectName, PropertyKey::Size};
    auto values = (*props)->get_values("o1", keys);
    ASSERT_TRUE(values);
    EXPECT_EQ(values->get_string(PropertyKey::ObjectName), "a.jpg");
    EXPECT_EQ(values->get_unsigned(PropertyKey::Size), 10u);
    EXPECT_EQ(values->get_guid(PropertyKey::Size).error().code, hr::type_mismatch);
    // The fixture gives the file a content type, but the key was not in `keys`: a result holds
    // only what was asked for.
    EXPECT_EQ(values->get_string(PropertyKey::ContentType).error().code, hr::not_found);

    auto res = content->transfer();
    ASSERT_TRUE(res);
    auto stream = (*res)->get_stream("o1", ResourceKey::Default);
    ASSERT_TRUE(stream);
    std::vector<std::uint8_t> buf(4);
    EXPECT_EQ((*stream)->read(buf), 4u);
    EXPECT_EQ((*res)->get_stream("o1", ResourceKey::Thumbnail).error().code, hr::not_found);
}

TEST(SimulatedBackend, DropsAfterConfiguredBytes) {
    SimulatedBackend b;
    auto fx = phone();
    // Four bytes leave two of the allowance, so the second read comes back short (2 of 4) and only
    // the third fails; the device is then off the manager's list too.
    fx.disconnect_after = 6;
    b.add_device(std::move(fx));
    auto content = open_content(b);
    auto stream = (*content->transfer())->get_stream("o1", ResourceKey::Default);
    std::vector<std::uint8_t> buf(4);
    EXPECT_EQ((*stream)->read(buf), 4u);
    EXPECT_EQ((*stream)->read(buf), 2u);
    EXPECT_EQ((*stream)->read(buf).error().code, hr::device_not_connected);
    auto mgr = b.create_manager();
    EXPECT_TRUE((*mgr)->get_devices()->empty());
}

TEST(SimulatedBackend, FaultsHitMatchingCallsAndHangsWaitForRelease) {
    SimulatedBackend b;
    b.add_device(phone());
    // Its single hit is used up by the first open, so the second one with the same access
    // succeeds.
    b.add_fault(Fault{
        .call = Call::Open, .code = hr::access_denied, .access = kGenericReadWrite, .times = 1});
    auto dev = *b.create_device();
    EXPECT_EQ(dev->open("dev1", ClientInfo{.desired_access = kGenericReadWrite}).error().code,
              hr::access_denied);
    EXPECT_TRUE(dev->open("dev1", ClientInfo{.desired_access = kGenericReadWrite}));

    b.add_fault(Fault{.call = Call::GetValues, .target = "o1", .code = hr::busy, .hang = true});
    auto props = *(*dev->content())->properties();
    std::thread t([&] {
        const PropertyKey keys[] = {PropertyKey::ObjectName};
        EXPECT_EQ(props->get_values("o1", keys).error().code, hr::busy);
    });
    // Needed before the release: `release_hangs` also frees later calls, so a worker arriving
    // after it would never block and the hang would go untested.
    b.wait_hanging(1);
    b.release_hangs();
    t.join();
    // The refused open is counted as well.
    EXPECT_EQ(b.count_calls(Call::Open), 2u);
}

TEST(SimulatedBackend, ASingleClaimDeviceRefusesASecondOpenUntilTheFirstEnds) {
    SimulatedBackend b;
    auto fx = phone();
    fx.single_claim = true;
    b.add_device(std::move(fx));
    const ClientInfo client{.desired_access = kGenericRead};
    auto first = *b.create_device();
    auto second = *b.create_device();
    ASSERT_TRUE(first->open("dev1", client));
    EXPECT_EQ(second->open("dev1", client).error().code, hr::busy);
    EXPECT_TRUE(first->open("dev1", client));  // the holder may open again
    ASSERT_TRUE(first->close());
    ASSERT_TRUE(second->open("dev1", client));
    // Destroying the device object gives up its claim, or the open below would get `hr::busy`.
    second.reset();  // released without a close, as when a worker ends
    EXPECT_TRUE(first->open("dev1", client));
}

TEST(SimulatedBackend, DeleteRemovesObjectOrReportsPerObjectFailure) {
    SimulatedBackend b;
    b.add_device(phone());
    auto content = open_content(b, kGenericReadWrite);
    const std::string folder[] = {"f1"};
    auto r = content->delete_objects(folder);  // not empty: refused per object
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<ErrorValue>(r->at(0)).code, hr::invalid_function);
    // One hit: the first deletion reports failure and leaves `o1` in place, the second removes it.
    b.add_fault(Fault{
        .call = Call::Delete, .target = "o1", .code = hr::fail, .per_object = true, .times = 1});
    const std::string file[] = {"o1"};
    EXPECT_EQ(std::get<ErrorValue>(content->delete_objects(file)->at(0)).code, hr::fail);
    EXPECT_TRUE(b.has_object("dev1", "o1"));
    EXPECT_EQ(std::get<ErrorValue>(content->delete_objects(file)->at(0)).code, hr::ok);
    EXPECT_FALSE(b.has_object("dev1", "o1"));
}

}  // namespace
}  // namespace qvx::pd::sim
