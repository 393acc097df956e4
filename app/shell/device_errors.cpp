/*
 * Translates a device failure into what the page receives: a stable code to branch on and a
 * sentence in the interface language. `device_cmd_error` joins the two, each derived separately
 * from the error, and `device_error_payload` starts from that result and rewords only the locked
 * case for a known kind of phone. The code depends on the kind alone, while the message may also
 * depend on the carried text and status code.
 */
#include "app/shell/device_errors.hpp"

#include <fmt/format.h>

#include "app/shell/language.hpp"
#include "platform/portable_devices/portable_devices.hpp"

namespace qvx::shell {

using device::DeviceErrorKind;

std::string device_error_message(const device::DeviceError& error) {
    // Every kind except Other returns inside the switch. The status code is therefore looked at
    // only for Other, and a Timeout or Busy error that carries one still gets its own sentence.
    switch (error.kind) {
        case DeviceErrorKind::Locked:
            return pick(
                "O aparelho está bloqueado ou ainda não autorizou este computador. Desbloqueie "
                "a tela e, no iPhone, toque em Confiar.",
                "The device is locked or has not authorized this computer yet. Unlock the "
                "screen and, on iPhone, tap Trust.");
        case DeviceErrorKind::AccessDenied:
            return pick("O aparelho negou o acesso.", "The device denied access.");
        case DeviceErrorKind::DriverMissing:
            return pick(
                "O driver do aparelho não está instalado. Para iPhone, instale o pacote "
                "libgphoto2-6 e confira o acesso ao aparelho USB.",
                "The device driver is not installed. For iPhone, install the libgphoto2-6 "
                "package and check the access to the USB device.");
        case DeviceErrorKind::Disconnected:
            return pick("O aparelho foi desconectado.", "The device was disconnected.");
        case DeviceErrorKind::NotFound:
            return pick("Arquivo não encontrado no aparelho.", "File not found on the device.");
        case DeviceErrorKind::Unsupported:
            return pick("O aparelho não permite esta operação.",
                        "The device does not support this operation.");
        case DeviceErrorKind::Busy:
            // The sentence is picked at run time, so fmt cannot check it while compiling and
            // `fmt::runtime` is needed. Both translations must keep exactly one `{}`, or
            // formatting throws or drops the name. The holder's text is an argument, not part of
            // the format, so braces inside it are harmless.
            if (!error.message.empty())
                return fmt::format(
                    fmt::runtime(pick("O aparelho está em uso por outro programa: {}. Feche esse "
                                      "programa ou desmonte o aparelho no gerenciador de "
                                      "arquivos e tente de novo.",
                                      "The device is in use by another program: {}. Close that "
                                      "program or unmount the device in the file manager, then "
                                      "try again.")),
                    error.message);
            return pick(
                "O aparelho está ocupado com outro programa (por exemplo, o gerenciador de "
                "arquivos que o montou). Feche esse programa ou desmonte o aparelho e tente de "
                "novo.",
                "The device is busy with another program (for example, the file manager that "
                "mounted it). Close that program or unmount the device, then try again.");
        case DeviceErrorKind::Timeout:
            return pick("O aparelho não respondeu a tempo.", "The device did not respond in time.");
        case DeviceErrorKind::Cancelled:
            return pick("Cancelado.", "Cancelled.");
        // The carried text is shown as it is; an empty one leaves the sentence ending in ": ".
        case DeviceErrorKind::Io:
            return fmt::format("{}: {}", pick("Erro de disco", "Disk error"), error.message);
        // Continues after the switch, where the status code decides: the end-of-file code, then 0,
        // then everything else.
        case DeviceErrorKind::Other:
            break;
    }
    // A file of unknown length whose read stopped where its end cannot be trusted: the user must
    // know it was not taken, and that the phone still has it.
    if (error.code == pd::as_unsigned(pd::hr::handle_eof))
        return pick(
            "O aparelho não informou o tamanho do arquivo e parou de enviá-lo num ponto em que não "
            "é possível confirmar que ele chegou inteiro. O arquivo não foi copiado e continua no "
            "aparelho.",
            "The device did not report the file's size and stopped sending it where it cannot be "
            "confirmed that the whole file arrived. The file was not copied and is still on the "
            "device.");
    // Code 0 carries a text of this application's own (a check of ours that failed, not a
    // device's answer).
    if (error.code == 0)
        return fmt::format("{} (0x0)", error.message);
    // A device's or library's own text, and its status code, stay in the logs
    // (`DeviceError::text`): both are written for programmers, the code in another platform's
    // terms ("0x80004005" says nothing to the user).
    return pick(
        "O aparelho informou um erro inesperado. Desconecte e conecte o aparelho e tente de novo.",
        "The device reported an unexpected error. Unplug the device, plug it in again and try "
        "again.");
}

// The views returned point at string literals, so they stay valid for as long as the program runs.
std::string_view device_error_code(DeviceErrorKind kind) {
    switch (kind) {
        case DeviceErrorKind::Locked:
            return "deviceLocked";
        case DeviceErrorKind::AccessDenied:
            return "deviceAccessDenied";
        case DeviceErrorKind::DriverMissing:
            return "driverMissing";
        case DeviceErrorKind::Disconnected:
            return "deviceDisconnected";
        case DeviceErrorKind::NotFound:
            return "notFound";
        case DeviceErrorKind::Busy:
            return "busy";
        case DeviceErrorKind::Cancelled:
            return "cancelled";
        case DeviceErrorKind::Io:
            return "io";
        // These three share the general code, and only their messages tell them apart. Naming them
        // instead of writing `default` lets a compiler warn when a new kind is added without a
        // decision here.
        case DeviceErrorKind::Unsupported:
        case DeviceErrorKind::Timeout:
        case DeviceErrorKind::Other:
            break;
    }
    return "deviceError";
}

CmdError device_cmd_error(device::DeviceError error) {
    return {device_error_code(error.kind), device_error_message(error)};
}

// The general error is built first and its message replaced only where a better one exists, so
// each other kind comes out exactly as from `device_cmd_error`.
CmdError device_error_payload(device::DeviceError error, device::DeviceKind kind) {
    CmdError out = device_cmd_error(std::move(error));
    // The check reads the finished code because `error` has been moved from. It relies on Locked
    // being the only kind mapped to "deviceLocked"; another kind given that code would also
    // receive the unlock instructions below.
    if (out.code != "deviceLocked")
        return out;
    // Only the message changes in these branches. The code stays "deviceLocked", so the page
    // reacts in the same way for both phones.
    if (kind == device::DeviceKind::iphone)
        out.message = pick(
            "O iPhone está bloqueado ou ainda não autorizou este computador. Desbloqueie a tela "
            "e toque em Confiar.",
            "The iPhone is locked or has not authorized this computer yet. Unlock the screen "
            "and tap Trust.");
    else if (kind == device::DeviceKind::android)
        out.message = pick(
            "Não foi possível ler o aparelho. Desbloqueie o aparelho e autorize o acesso aos "
            "arquivos na notificação de USB.",
            "Could not read the device. Unlock the device and allow file access in the USB "
            "notification.");
    // A locked device of any other kind arrives here with the general sentence, which covers both
    // cases by mentioning the iPhone step separately.
    return out;
}

}  // namespace qvx::shell
