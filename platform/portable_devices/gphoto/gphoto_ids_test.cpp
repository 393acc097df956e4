#include "platform/portable_devices/gphoto/gphoto_ids.hpp"

#include <gtest/gtest.h>

namespace qvx::pd::gphoto {
namespace {

TEST(DeviceIdOf, StableUsbIdsWithoutBusNumbers) {
    struct Case {
        DetectedCamera camera;
        std::size_t unnamed;
        std::string id;
    };
    const Case cases[] = {
        {{.model = "Samsung Galaxy models (MTP)",
          .port = "usb:001,005",
          .vendor_id = 0x04e8,
          .product_id = 0x6860,
          .serial = "R58M123ABC"},
         0,
         "\\\\?\\usb#vid_04e8&pid_6860#R58M123ABC#{gphoto2}"},
        // The same phone on another port keeps its id.
        {{.model = "Samsung Galaxy models (MTP)",
          .port = "usb:003,017",
          .vendor_id = 0x04e8,
          .product_id = 0x6860,
          .serial = "R58M123ABC"},
         0,
         "\\\\?\\usb#vid_04e8&pid_6860#R58M123ABC#{gphoto2}"},
        // Apple devices carry the interface mark the device list asks of an iPhone.
        {{.model = "Apple iPhone",
          .port = "usb:001,006",
          .vendor_id = 0x05ac,
          .product_id = 0x12a8,
          .serial = "00008030-001A2B3C4D5E6F"},
         0,
         "\\\\?\\usb#vid_05ac&pid_12a8&mi_00#00008030-001A2B3C4D5E6F#{gphoto2}"},
        // A serial that could split the id, or none at all, is not used as one.
        {{.model = "x",
          .port = "usb:001,007",
          .vendor_id = 0x18d1,
          .product_id = 0x4ee1,
          .serial = "AB#vid_05ac&x"},
         1,
         "\\\\?\\usb#vid_18d1&pid_4ee1#gphoto&1#{gphoto2}"},
        {{.model = "x", .port = "usb:001,007", .vendor_id = 0x18d1, .product_id = 0x4ee1},
         0,
         "\\\\?\\usb#vid_18d1&pid_4ee1#gphoto&0#{gphoto2}"},
        // A folder presented as a camera: hex, so no part of the folder reads as a USB id.
        {{.model = "Directory Browse", .port = "disk:/tmp/vid_05ac"},
         0,
         "\\\\?\\gphoto2#disk#2f746d702f7669645f30356163#{gphoto2}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(device_id_of(c.camera, c.unnamed), c.id) << c.camera.port;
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
    };
    for (const auto& [code, expected] : table)
        EXPECT_EQ(hresult_of(code), expected) << code;
    const Failure f = failure_of(gp::camera_error);
    ASSERT_TRUE(f.info);
    EXPECT_NE(f.info->description.find("(-113)"), std::string::npos);
}

}  // namespace
}  // namespace qvx::pd::gphoto
