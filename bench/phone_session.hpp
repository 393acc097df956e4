// The one phone the libgphoto2 backend finds, opened through the portable-device provider as
// the application opens it, and listed as its catalogue read lists it: what the phone
// benchmarks run the download job's copy loop on, in their own process.
// Single-threaded use in one benchmark process.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/download/download_types.hpp"
#include "platform/portable_devices/gphoto/gphoto_backend.hpp"
#include "qvx-device/wpd/wpd_provider.hpp"

namespace qvx::bench {

// gphoto2's arguments that pick the virtual phone (an Android phone on its USB-type port).
inline const std::vector<std::string> kGphoto2VirtualPhone = {
    "gphoto2", "--camera", "Google Inc Nexus/Pixel (MTP)", "--port", "usb:250,001"};

struct OpenedPhone {
    std::shared_ptr<device::WpdProvider> provider;
    std::unique_ptr<device::DeviceSession> session;
    // Every file listed, as a task of the download job under its own name, in listing order.
    std::vector<download::DownloadTask> tasks;
};

// Starts the provider over libgphoto2, opens the only phone and lists it; nothing when any step
// fails or the listing does not hold `files` files.
inline std::optional<OpenedPhone> open_and_list_phone(std::size_t files) {
    device::WpdOptions options;
    options.backend = pd::gphoto::libgphoto2_backend();
    options.usb_instance_ids = [] { return std::vector<std::string>{}; };
    auto provider = device::start_wpd_provider(std::move(options));
    if (!provider)
        return std::nullopt;
    auto list = (*provider)->list_devices();
    if (!list || list->size() != 1) {
        std::fprintf(stderr, "the phone was not found\n");
        return std::nullopt;
    }
    auto session = (*provider)->open_device(list->front().id);
    if (!session) {
        std::fprintf(stderr, "the phone did not open: %s\n", session.error().text().c_str());
        return std::nullopt;
    }
    OpenedPhone phone{std::move(*provider), std::move(*session), {}};
    auto listed = phone.session->list_items(device::make_cancel_flag(), [&](device::ListEvent e) {
        if (auto* item = std::get_if<device::DeviceItem>(&e)) {
            download::DownloadTask task;
            task.item = std::move(*item);
            task.target_name = task.item.name;
            phone.tasks.push_back(std::move(task));
        }
        return false;
    });
    if (!listed || phone.tasks.size() != files) {
        std::fprintf(stderr, "listed %zu of %zu files%s%s\n", phone.tasks.size(), files,
                     listed ? "" : ": ", listed ? "" : listed.error().text().c_str());
        return std::nullopt;
    }
    return phone;
}

}  // namespace qvx::bench
