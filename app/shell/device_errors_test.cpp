#include "app/shell/device_errors.hpp"

#include <gtest/gtest.h>

#include "app/shell/language.hpp"

namespace qvx::shell {
namespace {

using device::DeviceError;
using device::DeviceErrorKind;
using device::DeviceKind;

TEST(DeviceErrors, CodeByKind) {
    const std::pair<DeviceErrorKind, const char*> table[] = {
        {DeviceErrorKind::Locked, "deviceLocked"},
        {DeviceErrorKind::AccessDenied, "deviceAccessDenied"},
        {DeviceErrorKind::DriverMissing, "driverMissing"},
        {DeviceErrorKind::Disconnected, "deviceDisconnected"},
        {DeviceErrorKind::NotFound, "notFound"},
        {DeviceErrorKind::Unsupported, "deviceError"},
        {DeviceErrorKind::Busy, "busy"},
        {DeviceErrorKind::Timeout, "deviceError"},
        {DeviceErrorKind::Cancelled, "cancelled"},
        {DeviceErrorKind::Io, "io"},
        {DeviceErrorKind::Other, "deviceError"},
    };
    for (const auto& [kind, code] : table)
        EXPECT_EQ(device_cmd_error(DeviceError::of(kind)).code, code);
}

TEST(DeviceErrors, MessagesFollowTheLanguageAndThePhone) {
    override_ui_language(false);
    EXPECT_EQ(device_cmd_error(DeviceError::of(DeviceErrorKind::Timeout)).message,
              "O aparelho não respondeu a tempo.");
    EXPECT_EQ(
        device_error_payload(DeviceError::of(DeviceErrorKind::Locked), DeviceKind::android).message,
        "Não foi possível ler o aparelho. Desbloqueie o aparelho e autorize o acesso aos "
        "arquivos na notificação de USB.");
    EXPECT_EQ(device_error_message(DeviceError::other(0x8000ffff, "T")), "T (0x8000ffff)");

    override_ui_language(true);
    const CmdError iphone =
        device_error_payload(DeviceError::of(DeviceErrorKind::Locked), DeviceKind::iphone);
    EXPECT_EQ(iphone.code, "deviceLocked");
    EXPECT_EQ(iphone.message,
              "The iPhone is locked or has not authorized this computer yet. Unlock the screen "
              "and tap Trust.");
    EXPECT_EQ(
        device_error_payload(DeviceError::of(DeviceErrorKind::Locked), DeviceKind::unknown).message,
        device_error_message(DeviceError::of(DeviceErrorKind::Locked)));
    EXPECT_EQ(device_error_message(DeviceError::io({}, "T")), "Disk error: T");
    EXPECT_EQ(device_error_message(DeviceError::other(0x1F, "T")), "T (0x1f)");
    EXPECT_EQ(device_error_message(DeviceError::of(DeviceErrorKind::DriverMissing)),
              "The device driver is not installed. For iPhone, install the libgphoto2-6 package "
              "and check the access to the USB device.");
}

}  // namespace
}  // namespace qvx::shell
