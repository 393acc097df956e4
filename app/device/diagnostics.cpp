/*
 * Builds a plain-text report as a vector of lines, joined with newlines at the end, and resolves
 * the command's reply with it from a task. The program and host lines come first, then the device
 * part, then the catalogue part, all appended to the same vector. The two state helpers each take
 * their own lock and drop it on return, so the two parts can describe slightly different moments.
 * Facts about the computer are passed in, which lets a caller supply fixed ones.
 */
#include "app/device/diagnostics.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "app/device/catalog_state.hpp"
#include "app/device/device_state.hpp"
#include "app/device/device_view.hpp"
#include "app/shell/language.hpp"
#include "app/shell/reply.hpp"
#include "app/shell/settings_store.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::shell {

namespace {

constexpr std::string_view kDash = "\u2014";

// There is no default case, so a compiler that checks enum switches can point out a phase added
// without a label. The error case leaves the switch and shares the final return with a value
// outside the enum.
std::string_view phase_label(DevicePhase phase) {
    switch (phase) {
        case DevicePhase::idle:
            return "idle";
        case DevicePhase::searching:
            return "searching";
        case DevicePhase::notFound:
            return "no device found";
        case DevicePhase::chargeOnly:
            return "charge only (USB mode)";
        case DevicePhase::driverMissing:
            return "driver missing";
        case DevicePhase::choosing:
            return "choosing device";
        case DevicePhase::connecting:
            return "preparing content";
        case DevicePhase::locked:
            return "locked";
        case DevicePhase::accessDenied:
            return "access denied";
        case DevicePhase::ready:
            return "list ready";
        case DevicePhase::error:
            break;
    }
    return "error";
}

std::string_view yes_no(bool value) {
    return value ? "yes" : "no";
}

// Pads to four lower-case digits: 0x05AC prints as 0x05ac and 0x12 as 0x0012. A missing ID prints
// as a dash, so it can't be taken for zero.
std::string hex_id(std::optional<std::uint16_t> id) {
    return id ? fmt::format("0x{:04x}", *id) : std::string(kDash);
}

// The device part, read under the device state lock.
void device_lines(AppState& state, std::vector<std::string>& lines) {
    // Held until the function returns, so phase, device list and current device come from one
    // moment.
    auto d = state.device.lock();
    // The phase can be error with no error stored; the plain label then stands in, and the empty
    // optional is not read.
    if (d->phase == DevicePhase::error && d->error)
        lines.push_back("Screen state: error: " + d->error->message);
    else
        lines.push_back(fmt::format("Screen state: {}", phase_label(d->phase)));
    lines.push_back(fmt::format("Devices seen: {}", d->devices.size()));

    // A catalogue read or a transfer holds the slot for long stretches: busy counts as open.
    bool session_open = true;
    // Only tries the lock: the device state lock is held here, and waiting for a transfer to free
    // the slot would hold up others who need that state. If the slot is free, the session pointer
    // is read under its mutex, which is released when this if statement ends.
    if (std::unique_lock slot(state.session.mutex, std::try_to_lock); slot.owns_lock())
        session_open = state.session.session != nullptr;

    std::size_t n = 0;
    for (const auto& info : d->devices) {
        // Matched by id, since current is stored apart from the list. The slot holds one session,
        // so "open session" can be yes for the device in use alone.
        const bool in_use = d->current && d->current->id == info.id;
        lines.emplace_back();
        lines.push_back(fmt::format("[{}] {}", ++n, info.name));
        lines.push_back(fmt::format("    family: {}", device::device_kind_text(info.kind)));
        lines.push_back(fmt::format("    manufacturer: {}",
                                    info.manufacturer ? *info.manufacturer : std::string(kDash)));
        lines.push_back(fmt::format("    USB vendor ID: {}", hex_id(info.usbVendorId)));
        lines.push_back(fmt::format("    USB product ID: {}", hex_id(info.usbProductId)));
        lines.push_back(fmt::format("    serial reported: {}", yes_no(info.serial.has_value())));
        lines.push_back(fmt::format("    open session: {}", yes_no(in_use && session_open)));
        lines.push_back(fmt::format("    is the device in use: {}", yes_no(in_use)));
    }
    if (!d->charge_only.empty()) {
        lines.emplace_back();
        lines.push_back(fmt::format("USB without file access: {}", d->charge_only.size()));
        for (const auto& row : d->charge_only)
            lines.push_back(fmt::format("    0x{:04x} ({}, {})", row.vendorId, row.vendorName,
                                        device::device_kind_text(row.kind)));
    }
    if (!d->current) {
        lines.emplace_back();
        lines.push_back("No device selected.");
    }
    // open_device_thread fills the capabilities once a session is in place, and a new open or a
    // device failure clears them, so this line is absent while a device is still connecting.
    if (d->capabilities)
        lines.push_back(fmt::format("Capabilities: delete: {}, camera roll only: {}",
                                    yes_no(d->capabilities->canDelete),
                                    yes_no(d->capabilities->exposesOnlyCameraRoll)));
}

// The catalogue part, read under the catalogue lock.
void catalog_lines(AppState& state, std::vector<std::string>& lines) {
    auto c = state.catalog.lock();
    lines.emplace_back();
    lines.push_back(fmt::format("Catalog read: {} file(s)", c->items.size()));
    // Read once, so the suffix on the count and the extensions line follow the same setting.
    const bool show_other = settings_snapshot(state).show_other_device_files;

    // The category's numeric value is used as an unchecked index, so it must stay within 0 to 3
    // and follow the order of kLabels; a fifth category needs both arrays enlarged.
    std::array<std::size_t, 4> by_category{};
    for (const auto& entry : c->items)
        ++by_category[static_cast<std::size_t>(entry.category)];
    static constexpr std::array<std::string_view, 4> kLabels = {"media", "audio", "document",
                                                                "other"};
    for (std::size_t i = 0; i < kLabels.size(); ++i) {
        if (by_category[i] == 0)
            continue;
        const bool unlisted_suffix = i == 3 && !show_other;
        lines.push_back(fmt::format("    {}: {}{}", kLabels[i], by_category[i],
                                    unlisted_suffix ? "  (not listed)" : ""));
    }
    // The files of kind "other" are the unlisted ones while the setting hides them.
    if (!show_other) {
        const auto summary = catalog::summarize_listing(
            listing_entries(*c), std::vector<FileKind>{}, std::nullopt, listable_set(false));
        if (summary.unlisted_count > 0) {
            std::vector<std::string> shown;
            for (const std::string& ext : summary.extensions)
                shown.push_back(ext.empty() ? "(no extension)" : ext);
            lines.push_back(
                fmt::format("    most common unlisted extensions: {}", fmt::join(shown, ", ")));
        }
    }
    lines.push_back(fmt::format("Catalog status: {}{}", catalog::catalog_status_text(c->status),
                                c->stalled ? " (stalled 60 s)" : ""));
    lines.push_back(fmt::format("Folders visited: {}", c->folders));
}

}  // namespace

SystemFacts system_facts() {
    SystemFacts facts;
    std::error_code ec;
    // The error_code overload reports a failed read through ec instead of throwing; executable
    // then stays empty and the report prints "unknown".
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        facts.executable = path.string();
    struct utsname names {};
    if (::uname(&names) == 0)
        facts.machine = names.machine;
    return facts;
}

std::string device_diagnostics_report(const App& app, const SystemFacts& facts) {
    AppState& state = app_state(app);
    std::vector<std::string> lines;
    lines.push_back("Quonderavelix 1.7.2 \u2014 diagnostics");
    lines.push_back("Executable: " + (facts.executable.empty()
                                          ? std::string("unknown")
                                          : unicode::lossy_utf8(facts.executable)));
    // The machine it runs on, not the one it was built for: support needs to know which.
    lines.push_back(fmt::format(
        "OS: linux {}", facts.machine.empty() ? "unknown" : unicode::lossy_utf8(facts.machine)));
    lines.push_back(fmt::format("Interface language: {}", ui_language_tag()));
    lines.push_back(fmt::format("Device provider: {}", state.provider_name));
    device_lines(state, lines);
    catalog_lines(state, lines);
    return fmt::format("{}", fmt::join(lines, "\n"));
}

void qvx_device_diagnostics(const App& app, host::CommandRequest request) {
    run_as_task(app, std::move(request), [](const App& a, host::CommandRequest& req) {
        req.reply.resolve(host::Json(device_diagnostics_report(a, system_facts())));
    });
}

}  // namespace qvx::shell
