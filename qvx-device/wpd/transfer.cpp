#include "qvx-device/wpd/transfer.hpp"

#include <memory>
#include <variant>

namespace qvx::device {
namespace {

using K = DeviceErrorKind;

// Leaves the bytes of a new chunk as they are: the stream overwrites them, and zeroing 4 MiB
// for every read would cost more than reading a photo.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using Chunk = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;
using ChunkMessage = std::variant<Chunk, DeviceResult<std::uint64_t>>;

// The read job's work; returns the final message (sent by the caller of this function).
DeviceResult<std::uint64_t> read_chunks(SessionContext& ctx, const std::string& id,
                                        Sender<ChunkMessage>& out, const CancelFlag& cancel,
                                        const std::atomic<bool>& sink_failed) {
    auto stream =
        open_resource_stream(*ctx.resources, id, pd::ResourceKey::Default, WpdStage::Read);
    if (!stream)
        return std::unexpected(stream.error());
    if (cancel && cancel->load())
        return device_error(K::Cancelled);
    std::uint64_t total = 0;
    while (true) {
        if (sink_failed.load())
            return device_error(K::Cancelled);
        Chunk chunk(kReadChunk);
        auto count = (*stream)->read(chunk);
        if (!count)
            return device_error(device_error_from_failure(count.error(), WpdStage::Read));
        const std::size_t n = std::min(*count, kReadChunk);
        if (n == 0)
            return total;
        chunk.resize(n);
        // A photo's few hundred kilobytes do not hold a whole chunk's memory while queued.
        if (n < kReadChunk / 4)
            chunk.shrink_to_fit();
        if (!out.send(std::move(chunk)))
            return device_error(K::Cancelled);  // the caller is gone; nobody reads this
        total += n;
        if (cancel && cancel->load())
            return device_error(K::Cancelled);
    }
}

// A read that made no progress for the reply limit: its device call is asked to end and given
// the grace to do so, so that one file that hangs (a file cut short on the device, a driver
// that loops) ends alone; a call that still does not end leaves the session stuck.
void end_stalled_read(ComWorker<SessionContext>& worker, Receiver<ChunkMessage>& rx,
                      const std::function<void()>& on_stall) {
    if (!on_stall) {
        worker.mark_stuck();
        return;
    }
    on_stall();
    while (true) {
        auto late = worker.receive_within(rx, kCloseGrace);
        if (!late) {
            if (late.error().kind == K::Timeout)
                worker.mark_stuck();
            return;
        }
        if (std::holds_alternative<DeviceResult<std::uint64_t>>(*late))
            return;
    }
}

}  // namespace

DeviceResult<std::unique_ptr<pd::Stream>> open_resource_stream(pd::Resources& resources,
                                                               const std::string& object_id,
                                                               pd::ResourceKey key,
                                                               WpdStage stage) {
    auto stream = resources.get_stream(object_id, key);
    if (!stream)
        return device_error(device_error_from_failure(stream.error(), stage));
    if (!*stream)
        return device_error(K::NotFound);
    return std::move(*stream);
}

DeviceResult<std::uint64_t> wpd_read_file(ComWorker<SessionContext>& worker,
                                          const std::string& object_id, ByteSink& sink,
                                          CancelFlag cancel, const ProgressCallback& progress,
                                          const std::function<void()>& on_stall) {
    auto [tx, rx] = make_channel<ChunkMessage>(2);
    auto sink_failed = std::make_shared<std::atomic<bool>>(false);
    auto posted = worker.post(
        [tx = std::move(tx), id = object_id, cancel, sink_failed](SessionContext& ctx) mutable {
            auto result = read_chunks(ctx, id, tx, cancel, *sink_failed);
            tx.send(std::move(result));
        });
    if (!posted)
        return std::unexpected(posted.error());
    std::uint64_t total = 0;
    std::optional<DeviceError> sink_error;
    while (true) {
        auto message = worker.receive_within(rx, worker.reply_limit());
        if (!message && message.error().kind == K::Timeout) {
            end_stalled_read(worker, rx, on_stall);
            return std::unexpected(message.error());
        }
        if (!message)
            return std::unexpected(message.error());
        if (auto* chunk = std::get_if<Chunk>(&*message)) {
            if (sink_error)
                continue;
            if (auto ec = sink.write_all(*chunk)) {
                sink_failed->store(true);
                sink_error = DeviceError::io(ec);
                continue;
            }
            total += chunk->size();
            if (progress)
                progress(total);
            continue;
        }
        auto& final = std::get<DeviceResult<std::uint64_t>>(*message);
        if (sink_error)
            return device_error(std::move(*sink_error));
        if (!final)
            return std::unexpected(final.error());
        return total;
    }
}

DeviceResult<std::optional<std::vector<std::uint8_t>>> wpd_thumbnail(
    ComWorker<SessionContext>& worker, const std::string& object_id) {
    using Thumb = std::optional<std::vector<std::uint8_t>>;
    return worker.call<Thumb>([id = object_id](SessionContext& ctx) -> DeviceResult<Thumb> {
        auto stream =
            open_resource_stream(*ctx.resources, id, pd::ResourceKey::Thumbnail, WpdStage::General);
        if (!stream) {
            if (stream.error().kind == K::Disconnected)
                return std::unexpected(stream.error());
            return Thumb();
        }
        std::vector<std::uint8_t> buffer(kThumbnailBuffer, 0);
        std::vector<std::uint8_t> bytes;
        while (true) {
            auto count = (*stream)->read(buffer);
            if (!count) {
                auto e = device_error_from_hresult(count.error().code, WpdStage::General,
                                                   "IStream::Read");
                if (e.kind == K::Disconnected)
                    return device_error(std::move(e));
                return Thumb();
            }
            const std::size_t n = std::min(*count, kThumbnailBuffer);
            if (n == 0)
                return bytes.empty() ? Thumb() : Thumb(std::move(bytes));
            bytes.insert(bytes.end(), buffer.begin(),
                         buffer.begin() + static_cast<std::ptrdiff_t>(n));
            if (bytes.size() > kThumbnailMax)
                return Thumb();
        }
    });
}

DeviceResult<void> wpd_delete_item(ComWorker<SessionContext>& worker,
                                   const std::string& object_id) {
    auto done = worker.call<std::monostate>(
        [id = object_id](SessionContext& ctx) -> DeviceResult<std::monostate> {
            if (!ctx.read_write)
                return device_error(K::Unsupported);
            const std::string ids[] = {id};
            auto results = ctx.content->delete_objects(ids);
            if (!results)
                return device_error(device_error_from_failure(results.error(), WpdStage::Delete));
            if (!results->empty()) {
                if (const auto* e = std::get_if<pd::ErrorValue>(&results->front());
                    e && pd::failed(e->code))
                    return device_error(
                        device_error_from_hresult(e->code, WpdStage::Delete, "Delete"));
            }
            return std::monostate{};
        });
    if (!done)
        return std::unexpected(done.error());
    return {};
}

}  // namespace qvx::device
