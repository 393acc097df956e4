/*
 * Looks up the device behind a camera's "usb:bus,device" port in a sysfs-like directory tree and
 * copies its descriptor attributes into the camera. The port is parsed first, then the children of
 * the root are scanned until one has both numbers. Malformed input, unreadable files and scan
 * errors end in empty optionals or an early return, without an error to the caller.
 */
#include "platform/portable_devices/gphoto/usb_descriptor.hpp"

#include <charconv>
#include <fstream>
#include <string>
#include <system_error>

namespace qvx::pd::gphoto {
namespace {

// The first line of a small sysfs attribute, without its line end.
std::optional<std::string> attribute(const std::filesystem::path& node, const char* name) {
    // A line over 255 characters is rejected whole, not cut; one that is blank after trimming
    // counts as missing.
    std::ifstream in(node / name, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string line;
    if (!std::getline(in, line) || line.size() > 255)
        return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    if (line.empty())
        return std::nullopt;
    return line;
}

// The whole text must be digits of the base: "005" gives 5, while an empty string, "5 " or an
// overflowing value gives nothing.
std::optional<unsigned> number(std::string_view text, int base) {
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value, base);
    if (ec != std::errc() || p != end)
        return std::nullopt;
    return value;
}

std::optional<std::uint16_t> hex_id(const std::filesystem::path& node, const char* name) {
    auto text = attribute(node, name);
    auto value = text ? number(*text, 16) : std::nullopt;
    if (!value || *value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

}  // namespace

void fill_usb_descriptor(DetectedCamera& camera, const std::filesystem::path& root) {
    std::string_view port = camera.port;
    if (!port.starts_with("usb:"))
        return;
    port.remove_prefix(4);
    const auto comma = port.find(',');
    if (comma == std::string_view::npos)
        return;
    const auto bus = number(port.substr(0, comma), 10);
    const auto dev = number(port.substr(comma + 1), 10);
    if (!bus || !dev)
        return;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto& node = it->path();
        // Compared as numbers, since the port pads with zeros: "001" must match a busnum of "1".
        // Nodes without both attributes are skipped.
        const auto b = attribute(node, "busnum");
        const auto d = attribute(node, "devnum");
        if (!b || !d || number(*b, 10) != bus || number(*d, 10) != dev)
            continue;
        camera.vendor_id = hex_id(node, "idVendor");
        camera.product_id = hex_id(node, "idProduct");
        camera.serial = attribute(node, "serial");
        camera.manufacturer = attribute(node, "manufacturer");
        camera.product = attribute(node, "product");
        camera.usb_path = node.filename().string();
        return;
    }
}

}  // namespace qvx::pd::gphoto
