/*
 * Checks the codes and sentences a device failure turns into, building errors by hand so that no
 * phone is needed. The interface language is shared state that the messages read, so each test
 * that looks at a message sets it first with `override_ui_language`, where false selects
 * Portuguese and true English. Exact comparisons pin the fixed sentences, while searches for
 * fragments show what must or must not leak into them.
 */
#include "app/shell/device_errors.hpp"

#include <gtest/gtest.h>

#include "app/shell/language.hpp"
#include "platform/portable_devices/portable_devices.hpp"

namespace qvx::shell {
namespace {

using device::DeviceError;
using device::DeviceErrorKind;
using device::DeviceKind;

// Sets no language, because the code is chosen from the kind alone.
TEST(DeviceErrors, CodeByKind) {
    // Unsupported, Timeout and Other are expected to share "deviceError". The table is written out
    // by hand, so a new kind goes untested until it gets a row.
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
    // Comparing the whole sentence also proves that neither "T" nor the status code was added to
    // it.
    EXPECT_EQ(device_error_message(DeviceError::other(0x8000ffff, "T")),
              "O aparelho informou um erro inesperado. Desconecte e conecte o aparelho e tente "
              "de novo.");

    override_ui_language(true);
    const CmdError iphone =
        device_error_payload(DeviceError::of(DeviceErrorKind::Locked), DeviceKind::iphone);
    EXPECT_EQ(iphone.code, "deviceLocked");
    EXPECT_EQ(iphone.message,
              "The iPhone is locked or has not authorized this computer yet. Unlock the screen "
              "and tap Trust.");
    // An unknown kind of phone must fall back to the general locked message, so the expected value
    // is computed, not spelled out.
    EXPECT_EQ(
        device_error_payload(DeviceError::of(DeviceErrorKind::Locked), DeviceKind::unknown).message,
        device_error_message(DeviceError::of(DeviceErrorKind::Locked)));
    // Io keeps the carried "T", unlike the Other error just below, which has a nonzero code and
    // drops it.
    EXPECT_EQ(device_error_message(DeviceError::io({}, "T")), "Disk error: T");
    EXPECT_EQ(device_error_message(DeviceError::other(0x1F, "T")),
              "The device reported an unexpected error. Unplug the device, plug it in again and "
              "try again.");
    EXPECT_EQ(device_error_message(DeviceError::of(DeviceErrorKind::DriverMissing)),
              "The device driver is not installed. For iPhone, install the libgphoto2-6 package "
              "and check the access to the USB device.");
}

// What a library says when it fails is written for programmers ("IStream::Read",
// "libgphoto2: Unspecified error (-1)", "0x80004005"); the user reads our sentence, the log
// keeps theirs.
TEST(DeviceErrors, LibraryTextsStayOutOfMessagesAndInTheLog) {
    // Same status code, different texts: the outcome must not depend on how the library words its
    // failure.
    const DeviceError raw[] = {
        DeviceError::other(0x80004005, "IStream::Read"),
        DeviceError::other(0x80004005, "libgphoto2: Unspecified error (-1)"),
    };
    // Both languages are tried because each sentence is written separately, and a leak could
    // appear in just one.
    for (bool english : {false, true}) {
        override_ui_language(english);
        for (const auto& e : raw) {
            const CmdError shown = device_cmd_error(e);
            EXPECT_EQ(shown.code, "deviceError");
            EXPECT_EQ(shown.message.find(e.message), std::string::npos) << shown.message;
            // The prefix is enough to catch 0x80004005 in a message, even if it were cut short.
            EXPECT_EQ(shown.message.find("0x8"), std::string::npos) << shown.message;
            // The log side is searched without "0x", so the test does not fix how the code is
            // prefixed there.
            EXPECT_NE(e.text().find("80004005"), std::string::npos) << e.text();
            EXPECT_NE(e.text().find(e.message), std::string::npos);
        }
    }
}

// A file whose length the phone never gave and whose read stopped where its end cannot be
// trusted is not "unsupported": the user is told it was not copied and is still on the phone.
TEST(DeviceErrors, AReadOfUnconfirmedLengthSaysTheFileStayedOnThePhone) {
    // The status code is what selects the special sentence. The byte count exists only in the
    // carried text, so finding it in the message would show that the text had leaked.
    const DeviceError e = DeviceError::other(
        pd::as_unsigned(pd::hr::handle_eof),
        "the phone reports no length for the file and stopped sending at 4294967295 bytes");
    // Each language flag travels with the fragment expected in that language.
    for (const auto& [english, stays] :
         {std::pair{false, "continua no aparelho"}, std::pair{true, "still on the device"}}) {
        override_ui_language(english);
        const CmdError shown = device_cmd_error(e);
        // The page still gets the general code; only the sentence sets this case apart.
        EXPECT_EQ(shown.code, "deviceError");
        EXPECT_NE(shown.message.find(stays), std::string::npos) << shown.message;
        EXPECT_EQ(shown.message.find("4294967295"), std::string::npos) << shown.message;
    }
}

// A busy device names no app of another platform; when the program that holds it is known,
// the message names it.
TEST(DeviceErrors, BusyNamesTheHolderWhenKnown) {
    for (bool english : {false, true}) {
        override_ui_language(english);
        const std::string plain = device_error_message(DeviceError::of(DeviceErrorKind::Busy));
        EXPECT_EQ(plain.find("Fotos"), std::string::npos);
        EXPECT_EQ(plain.find("Photos"), std::string::npos);
        // A non-empty message is all that marks the holder as known, so the test fills it in
        // directly.
        DeviceError held = DeviceError::of(DeviceErrorKind::Busy);
        held.message = "gphoto2 (PID 4242)";
        EXPECT_NE(device_error_message(held).find("gphoto2 (PID 4242)"), std::string::npos);
        // Naming the holder changes the sentence but not the code.
        EXPECT_EQ(device_cmd_error(held).code, "busy");
    }
}

}  // namespace
}  // namespace qvx::shell
