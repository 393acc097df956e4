/*
 * Runs the device manager on one dedicated thread and gives an opened device a thread of its own,
 * both reached through a ComWorker that posts jobs and bounds the wait for their answers. Starting
 * either thread follows the same handshake: the body reports on its preparation over a channel,
 * and the caller waits for that report before it wraps the thread in a worker. A channel that ends
 * without a report means the body ended early, which becomes a fixed error. The manager object is
 * touched only on its own thread, so the methods here take no lock around it.
 */
#include "qvx-device/wpd/wpd_provider.hpp"

#include "qvx-device/wpd/device_error_map.hpp"
#include "qvx-device/wpd/device_list.hpp"
#include "qvx-device/wpd/listing.hpp"
#include "qvx-device/wpd/session_thread.hpp"
#include "qvx-device/wpd/wpd_session.hpp"

namespace qvx::device {
namespace {

DeviceError thread_ended() {
    return DeviceError::other(0, "thread COM encerrou");
}

// Body of the manager thread: prepares the backend for this thread, creates the manager, reports
// over init, then serves jobs until the loop ends. An exception before the report leaves init
// unsent, which start_wpd_provider reads as the thread having ended.
void run_manager_thread(std::shared_ptr<pd::Backend> backend, Sender<DeviceResult<void>> init,
                        Receiver<Job<pd::DeviceManager>> jobs) {
    bool initialised = false;
    try {
        if (auto r = backend->init_thread(); !r) {
            // A failed init_thread leaves nothing to undo, so this return skips uninit_thread,
            // unlike the one below.
            init.send(device_error(
                device_error_from_hresult(r.error().code, WpdStage::General, "CoInitializeEx")));
            return;
        }
        initialised = true;
        auto manager = backend->create_manager();
        if (!manager || !*manager) {
            // A null manager without a failure counts as an error too; it brings no code of its
            // own, so it takes a separate mapping.
            init.send(
                device_error(manager ? device_error_from_empty(WpdStage::Open)
                                     : device_error_from_failure(manager.error(), WpdStage::Open)));
            backend->uninit_thread();
            return;
        }
        init.send({});
        init.reset();
        run_job_loop(jobs, **manager);
        jobs.release();
        // The manager goes before uninit_thread, because COM objects must be released before their
        // thread leaves COM.
        manager->reset();
        backend->uninit_thread();
    } catch (...) {
        jobs.release();
        // The cleanup may throw as well, and an exception that leaves a std::thread body ends the
        // process.
        try {
            if (initialised)
                backend->uninit_thread();
        } catch (...) {
        }
    }
}

}  // namespace

WpdProvider::WpdProvider(std::unique_ptr<ComWorker<pd::DeviceManager>> manager, WpdOptions options)
    : manager_(std::move(manager)), options_(std::move(options)) {}

WpdProvider::~WpdProvider() = default;

DeviceResult<std::vector<DeviceInfo>> WpdProvider::list_devices() {
    return manager_->call<std::vector<DeviceInfo>>(
        [](pd::DeviceManager& m) { return list_wpd_devices_job(m); });
}

DeviceResult<std::vector<ChargeOnlyEntry>> WpdProvider::list_charge_only() {
    return list_connected().charge_only;
}

ConnectedDevices WpdProvider::list_connected() {
    ConnectedDevices out{list_devices(), {}};
    if (!out.devices) {
        // Without a device list the USB phones cannot be matched, so both halves carry the same
        // error and no USB job is posted.
        out.charge_only = std::unexpected(out.devices.error());
        return out;
    }
    // The USB look runs as a manager job and so falls under the reply limit. The job holds its own
    // copy of the function and does not reach back into this object.
    auto usb = manager_->call<std::vector<UsbDevice>>(
        [ids = options_.usb_instance_ids](pd::DeviceManager&)
            -> DeviceResult<std::vector<UsbDevice>> { return list_usb_devices(ids); });
    if (!usb)
        out.charge_only = std::unexpected(usb.error());
    else
        out.charge_only = charge_only_phones(*out.devices, *usb);
    return out;
}

std::optional<std::string> WpdProvider::change_signature() {
    if (!options_.change_signature)
        return std::nullopt;
    return options_.change_signature();
}

DeviceResult<std::unique_ptr<DeviceSession>> WpdProvider::open_device(const std::string& id) {
    auto listed = list_devices();
    if (!listed)
        return std::unexpected(listed.error());
    const DeviceInfo* found = nullptr;
    for (const auto& d : *listed) {
        if (d.id == id) {
            found = &d;
            break;
        }
    }
    if (!found)
        return device_error(DeviceErrorKind::NotFound);

    auto [job_tx, job_rx] = make_channel<Job<SessionContext>>();
    auto [open_tx, open_rx] = make_channel<DeviceResult<void>>();
    auto [ended_tx, ended_rx] = make_channel<std::monostate>();
    auto abort = std::make_shared<pd::AbortSignal>();
    auto thread = options_.start_thread(
        "qvx-wpd-device",
        [backend = options_.backend, device_id = id, abort, open_tx = std::move(open_tx),
         job_rx = std::move(job_rx), ended_tx = std::move(ended_tx)]() mutable {
            // Dropped last: the session's close sees the thread's end by it.
            auto alive = std::move(ended_tx);
            run_session_thread(std::move(backend), std::move(device_id), abort, std::move(open_tx),
                               std::move(job_rx));
        });
    if (!thread)
        return device_error(DeviceError::io(thread.error()));

    std::optional<DeviceResult<void>> opened = open_rx.recv();
    if (!opened) {
        // No report came, so the thread is left to finish alone; after a reported error, below, it
        // is joined instead.
        thread->detach();
        return device_error(thread_ended());
    }
    if (!*opened) {
        thread->join();
        return std::unexpected(opened->error());
    }
    // The meter is made from the thread handle before the next statement moves that handle into
    // the worker.
    WorkMeter work = options_.work_meter ? options_.work_meter(*thread) : WorkMeter{};
    auto worker = std::make_unique<ComWorker<SessionContext>>(std::move(job_tx), std::move(*thread),
                                                              options_.clock, options_.reply_limit,
                                                              std::move(work));
    worker->bound_close(std::move(ended_rx), options_.close_grace);
    // Deletion needs write access and a storage that allows it (a phone whose storages are all
    // read-only says so in their access capability).
    auto read_write = worker->call<bool>([](SessionContext& ctx) -> DeviceResult<bool> {
        return ctx.read_write && storages_allow_deletion(ctx);
    });
    if (!read_write)
        return std::unexpected(read_write.error());  // the worker closes as it goes out of scope
    Capabilities caps;
    caps.canDelete = *read_write;
    caps.exposesOnlyCameraRoll = found->kind == DeviceKind::iphone;
    return std::unique_ptr<DeviceSession>(
        std::make_unique<WpdSession>(std::move(worker), *found, caps, options_, std::move(abort)));
}

DeviceResult<std::shared_ptr<WpdProvider>> start_wpd_provider(WpdOptions options) {
    auto [job_tx, job_rx] = make_channel<Job<pd::DeviceManager>>();
    auto [init_tx, init_rx] = make_channel<DeviceResult<void>>();
    auto thread = options.start_thread(
        "qvx-wpd-manager", [backend = options.backend, init_tx = std::move(init_tx),
                            job_rx = std::move(job_rx)]() mutable {
            run_manager_thread(std::move(backend), std::move(init_tx), std::move(job_rx));
        });
    if (!thread)
        return device_error(DeviceError::io(thread.error()));
    std::optional<DeviceResult<void>> started = init_rx.recv();
    if (!started) {
        thread->detach();
        return device_error(thread_ended());
    }
    if (!*started) {
        thread->join();
        return std::unexpected(started->error());
    }
    // The worker takes the clock and the limit here, before options is moved into the provider.
    auto worker = std::make_unique<ComWorker<pd::DeviceManager>>(
        std::move(job_tx), std::move(*thread), options.clock, options.reply_limit);
    return std::make_shared<WpdProvider>(std::move(worker), std::move(options));
}

}  // namespace qvx::device
