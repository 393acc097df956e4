/*
 * Checks how a platform failure becomes a DeviceError. The code, and for a refused access also the
 * stage, chooses the kind; a code without a kind becomes Other and keeps its number and a message.
 * That message is the caller's context for a bare code, and the error description or the system's
 * text on the COM path.
 */
#include "qvx-device/wpd/device_error_map.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qvx::device {
namespace {

using K = DeviceErrorKind;

TEST(DeviceErrorFromHresult, Table) {
    struct Case {
        std::uint32_t code;
        K kind;
    };
    const std::vector<Case> cases = {
        {0x80040154, K::DriverMissing}, {0x800401F8, K::DriverMissing},
        {0x80070015, K::Disconnected},  {0x8007001F, K::Disconnected},
        {0x80070037, K::Disconnected},  {0x800701B1, K::Disconnected},
        {0x8007048F, K::Disconnected},  {0x80070651, K::Disconnected},
        {0x802A0002, K::Disconnected},  {0x80070002, K::NotFound},
        {0x80070003, K::NotFound},      {0x80070490, K::NotFound},
        {0x80004001, K::Unsupported},   {0x80070001, K::Unsupported},
        {0x80070032, K::Unsupported},   {0x80070020, K::Busy},
        {0x800700AA, K::Busy},          {0x80070079, K::Timeout},
        {0x800705B4, K::Timeout},       {0x802A0006, K::Timeout},
        {0x800703E3, K::Cancelled},     {0x800704C7, K::Cancelled},
    };
    // Crosses the 22 codes with the 5 stages, 110 checks: these codes give one kind wherever they
    // occur. The expected error is built from the kind alone, although the call passes the context
    // "x".
    for (const auto& c : cases)
        for (auto stage :
             {WpdStage::Open, WpdStage::List, WpdStage::Read, WpdStage::Delete, WpdStage::General})
            EXPECT_EQ(device_error_from_hresult(pd::hr_code(c.code), stage, "x"),
                      DeviceError::of(c.kind))
                << std::hex << c.code;
}

// One code, two meanings: at Open and List it reads as locked, at the other stages as a denial.
// Moving a call to another stage therefore changes the kind its caller sees.
TEST(DeviceErrorFromHresult, AccessDeniedDependsOnStage) {
    const auto denied = pd::hr::access_denied;
    EXPECT_EQ(device_error_from_hresult(denied, WpdStage::Open, "").kind, K::Locked);
    EXPECT_EQ(device_error_from_hresult(denied, WpdStage::List, "").kind, K::Locked);
    EXPECT_EQ(device_error_from_hresult(denied, WpdStage::Read, "").kind, K::AccessDenied);
    EXPECT_EQ(device_error_from_hresult(denied, WpdStage::Delete, "").kind, K::AccessDenied);
    EXPECT_EQ(device_error_from_hresult(denied, WpdStage::General, "").kind, K::AccessDenied);
}

TEST(DeviceErrorFromHresult, UnmappedCodesBecomeOtherWithContext) {
    const auto e = device_error_from_hresult(pd::hr::invalid_arg, WpdStage::Read, "IStream::Read");
    EXPECT_EQ(e, DeviceError::other(0x80070057, "IStream::Read"));
    // The separator stays even when the context is empty, as the 0x80004005 case below shows.
    EXPECT_EQ(e.text(), "erro 0x80070057: IStream::Read");
    // Success codes are not special: the severity bit is not tested.
    EXPECT_EQ(device_error_from_hresult(0, WpdStage::General, "x"), DeviceError::other(0, "x"));
    EXPECT_EQ(device_error_from_hresult(1, WpdStage::General, "x"), DeviceError::other(1, "x"));
    EXPECT_EQ(device_error_from_hresult(pd::hr::fail, WpdStage::Open, "").text(),
              "erro 0x80004005: ");
}

TEST(DeviceErrorFromComError, MessageSources) {
    const auto fail = pd::hr::fail;
    // With both strings filled the restricted one wins, and its trailing tab is cut. When it is
    // empty, the next check falls back to the description, less its space, CR and LF.
    EXPECT_EQ(device_error_from_com_error(pd::ErrorInfo{"described \r\n", "restricted\t"}, fail,
                                          WpdStage::General)
                  .message,
              "restricted");
    EXPECT_EQ(
        device_error_from_com_error(pd::ErrorInfo{"described \r\n", ""}, fail, WpdStage::General)
            .message,
        "described");
    EXPECT_EQ(device_error_from_com_error(pd::ErrorInfo{}, fail, WpdStage::General).message,
              "Unspecified error.");
    EXPECT_EQ(device_error_from_com_error(std::nullopt, fail, WpdStage::General).message,
              "Unspecified error.");
    // A mapped code keeps its kind whatever the description says.
    EXPECT_EQ(
        device_error_from_com_error(pd::ErrorInfo{"x", ""}, pd::hr::access_denied, WpdStage::Open),
        DeviceError::of(K::Locked));
    // The empty failure: success without an object.
    const auto empty = device_error_from_empty(WpdStage::Open);
    // A call that succeeds but delivers nothing still ends in an error, with code 0 and the
    // system's text for it. ChildReader::open takes this path for a null enumerator.
    EXPECT_EQ(empty.kind, K::Other);
    EXPECT_EQ(empty.code, 0u);
    EXPECT_EQ(empty.message, "The operation completed successfully.");
}

}  // namespace
}  // namespace qvx::device
