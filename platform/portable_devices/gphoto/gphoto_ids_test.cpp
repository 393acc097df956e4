#include "platform/portable_devices/gphoto/gphoto_ids.hpp"

#include <gtest/gtest.h>

namespace qvx::pd::gphoto {
namespace {

TEST(DeviceIdOf, StableUsbIdsWithoutBusNumbers) {
    struct Case {
        DetectedCamera camera;
        bool by_place;
        std::string id;
    };
    const Case cases[] = {
        {{.model = "Samsung Galaxy models (MTP)",
          .port = "usb:001,005",
          .vendor_id = 0x04e8,
          .product_id = 0x6860,
          .serial = "R58M123ABC",
          .usb_path = "1-1"},
         false,
         "\\\\?\\usb#vid_04e8&pid_6860#R58M123ABC#{gphoto2}"},
        // The same phone on another port keeps its id.
        {{.model = "Samsung Galaxy models (MTP)",
          .port = "usb:003,017",
          .vendor_id = 0x04e8,
          .product_id = 0x6860,
          .serial = "R58M123ABC",
          .usb_path = "3-2.4"},
         false,
         "\\\\?\\usb#vid_04e8&pid_6860#R58M123ABC#{gphoto2}"},
        // A twin reporting the same serial is told apart by its place.
        {{.model = "Samsung Galaxy models (MTP)",
          .port = "usb:003,017",
          .vendor_id = 0x04e8,
          .product_id = 0x6860,
          .serial = "R58M123ABC",
          .usb_path = "3-2.4"},
         true,
         "\\\\?\\usb#vid_04e8&pid_6860#R58M123ABC&3-2.4#{gphoto2}"},
        // Apple devices carry the interface mark the device list asks of an iPhone.
        {{.model = "Apple iPhone",
          .port = "usb:001,006",
          .vendor_id = 0x05ac,
          .product_id = 0x12a8,
          .serial = "00008030-001A2B3C4D5E6F"},
         false,
         "\\\\?\\usb#vid_05ac&pid_12a8&mi_00#00008030-001A2B3C4D5E6F#{gphoto2}"},
        // A serial that could split the id, or none at all, is not used as one: the place is.
        {{.model = "x",
          .port = "usb:001,007",
          .vendor_id = 0x18d1,
          .product_id = 0x4ee1,
          .serial = "AB#vid_05ac&x",
          .usb_path = "1-4"},
         false,
         "\\\\?\\usb#vid_18d1&pid_4ee1#gphoto&1-4#{gphoto2}"},
        {{.model = "x",
          .port = "usb:001,007",
          .vendor_id = 0x18d1,
          .product_id = 0x4ee1,
          .usb_path = "1-1.2"},
         false,
         "\\\\?\\usb#vid_18d1&pid_4ee1#gphoto&1-1.2#{gphoto2}"},
        // A place that could split the id is not used; the port stands in.
        {{.model = "x",
          .port = "usb:001,007",
          .vendor_id = 0x18d1,
          .product_id = 0x4ee1,
          .usb_path = "1#x"},
         false,
         "\\\\?\\usb#vid_18d1&pid_4ee1#gphoto&port7573623a3030312c303037#{gphoto2}"},
        // A folder presented as a camera: hex, so no part of the folder reads as a USB id.
        {{.model = "Directory Browse", .port = "disk:/tmp/vid_05ac"},
         false,
         "\\\\?\\gphoto2#disk#2f746d702f7669645f30356163#{gphoto2}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(device_id_of(c.camera, c.by_place), c.id) << c.camera.port;
}

DetectedCamera twin(std::string port, std::string place, std::optional<std::string> serial) {
    return DetectedCamera{.model = "Generic MTP",
                          .port = std::move(port),
                          .vendor_id = 0x0e8d,
                          .product_id = 0x2008,
                          .serial = std::move(serial),
                          .usb_path = std::move(place)};
}

// Two identical phones, with no serial or with the same one: two ids, each phone keeps its own
// whatever the other does, and a device matched twice on one port is listed once.
TEST(DeviceIds, TwinsGetDistinctIdsThatOutliveTheOtherTwin) {
    for (const std::optional<std::string>& serial :
         {std::optional<std::string>{}, std::optional<std::string>{"0123456789ABCDEF"}}) {
        DeviceIds book;
        const auto a = twin("usb:001,005", "1-1", serial);
        const auto b = twin("usb:001,009", "1-2", serial);
        const auto alone = book.assign({a});
        const auto both = book.assign({b, a, a});
        ASSERT_EQ(both.size(), 3u);
        EXPECT_EQ(both[1], alone[0]);  // the first phone keeps its id when its twin comes
        EXPECT_NE(both[0], both[1]);
        EXPECT_EQ(both[2], "");  // the same port again
        // The first phone leaves: its twin keeps its id too.
        EXPECT_EQ(book.assign({b}), std::vector<std::string>{both[0]});
        // The first phone comes back, at a new address in the same socket.
        auto again = a;
        again.port = "usb:001,012";
        EXPECT_EQ(book.assign({b, again}), (std::vector<std::string>{both[0], alone[0]}));
    }
}

TEST(ObjectIds, AnyNameRoundTripsAsAscii) {
    const std::string names[] = {"/DCIM/IMG_1.JPG", "/store_00010001/DCIM/a b:c\\d%e",
                                 std::string("/DCIM/line\nbreak"),
                                 std::string("/DCIM/caf\xe9\xff.jpg"), "/"};
    for (const auto& path : names) {
        for (ObjectType type : {ObjectType::Storage, ObjectType::Folder, ObjectType::File}) {
            const std::string id = object_id_of({type, path});
            for (unsigned char c : id)
                EXPECT_TRUE(c >= 0x21 && c < 0x7f && c != '\\') << id;
            EXPECT_EQ(id.find(':', 2), std::string::npos) << id;
            EXPECT_EQ(parse_object_id(id), (ObjectRef{type, path}));
        }
    }
}

TEST(ObjectIds, MalformedOrEscapingIdsAreRefused) {
    const char* bad[] = {"",          "f:",       "f:DCIM/a", "x:/DCIM",      "f/DCIM",
                         "f:/a/../b", "f:/a/./b", "f:/a//b",  "f:/a/",        "f:/..",
                         "f:/a%2",    "f:/a%zz",  "f:/a%00b", "d:/a%2F..%2Fb"};
    for (const char* id : bad)
        EXPECT_FALSE(parse_object_id(id)) << id;
}

TEST(CameraPaths, JoinAndSplit) {
    EXPECT_EQ(join_camera_path("/", "a"), "/a");
    EXPECT_EQ(join_camera_path("/a", "b"), "/a/b");
    EXPECT_EQ(split_camera_path("/a/b"), (std::pair<std::string, std::string>{"/a", "b"}));
    EXPECT_EQ(split_camera_path("/b"), (std::pair<std::string, std::string>{"/", "b"}));
}

TEST(HresultOf, LibraryCodesBecomeTheSeamsCodes) {
    const std::pair<GpCode, HResult> table[] = {
        {gp::ok, hr::ok},
        {gp::io_usb_claim, hr::busy},
        {gp::camera_busy, hr::busy},
        {gp::io_lock, hr::busy},
        {gp::io_usb_find, hr::device_not_connected},
        {gp::io_read, hr::device_not_connected},
        {gp::io, hr::device_not_connected},
        {gp::unknown_port, hr::device_not_connected},
        {gp::timeout, hr::timeout},
        {gp::not_supported, hr::not_supported},
        {gp::file_not_found, hr::file_not_found},
        {gp::directory_not_found, hr::path_not_found},
        {gp::cancel, hr::cancelled},
        {gp::library, hr::class_not_registered},
        {gp::model_not_found, hr::class_not_registered},
        {gp::error, hr::fail},
        {gp::camera_error, hr::fail},
        {gp::access_denied, hr::access_denied},
    };
    for (const auto& [code, expected] : table)
        EXPECT_EQ(hresult_of(code), expected) << code;
    const Failure f = failure_of(gp::camera_error);
    ASSERT_TRUE(f.info);
    EXPECT_NE(f.info->description.find("(-113)"), std::string::npos);
    // The refusal the library told only in words keeps those words for the log.
    const Failure denied = failure_of(gp::access_denied);
    ASSERT_TRUE(denied.info);
    EXPECT_NE(denied.info->description.find("PTP Access Denied"), std::string::npos);
}

}  // namespace
}  // namespace qvx::pd::gphoto
