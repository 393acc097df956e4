/*
 * Picks the Apple phones out of the USB list and runs the driver tool on them in turn, stopping at
 * the first run that fails. The command does this in a task and answers with the same false for an
 * exception as for a failed repair.
 */
#include "app/shell/driver_repair.hpp"

#include <fmt/format.h>

#include "app/shell/diagnostic_log.hpp"
#include "app/shell/reply.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::shell {

std::string driver_tool_path(const env::EnvLookup& env) {
    auto root = env("SystemRoot");
    if (!root || !unicode::is_valid_utf8(*root))
        root = "C:\\Windows";
    return *root + "\\System32\\pnputil.exe";
}

bool fix_apple_driver(const device::UsbInstanceIds& usb, ProcessRunner& runner,
                      const env::EnvLookup& env) {
    auto log = diagnostic_logger(kDriverTarget);
    std::vector<device::UsbDevice> phones;
    // The vendor id alone would also match other Apple hardware, such as keyboards, so the product
    // id must be a phone's as well.
    for (auto& d : device::list_usb_devices(usb))
        if (d.vendorId == 0x05AC && device::is_apple_phone_product(d.productId))
            phones.push_back(std::move(d));
    if (phones.empty()) {
        log->warn("correção do driver: nenhum iPhone no USB");
        return false;
    }
    const std::string tool = driver_tool_path(env);
    // Stopping early does not bring back phones already removed: with three phones and a failure
    // on the second, the first is gone and the third is never tried.
    for (const auto& phone : phones) {
        const auto ran = runner.run_and_wait(
            {tool, "/remove-device", fmt::format("\"{}\"", phone.instanceId)}, /*elevated=*/true);
        if (!ran) {
            log->warn("correção do driver: pnputil não iniciou: {}", ran.error());
            return false;
        }
        if (*ran != 0) {
            log->warn("correção do driver: pnputil terminou com código {}", *ran);
            return false;
        }
        log->info("correção do driver: iPhone removido do Windows ({})", phone.instanceId);
    }
    return true;
}

void qvx_fix_apple_driver(const App& app, host::CommandRequest request) {
    run_as_task(
        app, std::move(request),
        [](const App& a, host::CommandRequest& req) {
            const bool fixed = fix_apple_driver(device::system_usb_instance_ids(),
                                                system_process_runner(), a.env());
            // A failed repair still resolves, with false; which step failed is told only in the
            // log.
            req.reply.resolve(host::Json(fixed));
        },
        [](host::Reply& reply, const std::string&) { reply.resolve(host::Json(false)); });
}

}  // namespace qvx::shell
