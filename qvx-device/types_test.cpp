/*
 * Checks the fixed texts of errors and device kinds. One table pairs errors with the exact
 * sentence expected, another test builds an I/O error from a system error code alone, and the last
 * covers the three device kinds.
 */
#include "qvx-device/types.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qvx::device {
namespace {

TEST(DeviceError, DisplayTexts) {
    using K = DeviceErrorKind;
    struct Case {
        DeviceError error;
        std::string text;
    };
    const std::vector<Case> cases = {
        {DeviceError::of(K::Locked), "aparelho bloqueado ou sem autorização (Confiar)"},
        {DeviceError::of(K::AccessDenied), "o aparelho negou o acesso"},
        {DeviceError::of(K::DriverMissing), "driver do aparelho ausente"},
        {DeviceError::of(K::Disconnected), "aparelho desconectado"},
        {DeviceError::of(K::NotFound), "não encontrado no aparelho"},
        {DeviceError::of(K::Unsupported), "operação não suportada pelo aparelho"},
        {DeviceError::of(K::Busy), "aparelho ocupado"},
        {DeviceError::of(K::Timeout), "o aparelho não respondeu a tempo"},
        {DeviceError::of(K::Cancelled), "cancelado"},
        {DeviceError::io(std::make_error_code(std::errc::no_space_on_device), "disco cheio"),
         "erro de disco: disco cheio"},
        {DeviceError::other(0x80004005, "Delete"), "erro 0x80004005: Delete"},
        {DeviceError::other(0, "x"), "erro 0x0: x"},
        {DeviceError::other(0x80070057, ""), "erro 0x80070057: "},
    };
    // The rows share one source line, so the kind's name is printed to tell which of them failed.
    for (const auto& c : cases)
        EXPECT_EQ(c.error.text(), c.text) << device_error_kind_name(c.error.kind);
}

TEST(DeviceError, IoFromSystemErrorCarriesOsText) {
    const DeviceError e = DeviceError::io(std::error_code(ENOSPC, std::generic_category()));
    EXPECT_EQ(e.kind, DeviceErrorKind::Io);
    // An error code equals an `std::errc` value when its category maps it to that condition, which
    // ENOSPC does here.
    EXPECT_EQ(e.io_kind, std::errc::no_space_on_device);
    // Only the ending is compared, which leaves the system's wording before it free; 28 is ENOSPC
    // on Linux.
    EXPECT_TRUE(e.message.ends_with("(os error 28)")) << e.message;
}

TEST(DeviceKind, Texts) {
    EXPECT_EQ(device_kind_text(DeviceKind::iphone), "iphone");
    EXPECT_EQ(device_kind_text(DeviceKind::android), "android");
    EXPECT_EQ(device_kind_text(DeviceKind::unknown), "unknown");
}

}  // namespace
}  // namespace qvx::device
