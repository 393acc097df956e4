/*
 * Builds a JSON report of the USB devices listed in a sysfs-shaped tree, whether their device
 * files can be opened for use, and which rule files exist. The places and the access check are
 * parameters of the report, so it can run over any tree; the command passes the system's own and
 * runs as a task.
 */
#include "app/shell/usb_access.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "app/shell/reply.hpp"
#include "platform/fs.hpp"
#include "platform/usb_list.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::shell {
namespace {

host::Json text_or_null(const std::string& text) {
    return text.empty() ? host::Json(nullptr) : host::Json(unicode::lossy_utf8(text));
}

// A device's name as a person reads it: the product's own name, else the maker's.
std::string display_name(const usb::UsbNode& node) {
    // The maker goes in front unless the product already contains it, compared by exact letters:
    // "Apple Inc." and "iPhone" give "Apple Inc. iPhone". With both empty the result is empty,
    // which the report turns into null.
    if (!node.product.empty() && !node.manufacturer.empty() &&
        node.product.find(node.manufacturer) == std::string::npos)
        return node.manufacturer + " " + node.product;
    return node.product.empty() ? node.manufacturer : node.product;
}

}  // namespace

UsbAccessPlaces system_usb_access_places() {
    return {.devices = usb::kSysUsbDevices,
            .device_files = "/dev/bus/usb",
            .rules = {"/lib/udev/rules.d/60-libgphoto2-6.rules",
                      "/lib/udev/hwdb.d/20-libgphoto2-6.hwdb"}};
}

bool can_read_and_write(const std::filesystem::path& path) {
    // `access` returns 0 only when both permissions are granted. It also fails for a missing file,
    // so the report checks existence separately.
    return ::access(path.c_str(), R_OK | W_OK) == 0;
}

host::Json usb_access_report(const UsbAccessPlaces& places, const AccessCheck& access) {
    host::Json devices = host::Json::array();
    // A failed listing runs the loop over an empty vector; `listed` below keeps the failure
    // visible.
    const auto nodes = usb::read_nodes(places.devices);
    for (const usb::UsbNode& node : nodes.value_or(std::vector<usb::UsbNode>{})) {
        host::Json entry = host::Json::object();
        entry["name"] = text_or_null(display_name(node));
        entry["vendorId"] = node.vendor_id;
        entry["productId"] = text_or_null(node.product_id);
        // Both numbers are needed for the path: bus 1 and device 5 give `001/005`, each padded to
        // three digits.
        if (node.bus > 0 && node.device > 0) {
            const auto file = places.device_files / fmt::format("{:03}", node.bus) /
                              fmt::format("{:03}", node.device);
            const auto st = fs::stat(file, true);
            entry["deviceFile"] = file.string();
            // The access check is asked only once the file is found, so a missing file is not
            // reported as "denied".
            entry["access"] = !st ? "noFile" : access(file) ? "ok" : "denied";
        } else {
            entry["deviceFile"] = nullptr;
            entry["access"] = "noFile";
        }
        devices.push_back(std::move(entry));
    }
    host::Json rules = host::Json::array();
    for (const auto& path : places.rules)
        rules.push_back({{"path", path.string()}, {"present", fs::stat(path, true).has_value()}});
    host::Json out = host::Json::object();
    out["listed"] = nodes.has_value();
    out["devices"] = std::move(devices);
    out["rules"] = std::move(rules);
    return out;
}

void qvx_open_device_manager(const App& app, host::CommandRequest request) {
    run_as_task(app, std::move(request), [](const App&, host::CommandRequest& req) {
        req.reply.resolve(usb_access_report(system_usb_access_places(), &can_read_and_write));
    });
}

}  // namespace qvx::shell
