#include "platform/portable_devices/gphoto/desktop_mounts.hpp"

#include <string_view>

#include "platform/hex_digit.hpp"

namespace qvx::pd::gphoto {
namespace {

// The host part of a "scheme://host/..." URI for the two schemes a phone is mounted under.
std::optional<std::string_view> phone_mount_host(std::string_view uri) {
    for (std::string_view scheme : {"gphoto2://", "mtp://"}) {
        if (uri.starts_with(scheme)) {
            std::string_view rest = uri.substr(scheme.size());
            return rest.substr(0, rest.find('/'));
        }
    }
    return std::nullopt;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
            hex_digit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

std::optional<DesktopMount> desktop_mount_of(const DetectedCamera& camera,
                                             const std::vector<DesktopMount>& mounts) {
    const std::string port_host = "[" + camera.port + "]";
    for (const auto& mount : mounts) {
        const auto raw = phone_mount_host(mount.uri);
        if (!raw)
            continue;
        const std::string host = percent_decoded(*raw);
        if (camera.port.starts_with("usb:") && host == port_host)
            return mount;
        // A short serial could match by chance; real phone serials are far longer.
        if (camera.serial && camera.serial->size() >= 4) {
            const auto underscore = host.rfind('_');
            const std::string_view last = underscore == std::string::npos
                                              ? std::string_view(host)
                                              : std::string_view(host).substr(underscore + 1);
            if (last == *camera.serial)
                return mount;
        }
    }
    return std::nullopt;
}

}  // namespace qvx::pd::gphoto
