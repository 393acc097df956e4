#include "qvx-device/wpd/session_thread.hpp"

#include "qvx-device/wpd/device_error_map.hpp"

namespace qvx::device {

std::vector<pd::PropertyKey> item_key_set() {
    using K = pd::PropertyKey;
    return {K::ContentType, K::OriginalFileName, K::ObjectName, K::Size,
            K::DateCreated, K::DateModified,     K::Format,     K::FunctionalCategory};
}

std::vector<pd::PropertyKey> storage_key_set() {
    using K = pd::PropertyKey;
    return {K::ContentType,
            K::FunctionalCategory,
            K::ObjectName,
            K::StorageDescription,
            K::StorageCapacity,
            K::StorageFreeSpace,
            K::StorageAccessCapability,
            K::StorageStandsForAll};
}

pd::ClientInfo make_client_info(std::uint32_t desired_access) {
    return pd::ClientInfo{"Quonderavelix", 1, 0, 0, 0x20000, desired_access};
}

OperationHook::OperationHook(const SessionContext& ctx, std::shared_ptr<std::atomic<bool>> cancel)
    : signal_(ctx.abort.get()) {
    if (signal_) {
        signal_->stalled.store(false);
        signal_->operation.store(std::move(cancel));
    }
}

OperationHook::~OperationHook() {
    if (signal_) {
        signal_->operation.store(nullptr);
        signal_->stalled.store(false);
    }
}

namespace {

// A new device object opened with `client`; a creation without an object is a failure with
// code 0.
pd::Result<std::unique_ptr<pd::Device>> open_device_object(
    pd::Backend& backend, const std::string& id, const pd::ClientInfo& client,
    const std::shared_ptr<const pd::AbortSignal>& abort) {
    auto device = backend.create_device();
    if (!device)
        return std::unexpected(device.error());
    if (!*device)
        return pd::failure(pd::hr::ok);
    (*device)->watch_abort(abort);
    if (auto opened = (*device)->open(id, client); !opened)
        return std::unexpected(opened.error());
    return std::move(*device);
}

// Takes the object out of `r`, or sets `error` (a null object counts as the empty failure).
template <typename T>
std::unique_ptr<T> take(pd::Result<std::unique_ptr<T>> r, std::optional<DeviceError>& error) {
    if (!r) {
        error = device_error_from_failure(r.error(), WpdStage::Open);
        return nullptr;
    }
    if (!*r)
        error = device_error_from_empty(WpdStage::Open);
    return std::move(*r);
}

// Opens and prepares the session; the error is sent as the open reply.
DeviceResult<void> prepare(pd::Backend& backend, const std::string& id,
                           const std::shared_ptr<const pd::AbortSignal>& abort,
                           SessionContext& ctx) {
    const pd::ClientInfo read_write = make_client_info(pd::kGenericReadWrite);
    const pd::ClientInfo read_only = make_client_info(pd::kGenericRead);
    auto device = open_device_object(backend, id, read_write, abort);
    ctx.read_write = true;
    if (!device && device.error().code == pd::hr::access_denied) {
        device = open_device_object(backend, id, read_only, abort);
        ctx.read_write = false;
    }
    if (!device)
        return device_error(device_error_from_failure(device.error(), WpdStage::Open));
    ctx.device = std::move(*device);
    std::optional<DeviceError> error;
    ctx.content = take(ctx.device->content(), error);
    if (!error)
        ctx.properties = take(ctx.content->properties(), error);
    if (!error)
        ctx.resources = take(ctx.content->transfer(), error);
    if (error)
        return device_error(std::move(*error));
    ctx.item_keys = item_key_set();
    ctx.storage_keys = storage_key_set();
    return {};
}

void release(SessionContext& ctx) {
    ctx.resources.reset();
    ctx.properties.reset();
    ctx.content.reset();
    ctx.device.reset();
}

}  // namespace

void run_session_thread(std::shared_ptr<pd::Backend> backend, std::string device_id,
                        std::shared_ptr<pd::AbortSignal> abort,
                        Sender<DeviceResult<void>> open_reply, Receiver<Job<SessionContext>> jobs) {
    bool initialised = false;
    SessionContext ctx;
    ctx.abort = abort;
    try {
        if (auto init = backend->init_thread(); !init) {
            open_reply.send(device_error(
                device_error_from_hresult(init.error().code, WpdStage::General, "CoInitializeEx")));
            return;
        }
        initialised = true;
        if (auto prepared = prepare(*backend, device_id, abort, ctx); !prepared) {
            release(ctx);
            open_reply.send(std::move(prepared));
            backend->uninit_thread();
            return;
        }
        open_reply.send({});
        open_reply.reset();
        run_job_loop(jobs, ctx);
        // Later posts fail from here on, and jobs still queued after a failed job are dropped
        // (their callers see the reply channel close).
        jobs.release();
        (void)ctx.device->close();
        release(ctx);
        backend->uninit_thread();
    } catch (...) {
        // A call that threw: the open reply (if not yet sent) and the job channel close as this
        // thread ends, which callers see as "thread ended" or `Disconnected`.
        jobs.release();
        try {
            release(ctx);
            if (initialised)
                backend->uninit_thread();
        } catch (...) {
        }
    }
}

}  // namespace qvx::device
