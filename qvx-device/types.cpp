/*
 * Gives device kinds, error kinds and whole errors their text. The two name functions return views
 * of string literals, so their results stay valid for the whole run, while `DeviceError::text`
 * builds a Portuguese sentence that for some kinds includes the stored message. An I/O error gets
 * that message when it is made, so `text` later only puts a prefix before it.
 */
#include "qvx-device/types.hpp"

#include <fmt/format.h>

#include "platform/fs.hpp"

namespace qvx::device {

std::string_view device_kind_text(DeviceKind kind) {
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // later; `unknown` and a value outside the enum both reach the last return.
    switch (kind) {
        case DeviceKind::iphone:
            return "iphone";
        case DeviceKind::android:
            return "android";
        case DeviceKind::unknown:
            break;
    }
    return "unknown";
}

std::string_view device_error_kind_name(DeviceErrorKind kind) {
    switch (kind) {
        case DeviceErrorKind::Locked:
            return "Locked";
        case DeviceErrorKind::AccessDenied:
            return "AccessDenied";
        case DeviceErrorKind::DriverMissing:
            return "DriverMissing";
        case DeviceErrorKind::Disconnected:
            return "Disconnected";
        case DeviceErrorKind::NotFound:
            return "NotFound";
        case DeviceErrorKind::Unsupported:
            return "Unsupported";
        case DeviceErrorKind::Busy:
            return "Busy";
        case DeviceErrorKind::Timeout:
            return "Timeout";
        case DeviceErrorKind::Cancelled:
            return "Cancelled";
        case DeviceErrorKind::Io:
            return "Io";
        case DeviceErrorKind::Other:
            break;
    }
    return "Other";
}

DeviceError DeviceError::io(std::error_code io_kind) {
    // In these two categories the value is a system error number that has a system text; in
    // another category the same number means something else, so that category's own message is
    // used.
    const bool os = io_kind.category() == std::generic_category() ||
                    io_kind.category() == std::system_category();
    return io(io_kind, os ? fs::os_error_text(io_kind.value()) : io_kind.message());
}

std::string DeviceError::text() const {
    switch (kind) {
        case DeviceErrorKind::Locked:
            return "aparelho bloqueado ou sem autorização (Confiar)";
        case DeviceErrorKind::AccessDenied:
            return "o aparelho negou o acesso";
        case DeviceErrorKind::DriverMissing:
            return "driver do aparelho ausente";
        case DeviceErrorKind::Disconnected:
            return "aparelho desconectado";
        case DeviceErrorKind::NotFound:
            return "não encontrado no aparelho";
        case DeviceErrorKind::Unsupported:
            return "operação não suportada pelo aparelho";
        case DeviceErrorKind::Busy:
            return message.empty() ? "aparelho ocupado" : "aparelho ocupado: " + message;
        case DeviceErrorKind::Timeout:
            return "o aparelho não respondeu a tempo";
        case DeviceErrorKind::Cancelled:
            return "cancelado";
        case DeviceErrorKind::Io:
            return "erro de disco: " + message;
        case DeviceErrorKind::Other:
            break;
    }
    // The format adds the 0x prefix but no padding: code 0 gives "erro 0x0: ", and the colon stays
    // when the message is empty.
    return fmt::format("erro {:#x}: {}", code, message);
}

}  // namespace qvx::device
