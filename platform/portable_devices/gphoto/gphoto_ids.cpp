/*
 * Turns detected cameras and the objects on them into stable text ids, parses object ids back into
 * checked paths, and maps libgphoto2 result codes to HRESULT-style failures. DeviceIds::assign
 * builds on device_id_of, adding a lock-guarded memory of which id was handed out at which place,
 * so that cameras sharing a serial stay distinct from one call to the next. Object ids are
 * percent-encoded by object_id_of and decoded by parse_object_id, which rejects malformed paths.
 */
#include "platform/portable_devices/gphoto/gphoto_ids.hpp"

#include <fmt/format.h>
#include <gphoto2/gphoto2-result.h>

#include <algorithm>

#include "platform/hex_digit.hpp"

namespace qvx::pd::gphoto {
namespace {

// Excludes '#', '&' and '%', which serve as separators or escapes in the ids built below, so text
// that passes can be inserted as it is.
bool plain_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

bool usable_serial(const std::optional<std::string>& serial) {
    return serial && !serial->empty() && serial->size() <= 126 &&
           std::all_of(serial->begin(), serial->end(), plain_byte);
}

bool usable_place(const std::optional<std::string>& place) {
    return place && !place->empty() && place->size() <= 64 &&
           std::all_of(place->begin(), place->end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

// Two lowercase digits per byte, so "A1" becomes "4131". Reading each char as unsigned keeps bytes
// above 0x7F from formatting as negative numbers.
std::string hex_of(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes)
        out += fmt::format("{:02x}", c);
    return out;
}

constexpr std::uint16_t kAppleVendor = 0x05AC;

}  // namespace

// The by_place flag changes the result only for a USB camera with a usable serial. Disk and port
// ids ignore it, and without a usable serial the place is already part of the id.
std::string device_id_of(const DetectedCamera& camera, bool by_place) {
    if (camera.port.starts_with("disk:"))
        return "\\\\?\\gphoto2#disk#" + hex_of(camera.port.substr(5)) + "#{gphoto2}";
    if (!camera.vendor_id)
        return "\\\\?\\gphoto2#port#" + hex_of(camera.port) + "#{gphoto2}";
    std::string id = fmt::format("\\\\?\\usb#vid_{:04x}&pid_{:04x}", *camera.vendor_id,
                                 camera.product_id.value_or(0));
    if (camera.vendor_id == kAppleVendor)
        id += "&mi_00";
    id += '#';
    // The sysfs node name is digits, '-' and '.'; anything else falls back to the port.
    const std::string place =
        usable_place(camera.usb_path) ? *camera.usb_path : "port" + hex_of(camera.port);
    if (!usable_serial(camera.serial))
        id += "gphoto&" + place;
    else if (by_place)
        id += *camera.serial + "&" + place;
    else
        id += *camera.serial;
    id += "#{gphoto2}";
    return id;
}

// The result runs parallel to cameras. An entry that repeats an earlier port is skipped and its id
// stays empty.
std::vector<std::string> DeviceIds::assign(const std::vector<DetectedCamera>& cameras) {
    std::vector<std::string> ids(cameras.size());
    // Cameras whose plain ids collide, such as two reporting the same serial, land in one group
    // and are told apart there.
    std::map<std::string, std::vector<std::size_t>> by_plain;
    std::vector<std::string> ports;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (std::find(ports.begin(), ports.end(), cameras[i].port) != ports.end())
            continue;
        ports.push_back(cameras[i].port);
        by_plain[device_id_of(cameras[i])].push_back(i);
    }
    const auto place_of = [&](std::size_t i) {
        return cameras[i].usb_path.value_or(cameras[i].port);
    };
    std::lock_guard lock(m_);
    for (const auto& [plain, members] : by_plain) {
        std::vector<std::string> taken;
        // A phone keeps the id it had in its place (the plain one or its own by place).
        for (std::size_t i : members) {
            // The remembered id counts only if this camera could have produced it, so a different
            // camera plugged into the same place does not inherit the previous one's id.
            const auto it = given_.find(place_of(i));
            if (it == given_.end() ||
                (it->second != plain && it->second != device_id_of(cameras[i], true)) ||
                std::find(taken.begin(), taken.end(), it->second) != taken.end())
                continue;
            ids[i] = it->second;
            taken.push_back(ids[i]);
        }
        // A newcomer takes the plain id when no present phone has it.
        for (std::size_t i : members) {
            if (!ids[i].empty())
                continue;
            // Runs after all remembered ids are claimed, so list order cannot let a newcomer
            // displace them. With serial A1 new at both 1-1 and 1-2, the first gets the plain id
            // and the second gets A1&1-2. If the first is then unplugged, the second still keeps
            // A1&1-2.
            const bool free = std::find(taken.begin(), taken.end(), plain) == taken.end();
            ids[i] = free ? plain : device_id_of(cameras[i], true);
            taken.push_back(ids[i]);
        }
        // Entries for absent cameras are not erased here, so one that returns to its place can
        // reclaim its id if no other present camera took it first.
        for (std::size_t i : members)
            given_[place_of(i)] = ids[i];
    }
    return ids;
}

// Since '%' is itself escaped, decoding is unambiguous: a path /DCIM/a b.jpg is written as
// /DCIM/a%20b.jpg after the type letter and colon.
std::string object_id_of(const ObjectRef& ref) {
    std::string id(1, static_cast<char>(ref.type));
    id += ':';
    for (char c : ref.path) {
        if (plain_byte(c) || c == '/')
            id += c;
        else
            id += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
    return id;
}

std::optional<ObjectRef> parse_object_id(std::string_view id) {
    if (id.size() < 3 || id[1] != ':')
        return std::nullopt;
    ObjectRef ref{static_cast<ObjectType>(id[0]), {}};
    if (id[0] != 's' && id[0] != 'd' && id[0] != 'f')
        return std::nullopt;
    for (std::size_t i = 2; i < id.size(); ++i) {
        if (id[i] != '%') {
            ref.path += id[i];
            continue;
        }
        // Both hex digits must lie inside the id, so one ending in "%4" is rejected before any
        // read past the end.
        if (i + 2 >= id.size())
            return std::nullopt;
        const int hi = hex_digit(id[i + 1]);
        const int lo = hex_digit(id[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        ref.path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Checks run on the decoded path, so an escaped NUL or "%2E%2E" is caught just like the raw
    // form.
    if (ref.path.empty() || ref.path.front() != '/' || ref.path.find('\0') != std::string::npos)
        return std::nullopt;
    if (ref.path == "/")
        return ref;
    std::string_view rest = std::string_view(ref.path).substr(1);
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        // An empty part means a doubled or trailing slash, so "/a//b" and "/a/" are both refused.
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return ref;
}

// Adds a slash only when the folder lacks one: "/" and "a.jpg" give "/a.jpg", not "//a.jpg".
std::string join_camera_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/')
        out += '/';
    out += name;
    return out;
}

std::pair<std::string, std::string> split_camera_path(std::string_view path) {
    const auto slash = path.rfind('/');
    // A bare name is treated as lying in the root. Below, a slash at index 0 also yields "/"
    // rather than an empty folder.
    if (slash == std::string_view::npos)
        return {"/", std::string(path)};
    return {slash == 0 ? std::string("/") : std::string(path.substr(0, slash)),
            std::string(path.substr(slash + 1))};
}

// Several codes share one result, so the mapping cannot be reversed; failure_of keeps the original
// number in its message.
HResult hresult_of(GpCode code) {
    switch (code) {
        case gp::ok:
            return hr::ok;
        case gp::io_usb_claim:
        case gp::camera_busy:
        case gp::io_lock:
            return hr::busy;
        case gp::io:
        case gp::io_read:
        case gp::io_write:
        case gp::io_init:
        case gp::io_usb_clear_halt:
        case gp::io_usb_find:
        case gp::unknown_port:
            return hr::device_not_connected;
        case gp::timeout:
            return hr::timeout;
        case gp::not_supported:
            return hr::not_supported;
        case gp::file_not_found:
            return hr::file_not_found;
        case gp::directory_not_found:
            return hr::path_not_found;
        case gp::cancel:
            return hr::cancelled;
        case gp::no_memory:
            return hr::out_of_memory;
        case gp::bad_parameters:
            return hr::invalid_arg;
        case gp::library:
        case gp::model_not_found:
            return hr::class_not_registered;
        case gp::access_denied:
            return hr::access_denied;
        default:
            return hr::fail;
    }
}

Failure failure_of(GpCode code) {
    // Access denied gets its own text instead of the library's lookup, and a null text becomes an
    // empty string before formatting.
    const char* text = code == gp::access_denied ? "PTP Access Denied" : gp_result_as_string(code);
    return Failure{hresult_of(code),
                   ErrorInfo{fmt::format("libgphoto2: {} ({})", text ? text : "", code), {}}};
}

}  // namespace qvx::pd::gphoto
