/*
 * Opens a camera that the desktop may already hold, and names the process holding it. When an open
 * fails as busy, the camera is matched to one of the desktop's mounts by device node, port, udev
 * name or serial; that mount is released and the open is tried again until a time limit. The
 * holder is found separately, by looking through the process folders for a descriptor open on the
 * camera's USB node. The helpers at the top build the text forms these comparisons need.
 */
#include "platform/portable_devices/gphoto/desktop_mounts.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/hex_digit.hpp"

namespace qvx::pd::gphoto {
namespace {

// The host part of a "scheme://host/..." URI for the two schemes a phone is mounted under.
std::optional<std::string_view> phone_mount_host(std::string_view uri) {
    for (std::string_view scheme : {"gphoto2://", "mtp://"}) {
        if (uri.starts_with(scheme)) {
            std::string_view rest = uri.substr(scheme.size());
            // Without a '/', find gives npos and the whole rest is the host.
            return rest.substr(0, rest.find('/'));
        }
    }
    return std::nullopt;
}

// Turns "%5Busb%3A001,005%5D" into "[usb:001,005]". A '%' without two hex digits after it is kept
// as it stands.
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

// As udev writes a descriptor string into a device property: white space trimmed, runs of it
// made one '_', and every byte outside its plain set (letters, digits, "#+-.:=@_", and the
// bytes of non-ASCII characters) made '_'.
std::string udev_text(std::string_view raw) {
    std::string out;
    bool space = false;
    for (char c : raw) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            // Only notes that a gap was seen; the '_' is written before the next character.
            // Leading and trailing space thus leave nothing: " A  B " gives "A_B".
            space = !out.empty();
            continue;
        }
        if (space)
            out += '_';
        space = false;
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || u >= 0x80 ||
                           std::string_view("#+-.:=@_").find(c) != std::string_view::npos;
        out += plain ? c : '_';
    }
    return out;
}

struct BusDevice {
    unsigned bus = 0;
    unsigned dev = 0;
};

// Reads "usb:001,005" as bus 1, device 5. Other kinds of port, and a USB port without both
// numbers, give nothing.
std::optional<BusDevice> bus_device(const DetectedCamera& camera) {
    std::string_view port = camera.port;
    if (!port.starts_with("usb:"))
        return std::nullopt;
    port.remove_prefix(4);
    const auto comma = port.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    BusDevice out;
    const auto b = port.substr(0, comma);
    const auto d = port.substr(comma + 1);
    if (std::from_chars(b.data(), b.data() + b.size(), out.bus).ec != std::errc() ||
        std::from_chars(d.data(), d.data() + d.size(), out.dev).ec != std::errc())
        return std::nullopt;
    return out;
}

// The desktop's own file-access services, by their command names.
std::optional<std::string_view> service_family(std::string_view comm) {
    if (comm.starts_with("gvfsd") || comm.starts_with("gvfs-"))
        return "GVfs";
    if (comm.starts_with("kiod") || comm.starts_with("kioworker") || comm.starts_with("kio_") ||
        comm.starts_with("kioslave") || comm.starts_with("kioexec"))
        return "KIO";
    return std::nullopt;
}

}  // namespace

std::string usb_device_node(const DetectedCamera& camera) {
    const auto bd = bus_device(camera);
    // The numbers are padded back to three digits, as in "/dev/bus/usb/001/005"; the result is
    // empty when the port names no device, and callers test for that.
    return bd ? fmt::format("/dev/bus/usb/{:03}/{:03}", bd->bus, bd->dev) : std::string();
}

// Joins vendor, model and serial with '_', using four hex digits where a name is missing: vendor
// 0x1234 without a manufacturer, product "My Phone" and serial "AB12" give "1234_My_Phone_AB12".
// Empty without a vendor id, which rules out a match by this name.
std::string udev_serial_of(const DetectedCamera& camera) {
    if (!camera.vendor_id)
        return {};
    const std::string vendor = camera.manufacturer ? udev_text(*camera.manufacturer) : "";
    const std::string model = camera.product ? udev_text(*camera.product) : "";
    std::string out = vendor.empty() ? fmt::format("{:04x}", *camera.vendor_id) : vendor;
    out += '_';
    out += model.empty() ? fmt::format("{:04x}", camera.product_id.value_or(0)) : model;
    if (camera.serial && !udev_text(*camera.serial).empty())
        out += '_' + udev_text(*camera.serial);
    return out;
}

// Looks for an exact device node among all the mounts first, and only then compares the hosts of
// their URIs, so a looser match cannot win over a mount that names this very device.
std::optional<DesktopMount> desktop_mount_of(const DetectedCamera& camera,
                                             const std::vector<DesktopMount>& mounts) {
    // The volume's device node names the very device, whatever its descriptors say.
    const std::string node = usb_device_node(camera);
    if (!node.empty())
        for (const auto& mount : mounts)
            if (mount.unix_device == node)
                return mount;
    // A host may be the port in brackets, such as "[usb:001,005]".
    const std::string port_host = "[" + camera.port + "]";
    const std::string udev_name = udev_serial_of(camera);
    for (const auto& mount : mounts) {
        const auto raw = phone_mount_host(mount.uri);
        if (!raw)
            continue;
        // A mount whose volume names another device is not this one's.
        if (!mount.unix_device.empty() && !node.empty())
            continue;
        const std::string host = percent_decoded(*raw);
        if (camera.port.starts_with("usb:") && host == port_host)
            return mount;
        if (!udev_name.empty() && host == udev_name)
            return mount;
        // A short serial could match by chance; real phone serials are far longer.
        if (camera.serial && camera.serial->size() >= 4) {
            // The serial is the part after the last '_': "Acme_Phone_1234ABCD" is compared as
            // "1234ABCD". A host without '_' is compared whole.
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

RetryClock steady_retry_clock() {
    return RetryClock{
        [] { return std::chrono::steady_clock::now(); },
        [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); }};
}

// Returns the open camera or the error of the last attempt. `mounts` may be null, which means no
// release is tried. Time is read and spent through `clock` alone, so a caller can supply one that
// does not really wait.
GpResult<std::unique_ptr<CameraHandle>> open_releasing_desktop_mount(CameraApi& api,
                                                                     const DetectedCamera& camera,
                                                                     DesktopMounts* mounts,
                                                                     const RetryClock& clock) {
    const auto busy = [](GpCode c) {
        return c == gp::io_usb_claim || c == gp::camera_busy || c == gp::io_lock;
    };
    auto handle = api.open(camera);
    // Only errors that mean another program has the device are worth a release; others go straight
    // back.
    if (handle || !busy(handle.error()) || !mounts)
        return handle;
    // The desktop's volume monitor often holds a phone it just saw: release its mount of this
    // very device, then claim again while the unmount completes.
    const auto mount = desktop_mount_of(camera, mounts->list());
    // With no matching mount, or a failed unmount, the caller gets the first busy error.
    if (!mount || !mounts->unmount(*mount))
        return handle;
    const auto until = clock.now() + kReleaseLimit;
    while (true) {
        handle = api.open(camera);
        // The deadline is checked after the attempt, so there is at least one retry once the mount
        // is released. An error other than busy ends the wait at once.
        if (handle || !busy(handle.error()) || clock.now() >= until)
            return handle;
        clock.sleep(kReleaseRetryEvery);
    }
}

// Compares the links under each process's "fd" folder with the camera's node and describes the
// first process that matches. `proc_root` is laid out like /proc.
std::optional<std::string> device_holder(const DetectedCamera& camera,
                                         const std::filesystem::path& proc_root) {
    const std::string node = usb_device_node(camera);
    if (node.empty())
        return std::nullopt;
    const std::string self = std::to_string(::getpid());
    // The error-code forms keep the scan from throwing when a process ends midway.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(proc_root, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        // Only all-digit names are processes; this one is skipped, since the question is who else
        // holds the device.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        // Separate from `ec`, so a descriptor folder that cannot be read skips that process
        // without ending the outer scan.
        std::error_code fd_ec;
        bool holds = false;
        for (std::filesystem::directory_iterator fd(it->path() / "fd", fd_ec), fd_end;
             !fd_ec && fd != fd_end && !holds; fd.increment(fd_ec)) {
            std::error_code link_ec;
            // A descriptor may close between the listing and this read; that counts as no match.
            holds = std::filesystem::read_symlink(fd->path(), link_ec) == node && !link_ec;
        }
        if (!holds)
            continue;
        std::string comm;
        std::ifstream in(it->path() / "comm");
        std::getline(in, comm);
        // Any process may name itself: only plain printable ASCII reaches a message.
        for (char& c : comm)
            if (c < 0x20 || c > 0x7E)
                c = '?';
        // The name is empty when "comm" could not be read; the '?' keeps the message well formed.
        if (comm.empty())
            comm.push_back('?');
        const auto family = service_family(comm);
        return family ? fmt::format("{} ({}, PID {})", comm, *family, pid)
                      : fmt::format("{} (PID {})", comm, pid);
    }
    return std::nullopt;
}

}  // namespace qvx::pd::gphoto
